// PrinterRegistry: the printer's placeholders, the mirror of a remote printer's settings and the
// setting groups, against printers that an installer's calls set up. Portable: runs against the
// Linux stand-in and, cross-built, against Wine's spooler and registry.
#include "printer/PrinterRegistry.h"

#include <gtest/gtest.h>

#include "printer/PrinterInfo.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tests/support/Printers.h"
#include "tests/support/Text.h"

namespace {

// The number before the colon picks the hive, 2 for HKEY_LOCAL_MACHINE and 1 for
// HKEY_CURRENT_USER, and forward slashes part the keys. Expected paths append the printer's
// escaped name to this prefix.
const char kPrintersKey[] = "2:SYSTEM/CurrentControlSet/Control/Print/Printers/";

// The driver is installed anew for each test, and printers made through Add are remembered so that
// TearDown can delete them. As Add passes the driver member on, a test that changes it first gets
// a printer on the changed driver.
class PrinterRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError(); }
  void TearDown() override {
    // What DllMain does for the thread at DLL_THREAD_DETACH.
    ReleaseThreadPrinterInfoCache();

    // Printers outlive the test program unless deleted, so a later run would meet them again under
    // the same names.
    for (const OString& name : added) DeleteTestPrinter(name);
  }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. The name is
  // remembered even when adding fails, so TearDown tries that printer too.
  OString Add(const char* name, const char* port = "LPT1:") {
    const OString printer(name);
    EXPECT_TRUE(AddPrinterOnPort(printer, driver, OString(port))) << name << " " << GetLastError();
    added.push_back(printer);
    return printer;
  }
  // ExpandAlias rewrites the text it is given, so a fresh string is expanded and returned as UTF-8
  // for comparison.
  static std::string Expand(PrinterRegistry& registry, const char* path) {
    OString text(path);
    registry.ExpandAlias(text);
    return Utf8(text);
  }

  TestDriverSpec driver = DefaultPrinterTestDriver();
  std::vector<OString> added;
};

// Asks Win32 directly, with backslashes and no hive number, so that no alias or mirror redirection
// can hide where a key really landed. A key that can't be opened for reading counts as missing.
bool MachineKeyExists(const WCHAR* subKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Checks both directions between DATA: and the spooler's own printer data calls. They agree
// because DATA: expands to the PrinterDriverData key, where the spooler keeps the values that
// GetPrinterData reads.
TEST_F(PrinterRegistryTest, DataOfALocalPrinterIsWhatTheSpoolerReads) {
  const OString name = Add("TV Reg Local");
  PrinterRegistry registry(name);
  EXPECT_FALSE(registry.IsRemote);
  EXPECT_FALSE(registry.Redirect);
  EXPECT_EQ(Expand(registry, "DATA:Settings/X"),
            std::string(kPrintersKey) + "TV Reg Local/PrinterDriverData/Settings/X");

  const DWORD written = 0x1234;
  // SetValue returns the number of bytes stored, so a DWORD gives 4; failures are negative, as the
  // unknown printer below shows.
  ASSERT_EQ(registry.SetValue(OString("DATA:Send Timeout"), &written, 4, REG_DWORD), 4);
  TestPrinterHandle printer(name, PRINTER_ACCESS_USE);
  ASSERT_NE(printer.get(), nullptr);
  DWORD type = 0, needed = 0, read = 0;
  EXPECT_EQ(GetPrinterDataW(printer.get(), const_cast<LPWSTR>(TEXT("Send Timeout")), &type,
                            reinterpret_cast<LPBYTE>(&read), 4, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(read, written);

  // And the other way: what an installer writes as printer data, the settings read.
  const DWORD model = 77;
  ASSERT_EQ(SetTestPrinterData(name, OString("Model Number"), REG_DWORD, &model, 4), static_cast<DWORD>(ERROR_SUCCESS));
  DWORD back = 0;
  EXPECT_EQ(registry.GetValue(OString("DATA:Model Number"), &back, 4), 4);
  EXPECT_EQ(back, model);
}

// Characters that have a meaning in a path are escaped in the printer's name: "/" becomes %2F, ":"
// becomes %3A and "%" becomes %25, so "TV Reg A/B:100%" turns into "TV Reg A%2FB%3A100%25". The
// port is filled in as it is, with the colon of COM3: kept.
TEST_F(PrinterRegistryTest, PlaceholdersAreFilledAndOthersLeftAsTheyStand) {
  const OString name = Add("TV Reg A/B:100%", "COM3:");
  PrinterRegistry registry(name);
  const std::string data = std::string(kPrintersKey) + "TV Reg A%2FB%3A100%25/PrinterDriverData";
  // The alias at the start of a path is matched without regard to case, as data:Model shows, but a
  // placeholder in brackets must be spelled exactly: [printer] stays. An unknown name or a missing
  // closing bracket leaves the text alone, and of [[PORT]] only the inner pair is replaced, giving
  // [COM3:].
  struct Case {
    const char* path;
    std::string expected;
  } cases[] = {
      {"DATA:", data},
      {"data:Model", data + "/Model"},
      {"LOCAL:Ports/[PORT]/x", "2:SOFTWARE/Tarvolix/Drivers/Ports/COM3:/x"},
      {"LOCAL:[printer]/[Other]/[PRINTER", "2:SOFTWARE/Tarvolix/Drivers/[printer]/[Other]/[PRINTER"},
      {"LOCAL:[[PORT]]", "2:SOFTWARE/Tarvolix/Drivers/[COM3:]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(registry, c.path), c.expected) << c.path;
  // The whole name stays one key: the value written lands under the printer's own key.
  const DWORD one = 1;
  ASSERT_EQ(registry.SetValue(OString("DATA:Flag"), &one, 4, REG_DWORD), 4);
  // The spooler is asked by the unescaped name. It finds the value only if the escapes were turned
  // back into the real characters when the key was opened.
  TestPrinterHandle printer(name, PRINTER_ACCESS_USE);
  DWORD type = 0, needed = 0, read = 0;
  EXPECT_EQ(GetPrinterDataW(printer.get(), const_cast<LPWSTR>(TEXT("Flag")), &type, reinterpret_cast<LPBYTE>(&read), 4,
                            &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(read, 1u);
}

// With a data file named "AB" the driver yields no OEM code. The placeholder is then replaced by
// nothing while the slashes around it stay, so Oem/[OEM]/v becomes Oem//v.
TEST_F(PrinterRegistryTest, EmptyPortAndOemCodeVanish) {
  // Installed under another name, beside the driver from SetUp; Add then puts the printer on this
  // one.
  driver.name = TestW("Tarvole Test Driver No Codes");
  driver.dataFile = TestW("AB");
  ASSERT_EQ(InstallTestDriver(driver), 0u);
  const OString name = Add("TV Reg No Codes");
  PrinterRegistry registry(name);
  EXPECT_TRUE(registry.OemCode.IsEmpty());
  EXPECT_EQ(Expand(registry, "LOCAL:Oem/[OEM]/v"), "2:SOFTWARE/Tarvolix/Drivers/Oem//v");
}

// Filling in an empty name would leave a path to a PrinterDriverData key directly under Printers,
// belonging to no printer. So a DATA: path expands to nothing, and writing, reading and looking up
// a key all fail, with -1 from SetValue and -3 from GetValue.
TEST_F(PrinterRegistryTest, UnknownPrinterOpensNoKeyInsteadOfThePrintersKey) {
  PrinterRegistry registry(OString("TV Reg No Such Printer"));
  EXPECT_TRUE(registry.RegistryPrinterName.IsEmpty());
  EXPECT_EQ(Expand(registry, "DATA:Settings"), "");
  DWORD value = 5;
  EXPECT_EQ(registry.SetValue(OString("DATA:Settings/X"), &value, 4, REG_DWORD), -1);
  EXPECT_EQ(registry.GetValue(OString("DATA:Settings/X"), &value, 4), -3);
  EXPECT_FALSE(registry.KeyExists(OString("DATA:Settings")));
  // Confirms that the failed write made no stray key under Printers.
  EXPECT_FALSE(MachineKeyExists(TEXT("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\PrinterDriverData")));
  // Paths without the printer's name still work.
  EXPECT_EQ(Expand(registry, "LOCAL:Other"), "2:SOFTWARE/Tarvolix/Drivers/Other");
}

// A port of the form \\server\share makes the printer remote, and its server name is the part
// between the slashes, here MIRRORHOST. Settings under known roots then go to a key named
// @MIRRORHOST, in which the root appears as a subkey such as PRINT: or LOCAL:.
TEST_F(PrinterRegistryTest, RemotePrinterSettingsGoToTheMirrorOfItsServer) {
  const OString name = Add("TV Reg Remote", "\\\\MIRRORHOST\\Share1");
  PrinterRegistry registry(name);
  ASSERT_TRUE(registry.IsRemote);
  EXPECT_TRUE(registry.Redirect);
  EXPECT_EQ(Utf8(registry.ServerName), "MIRRORHOST");
  EXPECT_EQ(Expand(registry, "NETWORK:x"), "2:SOFTWARE/Tarvolix/Drivers/Network/@MIRRORHOST/x");

  const DWORD value = 9;
  ASSERT_EQ(registry.SetValue(OString("DATA:Settings/X"), &value, 4, REG_DWORD), 4);
  EXPECT_TRUE(MachineKeyExists(
      TEXT("SOFTWARE\\Tarvolix\\Drivers\\@MIRRORHOST\\PRINT:\\Printers\\TV Reg Remote\\PrinterDriverData\\Settings")));
  // Not in the spooler's key of the printer.
  ASSERT_EQ(registry.SetValue(OString("DATA:Top"), &value, 4, REG_DWORD), 4);
  // The value was written directly under DATA:, where the spooler would find it if the write had
  // not been redirected.
  TestPrinterHandle printer(name, PRINTER_ACCESS_USE);
  DWORD type = 0, needed = 0, read = 0;
  EXPECT_NE(GetPrinterDataW(printer.get(), const_cast<LPWSTR>(TEXT("Top")), &type, reinterpret_cast<LPBYTE>(&read), 4,
                            &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  DWORD back = 0;
  // Reads are redirected like writes, so the same path gives the value back.
  EXPECT_EQ(registry.GetValue(OString("DATA:Settings/X"), &back, 4), 4);
  EXPECT_EQ(back, value);

  ASSERT_EQ(registry.SetValue(OString("LOCAL:Machine/V"), &value, 4, REG_DWORD), 4);
  EXPECT_TRUE(MachineKeyExists(TEXT("SOFTWARE\\Tarvolix\\Drivers\\@MIRRORHOST\\LOCAL:\\Machine")));
  // A root matched by its prefix only: the rest is appended to the mirror key's name.
  ASSERT_EQ(registry.SetValue(OString("2:SYSTEM/CurrentControlSet/Control/PrintTail/V"), &value, 4, REG_DWORD), 4);
  EXPECT_TRUE(MachineKeyExists(TEXT("SOFTWARE\\Tarvolix\\Drivers\\@MIRRORHOST\\PRINT:Tail")));
  // Other roots are opened as they stand.
  ASSERT_EQ(registry.SetValue(OString("2:SOFTWARE/TarvoleRegTest/V"), &value, 4, REG_DWORD), 4);
  EXPECT_TRUE(MachineKeyExists(TEXT("SOFTWARE\\TarvoleRegTest")));

  // The user hive keeps its own mirror.
  ASSERT_EQ(registry.SetValue(OString("USER:Prefs/V"), &value, 4, REG_DWORD), 4);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, TEXT("SOFTWARE\\Tarvolix\\Drivers\\@MIRRORHOST\\USER:\\Prefs"), 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);

  // Mirror keys lie outside the printer's own key, so deleting the printer would leave them. A
  // plain ORegistry reaches them by their real paths in both hives.
  ORegistry plain;
  plain.DeleteKey(OString("2:SOFTWARE/Tarvolix/Drivers/@MIRRORHOST"), true);
  plain.DeleteKey(OString("1:SOFTWARE/Tarvolix/Drivers/@MIRRORHOST"), true);
  plain.DeleteKey(OString("2:SOFTWARE/TarvoleRegTest"), true);
}

// BasePath is changed after construction, so the copy must take the current value and not work it
// out again from the printer.
TEST_F(PrinterRegistryTest, CopiesShareTheNamesAndMakeTheirOwnMutex) {
  const OString name = Add("TV Reg Copy", "\\\\COPYHOST\\S");
  PrinterRegistry registry(name);
  registry.BasePath = OString("Settings:");
  const PrinterRegistry copy(registry);
  EXPECT_EQ(Utf8(copy.BasePath), "Settings:");
  EXPECT_EQ(Utf8(copy.PrinterName), Utf8(registry.PrinterName));
  EXPECT_EQ(Utf8(copy.ServerName), "COPYHOST");
  EXPECT_TRUE(copy.IsRemote && copy.Redirect);
  EXPECT_EQ(Utf8(copy.Lock.GetName()), "Global\\Tarvole:PrinterRegistry");
  EXPECT_EQ(copy.Lock.GetTimeout(), 30000u);
  // The copy's mutex has the same name and timeout but no system handle yet. Since a named mutex
  // is one object for whoever opens it, the shared name is enough for the copy and the original to
  // exclude each other.
  EXPECT_EQ(copy.Lock.GetHandle(), nullptr);
}

TEST_F(PrinterRegistryTest, SettingGroupsListEscapedNamesAndLeaveOutTheLibrarysOwnKeys) {
  const OString name = Add("TV Reg Groups");
  PrinterRegistry registry(name);
  ORegistry plain;
  const DWORD value = 3;
  // The array starts with an entry of its own to show that ListSettingGroups replaces the content
  // and doesn't append to it.
  auto groups = [&]() {
    OStringArray listed;
    listed.Add(OString("stale"));
    registry.ListSettingGroups(listed);
    std::vector<std::string> out;
    for (int i = 0; i < listed.GetSize(); ++i) out.push_back(Utf8(listed[i]));
    return out;
  };
  // Without regard to case: a key keeps the spelling it was made with, and the library's
  // "LOCAL:XPML" key may have been made by another program first (Wine keeps one registry).
  auto has = [](const std::vector<std::string>& listed, const char* group) {
    const std::string wanted = group;
    // The casts matter because tolower is undefined for negative values, which a plain char
    // outside ASCII may have.
    auto same = [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); };
    for (const auto& g : listed)
      if (g.size() == wanted.size() && std::equal(g.begin(), g.end(), wanted.begin(), same)) return true;
    return false;
  };
  // A doubled slash puts a slash into the key's name: DATA:A//B/v is value v of the key "A/B",
  // which the listing shows escaped as DATA:A%2FB.
  for (const char* path : {"DATA:Settings/v", "DATA:Model/v", "DATA:A//B/v", "LOCAL:X16/v", "LOCAL:Network/v",
                           "LOCAL:xpml/v", "LOCAL:TvGroupOther/v"})
    ASSERT_EQ(registry.SetValue(OString(path), &value, 4, REG_DWORD), 4) << path;
  std::vector<std::string> listed = groups();
  for (const char* expected : {"DATA:Settings", "DATA:Model", "DATA:A%2FB", "LOCAL:xpml", "LOCAL:TvGroupOther"})
    EXPECT_TRUE(has(listed, expected)) << expected;
  for (const char* left : {"LOCAL:X16", "LOCAL:Network", "stale", "DATA:A/B"}) EXPECT_FALSE(has(listed, left)) << left;
  // A listed group names the key it was listed from.
  DWORD back = 0;
  EXPECT_EQ(registry.GetValue(OString("DATA:A%2FB/v"), &back, 4), 4);

  // Key names keep their spelling: the same key spelled XPML is the library's own.
  plain.DeleteKey(OString("LOCAL:xpml"), true);
  ASSERT_EQ(registry.SetValue(OString("LOCAL:XPML/v"), &value, 4, REG_DWORD), 4);
  listed = groups();
  EXPECT_FALSE(has(listed, "LOCAL:XPML"));
  EXPECT_FALSE(has(listed, "LOCAL:xpml"));

  // The LOCAL: keys are shared by the machine and don't go with the printer, unlike the DATA: keys
  // under its own key.
  for (const char* key : {"LOCAL:X16", "LOCAL:XPML", "LOCAL:Network/v", "LOCAL:TvGroupOther"})
    plain.DeleteKey(OString(key), true);
}

// The display form spells out the hive and uses backslashes. Only a header, "[" or "[-" followed
// by the given root, is changed; a value line that contains DATA: and a header with another root
// stay as they are.
TEST_F(PrinterRegistryTest, SectionHeadersTurnBetweenRootAndDisplayForm) {
  const OString name = Add("TV Reg Headers");
  PrinterRegistry registry(name);
  const std::string display = Utf8(registry.GetDisplayName(OString("DATA:")));
  ASSERT_EQ(
      display,
      "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\TV Reg Headers\\PrinterDriverData");
  OStringArray lines;
  for (const char* line : {"[DATA:\\Settings]", "[-DATA:\\Old]", "[data:]", "\"DATA:\"=dword:00000001", "[LOCAL:\\x]"})
    lines.Add(OString(line));
  registry.ExpandSectionHeaders(OString("DATA:"), lines);
  EXPECT_EQ(Utf8(lines[0]), "[" + display + "\\Settings]");
  EXPECT_EQ(Utf8(lines[1]), "[-" + display + "\\Old]");
  EXPECT_EQ(Utf8(lines[2]), "[" + display + "]");
  EXPECT_EQ(Utf8(lines[3]), "\"DATA:\"=dword:00000001");
  EXPECT_EQ(Utf8(lines[4]), "[LOCAL:\\x]");
  registry.CollapseSectionHeaders(OString("DATA:"), lines);
  EXPECT_EQ(Utf8(lines[0]), "[DATA:\\Settings]");
  EXPECT_EQ(Utf8(lines[1]), "[-DATA:\\Old]");
  // This line began as [data:]. Collapsing writes the root as the caller spelled it, so the
  // original case doesn't come back.
  EXPECT_EQ(Utf8(lines[2]), "[DATA:]");
}

}  // namespace
