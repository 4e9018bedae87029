// ORegistry: the settings path language and every registry operation built on it. Runs against the
// Linux stand-in and, cross-built, against Windows' own registry under Wine: the cases that touch
// the registry work in a key of their own below HKEY_CURRENT_USER\SOFTWARE\TarvoleTest and remove it.
#include "core/ORegistry.h"
#include "tests/support/Text.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using WString = std::basic_string<WCHAR>;

OStringArray Array(std::initializer_list<const char*> items) {
  OStringArray a;
  for (const char* item : items) a.Add(OString(item));
  return a;
}

// Tests compare lists through this narrow copy, so one EXPECT_EQ checks content, order and length
// together and prints both lists when they differ.
std::vector<std::string> Lines(const OStringArray& a) {
  std::vector<std::string> out;
  for (int i = 0; i < a.GetSize(); ++i) out.push_back(Narrow(a[i]));
  return out;
}

// What the DATA: alias expands to. The bracketed [PRINTER] is not filled in by ORegistry itself:
// ExpandAliasTable expects it back unchanged, and a derived class can replace such a marker in its
// own ExpandAlias.
const char kDataKey[] = "2:SYSTEM/CurrentControlSet/Control/Print/Printers/[PRINTER]/PrinterDriverData";

// ---- Names and paths (no registry) ----

TEST(ORegistryNames, EscapeThenUnescapeGivesBackAnyName) {
  // The names mix separators, complete escapes and cut-off ones. "%2F" must come back as those
  // three characters and not as "/", which works only if escaping also rewrites the percent sign.
  for (const char* name : {"plain", "%", "%25", "%2F", "a/b:c%d", "%%::////", "100%", "end%4", "%zz", ""}) {
    const OString escaped = EscapeKeyName(OString(name));
    EXPECT_EQ(Narrow(escaped).find_first_of("/:"), std::string::npos) << name;
    EXPECT_EQ(Narrow(UnescapeKeyName(escaped)), name);
  }
}

TEST(ORegistryNames, UnescapeDecodesHexPairsAndKeepsShortTails) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%41", "A"},   {"%6a%6A", "jj"}, {"a%2Fb", "a/b"}, {"%3a", ":"}, {"x%", "x%"},
      {"x%4", "x%4"}, {"%2541", "%41"}, {"%", "%"},       {"", ""},     {"%41%", "A%"},
  };
  for (const auto& c : cases) EXPECT_EQ(Narrow(UnescapeKeyName(OString(c.in))), c.out) << c.in;
  // A pair that is not hexadecimal still counts by its low bits: 'g' is 7 + 9 = 16.
  EXPECT_EQ(UnescapeKeyName(OString("%0g")).GetWide()[0], WCHAR(0x10));
}

// Each row gives a base and a path, then the key and value name they split into. A path with its
// own root replaces the base ("1:base" with "2:other/v" gives "2:other"), otherwise it is
// appended. A doubled separator stands for a literal one: "a//b/c::d" becomes the key part
// "a%2Fb", which stays escaped, and the value name "c:d", which is already decoded.
TEST(ORegistryPaths, SplitPathTable) {
  const std::string data(kDataKey);
  const struct {
    const char* base;
    const char* path;
    bool ok;
    std::string key;
    const char* value;
  } cases[] = {
      {"", "DATA:Status/Send Timeout", true, data + "/Status", "Send Timeout"},
      {"", "DATA:Model", true, data, "Model"},
      {"", "data:Model", true, data, "Model"},
      {"", "DaTa:Model", true, data, "Model"},
      {"Settings:", "Status/Send Timeout", true, data + "/Settings/Status", "Send Timeout"},
      {"", "Settings:Status/Send Timeout", true, data + "/Settings/Status", "Send Timeout"},
      {"Settings:", "Status\\Send Timeout", true, data + "/Settings/Status", "Send Timeout"},
      {"", "Foo", false, "", ""},
      {"", "LOCAL:a//b/c::d", true, "2:SOFTWARE/Tarvolix/Drivers/a%2Fb", "c:d"},
      {"", "LOCAL:100%%", true, "2:SOFTWARE/Tarvolix/Drivers", "100%"},
      {"", "CLASSES_ROOT:Foo", true, "0:", "Foo"},
      {"", "CLASSES_ROOT:Foo/Bar", true, "0:Foo", "Bar"},
      {"", "1:k/%41", true, "1:k", "A"},
      {"1:SOFTWARE//", "x", true, "1:SOFTWARE%2F", "x"},
      {"1:SOFTWARE/", "x", true, "1:SOFTWARE", "x"},
      {"2:", "x", true, "2:", "x"},
      {"1:base", "2:other/v", true, "2:other", "v"},
      {"1:base", ":x", true, "1:base/:", "x"},
      {"", "NOTALIAS:x/y", true, "NOTALIAS:x", "y"},
      {"", "LOCAL:", true, "2:SOFTWARE/Tarvolix/Drivers", ""},
  };
  ORegistry reg;
  for (const auto& c : cases) {
    // Both arguments work in two directions: key goes in as the base and comes out as the expanded
    // key, value goes in as the path and comes out as the value name. They are rebuilt for each
    // row for that reason.
    OString key(c.base), value(c.path);
    ASSERT_EQ(reg.SplitPath(key, value), c.ok) << c.base << " | " << c.path;
    if (!c.ok) continue;
    EXPECT_EQ(Narrow(key), c.key) << c.path;
    EXPECT_EQ(Narrow(value), c.value) << c.path;
  }
}

// With an empty value the base is taken as a complete key path. Its last part is not split off as
// a value name and a trailing separator is dropped. Text without a root or alias is still refused.
TEST(ORegistryPaths, KeyOnlySplitTakesTheWholePath) {
  ORegistry reg;
  OString key("LOCAL:Network/Ports/"), value;
  ASSERT_TRUE(reg.SplitPath(key, value));
  EXPECT_EQ(Narrow(key), "2:SOFTWARE/Tarvolix/Drivers/Network/Ports");
  EXPECT_TRUE(value.IsEmpty());
  OString bare("nothing"), none;
  EXPECT_FALSE(reg.SplitPath(bare, none));
}

TEST(ORegistryPaths, AliasNamesUpperCaseByAsciiRulesOnly) {
  ORegistry reg;
  // Letters that some locales upper-case to ASCII ones (dotless i, long s, Kelvin sign) must not
  // turn into an alias name.
  const WCHAR dotless[] = {'p', 'r', 0x0131, 'n', 't', ':', 'x', 0};
  const WCHAR longS[] = {0x017F, 'e', 't', 't', 'i', 'n', 'g', 's', ':', 'x', 0};
  // The Kelvin sign stands after the colon here, so LOCAL does match and expands. The '?' expected
  // below is how the sign looks in narrow text; had the rest of the path been folded as well, a
  // plain K would show.
  const WCHAR kelvin[] = {'L', 'O', 'C', 'A', 'L', ':', 0x212A, 0};
  for (const WCHAR* path : {dotless, longS}) {
    OString key(path);
    reg.ExpandAlias(key);
    EXPECT_EQ(lstrcmpW(key.GetWide(), path), 0);
  }
  OString local(kelvin);
  reg.ExpandAlias(local);
  EXPECT_EQ(Narrow(local), "2:SOFTWARE/Tarvolix/Drivers/?");
  for (const char* name : {"print:x", "PRINT:x", "Print:x"}) {
    OString key(name);
    reg.ExpandAlias(key);
    EXPECT_EQ(Narrow(key), "2:SYSTEM/CurrentControlSet/Control/Print/x") << name;
  }
}

// ExpandAlias rewrites its argument in place and has no failure result: numbered roots, unknown
// names and text without a colon pass through as they are. Only the part up to the first colon is
// looked up, so "LOCAL:a:b" keeps its second colon, and an alias with nothing behind it ends
// without a separator.
TEST(ORegistryPaths, ExpandAliasTable) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"DATA:", kDataKey},
      {"CLASSES_ROOT:Foo", "0:Foo"},
      {"USERS:", "3:"},
      {"LOCAL_MACHINE:SOFTWARE", "2:SOFTWARE"},
      {"NETWORK:x", "2:SOFTWARE/Tarvolix/Drivers/Network/@[SERVER]/x"},
      {"GLOBAL:a/b", "2:SOFTWARE/Tarvolix/Drivers/GlobalSettings/a/b"},
      {"USER:", "1:SOFTWARE/Tarvolix/Drivers"},
      {"2:SOFTWARE", "2:SOFTWARE"},
      {"UNKNOWN:x", "UNKNOWN:x"},
      {"no colon", "no colon"},
      {"LOCAL:a:b", "2:SOFTWARE/Tarvolix/Drivers/a:b"},
  };
  ORegistry reg;
  for (const auto& c : cases) {
    OString key(c.in);
    reg.ExpandAlias(key);
    EXPECT_EQ(Narrow(key), c.out) << c.in;
  }
}

// The root is read as a leading number, which explains the odd rows: " 3" and "02" count, "1x"
// gives 1, and "FOO" has no digits and gives 0, the classes root. A path must also name a subkey,
// so "2:" and "2:/" fail. Separators turn into backslashes while "%2F" decodes to a real slash:
// "a/b%2Fc/" becomes "a\b/c".
TEST(ORegistryPaths, ParseRootTable) {
  const struct {
    const char* path;
    bool ok;
    HKEY root;
    const char* subKey;
  } cases[] = {
      {"2:SOFTWARE", true, HKEY_LOCAL_MACHINE, "SOFTWARE"},
      {"2:", false, nullptr, ""},
      {"2:/", false, nullptr, ""},
      {"FOO:bar", true, HKEY_CLASSES_ROOT, "bar"},
      {"7:bar", false, nullptr, ""},
      {"-1:bar", false, nullptr, ""},
      {":bar", false, nullptr, ""},
      {"bar", false, nullptr, ""},
      {"02:x", true, HKEY_LOCAL_MACHINE, "x"},
      {" 3:x", true, HKEY_USERS, "x"},
      {"1x:y", true, HKEY_CURRENT_USER, "y"},
      {"1:a/b%2Fc/", true, HKEY_CURRENT_USER, "a\\b/c"},
      {"1:a%3Ab//", true, HKEY_CURRENT_USER, "a:b"},
      {"12:x", false, nullptr, ""},
  };
  for (const auto& c : cases) {
    // Starts as a root that just one row expects, so in the other successful rows a ParseRoot that
    // left it unset would show.
    HKEY root = HKEY_USERS;
    OString subKey;
    ASSERT_EQ(ParseRoot(OString(c.path), root, subKey), c.ok) << c.path;
    if (!c.ok) continue;
    EXPECT_EQ(root, c.root) << c.path;
    EXPECT_EQ(Narrow(subKey), c.subKey) << c.path;
  }
}

TEST(ORegistryDisplay, ToAndFromDisplayNameTable) {
  const struct {
    const char* path;
    const char* display;
  } to[] = {
      {"0:x", "HKEY_CLASSES_ROOT\\x"},
      {"1:SOFTWARE/a%2Fb", "HKEY_CURRENT_USER\\SOFTWARE\\a/b"},
      {"2:SOFTWARE/Ports/COM1%3A", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ports\\COM1:"},
      // Only the leading root is a hive: a raw "COM1:" or "3:" further on stays as it is.
      {"2:SOFTWARE/COM1:", "HKEY_LOCAL_MACHINE\\SOFTWARE\\COM1:"},
      {"2:a/3:b", "HKEY_LOCAL_MACHINE\\a\\3:b"},
      {"12:x", "12:x"},
      {"3:", "HKEY_USERS\\"},
  };
  for (const auto& c : to) EXPECT_EQ(Narrow(ToDisplayName(OString(c.path))), c.display) << c.path;
  const struct {
    const char* display;
    const char* path;
  } from[] = {
      {"HKEY_CURRENT_USER\\Software\\a/b:c%d", "1:Software/a%2Fb%3Ac%25d"},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE", "2:SOFTWARE"},
      {"HKEY_USERS\\.DEFAULT", "3:.DEFAULT"},
      {"HKEY_CLASSES_ROOT\\x", "0:x"},
      {"HKEY_CURRENT_USER\\xHKEY_USERS\\y", "1:xHKEY_USERS/y"},
      {"hkey_users\\x", "hkey_users/x"},
      {"HKEY_USERS", "HKEY_USERS"},
  };
  // The reverse direction has to escape, since a slash, colon or percent sign in a display name is
  // part of a key name: "a/b:c%d" becomes "a%2Fb%3Ac%25d". Hive names match by exact case and need
  // the backslash behind them; "hkey_users\x" gets its separator changed but no root number.
  for (const auto& c : from) EXPECT_EQ(Narrow(FromDisplayName(OString(c.display))), c.path) << c.display;
}

// A root matches the text itself or text that continues with a backslash, ignoring case. The
// separator check keeps "PrinterDriverDataX" out of "PrinterDriverData", and a root written with a
// trailing backslash still covers the key it names.
TEST(ORegistryDisplay, StartsWithAnyTable) {
  const OStringArray roots = Array({"HKEY_LOCAL_MACHINE\\A\\PrinterDriverData", "HKEY_USERS\\X\\"});
  const struct {
    const char* text;
    bool under;
  } cases[] = {
      {"HKEY_LOCAL_MACHINE\\A\\PrinterDriverData", true},
      {"hkey_local_machine\\a\\printerdriverdata\\Sub", true},
      {"HKEY_LOCAL_MACHINE\\A\\PrinterDriverDataX", false},
      {"HKEY_LOCAL_MACHINE\\A\\PrinterDriverDat", false},
      {"HKEY_LOCAL_MACHINE\\A", false},
      {"HKEY_USERS\\X", true},
      {"HKEY_USERS\\X\\y", true},
      {"HKEY_USERS\\XY", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(StartsWithAny(OString(c.text), roots), c.under) << c.text;
  // An empty root (a path that did not split) holds nothing.
  EXPECT_FALSE(StartsWithAny(OString(""), Array({""})));
  EXPECT_FALSE(StartsWithAny(OString("x"), Array({""})));
  EXPECT_FALSE(StartsWithAny(OString("x"), OStringArray()));
}

// Keys and roots are expanded before they are compared, so "data:" and "DATA:Settings" both lie
// within "DATA:". One key outside the roots makes the whole answer false, while an empty list of
// keys gives true.
TEST(ORegistryDisplay, KeysWithinRootsUsesTheExpandedForms) {
  ORegistry reg;
  EXPECT_TRUE(reg.KeysWithinRoots(OStringArray(), Array({"DATA:"})));
  EXPECT_TRUE(reg.KeysWithinRoots(Array({"DATA:Settings", "data:"}), Array({"DATA:"})));
  EXPECT_FALSE(reg.KeysWithinRoots(Array({"DATA:Settings", "LOCAL:"}), Array({"DATA:"})));
  EXPECT_TRUE(reg.KeysWithinRoots(Array({"DATA:Settings", "LOCAL:x"}), Array({"DATA:", "LOCAL:"})));
  EXPECT_EQ(Narrow(reg.GetDisplayName(OString("LOCAL:a%2Fb"))), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvolix\\Drivers\\a/b");
  // A path that cannot be split has an empty display name. Together with the rule that an empty
  // root holds nothing, a bad root therefore admits no key.
  EXPECT_TRUE(reg.GetDisplayName(OString("nothing")).IsEmpty());
}

// ---- Against the registry ----

class ORegistryKeys : public ::testing::Test {
 protected:
  // The key name joins the test name, the process id and a clock reading, so test processes
  // running at the same time, or a key left by an aborted run, do not meet. The modulus just keeps
  // the number short.
  void SetUp() override {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = OString("1:SOFTWARE/TarvoleTest/") +
            OString(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            OString(std::to_string(GetCurrentProcessId()).c_str()) + "_" +
            OString(std::to_string(ticks % 1000000007).c_str());
    // The same key as it appears in section headers; tests build expected and imported text from
    // it.
    display_ = Narrow(ToDisplayName(root_));
    HKEY h = reg_.OpenKey(root_, true);
    ASSERT_NE(h, nullptr);
    RegCloseKey(h);
  }
  // BasePath is cleared first because tests and ExportKey leave it pointing below the key that is
  // about to go. Passing true removes the whole tree. The shared parent is passed with false,
  // since another test process may still have its own key there.
  void TearDown() override {
    reg_.BasePath = OString();
    reg_.DeleteKey(root_, true);
    reg_.DeleteKey(OString("1:SOFTWARE/TarvoleTest"), false);
  }

  // The argument is path text, not a plain name: separators in it lead to deeper keys, escapes are
  // decoded, and a trailing slash such as "v/" addresses the default value of "v".
  OString P(const char* rest) const { return root_ + "/" + rest; }

  // The size counts the terminating zero, so "abc" is stored as 8 bytes, and SetValue reports the
  // number of bytes written. A failing ASSERT in these helpers leaves the helper alone; the
  // calling test continues.
  void SetString(const char* path, const WString& text) {
    ASSERT_EQ(reg_.SetValue(P(path), text.c_str(), DWORD((text.size() + 1) * sizeof(WCHAR)), REG_SZ),
              int((text.size() + 1) * sizeof(WCHAR)));
  }
  void SetDword(const char* path, DWORD v) { ASSERT_EQ(reg_.SetValue(P(path), &v, 4, REG_DWORD), 4); }
  void SetBytes(const char* path, DWORD type, const std::vector<BYTE>& bytes) {
    ASSERT_EQ(reg_.SetValue(P(path), bytes.data(), DWORD(bytes.size()), type), int(bytes.size()));
  }
  // Missing levels in between are created too, so "d/a/b/c" makes four keys in one call. The
  // handle belongs to the caller of OpenKey and must be closed.
  void MakeKey(const char* path) {
    HKEY h = reg_.OpenKey(P(path), true);
    ASSERT_NE(h, nullptr) << path;
    RegCloseKey(h);
  }

  // Type and bytes of a value, read straight from the key; false when it is missing.
  bool Raw(const OString& keyPath, const WString& name, DWORD* type, std::vector<BYTE>* bytes) {
    // Goes past GetValue on purpose: the tests need the stored type and the exact size, and the
    // result must not depend on the current BasePath.
    HKEY h = reg_.OpenKey(keyPath, false);
    if (!h) return false;
    DWORD size = 0;
    LONG rc = RegQueryValueExW(h, name.c_str(), nullptr, type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
      // At least one byte is reserved because the pointer of an empty vector may be null, and a
      // null data pointer would turn the second query into another size query. The resize
      // afterwards brings an empty value back to zero bytes.
      bytes->assign(size ? size : 1, 0);
      rc = RegQueryValueExW(h, name.c_str(), nullptr, type, bytes->data(), &size);
      bytes->resize(size);
    }
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
  }
  // An empty key string means the test's own root. The name is used literally here, without the
  // decoding that P() paths get, so it must be the real value name.
  bool Raw(const char* key, const char* name, DWORD* type, std::vector<BYTE>* bytes) {
    return Raw(*key ? P(key) : root_, W(name), type, bytes);
  }
  // Widening goes through unsigned char, as a plain char above 0x7F may be negative and would
  // become 0xFFxx.
  static WString W(const char* s) {
    WString w;
    while (*s) w += WCHAR((unsigned char)*s++);
    return w;
  }

  ORegistry reg_;
  OString root_;
  std::string display_;
};

TEST_F(ORegistryKeys, OpenKeyRoots) {
  for (const char* path : {"2:SOFTWARE", "1:SOFTWARE", "LOCAL_MACHINE:SOFTWARE"}) {
    OString key(path);
    reg_.ExpandAlias(key);
    HKEY h = reg_.OpenKey(key, false);
    EXPECT_NE(h, nullptr) << path;
    if (h) RegCloseKey(h);
  }
  // Creation is requested here, yet a bare root, an unknown root number and text without a root
  // must still give no handle.
  for (const char* path : {"2:", "7:bar", "1:", "nothing"})
    EXPECT_EQ(reg_.OpenKey(OString(path), true), nullptr) << path;
  EXPECT_EQ(reg_.OpenKey(P("missing"), false), nullptr);
}

// A successful read returns the byte count. Failures are told apart by negative results: -1 for a
// missing value, -2 for a path that does not split, -3 for a missing key, and -4 when this
// four-byte value meets a buffer of 3 or 0 bytes.
TEST_F(ORegistryKeys, GetValueResults) {
  SetDword("k/n", 7);
  BYTE buffer[8] = {0};
  EXPECT_EQ(reg_.GetValue(P("k/n"), buffer, sizeof(buffer)), 4);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(reg_.GetValue(P("k/n"), buffer, 3), -4);
  EXPECT_EQ(reg_.GetValue(P("k/n"), buffer, 0), -4);
  EXPECT_EQ(reg_.GetValue(P("k/missing"), buffer, 8), -1);
  EXPECT_EQ(reg_.GetValue(P("nokey/n"), buffer, 8), -3);
  EXPECT_EQ(reg_.GetValue(OString("Foo"), buffer, 8), -2);
  // Relative to the base path.
  reg_.BasePath = P("k");
  EXPECT_EQ(reg_.GetValue(OString("n"), buffer, 8), 4);
  // "Foo" has no root of its own, so it is the base path that makes it usable: it lands in
  // "k/Foo". The same call fails with -1 once the base is cleared.
  EXPECT_EQ(reg_.SetValue(OString("Foo"), buffer, 4, REG_DWORD), 4);
  EXPECT_EQ(reg_.GetValue(P("k/Foo"), buffer, 8), 4);
  reg_.BasePath = OString();
  EXPECT_EQ(reg_.SetValue(OString("Foo"), buffer, 4, REG_DWORD), -1);
}

TEST_F(ORegistryKeys, GetStringReadsLargeValuesAndFallsBack) {
  const OString def("default");
  EXPECT_EQ(Narrow(reg_.GetString(P("missing"), def)), "default");
  SetString("empty", WString());
  EXPECT_EQ(Narrow(reg_.GetString(P("empty"), def)), "");  // two zero bytes: a positive count
  // A value that exists but holds no bytes is not the same as an empty string: its count is 0, not
  // positive, so the default is returned.
  SetBytes("zero", REG_SZ, {});
  EXPECT_EQ(Narrow(reg_.GetString(P("zero"), def)), "default");
  const WString big(4999, WCHAR('x'));  // 10000 bytes with the zero
  SetString("big", big);
  EXPECT_EQ(reg_.GetString(P("big"), def).GetLength(), 4999);
  SetString("short", W("abc"));
  EXPECT_EQ(Narrow(reg_.GetString(P("short"), def)), "abc");
}

TEST_F(ORegistryKeys, GetMultiString) {
  // The list ends at the first empty string, so the 'd' behind the double zero must not show up. A
  // successful read replaces the old content of the array and a failed one leaves it alone.
  const WCHAR data[] = {'a', 0, 'b', 'c', 0, 0, 'd', 0, 0};
  SetBytes("m", REG_MULTI_SZ, std::vector<BYTE>((const BYTE*)data, (const BYTE*)data + sizeof(data)));
  OStringArray out = Array({"old"});
  ASSERT_TRUE(reg_.GetMultiString(P("m"), out));
  EXPECT_EQ(Lines(out), (std::vector<std::string>{"a", "bc"}));
  OStringArray kept = Array({"old"});
  EXPECT_FALSE(reg_.GetMultiString(P("missing"), kept));
  EXPECT_EQ(Lines(kept), (std::vector<std::string>{"old"}));
}

TEST_F(ORegistryKeys, KeyExists) {
  MakeKey("a/b");
  SetDword("a/v", 1);
  EXPECT_TRUE(reg_.KeyExists(P("a")));
  EXPECT_TRUE(reg_.KeyExists(P("a/b")));
  EXPECT_FALSE(reg_.KeyExists(P("a/v")));
  EXPECT_FALSE(reg_.KeyExists(P("a/c")));
  EXPECT_FALSE(reg_.KeyExists(OString("Foo")));
}

TEST_F(ORegistryKeys, EnumKeysSortsByCharacterCode) {
  // Enumeration has to carry on through several hundred keys: 300 numbered ones plus "B" and "a"
  // make 302. Character code order puts 'B' (0x42) before 'a' (0x61) before 'k', and starting at
  // 1000 gives the numbers equal length, so k1299 comes last at index 301.
  for (int i = 0; i < 300; ++i) MakeKey((std::string("many/k") + std::to_string(1000 + i)).c_str());
  MakeKey("many/B");
  MakeKey("many/a");
  OStringArray names = Array({"old"});
  ASSERT_EQ(reg_.EnumKeys(P("many"), names), 302);
  EXPECT_EQ(Narrow(names[0]), "B");
  EXPECT_EQ(Narrow(names[1]), "a");
  EXPECT_EQ(Narrow(names[2]), "k1000");
  EXPECT_EQ(Narrow(names[301]), "k1299");
  OStringArray untouched = Array({"old"});
  EXPECT_EQ(reg_.EnumKeys(P("missing"), untouched), -1);
  EXPECT_EQ(untouched.GetSize(), 1);
}

// "b" is made before the default value but listed after it, so the names are sorted once
// collected. "z" is made after the 300-character name and is therefore not reported, although it
// exists.
TEST_F(ORegistryKeys, EnumValuesStopsAtLongNamesAndReportsTheDefault) {
  SetDword("v/b", 1);
  SetDword("v/", 2);  // the default value
  ASSERT_EQ(reg_.SetValue(P("v/") + OString(std::string(300, 'L').c_str()), "\1\0\0\0", 4, REG_DWORD), 4);
  SetDword("v/z", 3);
  OStringArray names;
  const int n = reg_.EnumValues(P("v"), names);
  // Values enumerate in the order they were made: the long name ends the list there.
  EXPECT_EQ(Lines(names), (std::vector<std::string>{"", "b"}));
  EXPECT_EQ(n, 2);
}

TEST_F(ORegistryKeys, ListKeysAndValuesWithWildcards) {
  MakeKey("n/Port1");
  MakeKey("n/Port2/deep");
  MakeKey("n/Other");
  MakeKey("n/port3");
  SetDword("n/PortA", 1);
  SetDword("n/Bx", 1);
  OStringArray keys, values;
  // The last part of the path is the pattern and the rest is the key. Matching respects case, so
  // "port3" is not found by "Port*". Subkeys and values of one key are searched separately, which
  // is why "PortA" turns up in ListValues alone.
  EXPECT_EQ(reg_.ListKeys(P("n/Port*"), keys), 2);
  EXPECT_EQ(Lines(keys), (std::vector<std::string>{"Port1", "Port2"}));
  EXPECT_EQ(reg_.ListKeys(P("n/Port?"), keys), 2);
  EXPECT_EQ(reg_.ListKeys(P("n/*"), keys), 4);
  EXPECT_EQ(reg_.ListValues(P("n/Port*"), values), 1);
  EXPECT_EQ(Lines(values), (std::vector<std::string>{"PortA"}));
  // Without wildcards: the subkeys of the key the whole path names.
  EXPECT_EQ(reg_.ListKeys(P("n/Port2"), keys), 1);
  EXPECT_EQ(Lines(keys), (std::vector<std::string>{"deep"}));
  EXPECT_EQ(reg_.ListKeys(P("missing/*"), keys), -1);
  // A '*' in the key part is a literal character of the key name.
  MakeKey("st*r/x1");
  EXPECT_EQ(reg_.ListKeys(P("st*r/x*"), keys), 1);
  EXPECT_EQ(reg_.ListKeys(P("stXr/x*"), keys), -1);
}

TEST_F(ORegistryKeys, DeleteKeyAndValue) {
  MakeKey("d/a/b/c");
  SetDword("d/a/b/v", 1);
  SetDword("d/val", 1);
  EXPECT_FALSE(reg_.DeleteKey(P("d/missing"), true));
  // The same call removes values: "d/val" names no key, so the value "val" of "d" goes.
  EXPECT_TRUE(reg_.DeleteKey(P("d/val"), false));
  EXPECT_FALSE(reg_.KeyExists(P("d/val")));
  DWORD type;
  std::vector<BYTE> bytes;
  EXPECT_FALSE(Raw("d", "val", &type, &bytes));
  // Windows refuses to delete a key that still has subkeys with its plain delete call, so the tree
  // below "d/a" has to be removed with it. The parent "d" must survive.
  EXPECT_TRUE(reg_.DeleteKey(P("d/a"), true));
  EXPECT_FALSE(reg_.KeyExists(P("d/a")));
  EXPECT_TRUE(reg_.KeyExists(P("d")));
  // A path ending in a separator names the default value, never the key itself.
  SetDword("e/", 5);
  EXPECT_TRUE(reg_.DeleteKey(P("e/"), true));
  EXPECT_TRUE(reg_.KeyExists(P("e")));
  EXPECT_FALSE(Raw("e", "", &type, &bytes));
}

TEST_F(ORegistryKeys, DeleteMatchingTable) {
  struct Case {
    const char* pattern;
    std::vector<std::string> keysLeft;
    std::vector<std::string> valuesLeft;
  };
  const Case cases[] = {
      {"*", {}, {}},
      {"Port*", {"Other"}, {"", "Name", "a\\b"}},
      {"?ther", {"Port1", "Port2"}, {"", "Name", "PortA", "a\\b"}},
  };
  for (const Case& c : cases) {
    // The previous pattern left some entries behind, so each round starts from an empty key. In
    // the first round there is nothing to delete and the result is ignored.
    reg_.DeleteKey(P("net"), true);
    MakeKey("net/Port1/sub/deeper");
    MakeKey("net/Port2");
    MakeKey("net/Other");
    SetDword("net/PortA", 1);
    SetDword("net/Name", 1);
    SetDword("net/", 1);  // default value
    // The backslash in this value name has to be written as %5C, because a raw one would count as
    // a separator and lead to a subkey "a".
    ASSERT_EQ(reg_.SetValue(P("net/a%5Cb"), "\1\0\0\0", 4, REG_DWORD), 4);
    EXPECT_TRUE(reg_.DeleteMatching(P("net/") + c.pattern)) << c.pattern;
    // The key itself always stays.
    ASSERT_TRUE(reg_.KeyExists(P("net"))) << c.pattern;
    OStringArray keys, values;
    reg_.EnumKeys(P("net"), keys);
    reg_.EnumValues(P("net"), values);
    // A pattern applies to subkeys and values alike: "Port*" removes Port1 with its tree, Port2
    // and the value PortA. The default value has an empty name, so "*" matches it but "Port*" and
    // "?ther" do not.
    EXPECT_EQ(Lines(keys), c.keysLeft) << c.pattern;
    EXPECT_EQ(Lines(values), c.valuesLeft) << c.pattern;
  }
  EXPECT_FALSE(reg_.DeleteMatching(OString("Foo")));
  // Without wildcards: the key (with its tree) or value the path names.
  EXPECT_TRUE(reg_.DeleteMatching(P("net")));
  EXPECT_FALSE(reg_.KeyExists(P("net")));
}

// ---- Registry text ----

TEST_F(ORegistryKeys, ExportOfASmallKey) {
  SetDword("x/B", 5);
  SetString("x/a", W("C:\\x\"y"));
  OStringArray lines;
  ASSERT_TRUE(reg_.ExportKey(P("x"), lines, 0));
  // The form of one section: the header, the values in character code order ("B" before "a"), then
  // an empty line. Numbers take eight hex digits. Backslashes and quotes in strings get a
  // backslash in front, so C:\x"y is written as C:\\x\"y.
  EXPECT_EQ(Lines(lines),
            (std::vector<std::string>{"[" + display_ + "\\x]", "\"B\"=dword:00000005", "\"a\"=\"C:\\\\x\\\"y\"", ""}));
  // ExportKey moves BasePath to the key it wrote last and does not put it back. Callers that go on
  // using relative paths have to set it again.
  EXPECT_EQ(Narrow(reg_.BasePath), Narrow(P("x")));
  // A key that does not exist still gives its header and the empty line; a bad path gives nothing.
  OStringArray missing;
  EXPECT_TRUE(reg_.ExportKey(P("none"), missing, 0));
  EXPECT_EQ(Lines(missing), (std::vector<std::string>{"[" + display_ + "\\none]", ""}));
  EXPECT_FALSE(reg_.ExportKey(OString("Foo"), missing, 0));
}

TEST_F(ORegistryKeys, ExportWritesSubkeysDepthFirstAndLeavesTheBaseAtTheLast) {
  SetDword("t/v", 1);
  SetDword("t/b/v", 2);
  SetDword("t/a/z/v", 3);
  SetBytes("t/a/e", REG_BINARY, {});
  OStringArray lines;
  ASSERT_TRUE(reg_.ExportKey(P("t"), lines, ORegistry::kExportDeleteFirst));
  const std::string t = display_ + "\\t";
  // The deletion header and its empty line come once, ahead of the whole tree. Then each key is
  // followed by its own subkeys before the next sibling: t, a, a\z, b. An empty binary value is
  // written as "hex:" with nothing behind it.
  EXPECT_EQ(Lines(lines),
            (std::vector<std::string>{"[-" + t + "]", "", "[" + t + "]", "\"v\"=dword:00000001", "", "[" + t + "\\a]",
                                      "\"e\"=hex:", "", "[" + t + "\\a\\z]", "\"v\"=dword:00000003", "",
                                      "[" + t + "\\b]", "\"v\"=dword:00000002", ""}));
  EXPECT_EQ(Narrow(reg_.BasePath), Narrow(P("t/b")));
}

TEST_F(ORegistryKeys, BinaryValuesWrapAndComeBack) {
  std::vector<BYTE> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(BYTE(i * 7));
  SetBytes("bin/v", REG_BINARY, forty);
  OStringArray lines;
  ASSERT_TRUE(reg_.ExportKey(P("bin"), lines, 0));
  ASSERT_EQ(lines.GetSize(), 4);
  const std::string first = Narrow(lines[1]), second = Narrow(lines[2]);
  EXPECT_EQ(first.substr(0, 9), "\"v\"=hex:0");
  EXPECT_EQ(first.substr(first.size() - 2), ",\\");
  // The prefix "v"=hex: takes 8 characters, 23 bytes of three characters each take 69, and the
  // closing backslash makes 78. That leaves 17 of the 40 bytes for the second line, which has two
  // leading blanks and no comma after its last byte.
  EXPECT_EQ(first.size(), 78u);
  EXPECT_EQ(second.substr(0, 2), "  ");
  EXPECT_EQ(second.substr(second.size() - 3), ",11");  // 39 x 7 = 0x111: the last byte, no ','
  EXPECT_EQ(second.size(), 2u + 17 * 3 - 1);
  // The key is removed first, so whatever is found afterwards can only come from the text.
  reg_.DeleteKey(P("bin"), true);
  ASSERT_TRUE(reg_.ImportLines(lines));
  DWORD type = 0;
  std::vector<BYTE> bytes;
  ASSERT_TRUE(Raw("bin", "v", &type, &bytes));
  EXPECT_EQ(type, DWORD(REG_BINARY));
  EXPECT_EQ(bytes, forty);
}

TEST_F(ORegistryKeys, EveryValueTypeRoundTrips) {
  const WCHAR multi[] = {'o', 'n', 'e', 0, 't', 'w', 'o', 0, 0};
  const std::vector<BYTE> multiBytes((const BYTE*)multi, (const BYTE*)multi + sizeof(multi));
  const std::vector<BYTE> qword = {1, 2, 3, 4, 5, 6, 7, 8};
  const WCHAR expand[] = {'%', 'X', '%', 0};
  const std::vector<BYTE> expandBytes((const BYTE*)expand, (const BYTE*)expand + sizeof(expand));
  SetString("all/sz", W("text \\ \" ok"));
  SetDword("all/dw", 0xDEADBEEF);
  SetBytes("all/multi", REG_MULTI_SZ, multiBytes);
  SetBytes("all/bin", REG_BINARY, {0, 255, 16});
  SetBytes("all/qw", REG_QWORD, qword);
  SetBytes("all/exp", REG_EXPAND_SZ, expandBytes);
  SetBytes("all/none", REG_NONE, {});
  SetString("all/", W("default"));
  // This string holds line breaks and something that looks like a section header. Written as
  // quoted text it would tear into several lines, so it is exported as hex(1), the string type as
  // bytes.
  SetString("all/crlf", W("line1\r\n[HKEY_CURRENT_USER\\Injected]\r\n\"x\"=\"y\""));
  OStringArray lines;
  ASSERT_TRUE(reg_.ExportKey(P("all"), lines, 0));
  const std::vector<std::string> text = Lines(lines);
  for (const std::string& line : text) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  // The type number in the brackets is decimal, so REG_QWORD appears as 11. Wide characters are
  // written low byte first, as 6f,00 for 'o', and the default value has an empty pair of quotes as
  // its name.
  EXPECT_NE(std::find(text.begin(), text.end(), "\"qw\"=hex(11):01,02,03,04,05,06,07,08"), text.end());
  EXPECT_NE(
      std::find(text.begin(), text.end(), "\"multi\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00"),
      text.end());
  EXPECT_NE(std::find(text.begin(), text.end(), "\"none\"=hex(0):"), text.end());
  EXPECT_NE(std::find(text.begin(), text.end(), "\"\"=\"default\""), text.end());
  EXPECT_NE(std::find_if(text.begin(), text.end(),
                         [](const std::string& line) { return line.rfind("\"crlf\"=hex(1):6c,00,69,00", 0) == 0; }),
            text.end());

  // The text travels joined by line breaks and is split again.
  std::string joined;
  for (const std::string& line : text) joined += line + "\r\n";
  OStringArray travelled;
  size_t start = 0;
  // The joined text ends in a line break, so no last line is lost. The split would also cut at a
  // break inside a value, which is why exported lines must not contain one.
  for (size_t end; (end = joined.find("\r\n", start)) != std::string::npos; start = end + 2)
    travelled.Add(OString(joined.substr(start, end - start).c_str()));
  reg_.DeleteKey(P("all"), true);
  ASSERT_TRUE(reg_.ImportLines(travelled));

  struct Expect {
    const char* name;
    DWORD type;
    std::vector<BYTE> bytes;
  };
  const WString sz = W("text \\ \" ok");
  const WString crlf = W("line1\r\n[HKEY_CURRENT_USER\\Injected]\r\n\"x\"=\"y\"");
  // One past the last character takes in the terminating zero, which is part of the stored value.
  auto wideBytes = [](const WString& s) {
    return std::vector<BYTE>((const BYTE*)s.c_str(), (const BYTE*)(s.c_str() + s.size() + 1));
  };
  const Expect expects[] = {
      {"sz", REG_SZ, wideBytes(sz)},
      {"dw", REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE}},
      {"multi", REG_MULTI_SZ, multiBytes},
      {"bin", REG_BINARY, {0, 255, 16}},
      {"qw", REG_BINARY, qword},  // other types come back as binary
      {"exp", REG_BINARY, expandBytes},
      {"none", REG_BINARY, {0}},  // "hex(0):" reads as one zero byte
      {"", REG_SZ, wideBytes(W("default"))},
      {"crlf", REG_SZ, wideBytes(crlf)},
  };
  for (const Expect& e : expects) {
    DWORD type = 0;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(Raw("all", e.name, &type, &bytes)) << e.name;
    EXPECT_EQ(type, e.type) << e.name;
    EXPECT_EQ(bytes, e.bytes) << e.name;
  }
  // Had the text inside "crlf" been read as a header, this key would now exist directly below
  // HKEY_CURRENT_USER.
  HKEY injected = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, W("Injected").c_str(), 0, KEY_READ, &injected), ERROR_SUCCESS);
}

TEST_F(ORegistryKeys, ExportReadsEveryValueAtItsRealSize) {
  const WString huge(100000, WCHAR('h'));  // 200002 bytes, beyond the largest string read
  SetString("large/sz", huge);
  std::vector<BYTE> multi;
  // Each round adds the strings "m" and "n" and an empty one, 6 bytes, so 3000 rounds and the
  // final zero make 18002. The empty strings in between would end an ordinary multi-string read
  // after the second entry; the export must carry the raw bytes instead.
  for (int i = 0; i < 3000; ++i)
    for (BYTE b : {BYTE('m'), BYTE(0), BYTE('n'), BYTE(0), BYTE(0), BYTE(0)}) multi.push_back(b);
  multi.push_back(0);
  multi.push_back(0);  // 18002 bytes, beyond the multi-string read
  SetBytes("large/multi", REG_MULTI_SZ, multi);
  // EnumValues stops at names this long, so the export cannot share its limit: the value has to
  // appear in the text and come back.
  const std::string longName(400, 'N');
  ASSERT_EQ(reg_.SetValue(P("large/") + OString(longName.c_str()), "\7\0\0\0", 4, REG_DWORD), 4);
  OStringArray lines;
  ASSERT_TRUE(reg_.ExportKey(P("large"), lines, 0));
  reg_.DeleteKey(P("large"), true);
  ASSERT_TRUE(reg_.ImportLines(lines));
  DWORD type = 0;
  std::vector<BYTE> bytes;
  ASSERT_TRUE(Raw("large", "sz", &type, &bytes));
  EXPECT_EQ(bytes.size(), 200002u);
  ASSERT_TRUE(Raw("large", "multi", &type, &bytes));
  EXPECT_EQ(bytes, multi);
  ASSERT_TRUE(Raw("large", longName.c_str(), &type, &bytes));
  EXPECT_EQ(bytes, (std::vector<BYTE>{7, 0, 0, 0}));
}

TEST_F(ORegistryKeys, DeletionHeaderRebuildsTheTree) {
  SetDword("tree/keep", 1);
  SetDword("tree/sub/keep", 2);
  OStringArray lines;
  ASSERT_TRUE(reg_.ExportKey(P("tree"), lines, ORegistry::kExportDeleteFirst));
  // These are made after the export and are absent from the text. The extra values would go
  // anyway, as a section replaces the values of its key; the subkey "newkey" goes because of the
  // deletion header.
  SetDword("tree/extra", 3);
  SetDword("tree/sub/extra", 4);
  MakeKey("tree/newkey/deep");
  // A base unlike any key in the text shows that ImportLines leaves BasePath as it found it,
  // unlike ExportKey.
  reg_.BasePath = OString("1:SOFTWARE");
  ASSERT_TRUE(reg_.ImportLines(lines));
  EXPECT_EQ(Narrow(reg_.BasePath), "1:SOFTWARE");
  OStringArray keys, values;
  reg_.EnumKeys(P("tree"), keys);
  reg_.EnumValues(P("tree"), values);
  EXPECT_EQ(Lines(keys), (std::vector<std::string>{"sub"}));
  EXPECT_EQ(Lines(values), (std::vector<std::string>{"keep"}));
  reg_.EnumValues(P("tree/sub"), values);
  EXPECT_EQ(Lines(values), (std::vector<std::string>{"keep"}));
}

TEST_F(ORegistryKeys, CrcMarkCoversTheExportedLines) {
  SetDword("c/n", 9);
  SetString("c/s", W("value"));
  SetDword("c/sub/n", 1);
  // ExportKey appends to the array. This earlier line must stay out of the checksum, so the loop
  // below starts at index 1, where the deletion header stands.
  OStringArray lines = Array({"line before"});
  ASSERT_TRUE(reg_.ExportKey(P("c"), lines, ORegistry::kExportStoreCrc | ORegistry::kExportDeleteFirst));
  uLong crc = crc32(0L, Z_NULL, 0);
  for (int i = 1; i < lines.GetSize(); ++i) {
    std::vector<Bytef> bytes;
    // The checksum runs over the lines as UTF-16 with the low byte first, each with its
    // terminating zero. An empty line thus still adds two zero bytes, and moving a line boundary
    // changes the result.
    for (const WCHAR* p = lines[i].GetWide(); *p; ++p) {
      bytes.push_back(Bytef(*p & 0xFF));
      bytes.push_back(Bytef(*p >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    crc = crc32(crc, bytes.data(), uInt(bytes.size()));
  }
  DWORD stored = 0;
  ASSERT_EQ(reg_.GetValue(P("c/(CRC32)"), &stored, 4), 4);
  EXPECT_EQ(stored, DWORD(crc));
  // Unchanged keys give the same mark; the mark itself never shows in the text.
  OStringArray again;
  ASSERT_TRUE(reg_.ExportKey(P("c"), again, ORegistry::kExportStoreCrc | ORegistry::kExportDeleteFirst));
  for (const std::string& line : Lines(again)) EXPECT_EQ(line.find("CRC32"), std::string::npos);
  DWORD second = 0;
  ASSERT_EQ(reg_.GetValue(P("c/(CRC32)"), &second, 4), 4);
  EXPECT_EQ(second, stored);
  // An import of the key removes it.
  ASSERT_TRUE(reg_.ImportLines(again));
  EXPECT_EQ(reg_.GetValue(P("c/(CRC32)"), &second, 4), -1);
  EXPECT_EQ(reg_.GetValue(P("c/n"), &second, 4), 4);
}

TEST_F(ORegistryKeys, ImportLineForms) {
  const std::string k = "[" + display_ + "\\imp]";
  // Lines of various shapes in one section. Leading and trailing blanks are tolerated, and a hex
  // line ending in a comma and backslash goes on in the next one. Lines that do not parse are
  // skipped without failing the import, and the empty line closes the section, so "outside"
  // belongs to no key.
  const OStringArray lines = Array({
      "ignored before any section",
      k.c_str(),
      "  \"empty\"=hex:",
      "\"e2\"=hex(2):41,00,00,00",
      "\"dw\"=dword:0000002a   ",
      "\"short\"=dword:1",
      "\"ends\"=\"quote\\\"\"",
      "\"str\"=\"a\\\\b\\\"c\"",
      "\"cont\"=hex:01,02,\\",
      "\t03",
      "\"cut\"=hex:1",
      "\"m\"=hex(7):61,00,00,00,00,00,62,00,00,00",
      "noquote",
      "\"odd\"=something else",
      "",
      "\"outside\"=dword:00000001",
  });
  ASSERT_TRUE(reg_.ImportLines(lines));
  struct Expect {
    const char* name;
    DWORD type;
    std::vector<BYTE> bytes;
  };
  // A type in brackets does not always survive: hex(2) is stored as binary, while hex(7) stays a
  // multi-string. That one ends at its first double zero, so of the ten bytes given for "m" the
  // first six remain and the 'b' is dropped.
  const Expect expects[] = {
      {"empty", REG_BINARY, {0}},
      {"e2", REG_BINARY, {0x41, 0, 0, 0}},
      {"dw", REG_DWORD, {42, 0, 0, 0}},
      {"short", REG_DWORD, {0, 0, 0, 0}},  // a pair cut short counts 0
      {"ends", REG_SZ, {'q', 0, 'u', 0, 'o', 0, 't', 0, 'e', 0, '\\', 0, 0, 0}},
      {"str", REG_SZ, {'a', 0, '\\', 0, 'b', 0, '"', 0, 'c', 0, 0, 0}},
      {"cont", REG_BINARY, {1, 2, 3}},
      {"cut", REG_BINARY, {0}},
      {"m", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}},
  };
  for (const Expect& e : expects) {
    DWORD type = 0;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(Raw("imp", e.name, &type, &bytes)) << e.name;
    EXPECT_EQ(type, e.type) << e.name;
    EXPECT_EQ(bytes, e.bytes) << e.name;
  }
  DWORD type = 0;
  std::vector<BYTE> bytes;
  EXPECT_FALSE(Raw("imp", "odd", &type, &bytes));
  EXPECT_FALSE(Raw("imp", "outside", &type, &bytes));
}

TEST_F(ORegistryKeys, AnOpenEntryEndsWithItsSection) {
  const std::string a = "[" + display_ + "\\a]", b = "[" + display_ + "\\b]";
  // The comma leaves the value "v" open for more bytes. The next section must not inherit it,
  // neither as a value of "b" nor by swallowing the line for "w".
  ASSERT_TRUE(reg_.ImportLines(Array({a.c_str(), "\"v\"=hex:01,", "", b.c_str(), "\"w\"=dword:00000002"})));
  DWORD type = 0;
  std::vector<BYTE> bytes;
  ASSERT_TRUE(Raw("b", "w", &type, &bytes));
  EXPECT_EQ(type, DWORD(REG_DWORD));
  EXPECT_FALSE(Raw("b", "v", &type, &bytes));
}

TEST_F(ORegistryKeys, ImportRestrictedRefusesAnyHeaderOutsideItsRoots) {
  const std::string data = display_ + "\\Data";
  const OStringArray roots = Array({Narrow(P("Data")).c_str()});
  SetDword("Data/old", 1);
  SetDword("DataX/keep", 1);
  // accepted tells whether the text passes, and oldKept whether the value Data\old outlives it.
  // "old" goes when a section for Data itself is imported and stays when just a subkey is. One
  // header outside the roots refuses the text as a whole, even behind valid sections: writing may
  // begin only after the headers have been checked.
  const struct {
    std::vector<std::string> lines;
    bool accepted;
    bool oldKept;
  } cases[] = {
      {{"[" + data + "]", "\"v\"=dword:00000001", ""}, true, false},
      {{"[" + data + "\\Sub]", "\"v\"=dword:00000001", ""}, true, true},
      {{"[-" + data + "\\Gone]", "", "[" + data + "]", "\"v\"=dword:00000001"}, true, false},
      {{"[" + data + "]", "\"v\"=dword:00000001", "", "[HKEY_CURRENT_USER\\SOFTWARE]", "\"v\"=dword:1"}, false, true},
      {{"[" + data + "X]", "\"v\"=dword:00000001"}, false, true},
      {{"[" + data + "]", "", "[-" + display_ + "\\DataX]"}, false, true},
      {{"[-" + data + "]", "[" + display_ + "]"}, false, true},
      {{"[" + data + "\\a]", "", "[---" + display_ + "]"}, false, true},
      {{"[" + data + "]", "", "[Data]"}, false, true},
      // A relative deletion lies below the section before it, as the import reads it.
      {{"[" + data + "]", "", "[-Sub2]"}, true, false},
      {{"[-Sub2]"}, false, true},
  };
  for (const auto& c : cases) {
    OStringArray lines;
    for (const std::string& line : c.lines) lines.Add(OString(line.c_str()));
    // Put back for each case, since an accepted section for Data has removed it.
    SetDword("Data/old", 1);
    EXPECT_EQ(reg_.ImportRestricted(lines, roots), c.accepted) << c.lines.back();
    DWORD type = 0;
    std::vector<BYTE> bytes;
    // A refused text writes nothing; an accepted section replaces the values of its key.
    EXPECT_EQ(Raw("Data", "old", &type, &bytes), c.oldKept) << c.lines.back();
    // One case names DataX in a deletion header after a valid section. Its value surviving shows
    // that the refusal came before anything was deleted.
    EXPECT_TRUE(Raw("DataX", "keep", &type, &bytes));
    EXPECT_TRUE(reg_.KeyExists(root_));
  }
  // Nothing is accepted without roots.
  EXPECT_FALSE(reg_.ImportRestricted(Array({("[" + data + "]").c_str()}), OStringArray()));
  // Lines before the first section are ignored by the import, so a text without headers writes
  // nothing and passes even with no roots.
  EXPECT_TRUE(reg_.ImportRestricted(Array({"no headers at all"}), OStringArray()));
}

TEST_F(ORegistryKeys, ARestrictedImportTakesBackAnExportedString) {
  SetString("Data/s", W("a\r\n[HKEY_CURRENT_USER\\SOFTWARE]\r\n\"v\"=\"w\""));
  OStringArray lines;
  ASSERT_TRUE(reg_.ExportKey(P("Data"), lines, ORegistry::kExportDeleteFirst));
  // The string contains a header outside the roots, yet the text is accepted: the export wrote it
  // as bytes, so the check sees just the headers of Data.
  EXPECT_TRUE(reg_.ImportRestricted(lines, Array({Narrow(P("Data")).c_str()})));
  DWORD type = 0;
  std::vector<BYTE> bytes;
  ASSERT_TRUE(Raw("Data", "s", &type, &bytes));
  EXPECT_EQ(type, DWORD(REG_SZ));
}

// A registry that keeps every key of its paths in a mirror below another key, as the printer
// settings of a remote printer are kept.
class MirroringRegistry : public ORegistry {
 public:
  MirroringRegistry(const OString& from, const OString& to) : from_(from), to_(to) {}
  // The base class runs first and leaves bracketed markers alone; the override then fills in its
  // own. Paths taken from BasePath pass through here too, which the test below relies on.
  void ExpandAlias(OString& keyPath) override {
    ORegistry::ExpandAlias(keyPath);
    keyPath.Replace(OString("[HERE]"), OString("here"));
  }
  // Redirects where a key is opened and leaves the path itself untouched: "live/here" opens
  // "mirror/here" while callers, and the headers of an export, still speak of "live".
  HKEY OpenKey(const OString& keyPath, bool create) override {
    ++opens;
    OString path(keyPath);
    if (path.Left(from_.GetLength()).CompareNoCase(from_) == 0) path = to_ + path.Mid(from_.GetLength());
    return ORegistry::OpenKey(path, create);
  }
  int opens = 0;

 private:
  OString from_, to_;
};

TEST_F(ORegistryKeys, DerivedExpansionAndKeyOpeningServeEveryOperation) {
  MirroringRegistry mirror(P("live"), P("mirror"));
  // The marker sits in the base path, so the relative name "n" has to be joined, expanded to
  // "live/here" and then redirected on opening. An operation that skipped either override would
  // miss the value.
  mirror.BasePath = P("live/[HERE]");
  const DWORD v = 3;
  EXPECT_EQ(mirror.SetValue(OString("n"), &v, 4, REG_DWORD), 4);
  DWORD type = 0;
  std::vector<BYTE> bytes;
  EXPECT_TRUE(Raw("mirror/here", "n", &type, &bytes));
  // The plain registry does not redirect, so this shows that nothing was created under the name
  // the mirror was asked for.
  EXPECT_FALSE(reg_.KeyExists(P("live")));
  EXPECT_TRUE(mirror.KeyExists(P("live/here")));
  OStringArray lines;
  ASSERT_TRUE(mirror.ExportKey(P("live"), lines, 0));
  EXPECT_EQ(Narrow(lines[0]), "[" + display_ + "\\live]");
  // Index 1 is the empty line that closes the section for "live", which has no values of its own.
  // The subkey was found through the mirror, yet its header carries the "live" path.
  EXPECT_EQ(Narrow(lines[2]), "[" + display_ + "\\live\\here]");
  EXPECT_EQ(Narrow(lines[3]), "\"n\"=dword:00000003");
  EXPECT_TRUE(mirror.DeleteMatching(P("live/*")));
  EXPECT_FALSE(Raw("mirror/here", "n", &type, &bytes));
  EXPECT_GT(mirror.opens, 0);
}

}  // namespace
