// The port's page check against the status thread's answer, the verification decisions and RFID
// data into the per-page job logs, on a port context over the fake underlying monitor. The test
// plays the status thread where one must answer; the fixture driver modules stand for the
// driver's.
#include "monitor/PortContext.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/DriverModules.h"
#include "tests/support/FakeMonitorPorts.h"
#include "tests/support/JobLogs.h"

namespace {

class PortContextCaptureTest : public FakeMonitorPortTest {
 protected:
  PortContextCaptureTest() : FakeMonitorPortTest("TV Port Capture") {}

  void Open(const char* port) { OpenContext(port, monitor.Reset(kFakeAllEntries)); }
  void SetDword(const char* path, DWORD value) {
    PrinterRegistry registry(printer);
    ASSERT_EQ(registry.SetValue(OString(path), &value, 4, REG_DWORD), 4);
  }
  void SetFlag(const char* path, bool on) {
    PrinterRegistry registry(printer);
    BYTE value = on ? 1 : 0;
    ASSERT_EQ(registry.SetValue(OString(path), &value, 1, REG_BINARY), 1);
  }
  void Monitored() {
    SetDword("Settings:Status/Status Monitoring Mode", 1);
    context->RefreshSettings(true);
  }
};

TEST_F(PortContextCaptureTest, APageCheckWithoutAnAnswerFailsWithTheDeviceError) {
  Open("TvCapturePage1:");
  Monitored();
  context->statusMonitor.responseTimeoutOverride = 1;
  context->statusMonitor.pollsAllowed = true;
  SetLastError(0);
  EXPECT_FALSE(context->CheckPagePrinted());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_DEVICE));
  EXPECT_FALSE(context->statusMonitor.pollsAllowed.load());
}

TEST_F(PortContextCaptureTest, AnAnsweredPageCheckJudgesByTheStatusReceived) {
  Open("TvCapturePage2:");
  Monitored();
  context->statusMonitor.responseTimeoutOverride = 60000;
  // The status thread: takes the request and answers without having received any status.
  std::thread status([&] {
    WaitForSingleObject(context->statusRequestEvent, INFINITE);
    SetEvent(context->statusAnsweredEvent);
  });
  SetLastError(0);
  // No status received yet: "no status snapshot" is not a printed page.
  EXPECT_FALSE(context->CheckPagePrinted());
  status.join();
  EXPECT_NE(GetLastError(), DWORD(ERROR_IO_DEVICE));
}

TEST_F(PortContextCaptureTest, VerificationNeedsMonitoringAndItsSetting) {
  Open("TvCaptureVerify:");
  struct Case {
    DWORD mode;
    bool job, page;
  } cases[] = {{0, true, true}, {1, true, false}, {1, false, true}, {2, false, false}};
  for (const Case& c : cases) {
    SetDword("Settings:Status/Status Monitoring Mode", c.mode);
    SetFlag("Settings:Status/Verify Job Complete", c.job);
    SetFlag("Settings:Status/Verify Page Complete", c.page);
    context->RefreshSettings(true);
    EXPECT_EQ(context->GetVerifyJobComplete(), c.mode != 0 && c.job) << c.mode << c.job << c.page;
    EXPECT_EQ(context->GetVerifyPageComplete(), c.mode != 0 && c.page) << c.mode << c.job << c.page;
  }
}

TEST_F(PortContextCaptureTest, RfidDataWritesThePerPageRecordsWhateverSizeTheDataNames) {
  TestLogFolder folder;
  {
    PrinterRegistry registry(printer);
    TestLogSettings(registry, OString("Rfid Pages"))
        .Basic(1, 0, folder.Path())
        .Field(OString("PageIndex"), OString("PageIndex"), 1, 1)
        .Field(OString("TagData"), OString("TagData"), 0, 2);
  }
  Open("TvCaptureRfid:");
  context->jobLog.BeginJobLog(printer, OString("TvCaptureRfid:"), 0, OString());
  ASSERT_EQ(context->jobLog.Logs.GetSize(), 1);
  const OString file = folder.File(OString("Rfid Pages.csv"));
  // A field that no log names, without records: nothing changes.
  context->LogRfidData(OString("Elsewhere"), 16, false);
  EXPECT_EQ(context->jobLog.PageIndex, 0u);
  EXPECT_FALSE(TestFileExists(file));
  // A size near 4 GiB from the data is neither wrapped nor allocated: the record is written.
  context->LogRfidData(OString("TagData"), 0xFFFFFFFF, true);
  EXPECT_EQ(context->jobLog.PageIndex, 1u);
  std::vector<std::string> lines = CrlfLines(ReadTestFile(file));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().substr(0, 2), "1,");
  context->LogRfidData(OString("TagData"), 0x80000000, true);
  EXPECT_EQ(context->jobLog.PageIndex, 2u);
}

// A port whose driver brings the fixture's modules, the monitor module loaded over a connection
// of the test's choosing, as the status thread loads it.
class PortContextModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), printer));
    context.reset(new PortContext(OString("TvCaptureModule:")));
    context->SetPrinterName(printer.name);
  }
  void TearDown() override {
    context.reset();
    ReleaseThreadPrinterInfoCache();
  }
  void Load(const std::string& script, WORD typeCode) {
    context->monitorModule.Uninitialize();
    ASSERT_TRUE(ScriptFixture(printer.configModule, script));
    connection.SetTypeCode(typeCode);
    ASSERT_EQ(context->monitorModule.Initialize(printer.name, context->portName, &connection), 1);
  }
  bool Logged(const std::string& text) {
    for (const std::string& line : FixtureLog(printer.configModule)) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  ModuleTestPrinter printer;
  TestModuleConnection connection{8};
  std::unique_ptr<PortContext> context;
};

TEST_F(PortContextModuleTest, TheModulesConnectionBitsTurnVerificationOff) {
  {
    PrinterRegistry registry(printer.name);
    DWORD mode = 1;
    BYTE on = 1;
    ASSERT_EQ(registry.SetValue(OString("Settings:Status/Status Monitoring Mode"), &mode, 4, REG_DWORD), 4);
    ASSERT_EQ(registry.SetValue(OString("Settings:Status/Verify Job Complete"), &on, 1, REG_BINARY), 1);
    ASSERT_EQ(registry.SetValue(OString("Settings:Status/Verify Page Complete"), &on, 1, REG_BINARY), 1);
  }
  context->RefreshSettings(true);
  struct Case {
    const char* connections;
    WORD typeCode;
    bool verified;
  } cases[] = {
      {"0x800", 8, false}, {"0x800", 4, true}, {"0x400", 4, false}, {"0x200", 2, false},
      {"0x100", 1, false}, {"0x0", 8, true},   {"0xF00", 16, true},
  };
  for (const Case& c : cases) {
    Load(std::string("connections=") + c.connections + "\n", c.typeCode);
    EXPECT_EQ(context->GetVerifyJobComplete(), c.verified) << c.connections << " on " << c.typeCode;
    EXPECT_EQ(context->GetVerifyPageComplete(), c.verified) << c.connections << " on " << c.typeCode;
  }
}

TEST_F(PortContextModuleTest, RfidTextComesFromTheModuleWithinABoundedBuffer) {
  TestLogFolder folder;
  {
    PrinterRegistry registry(printer.name);
    TestLogSettings(registry, OString("Rfid Tags"))
        .Basic(1, 0, folder.Path())
        .Field(OString("PageIndex"), OString("PageIndex"), 1, 1)
        .Field(OString("TagData"), OString("TagData"), 0, 2);
  }
  Load("execute_reply=E280116060000209\n", 4);
  context->jobLog.BeginJobLog(printer.name, context->portName, 0, OString());
  ASSERT_EQ(context->jobLog.Logs.GetSize(), 1);
  ClearFixtureLog(printer.configModule);
  context->LogRfidData(OString("TagData"), 8, true);
  EXPECT_TRUE(Logged("ExecuteCommand text=TagData size=16"));
  std::vector<std::string> lines = CrlfLines(ReadTestFile(folder.File(OString("Rfid Tags.csv"))));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "1,E280116060000209");
  // Twice a size near 4 GiB, worked out in 32 bits, would tell the module of a buffer it does not
  // have; the module is told of the bounded one.
  context->LogRfidData(OString("TagData"), 0xFFFFFFFF, false);
  EXPECT_TRUE(Logged("ExecuteCommand text=TagData size=1048576"));
  EXPECT_EQ(context->jobLog.PageIndex, 1u);  // no record without writeRecords
}

}  // namespace
