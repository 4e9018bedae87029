// The registry calls as the system uses them. Runs against the Linux stand-in and, cross-built,
// against Windows' own registry under Wine: every case works in a key of its own below
// HKEY_CURRENT_USER\Software\TarvoleTest and removes it afterwards.
#include "platform/win32.h"
#include "tests/support/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using WString = std::basic_string<WCHAR>;

// Copies the bytes into a vector so that a single comparison covers both length and content. A
// null pointer with size 0 gives an empty vector, which the REG_NONE case relies on.
std::vector<BYTE> Bytes(const void* data, size_t size) {
  auto p = static_cast<const BYTE*>(data);
  return std::vector<BYTE>(p, p + size);
}

// Removes a key and everything below it, deepest first.
void DeleteTree(HKEY parent, const WString& name) {
  HKEY key;
  // A key that is not there is no error, so the cleanup also works when SetUp failed to create it.
  if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  // A key name has at most 255 characters, so 256 units hold it with its terminator. The loop
  // below asks for index 0 each time because deleting a child moves the next one up to that place.
  WCHAR child[256];
  while (RegEnumKeyW(key, 0, child, 256) == ERROR_SUCCESS) DeleteTree(key, child);
  RegCloseKey(key);
  RegDeleteKeyW(parent, name.c_str());
}

// Gives each test a new key, open as key_, and helpers that take narrow text and widen it to
// WCHAR, whose underlying type differs between the platforms. Results come back as raw codes so
// that tests can check failures.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tick count sets this run's key apart from one left behind by a run that was cut short.
    // The path looks like Software\TarvoleTest\DeleteValue_ followed by the number.
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = Wide("Software\\TarvoleTest\\") + Wide(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            Wide("_") + Wide(std::to_string(ticks).c_str());
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key_, &disposition),
              ERROR_SUCCESS);
    // The test may only start in an empty key, so opening an existing one counts as a failure.
    ASSERT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
  }

  void TearDown() override {
    // When SetUp fails, googletest skips the test body but still runs TearDown, and key_ may then
    // be null.
    if (key_) RegCloseKey(key_);
    DeleteTree(HKEY_CURRENT_USER, path_);
    RegDeleteKeyW(HKEY_CURRENT_USER, Wide("Software\\TarvoleTest").c_str());  // only when now empty
  }

  LONG Create(const char* subKey, HKEY* out, DWORD* disposition = nullptr, REGSAM access = KEY_ALL_ACCESS) {
    return RegCreateKeyExW(key_, Wide(subKey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, out,
                           disposition);
  }

  // Creates a key and closes its handle at once, so that only the key remains. A failed ASSERT
  // leaves this helper but not the test that called it.
  void MakeKey(const char* subKey) {
    HKEY k;
    ASSERT_EQ(Create(subKey, &k), ERROR_SUCCESS);
    RegCloseKey(k);
  }

  LONG Set(HKEY key, const char* name, DWORD type, const void* data, DWORD size) {
    // A null name is passed on as null, meaning the default value. The widened name is a temporary
    // that lives until the end of the whole expression, so its pointer holds for the duration of
    // the call.
    return RegSetValueExW(key, name ? Wide(name).c_str() : nullptr, 0, type, static_cast<const BYTE*>(data), size);
  }

  LONG SetText(HKEY key, const char* name, const char* text) {
    WString value = Wide(text);
    // The size is in bytes and includes the terminator: "hello" is 6 units, 12 bytes.
    return Set(key, name, REG_SZ, value.c_str(), DWORD((value.size() + 1) * sizeof(WCHAR)));
  }

  // Collects names from index 0 until the first call that fails. The end of the list and a real
  // error look the same here, so an empty result can mean either.
  std::vector<WString> EnumKeys(HKEY key) {
    std::vector<WString> names;
    WCHAR name[256];
    for (DWORD i = 0; RegEnumKeyW(key, i, name, 256) == ERROR_SUCCESS; ++i) names.push_back(name);
    return names;
  }

  std::vector<WString> EnumValueNames(HKEY key) {
    std::vector<WString> names;
    for (DWORD i = 0;; ++i) {
      WCHAR name[300];
      // Set again on every turn, because the call takes the room in units here and returns the
      // length of the name without its terminator.
      DWORD count = 300;
      if (RegEnumValueW(key, i, name, &count, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.push_back(WString(name, count));
    }
    return names;
  }

  WString path_;
  // Null until SetUp has created the key, and closed by TearDown, so tests must leave it open.
  HKEY key_ = nullptr;
};

TEST_F(Registry, CreateMakesIntermediateKeysAndReportsDisposition) {
  HKEY k;
  DWORD disposition = 0;
  // One call creates all three levels. The disposition speaks of the last one, "c".
  ASSERT_EQ(Create("a\\b\\c", &k, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
  RegCloseKey(k);
  ASSERT_EQ(Create("A\\B\\C", &k, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  RegCloseKey(k);

  ASSERT_EQ(RegOpenKeyExW(key_, Wide("a\\b").c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(EnumKeys(k), std::vector<WString>{Wide("c")});
  RegCloseKey(k);

  // The whole path from the hive works as well, with any letter case and the 64-bit view flag.
  WString full = path_ + Wide("\\A\\b\\C");
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, full.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &k), ERROR_SUCCESS);
  RegCloseKey(k);

  // A marker that is no real handle, so the null found below must have been written by the failing
  // call.
  k = HKEY(1);
  EXPECT_EQ(RegOpenKeyExW(key_, Wide("a\\x").c_str(), 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(Create("\\lead", &k), ERROR_BAD_PATHNAME);
}

TEST_F(Registry, OpenKeyWithoutSubkeyGivesTheSameHandle) {
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyW(key_, nullptr, &k), ERROR_SUCCESS);
  // Without a subkey no new handle is made. Closing k at this point would close the fixture's own
  // key_.
  EXPECT_EQ(k, key_);
  MakeKey("sub");
  ASSERT_EQ(RegOpenKeyW(key_, Wide("SUB").c_str(), &k), ERROR_SUCCESS);
  EXPECT_NE(k, key_);
  EXPECT_EQ(SetText(k, "v", "x"), ERROR_SUCCESS);  // opened with every right the caller has
  RegCloseKey(k);
}

TEST_F(Registry, QueryFollowsTheSizeProtocol) {
  ASSERT_EQ(SetText(key_, "Greeting", "hello"), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // With no data buffer the call succeeds and reports just the type and the size needed, 12 bytes
  // for five letters and the terminator.
  ASSERT_EQ(RegQueryValueExW(key_, Wide("Greeting").c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_EQ(size, 12u);

  BYTE small[4] = {};
  size = sizeof small;
  // When the buffer is too small, size changes from the room offered, 4, to the room needed, 12,
  // so a caller can allocate and ask again.
  EXPECT_EQ(RegQueryValueExW(key_, Wide("Greeting").c_str(), nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);

  WCHAR text[16];
  size = sizeof text;
  ASSERT_EQ(RegQueryValueExW(key_, Wide("greeting").c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(WString(text), Wide("hello"));

  size = sizeof text;
  EXPECT_EQ(RegQueryValueExW(key_, Wide("Missing").c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
            ERROR_FILE_NOT_FOUND);
  // A data buffer without a size is refused, since the call could not know how much room there is.
  EXPECT_EQ(RegQueryValueExW(key_, Wide("Greeting").c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), nullptr),
            ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, StringStoredWithoutTerminatorComesBackUnterminated) {
  // A text counted without its terminator but followed by more text is kept exactly as counted.
  // A reader whose buffer has room gets a terminator after it; one whose buffer is just the size of
  // the data gets the text unterminated.
  const WCHAR unterminated[] = {'a', 'b', 'c', 'X', 0};
  // Three units, 6 bytes, are counted. The 'X' right after them makes sure that what follows is
  // not a terminator.
  ASSERT_EQ(Set(key_, "Raw", REG_SZ, unterminated, 3 * sizeof(WCHAR)), ERROR_SUCCESS);
  BYTE buffer[16];
  // The fill pattern shows which bytes the call wrote, as neither the text nor a terminator
  // contains 0xCC.
  std::memset(buffer, 0xCC, sizeof buffer);
  DWORD size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExW(key_, Wide("Raw").c_str(), nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  // Bytes 6 and 7 hold the added terminator, although the reported size stays at 6.
  EXPECT_EQ(buffer[6], 0);
  EXPECT_EQ(buffer[7], 0);
  std::memset(buffer, 0xCC, sizeof buffer);
  size = 6;
  ASSERT_EQ(RegQueryValueExW(key_, Wide("Raw").c_str(), nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(buffer[5], 0);  // the high byte of 'c'
  EXPECT_EQ(buffer[6], 0xCC);
  EXPECT_EQ(buffer[7], 0xCC);
}

TEST_F(Registry, StringIsStoredAsCountedEvenWhenATerminatorFollows) {
#ifdef _WIN32
  // Wine looks one unit past cbData and counts a terminator it finds there. Windows documents
  // cbData as the size of the data to store, the terminator included by the caller, and nothing
  // past it is the caller's data; the stand-in keeps to that.
  GTEST_SKIP() << "Wine counts a terminator that lies past cbData";
#endif
  // Each text lies in a block of exactly its stated size, so that a read past it is caught by the
  // address sanitizer; what the size counts is stored and nothing more.
  const WCHAR terminated[] = {'a', 'b', 'c', 0};
  // With 2-byte units the first three cases store 6 of the 8 bytes, leaving out the terminator.
  // "Odd" stores 5, which ends in the middle of 'c'.
  const struct {
    const char* name;
    DWORD type;
    DWORD size;
  } cases[] = {
      {"Sz", REG_SZ, 3 * sizeof(WCHAR)},
      {"Expand", REG_EXPAND_SZ, 3 * sizeof(WCHAR)},
      {"Multi", REG_MULTI_SZ, 3 * sizeof(WCHAR)},
      {"Odd", REG_SZ, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BYTE> exact = Bytes(terminated, c.size);
    ASSERT_EQ(Set(key_, c.name, c.type, exact.data(), c.size), ERROR_SUCCESS);
    BYTE buffer[16];
    DWORD size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExW(key_, Wide(c.name).c_str(), nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    // A terminator added while storing would show up here, as 8 instead of 6 for "Sz".
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(Bytes(buffer, size), Bytes(terminated, c.size));
  }
}

TEST_F(Registry, ValuesKeepTheirTypeAndExactBytes) {
  const BYTE binary[] = {0x00, 0xFF, 0x10};
  const BYTE dword[] = {5, 0, 0, 0};
  const BYTE qword[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Two bytes under a type that normally has four: the size is kept as given and not forced to fit
  // the type.
  const BYTE shortDword[] = {7, 0};
  const WCHAR expand[] = {'%', 'T', 'E', 'M', 'P', '%', 0};
  const WCHAR multi[] = {'a', 0, 'b', 'c', 0, 0};
  const BYTE oddString[] = {'x', 0, 'y', 'z'};  // counted as 3 bytes
  struct Case {
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
  } cases[] = {
      {"None", REG_NONE, nullptr, 0},
      {"Binary", REG_BINARY, binary, sizeof binary},
      {"Dword", REG_DWORD, dword, sizeof dword},
      {"Qword", REG_QWORD, qword, sizeof qword},
      {"ShortDword", REG_DWORD, shortDword, sizeof shortDword},
      {"Expand", REG_EXPAND_SZ, expand, sizeof expand},
      {"Multi", REG_MULTI_SZ, multi, sizeof multi},
      {"OddString", REG_SZ, oddString, 3},
      {"EmptyBinary", REG_BINARY, binary, 0},
  };
  // All values are stored before the first is read back, so a value that disturbed an earlier one
  // would be noticed.
  for (auto& c : cases) ASSERT_EQ(Set(key_, c.name, c.type, c.data, c.size), ERROR_SUCCESS) << c.name;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    BYTE buffer[64];
    std::memset(buffer, 0xCC, sizeof buffer);
    // REG_NONE is 0, so type starts with a value that none of the cases uses. Otherwise an
    // untouched variable could pass for a correct answer.
    DWORD type = 0xFFFF, size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExW(key_, Wide(c.name).c_str(), nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(Bytes(buffer, size), Bytes(c.data, c.size));
  }
}

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirSpelling) {
  ASSERT_EQ(SetText(key_, "MixedCase", "one"), ERROR_SUCCESS);
  // Replaces the data but keeps the name as first written, so the enumeration below finds one
  // value, still spelled "MixedCase".
  ASSERT_EQ(SetText(key_, "MIXEDCASE", "two"), ERROR_SUCCESS);  // the same value
  EXPECT_EQ(EnumValueNames(key_), std::vector<WString>{Wide("MixedCase")});
  WCHAR text[8];
  DWORD size = sizeof text;
  ASSERT_EQ(RegQueryValueExW(key_, Wide("mixedcase").c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(WString(text), Wide("two"));

  MakeKey("KeyName");
  HKEY k;
  DWORD disposition = 0;
  ASSERT_EQ(Create("KEYNAME", &k, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  RegCloseKey(k);
  EXPECT_EQ(EnumKeys(key_), std::vector<WString>{Wide("KeyName")});

  // Letters beyond ASCII fold as well, by the whole case table (Greek with tonos, Armenian).
  const WCHAR lower[] = {0xE9, 't', 0xE9, 0x3AC, 0x561, 0};
  // The distance between the cases differs from letter to letter: 0xE9 to 0xC9 is 0x20, 0x3AC to
  // 0x386 is 0x26 and 0x561 to 0x531 is 0x30. Folding by one fixed offset would therefore miss
  // some of them.
  const WCHAR upper[] = {0xC9, 'T', 0xC9, 0x386, 0x531, 0};
  ASSERT_EQ(RegCreateKeyExW(key_, lower, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExW(key_, upper, 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
}

TEST_F(Registry, DefaultValueHasTheEmptyName) {
  HKEY k;
  ASSERT_EQ(Create("d", &k), ERROR_SUCCESS);
  DWORD size = 0;
  // A new key has no default value until one is set, so the query finds nothing instead of
  // returning an empty text.
  EXPECT_EQ(RegQueryValueExW(k, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(SetText(k, nullptr, "def"), ERROR_SUCCESS);
  // The value was set with a null name and is read with an empty one: both mean the default value.
  // "def" and its terminator take 8 bytes.
  ASSERT_EQ(RegQueryValueExW(k, Wide("").c_str(), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(EnumValueNames(k), std::vector<WString>{Wide("")});
  RegCloseKey(k);
}

TEST_F(Registry, SubkeysEnumerateSortedWithoutRegardToCase) {
  for (const char* name : {"b", "C", "a1", "A"}) MakeKey(name);
  // Sorting by character code would give A, C, a1, b, so this order proves that case is ignored.
  EXPECT_EQ(EnumKeys(key_), (std::vector<WString>{Wide("A"), Wide("a1"), Wide("b"), Wide("C")}));

  WCHAR name[8];
  EXPECT_EQ(RegEnumKeyW(key_, 2, name, 8), ERROR_SUCCESS);
  // Index 2 is "b", which needs two units with its terminator. Four keys exist, so index 4 in the
  // next call is the first past the end.
  EXPECT_EQ(RegEnumKeyW(key_, 2, name, 1), ERROR_MORE_DATA);  // no room for the terminator
  EXPECT_EQ(RegEnumKeyW(key_, 4, name, 8), ERROR_NO_MORE_ITEMS);

  DWORD count = 8;
  FILETIME written{};
  // Unlike RegEnumKeyW, this call takes the room through count and returns the name's length
  // there, 2 for "a1", without the terminator.
  ASSERT_EQ(RegEnumKeyExW(key_, 1, name, &count, nullptr, nullptr, nullptr, &written), ERROR_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(WString(name), Wide("a1"));
  // The high half of a FILETIME goes up by one about every seven minutes, counted from 1601, so it
  // is zero only if no time was filled in.
  EXPECT_NE(written.dwHighDateTime, 0u);
}

TEST_F(Registry, EnumValuesReportsSizesAndEnd) {
  ASSERT_EQ(SetText(key_, "First", "12345"), ERROR_SUCCESS);
  const DWORD number = 9;
  ASSERT_EQ(Set(key_, "Second", REG_DWORD, &number, sizeof number), ERROR_SUCCESS);

  std::vector<WString> names = EnumValueNames(key_);
  std::sort(names.begin(), names.end());  // Windows promises no order of values
  EXPECT_EQ(names, (std::vector<WString>{Wide("First"), Wide("Second")}));

  // The name buffer must hold the terminator too.
  for (DWORD i = 0; i < 2; ++i) {
    WCHAR name[8];
    DWORD count = 8, type = 0, size = 0;
    ASSERT_EQ(RegEnumValueW(key_, i, name, &count, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    WString found(name, count);
    // The values may come in either order, so each is recognised by its name and not by its index.
    if (found == Wide("First")) {
      EXPECT_EQ(count, 5u);
      EXPECT_EQ(type, DWORD(REG_SZ));
      EXPECT_EQ(size, 12u);
      // Exactly the length of "First", which leaves no room for the terminator, so the call must
      // fail.
      count = 5;
      EXPECT_EQ(RegEnumValueW(key_, i, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
      BYTE data[4];
      // Both counts are set again because the calls before have used them for output. This time
      // the name fits and only the 4-byte data buffer is too small for 12 bytes.
      count = 8;
      size = sizeof data;
      EXPECT_EQ(RegEnumValueW(key_, i, name, &count, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
      EXPECT_EQ(size, 12u);
    } else {
      EXPECT_EQ(found, Wide("Second"));
      EXPECT_EQ(type, DWORD(REG_DWORD));
      EXPECT_EQ(size, 4u);
    }
  }
  WCHAR name[8];
  DWORD count = 8;
  EXPECT_EQ(RegEnumValueW(key_, 2, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, QueryInfoKeyCountsAndMeasures) {
  MakeKey("short");
  MakeKey("muchlongername");
  ASSERT_EQ(SetText(key_, "v", "a longer text value"), ERROR_SUCCESS);
  const DWORD number = 1;
  ASSERT_EQ(Set(key_, "LongestValueName", REG_DWORD, &number, sizeof number), ERROR_SUCCESS);
  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxValueName,
                             &maxValue, nullptr, nullptr),
            ERROR_SUCCESS);
  // Name lengths are in characters without the terminator: 14 for "muchlongername", 16 for
  // "LongestValueName". The largest value is in bytes with its terminator: 19 characters and one
  // more make 20 units, 40 bytes.
  EXPECT_EQ(subKeys, 2u);
  EXPECT_EQ(maxSubKey, 14u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxValueName, 16u);
  EXPECT_EQ(maxValue, 40u);
}

TEST_F(Registry, DeleteKeyOnlyWithoutSubkeys) {
  MakeKey("parent\\child");
  // A key that still has a subkey is refused, and stays whole: the child can still be deleted by
  // the next call. This is also why DeleteTree works from the bottom up.
  EXPECT_EQ(RegDeleteKeyW(key_, Wide("parent").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(key_, Wide("PARENT\\Child").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(key_, Wide("parent\\child").c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(key_, Wide("parent").c_str()), ERROR_SUCCESS);
  EXPECT_TRUE(EnumKeys(key_).empty());
}

TEST_F(Registry, HandleOfADeletedKeyReportsIt) {
  HKEY k;
  ASSERT_EQ(Create("gone", &k), ERROR_SUCCESS);
  ASSERT_EQ(SetText(k, "v", "x"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(key_, Wide("gone").c_str()), ERROR_SUCCESS);
  DWORD size = 0;
  // The handle stays valid after its key is deleted, but reads and writes through it report the
  // deletion.
  EXPECT_EQ(RegQueryValueExW(k, Wide("v").c_str(), nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(SetText(k, "v", "y"), ERROR_KEY_DELETED);
  HKEY sub;
  // The old handle is still open, yet the name is free again. The old handle does not attach
  // itself to the new key.
  EXPECT_EQ(Create("gone\\sub", &sub), ERROR_SUCCESS);  // a new key of the same name
  RegCloseKey(sub);
  // Closing is still required and succeeds for a deleted key. Only the second close finds the
  // handle invalid.
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, DeleteValue) {
  ASSERT_EQ(SetText(key_, "Doomed", "x"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key_, Wide("DOOMED").c_str()), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key_, Wide("Doomed").c_str(), nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // The first deletion used another letter case and removed this very value, so nothing is left
  // under the original spelling.
  EXPECT_EQ(RegDeleteValueW(key_, Wide("Doomed").c_str()), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, ReadOnlyHandleRefusesWrites) {
  MakeKey("ro");
  HKEY k;
  ASSERT_EQ(RegOpenKeyExW(key_, Wide("ro").c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(SetText(k, "v", "x"), ERROR_ACCESS_DENIED);
  // No value "v" exists yet, and still the answer is access denied and not file not found: the
  // handle's rights are checked before the name is looked up.
  EXPECT_EQ(RegDeleteValueW(k, Wide("v").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(EnumKeys(k).empty());
  RegCloseKey(k);

  ASSERT_EQ(RegOpenKeyExW(key_, Wide("ro").c_str(), 0, KEY_WRITE, &k), ERROR_SUCCESS);
  EXPECT_EQ(SetText(k, "v", "x"), ERROR_SUCCESS);
  DWORD size = 0;
  // KEY_WRITE does not include the right to query, so even asking for the size of the value just
  // written is refused.
  EXPECT_EQ(RegQueryValueExW(k, Wide("v").c_str(), nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegFlushKey(k), ERROR_SUCCESS);
  RegCloseKey(k);
}

}  // namespace
