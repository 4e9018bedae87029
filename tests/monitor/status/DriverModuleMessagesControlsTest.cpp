// What the module interfaces write on the port's event log, read back from the stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/status/CustomPrinterInterface.h"
#include "monitor/status/LocaleInterface.h"
#include "monitor/status/MonitorInterface.h"
#include "platform/testing.h"
#include "printer/PrinterInfo.h"
#include "tests/support/DriverModules.h"
#include "tests/support/LogMasks.h"
#include "tests/support/Text.h"

namespace {

const char kSource[] = "Tarvole Print Port Monitor V3";

class DriverModuleMessagesTest : public ::testing::Test {
 protected:
  // Clearing the log lets ExpectOne count only what the current test wrote.
  void SetUp() override {
    SetMask(OString(kSource), 0xF0000000u);
    tarvole_testing::ClearEventLog();
  }
  // The texts of the records that hold the needle, with their event types.
  std::vector<std::pair<WORD, std::string>> Find(const std::string& needle) {
    std::vector<std::pair<WORD, std::string>> found;
    for (const auto& record : tarvole_testing::EventLogRecords()) {
      // A record without strings has no element 0 to read below.
      if (record.strings.empty()) continue;
      std::string text = Utf8(OString(reinterpret_cast<const WCHAR*>(record.strings[0].c_str())));
      if (text.find(needle) != std::string::npos) found.emplace_back(record.type, text);
    }
    return found;
  }
  // Exactly one match is required, so both a lost message and a repeated one fail. The count is
  // asserted before found[0] is read, as the list may be empty. That assertion leaves only this
  // helper; the test goes on to its next check.
  void ExpectOne(const std::string& needle, WORD type) {
    auto found = Find(needle);
    std::string all;
    for (const auto& record : Find("")) all += record.second + "\n";
    ASSERT_EQ(found.size(), 1u) << needle << "\nin:\n" << all;
    EXPECT_EQ(found[0].first, type) << needle;
  }
  TestModuleConnection connection{8};
};

}  // namespace

TEST_F(DriverModuleMessagesTest, MonitorModuleLoads) {
  // One printer for each way a load can end: version 2 accepted, fallback to version 1, both
  // refused, function not exported, and file gone. Each ends in a record of its own.
  ModuleTestPrinter v2, v1, refused, noExport, missing;
  ModuleTestPrinterSpec plain, exportless;
  exportless.configFixture = "TarvoleFixtureNoExports.dll";
  ASSERT_TRUE(AddModuleTestPrinter(plain, v2));
  ASSERT_TRUE(AddModuleTestPrinter(plain, v1));
  ASSERT_TRUE(AddModuleTestPrinter(plain, refused));
  ASSERT_TRUE(AddModuleTestPrinter(exportless, noExport));
  ASSERT_TRUE(AddModuleTestPrinter(plain, missing));
  // Refusing only version 2 leads to the fallback, which is a warning because the module still
  // works. Refusing both versions, as the next line sets up, is an error.
  ASSERT_TRUE(ScriptFixture(v1.configModule, "monitor_v2=0\n"));
  ASSERT_TRUE(ScriptFixture(refused.configModule, "monitor_v2=0\nmonitor_v1=0\n"));
  ASSERT_TRUE(DeleteFileW(missing.configModule.GetWide()));
  for (const ModuleTestPrinter* p : {&v2, &v1, &refused, &noExport, &missing}) {
    // A new object for each printer, so no load starts from what the one before left. The result
    // of Initialize is ignored because the records are what is tested.
    MonitorInterface monitor;
    monitor.Initialize(p->name, OString("LPT1:"), &connection);
    monitor.Uninitialize();
  }
  // The first colon after LPT1 belongs to the port name, the second is the separator of the
  // message.
  const std::string prefix = "Port: LPT1:: Printer: ";
  ExpectOne(prefix + Utf8(v2.name) +
                ": MonitorInterface::Initialize: Succesfully loaded MonitorInterface in: " + Utf8(v2.configModule),
            EVENTLOG_INFORMATION_TYPE);
  ExpectOne("MonitorInterface::Initialize: MonitorInterface in: " + Utf8(v1.configModule) +
                " using V2 failed, fell back to V1 successfully",
            EVENTLOG_WARNING_TYPE);
  // The needle stops before the error number, so this check holds whatever code the refusal
  // leaves.
  ExpectOne("MonitorInterface::Initialize: MonitorInterface in: " + Utf8(refused.configModule) +
                " returned failure GetLastError:",
            EVENTLOG_ERROR_TYPE);
  // 7F is 127, the Windows error for a procedure that was not found. The missing file below gives
  // 7E, or 126, for a module that was not found.
  ExpectOne("MonitorInterface::Initialize: GetProcAddress failed for MonitorInterface in: " +
                Utf8(noExport.configModule) + " GetLastError:0000007F",
            EVENTLOG_ERROR_TYPE);
  ExpectOne("MonitorInterface::Initialize: LoadLibrary failed loading: " + Utf8(missing.configModule) +
                " GetLastError:0000007E",
            EVENTLOG_ERROR_TYPE);
  // Gives up this thread's cached printer data, which otherwise happens when a thread ends.
  ReleaseThreadPrinterInfoCache();
}

// The protocol counterpart of the test above. It has four endings instead of five, as a refusal
// has no older version to fall back to and goes straight to an error.
TEST_F(DriverModuleMessagesTest, ProtocolModuleLoads) {
  ModuleTestPrinter used, refused, noExport, missing;
  ModuleTestPrinterSpec plain, exportless;
  exportless.configFixture = "TarvoleFixtureNoExports.dll";
  ASSERT_TRUE(AddModuleTestPrinter(plain, used));
  ASSERT_TRUE(AddModuleTestPrinter(plain, refused));
  ASSERT_TRUE(AddModuleTestPrinter(exportless, noExport));
  ASSERT_TRUE(AddModuleTestPrinter(plain, missing));
  ASSERT_TRUE(ScriptFixture(refused.configModule, "protocol=0\n"));
  ASSERT_TRUE(DeleteFileW(missing.configModule.GetWide()));
  for (const ModuleTestPrinter* p : {&used, &refused, &noExport, &missing}) {
    CustomPrinterInterface protocol;
    protocol.Initialize(p->name, OString("USB001"), &connection);
    protocol.Uninitialize();
  }
  // The module path at the end of the needle ties the record to one printer, as all four write to
  // the same log.
  ExpectOne("CustomPrinterInterface::Initialize: InitializeProtocolInterface succeeded for: " + Utf8(used.configModule),
            EVENTLOG_INFORMATION_TYPE);
  ExpectOne("CustomPrinterInterface::Initialize: InitializeProtocolInterface in: " + Utf8(refused.configModule) +
                " returned failure",
            EVENTLOG_ERROR_TYPE);
  // Logged as an error although Initialize returns kProtocolInitialized in this case, so the log
  // is where the missing export shows.
  ExpectOne("CustomPrinterInterface::Initialize: GetProcAddress failed for InitializeProtocolInterface in: " +
                Utf8(noExport.configModule),
            EVENTLOG_ERROR_TYPE);
  ExpectOne("CustomPrinterInterface::Initialize: LoadLibrary failed loading: " + Utf8(missing.configModule),
            EVENTLOG_ERROR_TYPE);
  ReleaseThreadPrinterInfoCache();
}

TEST_F(DriverModuleMessagesTest, StatusModuleLoads) {
  auto log = CreateEventLog(OString(kSource));
  ModuleTestPrinter loaded, legacy, without, missing;
  ModuleTestPrinterSpec plain, legacySpec, withoutSpec;
  // This makes the printer's driver a legacy one, for which the interface logs a message of its
  // own. The next line picks a status module that loads but lacks GetString.
  legacySpec.driverPackage = false;
  withoutSpec.statusFixture = "TarvoleFixtureStatusNoGetString.dll";
  ASSERT_TRUE(AddModuleTestPrinter(plain, loaded));
  ASSERT_TRUE(AddModuleTestPrinter(legacySpec, legacy));
  ASSERT_TRUE(AddModuleTestPrinter(withoutSpec, without));
  ASSERT_TRUE(AddModuleTestPrinter(plain, missing));
  ASSERT_TRUE(DeleteFileW(missing.statusModule.GetWide()));
  for (const ModuleTestPrinter* p : {&loaded, &legacy, &without, &missing}) {
    // Both language names mean the same interface in spite of their case. As each message is
    // expected once, the second lookup must not repeat even a load that failed.
    StatusLocale first(p->name, log, OString("enu"));
    StatusLocale second(p->name, log, OString("ENU"));  // the same interface: nothing is tried again
  }
  ExpectOne("LocaleInterface::LoadFunctionPointers: Successfully loaded locale function pointers from: \"" +
                Utf8(loaded.statusModule),
            EVENTLOG_INFORMATION_TYPE);
  // The text names no printer, so this counts over all four: the legacy one may log it once, the
  // others not at all.
  EXPECT_EQ(Find("Attempt to use the refactored LocaleInterface on a Legacy driver!").size(), 1u);
  ExpectOne("LocaleInterface::LoadFunctionPointer: GetProcAddress(\"GetString\") on \"" + Utf8(without.statusModule) +
                "\" failed. GetLastError: 0x0000007F",
            EVENTLOG_ERROR_TYPE);
  // A module with a missing function must not also be reported as loaded. The needle begins after
  // the word for success, at the part that the message shares for any module.
  EXPECT_TRUE(Find("locale function pointers from: \"" + Utf8(without.statusModule)).empty());
  ExpectOne(
      "LocaleInterface::Initialize: Could not load: \"" + Utf8(missing.statusModule) + "\" Last error: 0x0000007E",
      EVENTLOG_ERROR_TYPE);
  // The same release of this thread's cached printer data as in the tests above.
  ReleaseThreadPrinterInfoCache();
}
