#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/OString.h"
#include "platform/testing.h"

// Cases that need the process's ANSI code page set to a given value.

namespace {

using WString = std::basic_string<WCHAR>;

class OStringAnsiCodePage : public ::testing::Test {
 protected:
  void TearDown() override { tarvole_testing::ResetAnsiCodePage(); }
};

}  // namespace

TEST_F(OStringAnsiCodePage, DoubleByteAnsiPageMakesEveryCodePageZeroStringWide) {
  ASSERT_TRUE(tarvole_testing::SetAnsiCodePage(932));
  // "\x82\xA0\x82\xA2" is two hiragana characters in code page 932.
  OString s("\x82\xA0\x82\xA2x");
  EXPECT_TRUE(s.IsWideMode());
  EXPECT_EQ(s.GetLength(), 3);  // units, not bytes
  EXPECT_EQ(WString(s.GetWide()), WString(TEXT("\u3042\u3044x")));
  EXPECT_EQ(s.Find("x"), 2);
  EXPECT_EQ(s.Find('x'), 2);
  EXPECT_STREQ(s.Mid(1).GetNarrow(), "\x82\xA2x");
  EXPECT_STREQ(s.Right(1).GetNarrow(), "x");
  EXPECT_EQ(s.Delete(0, 1), 2);
  EXPECT_STREQ(s.GetNarrow(), "\x82\xA2x");

  OString empty("");
  EXPECT_TRUE(empty.IsWideMode());
  EXPECT_FALSE(OString().IsWideMode());  // a null string never is

  OString latin;
  latin.SetCodePage(1252);
  latin = "abc";
  EXPECT_FALSE(latin.IsWideMode());  // a code page of its own is not the ANSI one

  // Appending goes through the wide forms: the trail byte 0x5C ("\") of a double-byte character
  // is never taken for a character of its own.
  OString path("\x95\x5C");  // one character whose trail byte is 0x5C
  EXPECT_EQ(path.GetLength(), 1);
  EXPECT_EQ(path.Find('\\'), -1);
  EXPECT_EQ(path.ReverseFindOneOf(OString("\\")), -1);
  path += "\\x";
  EXPECT_EQ(path.GetLength(), 3);
  EXPECT_EQ(path.ReverseFind('\\'), 1);
}

TEST_F(OStringAnsiCodePage, CodePageZeroFollowsTheAnsiPage) {
  ASSERT_TRUE(tarvole_testing::SetAnsiCodePage(1252));
  OString s("\xE9");
  EXPECT_EQ(WString(s.GetWide()), WString(TEXT("\u00e9")));
  EXPECT_FALSE(OString("abc").IsWideMode());
  EXPECT_EQ(OString("\xE9").Compare(OString("e")), -1);  // signed bytes in narrow mode
}
