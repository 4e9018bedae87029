// Daily serial numbers in a printer's settings, with the stand-in's wall clock frozen and moved
// across midnight of local time.
#include "monitor/status/DailySerialGenerator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/support/Printers.h"

namespace {

const WCHAR kSerialKey[] = TEXT(
    "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Serial Printer\\PrinterDriverData\\Settings\\SerialNumber");

SYSTEMTIME Local(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second = 0) {
  SYSTEMTIME t = {};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

class DailySerial : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvole_testing::ResetRegistry();
    tarvole_testing::ResetSpooler();
    const TestDriverSpec driver = DefaultPrinterTestDriver();
    ASSERT_EQ(InstallTestDriver(driver), 0u);
    ASSERT_TRUE(AddPrinterOnPort(OString("Serial Printer"), driver, OString("LPT1:")));
    // Local time is UTC + 2 hours: the local day changes at 22:00 UTC.
    tarvole_testing::SetLocalTimeBias(-120);
    SetLocalNow(Local(2026, 3, 14, 9, 0));
  }
  void TearDown() override {
    tarvole_testing::ResetSystemTime();
    tarvole_testing::ResetSpooler();
    // As the library's DllMain does when a thread ends.
    ReleaseThreadPrinterInfoCache();
  }

  static void SetLocalNow(SYSTEMTIME local) {
    FILETIME f = {};
    SystemTimeToFileTime(&local, &f);
    ULONGLONG v = (ULONGLONG(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    v -= 120ull * 60 * 10000000;  // back to UTC
    f.dwLowDateTime = DWORD(v);
    f.dwHighDateTime = DWORD(v >> 32);
    SYSTEMTIME utc = {};
    FileTimeToSystemTime(&f, &utc);
    tarvole_testing::SetSystemTime(utc);
  }

  std::unique_ptr<DailySerialGenerator> Make() {
    return std::make_unique<DailySerialGenerator>([this] {
      ++made_;
      return new PrinterRegistry(OString("Serial Printer"));
    });
  }

  static DWORD Stored(const WCHAR* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xDEAD;
    DWORD value = 0xDEAD, size = sizeof value, type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD) {
      value = 0xDEAD;
    }
    RegCloseKey(key);
    return value;
  }
  static std::u16string StoredTime() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
    WCHAR text[64] = {};
    DWORD size = sizeof text, type = 0;
    const LSTATUS rc = RegQueryValueExW(key, TEXT("System Time"), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return u"<missing>";
    // Stored with its terminator.
    EXPECT_EQ(size % 2, 0u);
    EXPECT_EQ(text[size / 2 - 1], 0);
    return std::u16string(text);
  }
  static void Store(const WCHAR* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSerialKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  static void StoreTime(const WCHAR* text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSerialKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, TEXT("System Time"), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   DWORD((lstrlenW(text) + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }

  std::vector<DWORD> Serials(ISerialGenerator& g, int n) {
    std::vector<DWORD> out;
    for (int i = 0; i < n; ++i) out.push_back(g.Next());
    return out;
  }

  int made_ = 0;
};

TEST_F(DailySerial, FirstUseContinuationAndReprint) {
  auto g = Make();
  g->Load(7);
  EXPECT_EQ(made_, 1);
  // No stored values: another day, the first serial is 1.
  EXPECT_EQ(Serials(*g, 5), (std::vector<DWORD>{1, 2, 3, 4, 5}));
  g->Save();
  EXPECT_EQ(Stored(TEXT("Prev Job Id")), 7u);
  EXPECT_EQ(Stored(TEXT("Serial Begin")), 1u);
  EXPECT_EQ(Stored(TEXT("Serial End")), 6u);
  EXPECT_NE(StoredTime(), u"<missing>");

  // The next job continues at 6.
  g->Load(8);
  EXPECT_EQ(made_, 1);
  EXPECT_EQ(Serials(*g, 3), (std::vector<DWORD>{6, 7, 8}));
  g->Save();
  EXPECT_EQ(Stored(TEXT("Prev Job Id")), 8u);
  EXPECT_EQ(Stored(TEXT("Serial Begin")), 6u);
  EXPECT_EQ(Stored(TEXT("Serial End")), 9u);

  // A reprint of the job that saved last starts again at its first serial; another port or
  // process of the printer sees the same.
  auto other = Make();
  other->Load(8);
  EXPECT_EQ(Serials(*other, 3), (std::vector<DWORD>{6, 7, 8}));
  other->Save();
  EXPECT_EQ(Stored(TEXT("Serial Begin")), 6u);
  EXPECT_EQ(Stored(TEXT("Serial End")), 9u);
}

TEST_F(DailySerial, MidnightOfLocalTimeStartsAgainAtOne) {
  auto g = Make();
  SetLocalNow(Local(2026, 3, 14, 23, 59, 58));
  g->Load(1);
  EXPECT_EQ(Serials(*g, 3), (std::vector<DWORD>{1, 2, 3}));
  g->Save();
  EXPECT_EQ(Stored(TEXT("Serial End")), 4u);
  // A new job late on the same day continues.
  g->Load(2);
  EXPECT_EQ(g->Next(), 4u);
  // Past midnight local time (22:00 UTC), in the middle of the job: 1 whatever was stored.
  tarvole_testing::MoveSystemTime(3000);
  EXPECT_EQ(g->Next(), 1u);
  EXPECT_EQ(Stored(TEXT("Serial Begin")), 1u);
  EXPECT_EQ(Stored(TEXT("Serial End")), 1u);
  EXPECT_EQ(g->Next(), 2u);
  g->Save();
  EXPECT_EQ(Stored(TEXT("Prev Job Id")), 2u);
  EXPECT_EQ(Stored(TEXT("Serial End")), 3u);

  // A day later a fresh generator starts at 1 again; within the day it does not.
  SetLocalNow(Local(2026, 3, 15, 18, 0));
  auto same = Make();
  same->Load(3);
  EXPECT_EQ(same->Next(), 3u);
  SetLocalNow(Local(2026, 3, 16, 0, 0, 1));
  auto next = Make();
  next->Load(4);
  EXPECT_EQ(next->Next(), 1u);
}

TEST_F(DailySerial, WrapsAfterTheLastSerial) {
  auto g = Make();
  g->Load(1);
  g->Next();  // the day is checked and stored
  g->Save();
  Store(TEXT("Serial End"), 999998);
  g->Load(2);
  EXPECT_EQ(Serials(*g, 3), (std::vector<DWORD>{999998, 999999, 1}));
}

TEST_F(DailySerial, StoredValuesThatCannotBeReadOrParsed) {
  // A "System Time" that is not a number reads as time 0: another day.
  SetLocalNow(Local(2026, 3, 14, 12, 0));
  auto g = Make();
  g->Load(1);
  g->Next();
  g->Save();
  Store(TEXT("Serial End"), 40);
  for (const WCHAR* text : {TEXT("12ab"), TEXT("-5"), TEXT("99999999999999999999999"), TEXT("0")}) {
    StoreTime(text);
    auto fresh = Make();
    fresh->Load(2);
    EXPECT_EQ(fresh->Next(), 1u);
    Store(TEXT("Serial End"), 40);
  }
  // A value of the wrong size leaves the in-memory one: "Prev Job Id" of two bytes is not job 3.
  StoreTime(StoredTime().c_str());
  Store(TEXT("Serial Begin"), 50);
  Store(TEXT("Serial End"), 60);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const BYTE two[] = {3, 0};
  RegSetValueExW(key, TEXT("Prev Job Id"), 0, REG_BINARY, two, sizeof two);
  RegCloseKey(key);
  auto odd = Make();
  odd->Load(3);
  EXPECT_EQ(odd->Next(), 60u);
}

TEST_F(DailySerial, SaveBeforeLoadWritesNothing) {
  auto g = Make();
  g->Save();
  EXPECT_EQ(made_, 0);
  EXPECT_EQ(StoredTime(), u"<no key>");
  // Numbers without a load still count and check the day, without settings to write into.
  EXPECT_EQ(g->Next(), 1u);
  EXPECT_EQ(g->Next(), 2u);
  EXPECT_EQ(StoredTime(), u"<no key>");
}

}  // namespace
