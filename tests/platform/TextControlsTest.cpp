// The stand-in's controls for the ANSI code page and the clock.
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

class AnsiPage : public ::testing::Test {
 protected:
  void TearDown() override { tarvole_testing::ResetAnsiCodePage(); }
};

TEST_F(AnsiPage, CodePageZeroFollowsTheSetPage) {
  EXPECT_EQ(GetACP(), 1252u);
  WCHAR wide[4];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x82\xA0", -1, wide, 4), 3);
  EXPECT_EQ(wide[0], 0x201A);  // 1252: two single bytes

  ASSERT_TRUE(tarvole_testing::SetAnsiCodePage(932));
  EXPECT_EQ(GetACP(), 932u);
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x82\xA0", -1, wide, 4), 2);
  EXPECT_EQ(wide[0], 0x3042);  // 932: one hiragana character
  char narrow[4];
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, 4, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(narrow), "\x82\xA0");

  // lstrcmpA reads its text in the ANSI page as well.
  EXPECT_EQ(lstrcmpiA("\x82\xA0", "\x82\xA0"), 0);
}

TEST_F(AnsiPage, UnknownPageIsRefused) {
  EXPECT_FALSE(tarvole_testing::SetAnsiCodePage(12345));
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_TRUE(tarvole_testing::SetAnsiCodePage(CP_UTF8));
  WCHAR wide[4];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC3\xA9", -1, wide, 4), 2);
  EXPECT_EQ(wide[0], 0xE9);
}

TEST(Clock, OffsetMovesBothCounts) {
  tarvole_testing::ResetClock();
  ULONGLONG before = GetTickCount64();
  tarvole_testing::MoveClock(3600000);
  ULONGLONG after = GetTickCount64();
  EXPECT_GE(after - before, 3600000u);
  EXPECT_EQ(tarvole_testing::GetClockOffset(), 3600000);
  // Moving the 32-bit count past its wrap, as a machine up for 49.7 days sees it.
  tarvole_testing::MoveClock(0x100000000ll - static_cast<LONGLONG>(GetTickCount()) - 10000);
  DWORD nearWrap = GetTickCount();
  EXPECT_GT(nearWrap, 0xFFFF0000u);
  tarvole_testing::MoveClock(20000);
  EXPECT_LT(GetTickCount(), 0x10000u);
  tarvole_testing::ResetClock();
  EXPECT_EQ(tarvole_testing::GetClockOffset(), 0);
  EXPECT_LT(GetTickCount64(), after);
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seen = 1;
  std::thread([&] {
    seen = GetLastError();
    SetLastError(ERROR_INVALID_HANDLE);
  }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
