// PrinterInfo and its per-thread cache against the stand-in spooler's controls: call counts, a
// moved clock, failures and answers that grow between the two calls of the size protocol, and
// the Windows versions of terminal-services printers.
#include "printer/PrinterInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/OEventLogBase.h"
#include "platform/testing.h"
#include "printer/PrinterRegistry.h"
#include "tests/support/LogMasks.h"
#include "tests/support/Printers.h"
#include "tests/support/Text.h"

namespace {

using tarvole_testing::SpoolerCall;
using tarvole_testing::SpoolerCallCount;

// Builds PrinterInfo records while the spooler is made to fail, to grow its answers or to report
// another Windows version, and checks both the fields and the number of spooler calls. A test adds
// a printer, sets its control and then constructs the record by name; the constructor may answer
// from the thread's cache, so a test that needs a second read moves the clock first. The controls
// outlive a single test, so SetUp and TearDown both reset them. The session tests inherit all this
// and add the printer data of a terminal-services client printer.
class PrinterInfoControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvole_testing::ResetSpooler();
    tarvole_testing::ResetClock();
    tarvole_testing::ResetVersion();
    // A record cached by an earlier test on this thread could otherwise answer for a printer the
    // reset spooler no longer has.
    ReleaseThreadPrinterInfoCache();
    ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError();
    // Taken after the driver is installed, so the comparison in TearDown covers the test's own
    // handles.
    handlesBefore = tarvole_testing::OpenPrinterHandleCount();
  }
  void TearDown() override {
    // A handle that was opened and not closed shows here as a higher count. Compare before the
    // spooler is reset.
    EXPECT_EQ(tarvole_testing::OpenPrinterHandleCount(), handlesBefore);
    ReleaseThreadPrinterInfoCache();
    tarvole_testing::ResetSpooler();
    tarvole_testing::ResetClock();
    tarvole_testing::ResetVersion();
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
  // add the test goes on.
  OString Add(const char* name, const char* port = "LPT1:") {
    const OString printer(name);
    EXPECT_TRUE(AddPrinterOnPort(printer, driver, OString(port))) << name << " " << GetLastError();
    return printer;
  }
  // Counts by printer name, so calls made for another printer do not disturb the numbers.
  static DWORD Calls(SpoolerCall call, const OString& printer) { return SpoolerCallCount(call, printer.GetWide()); }

  TestDriverSpec driver = DefaultPrinterTestDriver();
  size_t handlesBefore = 0;
};

TEST_F(PrinterInfoControlsTest, WithinASecondTheCacheAnswersAfterItTheSpoolerPartIsReadAgain) {
  const OString name = Add("TV Cache Printer");
  const PrinterInfo first(name);
  // A tick other than 0 marks a record whose spooler part was read.
  ASSERT_NE(first.ReadTick, 0u);
  EXPECT_EQ(Calls(SpoolerCall::GetPrinterDriver, name), 2u);  // size, then record
  // From here on the counts cover the later records alone.
  tarvole_testing::ResetSpoolerCallCounts();

  const PrinterInfo second(name);
  // Not even a handle is opened while the record is fresh.
  EXPECT_EQ(Calls(SpoolerCall::OpenPrinter, name), 0u);
  EXPECT_EQ(Calls(SpoolerCall::GetPrinter, name), 0u);
  EXPECT_EQ(Utf8(second.DriverFile), Utf8(TextOf(driver.driverFile)));

  // Milliseconds: just past the one second a record stays fresh.
  tarvole_testing::MoveClock(1001);
  const PrinterInfo third(name);
  // One open and two GetPrinter calls, size and then record. The driver part was read successfully
  // before, so it is carried over without a call.
  EXPECT_EQ(Calls(SpoolerCall::OpenPrinter, name), 1u);
  EXPECT_EQ(Calls(SpoolerCall::GetPrinter, name), 2u);
  EXPECT_EQ(Calls(SpoolerCall::GetPrinterDriver, name), 0u);
  EXPECT_GT(third.ReadTick, first.ReadTick);
  EXPECT_EQ(Utf8(third.DriverFile), Utf8(TextOf(driver.driverFile)));
}

TEST_F(PrinterInfoControlsTest, RecordsAreCachedUnderTheSpoolersSpellingOfTheName) {
  const OString name = Add("TV Cache Spelling");
  // The spooler finds a printer whatever the case of its name, and the record takes over the
  // spooler's spelling.
  const PrinterInfo asked(OString("tv cache SPELLING"));
  EXPECT_EQ(Utf8(asked.PrinterName), "TV Cache Spelling");
  PrinterInfoCache* cache = PrinterInfoCache::GetInstance();
  EXPECT_NE(cache->Find(name), nullptr);
  // Find compares the exact spelling, so the name as asked is no key.
  EXPECT_EQ(cache->Find(OString("tv cache SPELLING")), nullptr);
  // Asked for again under the spooler's name, the record is replaced, not doubled.
  ReleaseThreadPrinterInfoCache();
  const PrinterInfo byName(name);
  // The instance is fetched again because the pointer above belongs to the cache that was
  // released. The count must stay the same after a request in a third spelling.
  const int count = PrinterInfoCache::GetInstance()->GetCount();
  const PrinterInfo other(OString("TV CACHE SPELLING"));
  EXPECT_EQ(PrinterInfoCache::GetInstance()->GetCount(), count);
}

TEST_F(PrinterInfoControlsTest, FailedReReadKeepsAPrinterLocalAndItsSettingsInPlace) {
  const OString name = Add("TV Reread Local");
  const PrinterInfo first(name);
  ASSERT_FALSE(first.IsRemote);
  const std::string server = Utf8(first.ServerName);
  ASSERT_FALSE(server.empty());

  // Two places where a re-read can stop: at GetPrinter with the printer already open, or at the
  // open itself.
  for (SpoolerCall failing : {SpoolerCall::GetPrinter, SpoolerCall::OpenPrinter}) {
    SCOPED_TRACE(static_cast<int>(failing));
    // Without this the cached record would answer and the failure would never be met.
    tarvole_testing::MoveClock(1001);
    tarvole_testing::FailSpoolerCall(failing, name.GetWide(), ERROR_NOT_ENOUGH_MEMORY);
    const PrinterInfo again(name);
    EXPECT_FALSE(again.IsRemote);
    EXPECT_EQ(Utf8(again.ServerName), server);
    EXPECT_EQ(Utf8(again.RegistryPrinterName), "TV Reread Local");
    // Built while the failure still stands, so it has to work from the kept record. Without
    // Redirect the value goes to the printer's own data and not to a mirror under a server name.
    PrinterRegistry registry(name);
    EXPECT_FALSE(registry.Redirect);
    const DWORD value = 1;
    ASSERT_EQ(registry.SetValue(OString("DATA:Reread"), &value, 4, REG_DWORD), 4);
    // Lifted before the check opens the printer, since in the second round OpenPrinter is the call
    // that fails.
    tarvole_testing::ClearSpoolerFailures();
    TestPrinterHandle printer(name, PRINTER_ACCESS_USE);
    DWORD type = 0, needed = 0, read = 0;
    // Reads through the spooler and not through PrinterRegistry, which proves where DATA:Reread
    // was stored.
    EXPECT_EQ(GetPrinterDataW(printer.get(), const_cast<LPWSTR>(TEXT("Reread")), &type, reinterpret_cast<LPBYTE>(&read),
                              4, &needed),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
}

TEST_F(PrinterInfoControlsTest, FailedReReadKeepsARemotePrintersServerAndShare) {
  // A port named after a share makes the printer remote: the server is SHAREHOST and the share is
  // Queue.
  const OString name = Add("TV Reread Remote", "\\\\SHAREHOST\\Queue");
  const PrinterInfo first(name);
  ASSERT_TRUE(first.IsRemote);
  tarvole_testing::MoveClock(1001);
  tarvole_testing::FailSpoolerCall(SpoolerCall::GetPrinter, name.GetWide(), ERROR_NOT_ENOUGH_MEMORY);
  const PrinterInfo again(name);
  EXPECT_TRUE(again.IsRemote);
  EXPECT_EQ(Utf8(again.ServerName), "SHAREHOST");
  EXPECT_EQ(Utf8(again.ShareName), "Queue");
  EXPECT_EQ(Utf8(again.RegistryPrinterName), "TV Reread Remote");
  // A failed read does not stamp the record as fresh, so the old tick stays.
  EXPECT_EQ(again.ReadTick, first.ReadTick);
}

TEST_F(PrinterInfoControlsTest, DriverThatCouldNotBeReadIsAskedForAgain) {
  const OString name = Add("TV Driver Retry");
  // Only the driver call fails. The spooler part still succeeds, which is why ReadTick is set
  // while DriverRead stays false.
  tarvole_testing::FailSpoolerCall(SpoolerCall::GetPrinterDriver, name.GetWide(), ERROR_NOT_ENOUGH_MEMORY);
  const PrinterInfo first(name);
  EXPECT_NE(first.ReadTick, 0u);
  EXPECT_FALSE(first.DriverRead);
  EXPECT_TRUE(first.DriverFile.IsEmpty());
  // The model code is cut from the driver's data file name, so it is missing along with the driver
  // part.
  EXPECT_TRUE(first.ModelCode.IsEmpty());
  tarvole_testing::ClearSpoolerFailures();
  // Within the second the incomplete record would be returned as it is.
  tarvole_testing::MoveClock(1001);
  const PrinterInfo second(name);
  EXPECT_TRUE(second.DriverRead);
  EXPECT_EQ(Utf8(second.DriverFile), Utf8(TextOf(driver.driverFile)));
  EXPECT_EQ(Utf8(second.ModelCode), "abc");
  // Read once, never again.
  tarvole_testing::ResetSpoolerCallCounts();
  tarvole_testing::MoveClock(1001);
  const PrinterInfo third(name);
  EXPECT_EQ(Calls(SpoolerCall::GetPrinterDriver, name), 0u);
  EXPECT_TRUE(third.DriverRead);
}

TEST_F(PrinterInfoControlsTest, AnswersThatGrowBetweenTheTwoCallsAreAskedAgain) {
  const OString name = Add("TV Growing Answers");
  const OString location = TestDriverDirectory() + "\\3\\package";
  // The text lies below the driver directory, so the location is accepted and can be compared in
  // full below.
  ASSERT_EQ(SetTestPrinterText(name, OString("DriverPackage"), location), static_cast<DWORD>(ERROR_SUCCESS));
  // The answer grows by 64 bytes after its size was asked for. The buffer is then too small, and
  // the reader has to ask again with the new size instead of giving up.
  tarvole_testing::GrowSpoolerAnswer(SpoolerCall::GetPrinter, name.GetWide(), 64);
  tarvole_testing::GrowSpoolerAnswer(SpoolerCall::GetPrinterDriver, name.GetWide(), 64);
  tarvole_testing::GrowSpoolerAnswer(SpoolerCall::GetPrinterData, name.GetWide(), 16);
  const PrinterInfo info(name);
  EXPECT_EQ(Utf8(info.DriverPackageLocation), Utf8(location));
  EXPECT_NE(info.ReadTick, 0u);
  EXPECT_TRUE(info.DriverRead);
  EXPECT_EQ(Utf8(info.PortName), "LPT1:");
  EXPECT_EQ(Utf8(info.DriverFile), Utf8(TextOf(driver.driverFile)));
}

TEST_F(PrinterInfoControlsTest, DevModeIsCopiedAtItsFullSize) {
  // A device mode with 16 bytes of the driver's own behind the public part.
  std::vector<ULONGLONG> devmode((sizeof(DEVMODEW) + 16 + 7) / 8, 0);
  // The vector's eight-byte elements align the structure, and its size is rounded up: 220 bytes
  // for DEVMODEW and 16 extra make 236, which take 30 elements or 240 bytes.
  DEVMODEW* mode = reinterpret_cast<DEVMODEW*>(devmode.data());
  mode->dmSpecVersion = DM_SPECVERSION;
  mode->dmSize = sizeof(DEVMODEW);
  // Tells a reader how many private bytes follow the public part; a copy of sizeof(DEVMODEW) alone
  // would lose them.
  mode->dmDriverExtra = 16;
  mode->dmFields = DM_ORIENTATION;
  mode->dmOrientation = DMORIENT_LANDSCAPE;
  BYTE* extra = reinterpret_cast<BYTE*>(mode) + sizeof(DEVMODEW);
  // The bytes 0xA0 to 0xAF, so a missing or shifted tail shows in the comparison.
  for (int i = 0; i < 16; ++i) extra[i] = static_cast<BYTE>(0xA0 + i);
  // PRINTER_INFO_2W holds pointers only, so these texts must live until AddPrinterW has returned.
  OString name("TV DevMode"), port("LPT1:"), processor("WinPrint"), datatype("RAW");
  PRINTER_INFO_2W add = {};
  add.pPrinterName = const_cast<LPWSTR>(name.GetWide());
  add.pPortName = const_cast<LPWSTR>(port.GetWide());
  add.pDriverName = &driver.name[0];
  add.pPrintProcessor = const_cast<LPWSTR>(processor.GetWide());
  add.pDatatype = const_cast<LPWSTR>(datatype.GetWide());
  add.pDevMode = mode;
  HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&add));
  ASSERT_NE(added, nullptr) << GetLastError();
  // AddPrinterW returns an open handle. Left open, it would fail the handle count in TearDown.
  ClosePrinter(added);

  const PrinterInfo info(name);
  // The 16 private bytes count, but not the 4 bytes of rounding in the test's buffer.
  ASSERT_EQ(info.DevMode.size(), sizeof(DEVMODEW) + 16);
  const DEVMODEW* copied = reinterpret_cast<const DEVMODEW*>(info.DevMode.data());
  EXPECT_EQ(copied->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(std::memcmp(info.DevMode.data() + sizeof(DEVMODEW), extra, 16), 0);
  // A record is copied together with its device mode, as happens when records are handed around by
  // value.
  const PrinterInfo copy = info;
  EXPECT_EQ(copy.DevMode, info.DevMode);
}

TEST_F(PrinterInfoControlsTest, PrinterOfAnotherServerKeepsItsSettingsInThatServersMirror) {
  // The server's driver and printer, as an administrator of that server adds them from here.
  OString server("\\\\PRINTSRV"), printer("Shared Labels"), port("LPT1:"), processor("WinPrint");
  // The driver goes to the other server first, because the printer added there names it.
  DRIVER_INFO_6W info6 = {};
  info6.cVersion = 3;
  info6.pName = &driver.name[0];
  info6.pDriverPath = &driver.driverFile[0];
  info6.pDataFile = &driver.dataFile[0];
  info6.pConfigFile = &driver.configFile[0];
  ASSERT_TRUE(AddPrinterDriverExW(const_cast<LPWSTR>(server.GetWide()), 6, reinterpret_cast<LPBYTE>(&info6),
                                  APD_COPY_NEW_FILES))
      << GetLastError();
  PRINTER_INFO_2W info2 = {};
  info2.pPrinterName = const_cast<LPWSTR>(printer.GetWide());
  info2.pPortName = const_cast<LPWSTR>(port.GetWide());
  info2.pDriverName = &driver.name[0];
  info2.pPrintProcessor = const_cast<LPWSTR>(processor.GetWide());
  HANDLE added = AddPrinterW(const_cast<LPWSTR>(server.GetWide()), 2, reinterpret_cast<LPBYTE>(&info2));
  ASSERT_NE(added, nullptr) << GetLastError();
  ClosePrinter(added);
  // Here the name makes the printer remote, not the port, which is a plain LPT1:. The name is
  // split into the server and the printer's name on that server.
  const PrinterInfo info(OString("\\\\PRINTSRV\\Shared Labels"));
  EXPECT_TRUE(info.IsRemote);
  EXPECT_EQ(Utf8(info.ServerName), "PRINTSRV");
  EXPECT_EQ(Utf8(info.RegistryPrinterName), "Shared Labels");
  PrinterRegistry registry(OString("\\\\PRINTSRV\\Shared Labels"));
  const DWORD value = 2;
  // DATA:Settings/X is the value X in the key Settings. For this printer it lands in the local
  // registry below @PRINTSRV, as the dump shows.
  ASSERT_EQ(registry.SetValue(OString("DATA:Settings/X"), &value, 4, REG_DWORD), 4);
  EXPECT_NE(tarvole_testing::DumpRegistry(TEXT("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvolix\\Drivers\\@PRINTSRV\\PRINT:\\"
                                               "Printers\\Shared Labels\\PrinterDriverData\\Settings")),
            "");
  // The mirror is a registry key that neither SetUp nor TearDown removes, so the test deletes the
  // whole tree itself.
  ORegistry().DeleteKey(OString("2:SOFTWARE/Tarvolix/Drivers/@PRINTSRV"), true);
}

TEST_F(PrinterInfoControlsTest, RefusedDriverPackageLocationIsLoggedAsAWarning) {
  const OString name = Add("TV Package Warning");
  tarvole_testing::ClearEventLog();
  // This folder lies outside both the driver directory and the driver store.
  ASSERT_EQ(SetTestPrinterText(name, OString("DriverPackage"), OString("C:\\Users\\Public\\Modules")),
            static_cast<DWORD>(ERROR_SUCCESS));
  const PrinterInfo info(name);
  // With the location refused, the modules are looked for in the driver's own directory.
  EXPECT_EQ(Utf8(info.GetModuleDirectory()), Utf8(info.DriverDirectory));
  // Counts warnings that begin with the text below; rfind at position 0 is a test for a prefix, so
  // whatever follows the path may differ.
  int warnings = 0;
  for (const auto& record : tarvole_testing::EventLogRecords())
    if (record.type == EVENTLOG_WARNING_TYPE && !record.strings.empty() &&
        Utf8(OString(reinterpret_cast<const WCHAR*>(record.strings[0].c_str())))
                .rfind(
                    "PrinterInfo::SetModuleNames: Refused the driver package location \"C:\\Users\\Public\\Modules\"",
                    0) == 0)
      ++warnings;
  EXPECT_EQ(warnings, 1);
}

// ---- Terminal-services client printers ----

class SessionPrinterTest : public PrinterInfoControlsTest {
 protected:
  // A printer on port TS001 whose data holds a session number. The client and printer names are
  // left to the test, since several tests depend on their absence.
  OString AddSession(const char* name, DWORD session) {
    const OString printer = Add(name, "TS001");
    EXPECT_EQ(SetTestPrinterData(printer, OString("TSSessionID"), REG_DWORD, &session, 4),
              static_cast<DWORD>(ERROR_SUCCESS));
    return printer;
  }
  static std::string DataText(const OString& printer, const char* value) {
    TestPrinterHandle handle(printer, PRINTER_ACCESS_USE);
    // Only 1098 of the 1100 zeroed bytes are offered to the call, so the last unit stays 0 and
    // ends a text stored without a terminator.
    BYTE block[1100] = {};
    DWORD type = 0, needed = 0;
    if (GetPrinterDataW(handle.get(), const_cast<LPWSTR>(OString(value).GetWide()), &type, block, 1098, &needed) !=
        ERROR_SUCCESS)
      return "<none>";
    return Utf8(OString(reinterpret_cast<const WCHAR*>(block)));
  }
};

TEST_F(SessionPrinterTest, SessionPrinterUsesTheMirrorOfItsClient) {
  const OString name = AddSession("TV Session", 2);
  // The client's machine name takes the place of the server, and its own name for the printer
  // becomes the name the settings are kept under.
  ASSERT_EQ(SetTestPrinterText(name, OString("ClientName"), OString("DESK7")), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(SetTestPrinterText(name, OString("PrinterName"), OString("Front Labels")),
            static_cast<DWORD>(ERROR_SUCCESS));
  const PrinterInfo info(name);
  EXPECT_TRUE(info.IsSessionPrinter);
  EXPECT_TRUE(info.IsRemote);
  EXPECT_EQ(Utf8(info.ServerName), "DESK7");
  EXPECT_EQ(Utf8(info.RegistryPrinterName), "Front Labels");
}

TEST_F(SessionPrinterTest, SessionIdMinusOneIsNoSession) {
  // 0xFFFFFFFF is -1 as a signed number. The client and printer names below are complete, so only
  // the session number keeps the printer local.
  const OString name = AddSession("TV No Session", 0xFFFFFFFF);
  ASSERT_EQ(SetTestPrinterText(name, OString("ClientName"), OString("DESK7")), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(SetTestPrinterText(name, OString("PrinterName"), OString("Front")), static_cast<DWORD>(ERROR_SUCCESS));
  const PrinterInfo info(name);
  EXPECT_FALSE(info.IsSessionPrinter);
  EXPECT_FALSE(info.IsRemote);
  EXPECT_EQ(Utf8(info.RegistryPrinterName), "TV No Session");
}

TEST_F(SessionPrinterTest, NamesStoredWithoutTerminatorAtTheFullSizeAreReadWhole) {
  const OString name = AddSession("TV Session Full", 4);
  OString client;
  for (int i = 0; i < 260; ++i) client += (i % 2) ? "a" : "B";  // 520 bytes without a zero
  // Exactly 260 units of two bytes. A reader that puts its own zero inside this size would lose
  // the last letter.
  ASSERT_EQ(SetTestPrinterData(name, OString("ClientName"), REG_SZ, client.GetWide(), 520),
            static_cast<DWORD>(ERROR_SUCCESS));
  const OString printer("Back");
  // Four letters at two bytes each, again without a terminator.
  ASSERT_EQ(SetTestPrinterData(name, OString("PrinterName"), REG_SZ, printer.GetWide(), 8),
            static_cast<DWORD>(ERROR_SUCCESS));
  const PrinterInfo info(name);
  EXPECT_EQ(Utf8(info.ServerName), Utf8(client));
  EXPECT_EQ(Utf8(info.RegistryPrinterName), "Back");
}

TEST_F(SessionPrinterTest, WithoutClientOrPrinterNameTheSettingsPathFails) {
  const OString name = AddSession("TV Session Nameless", 5);
  const PrinterInfo info(name);
  EXPECT_TRUE(info.IsSessionPrinter);
  EXPECT_TRUE(info.ServerName.IsEmpty());
  EXPECT_TRUE(info.RegistryPrinterName.IsEmpty());
  PrinterRegistry registry(name);
  const DWORD value = 1;
  // Without a server and a printer name no mirror path can be formed, so SetValue returns -1 for
  // both kinds of path.
  EXPECT_EQ(registry.SetValue(OString("DATA:Settings/X"), &value, 4, REG_DWORD), -1);
  EXPECT_EQ(registry.SetValue(OString("LOCAL:Session/X"), &value, 4, REG_DWORD), -1);
  // An empty server name must not turn into a key called just @ that all nameless printers would
  // share.
  EXPECT_EQ(tarvole_testing::DumpRegistry(TEXT("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvolix\\Drivers\\@")), "");
  EXPECT_EQ(tarvole_testing::DumpRegistry(TEXT("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvolix\\Drivers\\@\\LOCAL:\\Session")),
            "");
}

TEST_F(SessionPrinterTest, Windows2000NamesAreCutFromTheSpoolersNameAndStoredWithTheRightToWrite) {
  tarvole_testing::VersionInfo w2k;
  // Version 5.0 is Windows 2000. It has to be set before the record is built, because the record
  // chooses its way of finding the names by it.
  w2k.major = 5;
  w2k.minor = 0;
  w2k.build = 2195;
  tarvole_testing::SetVersion(w2k);
  // The parts are printer, client and session: Labels, DESK9 and Session 3. AddSession stores
  // neither name, so both can only come from this text.
  const OString name = AddSession("Labels/DESK9/Session 3", 3);
  const PrinterInfo info(name);
  EXPECT_TRUE(info.IsSessionPrinter);
  EXPECT_EQ(Utf8(info.ServerName), "DESK9");
  EXPECT_EQ(Utf8(info.RegistryPrinterName), "Labels");
  // Written back although the record reads through a handle that may only use the printer.
  EXPECT_EQ(DataText(name, "PrinterName"), "Labels");
  EXPECT_EQ(DataText(name, "ClientName"), "DESK9");
}

TEST_F(SessionPrinterTest, Windows2000WriteBackThatIsRefusedIsLogged) {
  tarvole_testing::VersionInfo w2k;
  w2k.major = 5;
  w2k.minor = 0;
  tarvole_testing::SetVersion(w2k);
  // Sets one bit more, 0x10000000, than the mask put back at the end; the messages counted below
  // are logged with it on.
  SetMask(OString("Tarvole Print Port Monitor V3"), 0xF0000000u);
  // The sink reads its mask again once its refresh period has passed.
  tarvole_testing::MoveClock(OEventLogBase::kMaskRefresh + 1);
  tarvole_testing::ClearEventLog();
  const OString name = AddSession("Tags/DESK2/Session 8", 8);
  // AddSession has already stored the session number, so the refusal hits only the two names the
  // record writes back.
  tarvole_testing::FailSpoolerCall(SpoolerCall::SetPrinterData, name.GetWide(), ERROR_ACCESS_DENIED);
  const PrinterInfo info(name);
  tarvole_testing::ClearSpoolerFailures();
  // The names cut from the text are still used in the record when they cannot be stored.
  EXPECT_EQ(Utf8(info.RegistryPrinterName), "Tags");
  EXPECT_EQ(DataText(name, "ClientName"), "<none>");
  int logged = 0;
  for (const auto& record : tarvole_testing::EventLogRecords())
    for (const auto& text : record.strings)
      if (Utf8(OString(reinterpret_cast<const WCHAR*>(text.c_str())))
              .rfind("SplitSessionPrinterName: Could not store the session name", 0) == 0)
        ++logged;
  // One message for each refused value, PrinterName and ClientName.
  EXPECT_EQ(logged, 2);
  // The fixture does not reset the mask, so the test puts it back for those that follow.
  SetMask(OString("Tarvole Print Port Monitor V3"), 0xE0000000u);
}

TEST_F(SessionPrinterTest, NameWithFewerThanTwoSlashesChangesNothing) {
  tarvole_testing::VersionInfo w2k;
  w2k.major = 5;
  w2k.minor = 0;
  tarvole_testing::SetVersion(w2k);
  // One slash gives no separate session part, so the name is not split, although the version and
  // the session number are right for it.
  const OString name = AddSession("Labels/DESK9", 3);
  // AddSession writes printer data itself; only calls made by the record may count.
  tarvole_testing::ResetSpoolerCallCounts();
  const PrinterInfo info(name);
  EXPECT_EQ(Calls(SpoolerCall::SetPrinterData, name), 0u);
  EXPECT_TRUE(info.RegistryPrinterName.IsEmpty());
}

}  // namespace
