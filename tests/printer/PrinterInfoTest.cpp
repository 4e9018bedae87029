// PrinterInfo read from printers that an installer's calls set up. Portable: runs against the
// Linux stand-in and, cross-built, against Wine's spooler.
#include "printer/PrinterInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/Printers.h"
#include "tests/support/Text.h"

namespace {

using WString = std::basic_string<WCHAR>;

// Reads PrinterInfo from printers set up with ordinary spooler calls and checks the fields taken
// from the spooler, the driver and the driver package. Add creates a printer and remembers its
// name so that TearDown can delete it. A record comes either from the constructor, which may use
// the thread's cache, or from Read, which asks the spooler again. The last tests need no printer:
// they build version resources in memory, node by node, and look strings up in them.
class PrinterInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError(); }
  void TearDown() override {
    // What DllMain does for the thread at DLL_THREAD_DETACH.
    ReleaseThreadPrinterInfoCache();

    for (const OString& name : added) DeleteTestPrinter(name);
  }
  // A null share leaves the printer unshared. The name is remembered even when adding fails, so
  // TearDown tries to delete it in either case.
  OString Add(const char* name, const char* port = "LPT1:", const char* share = nullptr) {
    const OString printer(name);
    EXPECT_TRUE(AddPrinterOnPort(printer, driver, OString(port), share ? OString(share) : OString()))
        << name << " " << GetLastError();
    added.push_back(printer);
    return printer;
  }
  // A fresh read, past any record this thread cached.
  static PrinterInfo Read(const OString& name) {
    PrinterInfo info;
    // The name is all a record needs before Read; everything else is filled in from the spooler.
    info.PrinterName = name;
    info.Read();
    return info;
  }

  TestDriverSpec driver = DefaultPrinterTestDriver();
  std::vector<OString> added;
};

OString ComputerName() {
  WCHAR name[64] = {};
  // Counted in characters, not bytes. If the call fails the buffer stays zero and the name comes
  // out empty.
  DWORD size = 64;
  GetComputerNameW(name, &size);
  return OString(name);
}

TEST_F(PrinterInfoTest, LocalPrinterTakesSpoolerAndDriverFields) {
  const OString name = Add("TV Info Local", "LPT1:");
  const PrinterInfo info(name);
  EXPECT_EQ(Utf8(info.PrinterName), "TV Info Local");
  EXPECT_EQ(Utf8(info.PortName), "LPT1:");
  EXPECT_EQ(Utf8(info.DriverName), Utf8(TextOf(driver.name)));
  EXPECT_FALSE(info.IsRemote);
  // A local printer also has a server name, that of this computer.
  EXPECT_EQ(Utf8(info.ServerName), Utf8(ComputerName()));
  EXPECT_EQ(Utf8(info.RegistryPrinterName), "TV Info Local");
  EXPECT_NE(info.ReadTick, 0u);
  EXPECT_TRUE(info.DriverRead);
  EXPECT_EQ(info.DriverVersion, 3u);
  EXPECT_EQ(Utf8(info.DriverFile), Utf8(TextOf(driver.driverFile)));
  // The spooler copies a version 3 driver's files into the folder "3" of the driver directory.
  EXPECT_EQ(Utf8(info.DriverDirectory), Utf8(TestDriverDirectory() + "\\3"));
  EXPECT_EQ(Utf8(info.DataFile), Utf8(TextOf(driver.dataFile)));
  EXPECT_EQ(Utf8(info.ConfigFile), Utf8(TextOf(driver.configFile)));
  EXPECT_EQ(Utf8(info.HelpFile), Utf8(TextOf(driver.helpFile)));
  // A data file ABCDE.DAT gives the model abc and the OEM code de.
  EXPECT_EQ(Utf8(info.ModelCode), "abc");
  EXPECT_EQ(Utf8(info.OemCode), "de");
  // Without a driver package the modules are the driver's own files.
  EXPECT_TRUE(info.UsesDriverFiles);
  EXPECT_EQ(Utf8(info.GetModuleDirectory()), Utf8(info.DriverDirectory));
  EXPECT_EQ(Utf8(info.GetPrintModuleName()), Utf8(TextOf(driver.driverFile)));
  EXPECT_EQ(Utf8(info.GetConfigModuleName()), Utf8(TextOf(driver.configFile)));
}

TEST_F(PrinterInfoTest, DependentFilesKeepTheirOrderAsFileParts) {
  // A driver name of its own keeps the three extra files away from the driver the other tests
  // install. Add uses the changed driver as well, since it is the fixture's member.
  driver.name = TestW("Tarvole Test Driver Dependent");
  driver.dependentFiles = {TestW("ONE.DLL"), TestW("TWO.INI"), TestW("THREE.DAT")};
  ASSERT_EQ(InstallTestDriver(driver), 0u);
  const OString name = Add("TV Info Dependent");
  const PrinterInfo info = Read(name);
  ASSERT_EQ(info.DependentFiles.GetSize(), 3);
  EXPECT_EQ(Utf8(info.DependentFiles[0]), "ONE.DLL");
  EXPECT_EQ(Utf8(info.DependentFiles[1]), "TWO.INI");
  EXPECT_EQ(Utf8(info.DependentFiles[2]), "THREE.DAT");
}

TEST_F(PrinterInfoTest, PortNamedAfterAShareMakesTheServerAndShare) {
  const OString name = Add("TV Info Via Share", "\\\\PRINTHOST\\Labels");
  const PrinterInfo info = Read(name);
  EXPECT_TRUE(info.IsRemote);
  EXPECT_EQ(Utf8(info.ServerName), "PRINTHOST");
  EXPECT_EQ(Utf8(info.ShareName), "Labels");
  // The settings stay under the local printer's name, not under the share's.
  EXPECT_EQ(Utf8(info.RegistryPrinterName), "TV Info Via Share");
}

TEST_F(PrinterInfoTest, UnknownPrinterKeepsOnlyItsName) {
  const PrinterInfo info(OString("TV Info No Such Printer"));
  EXPECT_EQ(Utf8(info.PrinterName), "TV Info No Such Printer");
  // A tick of 0 means the spooler part was never read.
  EXPECT_EQ(info.ReadTick, 0u);
  EXPECT_FALSE(info.IsRemote);
  EXPECT_TRUE(info.ServerName.IsEmpty());
  EXPECT_TRUE(info.RegistryPrinterName.IsEmpty());
  EXPECT_TRUE(info.DriverName.IsEmpty());
  // Nothing was read, so nothing is marked read: a later read asks again.
  EXPECT_FALSE(info.DriverRead);
}

TEST_F(PrinterInfoTest, DriverPackageInTheDriverStoreGivesPackageModules) {
  const OString name = Add("TV Info Package");
  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  // Built from this system's own directory, because the location is checked against the real
  // driver store.
  const OString location = OString(system) + "\\DriverStore\\FileRepository\\tarvole.inf_amd64_1234";
  ASSERT_EQ(SetTestPrinterText(name, OString("DriverPackage"), location), static_cast<DWORD>(ERROR_SUCCESS));
  const PrinterInfo info = Read(name);
  EXPECT_FALSE(info.UsesDriverFiles);
  EXPECT_EQ(Utf8(info.DriverPackageLocation), Utf8(location));
  EXPECT_EQ(Utf8(info.GetModuleDirectory()), Utf8(location));
  // The names are made from the model code abc in capitals, not from the driver's file names.
  EXPECT_EQ(Utf8(info.GetConfigModuleName()), "Tarvole_ConfigModule_ABC.dll");
  EXPECT_EQ(Utf8(info.GetPrintModuleName()), "Tarvole_PrintModule_ABC.dll");
}

TEST_F(PrinterInfoTest, DriverPackageOutsideTheDriverFoldersIsRefused) {
  const OString name = Add("TV Info Bad Package");
  const OString below = TestDriverDirectory();
  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const OString store = OString(system) + "\\DriverStore";
  // The first four lie in the driver directory or the driver store, also with forward slashes.
  // Each of the others breaks a rule: another folder, a network share, a relative path, a path
  // without a drive, a step of dots, a folder whose name merely begins like DriverStore, a colon
  // after the drive, or no text.
  struct Case {
    OString location;
    bool trusted;
  } cases[] = {
      {below, true},
      {below + "\\3\\pkg", true},
      {below + "/3/pkg/", true},
      {store + "\\FileRepository\\x", true},
      {OString("C:\\Users\\Public\\Tarvole"), false},
      {OString("\\\\attacker\\share\\modules"), false},
      {OString("relative\\modules"), false},
      {OString("\\Windows\\System32\\DriverStore"), false},
      {below + "\\..\\..\\..\\Temp", false},
      {below + "\\3\\.\\pkg", false},
      {store + "Evil\\x", false},
      {store + "\\x:stream", false},
      {OString(""), false},
  };
  // The check works on the text alone, so none of these folders has to exist.
  for (const Case& c : cases) EXPECT_EQ(IsTrustedDriverPackageLocation(c.location), c.trusted) << Utf8(c.location);

  ASSERT_EQ(SetTestPrinterText(name, OString("DriverPackage"), OString("\\\\attacker\\share\\modules")),
            static_cast<DWORD>(ERROR_SUCCESS));
  const PrinterInfo info = Read(name);
  // The package's module names stand, but they are loaded from the driver directory.
  EXPECT_FALSE(info.UsesDriverFiles);
  // A refused location is left empty instead of being kept, and the directory below falls back
  // because of it.
  EXPECT_TRUE(info.DriverPackageLocation.IsEmpty());
  EXPECT_EQ(Utf8(info.GetModuleDirectory()), Utf8(info.DriverDirectory));
  EXPECT_EQ(Utf8(info.GetConfigModuleName()), "Tarvole_ConfigModule_ABC.dll");
}

TEST_F(PrinterInfoTest, DriverPackageStoredWithoutTerminatorIsReadWhole) {
  const OString name = Add("TV Info Unterminated");
  const OString location = TestDriverDirectory() + "\\pkg";
  // The text's units without the zero at the end.
  ASSERT_EQ(SetTestPrinterData(name, OString("DriverPackage"), REG_SZ, location.GetWide(),
                               static_cast<DWORD>(location.GetLength() * sizeof(WCHAR))),
            static_cast<DWORD>(ERROR_SUCCESS));
  OString read;
  ASSERT_TRUE(IsDriverPackageLocationInitialized(name, read));
  // Equality shows that the last letter is kept and that nothing from behind the text is added.
  EXPECT_EQ(Utf8(read), Utf8(location));
  // The result is false both for a printer without the value and for a printer that does not
  // exist.
  EXPECT_FALSE(IsDriverPackageLocationInitialized(Add("TV Info No Package"), read));
  EXPECT_FALSE(IsDriverPackageLocationInitialized(OString("TV Info No Such Printer"), read));
}

TEST_F(PrinterInfoTest, V3PrintDispatcherIsToldByTheDriverPath) {
  const OString plain = Add("TV Info Plain Driver");
  TestDriverSpec dispatcher = DefaultPrinterTestDriver();
  dispatcher.name = TestW("Tarvole Test Dispatcher");
  dispatcher.driverFile = TestW("Tarvole_V3_PrintDispatcher.dll");
  ASSERT_EQ(InstallTestDriver(dispatcher), 0u);
  const OString name("TV Info Dispatcher");
  // Add would use the fixture's driver, so this printer is added directly and its name is
  // remembered by hand for TearDown.
  ASSERT_TRUE(AddPrinterOnPort(name, dispatcher, OString("LPT1:")));
  added.push_back(name);
  // Three answers: 1 for a dispatcher, 0 for another driver and -1 when the printer cannot be
  // asked. A caller that tests for nonzero would take an unknown printer for a dispatcher.
  EXPECT_EQ(IsV3PrintDispatcher(name), 1);
  EXPECT_EQ(IsV3PrintDispatcher(plain), 0);
  EXPECT_EQ(IsV3PrintDispatcher(OString("TV Info No Such Printer")), -1);
}

// ---- Version resources ----

void Put16(std::vector<BYTE>& out, WORD value) {
  // Low byte first, as version resources store it: 0x04BD becomes BD 04.
  out.push_back(static_cast<BYTE>(value & 0xFF));
  out.push_back(static_cast<BYTE>(value >> 8));
}

// Counts from the start of the vector, which works for nested nodes because each child is inserted
// at a multiple of 4. After the key VS_VERSION_INFO there are 6 + 32 = 38 bytes, so two zeros
// follow.
void Pad4(std::vector<BYTE>& out) {
  while (out.size() % 4) out.push_back(0);
}

// One VS_VERSIONINFO node: wLength, wValueLength, wType, key, padding, value, padding, children.
std::vector<BYTE> Node(const char* key, WORD type, const std::vector<BYTE>& value, WORD valueLength,
                       const std::vector<std::vector<BYTE>>& children) {
  std::vector<BYTE> out;
  // Holds the place of the length, which is known only once all children are in.
  Put16(out, 0);
  // Passed in separately because its unit depends on the type: bytes for binary data, characters
  // with the terminator for text.
  Put16(out, valueLength);
  Put16(out, type);
  for (const char* p = key; *p; ++p) Put16(out, static_cast<BYTE>(*p));
  Put16(out, 0);
  Pad4(out);
  out.insert(out.end(), value.begin(), value.end());
  for (const auto& child : children) {
    // Padding goes in front of a child and not behind it, so a node's length leaves out the
    // padding before its neighbour.
    Pad4(out);
    out.insert(out.end(), child.begin(), child.end());
  }
  // Now the full size, children included, goes into the first two bytes.
  out[0] = static_cast<BYTE>(out.size() & 0xFF);
  out[1] = static_cast<BYTE>(out.size() >> 8);
  return out;
}

std::vector<BYTE> StringNode(const char* key, const char* text) {
  std::vector<BYTE> value;
  WORD units = 0;
  for (const char* p = text; *p; ++p, ++units) Put16(value, static_cast<BYTE>(*p));
  Put16(value, 0);
  return Node(key, 1, value, static_cast<WORD>(units + 1), {});
}

std::vector<BYTE> VersionBlock(const char* table, const char* key, const char* text) {
  // The size of VS_FIXEDFILEINFO. Only its signature is set, since the lookup under test concerns
  // the strings below it.
  std::vector<BYTE> fixed(52, 0);
  const DWORD signature = 0xFEEF04BD;
  std::memcpy(fixed.data(), &signature, 4);
  return Node("VS_VERSION_INFO", 0, fixed, 52,
              {Node("StringFileInfo", 1, {}, 0, {Node(table, 1, {}, 0, {StringNode(key, text)})})});
}

TEST(GetVersionInfoString, TriesTheFourLanguagesInTurn) {
  // Four hex digits of language and four of code page. 0407 is a language that is not tried;
  // 040904E4 has a language that is tried, but another code page.
  struct Case {
    const char* table;
    const char* expected;
  } cases[] = {
      {"000004B0", "1.2.3.4"}, {"080004B0", "1.2.3.4"}, {"040004B0", "1.2.3.4"},
      {"040904B0", "1.2.3.4"}, {"040704B0", ""},        {"040904E4", ""},
  };
  for (const Case& c : cases) {
    ModuleVersionData module;
    module.VersionBlock = VersionBlock(c.table, "ProductVersion", "1.2.3.4");
    EXPECT_EQ(Utf8(GetVersionInfoString(module, OString("ProductVersion"))), c.expected) << c.table;
    // The block is well formed but lacks this key, and a missing key gives an empty text.
    EXPECT_EQ(Utf8(GetVersionInfoString(module, OString("FileVersion"))), "") << c.table;
  }
  ModuleVersionData empty;
  // A module without a version block gives an empty text too.
  EXPECT_EQ(Utf8(GetVersionInfoString(empty, OString("ProductVersion"))), "");
}

}  // namespace
