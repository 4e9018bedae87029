// The port context: the connection chosen for each kind of port, the one-time set-up, the
// printer name and its change, and documents and jobs passed through to the fake underlying port
// monitor. Portable: printers through the spooler's own calls, port keys through the registry.
#include "monitor/PortContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "monitor/PortClassification.h"
#include "printer/PrinterInfo.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/support/Printers.h"
#include "tests/support/MonitorKeys.h"
#include "tests/support/FakeMonitorPorts.h"

namespace {

using WString = std::basic_string<WCHAR>;

WString W(const std::string& text) { return WString(text.begin(), text.end()); }
std::string Pid() { return std::to_string(GetCurrentProcessId()); }

std::string Foreign(const char* tag) { return "SATO " + std::string(tag) + " " + Pid() + " Advanced Port Monitor"; }

TEST(ConnectionChoice, OnlyTcpAndTheDummyWorkWithoutTheUnderlyingHandle) {
  EXPECT_TRUE(WorksWithoutUnderlyingHandle({kConnectionTcp, false}));
  EXPECT_TRUE(WorksWithoutUnderlyingHandle({kConnectionTcp, true}));
  EXPECT_TRUE(WorksWithoutUnderlyingHandle({kConnectionGeneric, true}));
  for (WORD code : {kConnectionCnus, kConnectionCidc, kConnectionTtn, kConnectionUsb, kConnectionGeneric}) {
    EXPECT_FALSE(WorksWithoutUnderlyingHandle({code, false})) << code;
  }
}

TEST(ConnectionChoice, TableRowByRow) {
  MonitorKeys keys;
  const std::string p = Pid();
  const std::string raw = "TvChoiceRaw_" + p, lpr = "TvChoiceLpr_" + p, serialForeign = "TvChoiceFs_" + p,
                    parallelForeign = "TvChoiceFp_" + p, cnus = "TvChoiceCnus_" + p, cidc = "TvChoiceCidc_" + p,
                    ttn = "TvChoiceTtn_" + p, both = "TvChoiceBoth_" + p;
  keys.SetDword(keys.Port("Standard TCP/IP Port", raw), "Protocol", 1);
  keys.SetDword(keys.Port("Standard TCP/IP Port", lpr), "Protocol", 2);
  keys.SetDword(keys.Port(Foreign("S"), serialForeign), "PortType", kForeignPortTypeSerial);
  keys.SetDword(keys.Port(Foreign("P"), parallelForeign), "PortType", kForeignPortTypeParallel);
  keys.Port("CNUS Network Port", cnus);
  keys.Port("CIDC TCPIP PortMonitor", cidc);
  keys.Port("TTN Network Port", ttn);
  // Listed both as a foreign parallel port and by the CNUS monitor: the earlier rule wins.
  keys.SetDword(keys.Port(Foreign("P"), both), "PortType", kForeignPortTypeParallel);
  keys.Port("CNUS Network Port", both);

  struct Row {
    bool thirdParty;
    std::string port;
    WORD code;
    bool dummy;
  } rows[] = {
      {false, raw, kConnectionTcp, false},
      {false, lpr, kConnectionGeneric, false},  // not RAW: falls through the table
      {false, "LPT1:", kConnectionParallel, false},
      {false, "USB001", kConnectionUsb, false},
      {false, "COM3:", kConnectionCom, false},
      {false, parallelForeign, kConnectionGeneric, false},
      {false, serialForeign, kConnectionCom, false},
      {false, cnus, kConnectionCnus, false},
      {false, cidc, kConnectionCidc, false},
      {false, ttn, kConnectionTtn, false},
      {false, both, kConnectionGeneric, false},
      {false, "TvChoiceNowhere_" + p, kConnectionGeneric, false},
      {true, raw, kConnectionTcp, true},
      {true, lpr, kConnectionTcp, true},  // any protocol
      {true, "USB001", kConnectionUsb, false},
      {true, "LPT1:", kConnectionGeneric, true},
      {true, cnus, kConnectionGeneric, true},
  };
  for (const Row& row : rows) {
    ConnectionChoice choice = ChooseConnection(OString(row.port.c_str()), row.thirdParty, nullptr);
    EXPECT_EQ(choice.typeCode, row.code) << row.port << " third party " << row.thirdParty;
    EXPECT_EQ(choice.dummy, row.dummy) << row.port << " third party " << row.thirdParty;
    std::unique_ptr<Connection> made(CreateConnection(choice.typeCode, choice.dummy));
    EXPECT_EQ(made->GetTypeCode(), row.code);
    EXPECT_EQ(dynamic_cast<Connection_Dummy*>(made.get()) != nullptr, row.dummy) << row.port;
  }
}

// A printer that is ready for its port's set-up, and a port context over the fake monitor.
class PortContextTest : public FakeMonitorPortTest {
 protected:
  PortContextTest() : FakeMonitorPortTest("TV Port Context") {}

  void SetThirdPartyAccess(BYTE on) {
    PrinterRegistry registry(printer);
    ASSERT_EQ(registry.SetValue(OString("Settings:Third Party Printer Access"), &on, 1, REG_BINARY), 1);
  }

  // Opens the port as the port's open does: entries copied, the underlying open with -1 preset.
  void Open(const char* port, DWORD entries = kFakeAllEntries, const FakeMonitorScript* script = nullptr) {
    OpenContext(port, monitor.Reset(entries | kFakeOpenPort | kFakeClosePort, script));
  }

  // A spooler job of the printer, as an application's print makes one.
  DWORD SpoolJob(const char* document) {
    TestPrinterHandle handle(printer, 0);
    WString name = W(document);
    DOC_INFO_1W doc = {const_cast<LPWSTR>(name.c_str()), nullptr, nullptr};
    DWORD job = StartDocPrinterW(handle.get(), 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(job, 0u) << GetLastError();
    if (job != 0) EndDocPrinter(handle.get());
    return job;
  }
  bool JobExists(DWORD job) {
    TestPrinterHandle handle(printer, 0);
    DWORD needed = 0;
    GetJobW(handle.get(), job, 1, nullptr, 0, &needed);
    return needed != 0;
  }
};

TEST_F(PortContextTest, SetUpChoosesOnceAndTakesTheConnectionsTimeouts) {
  Open("LPT1:");
  EXPECT_FALSE(context->IsInitialized());
  EXPECT_EQ(context->connection, nullptr);
  context->EnsureInitialized();
  ASSERT_NE(context->connection, nullptr);
  Connection* first = context->connection;
  EXPECT_EQ(first->GetTypeCode(), kConnectionParallel);
  EXPECT_EQ(first->GetOwner(), context.get());
  EXPECT_EQ(context->thirdPartyAccess, 0);
  COMMTIMEOUTS expected = {};
  first->GetTimeouts(&expected);
  EXPECT_EQ(context->timeouts.ReadIntervalTimeout, expected.ReadIntervalTimeout);
  EXPECT_EQ(context->timeouts.ReadTotalTimeoutConstant, expected.ReadTotalTimeoutConstant);
  context->EnsureInitialized();
  EXPECT_EQ(context->connection, first);
  // The set-up calls nothing of the underlying monitor.
  EXPECT_EQ(monitor.Entries(), std::vector<DWORD>{kFakeOpenPort});

  // The same port of a printer that a third party drives: the dummy of type code 0x8000.
  SetThirdPartyAccess(1);
  Open("LPT1:");
  context->EnsureInitialized();
  EXPECT_EQ(context->thirdPartyAccess, 1);
  EXPECT_EQ(context->connection->GetTypeCode(), kConnectionGeneric);
  EXPECT_NE(dynamic_cast<Connection_Dummy*>(context->connection), nullptr);
}

TEST_F(PortContextTest, NestedDocumentsStartAndEndOnceOnTheMonitor) {
  Open("TvFakePort1:");
  WCHAR docName[] = TEXT("Nested");
  DOC_INFO_1W doc = {docName, nullptr, nullptr};
  EXPECT_TRUE(context->StartDocW(0, 1, &doc));
  EXPECT_TRUE(context->StartDocW(0, 1, &doc));
  EXPECT_EQ(context->openDocuments.load(), 2u);
  context->EndDoc(false);
  EXPECT_EQ(monitor.Entries(), (std::vector<DWORD>{kFakeOpenPort, kFakeStartDocPort}));
  context->EndDoc(false);
  EXPECT_EQ(context->openDocuments.load(), 0u);
  std::vector<FakeMonitorCall> calls = monitor.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].entry, DWORD(kFakeStartDocPort));
  EXPECT_EQ(calls[1].handle, context->underlyingHandle);
  EXPECT_EQ(OString(calls[1].text).Compare(printer), 0);
  EXPECT_EQ(OString(calls[1].document).Compare(OString("Nested")), 0);
  EXPECT_EQ(calls[2].entry, DWORD(kFakeEndDocPort));
}

TEST_F(PortContextTest, AFailedStartDocCountsNothing) {
  FakeMonitorScript script = {};
  script.startDocFails = TRUE;
  Open("TvFakePort2:", kFakeAllEntries, &script);
  EXPECT_FALSE(context->StartDocW(5, 1, nullptr));
  EXPECT_EQ(context->openDocuments.load(), 0u);
  // Without the entry the document cannot start either.
  Open("TvFakePort2:", kFakeAllEntries & ~kFakeStartDocPort);
  EXPECT_FALSE(context->StartDocW(5, 1, nullptr));
  EXPECT_EQ(context->openDocuments.load(), 0u);
}

TEST_F(PortContextTest, TimeoutsGoToTheMonitorAtTheFirstDocumentWhenItHasTheEntry) {
  Open("TvFakePort3:");
  context->EnsureInitialized();
  context->timeouts = COMMTIMEOUTS{10, 0, 500, 0, 0};
  EXPECT_TRUE(context->StartDocW(0, 1, nullptr));
  EXPECT_TRUE(context->StartDocW(0, 1, nullptr));
  context->EndDoc(false);
  context->EndDoc(false);
  EXPECT_TRUE(context->StartDocW(0, 1, nullptr));  // the same set again: not sent again
  context->EndDoc(false);
  std::vector<DWORD> entries = monitor.Entries();
  EXPECT_EQ(entries, (std::vector<DWORD>{kFakeOpenPort, kFakeStartDocPort, kFakeSetPortTimeOuts, kFakeEndDocPort,
                                         kFakeStartDocPort, kFakeEndDocPort}));
  EXPECT_EQ(monitor.Calls()[2].timeouts.ReadTotalTimeoutConstant, 500u);
}

TEST_F(PortContextTest, APortWithoutHandleCountsDocumentsButCallsNothing) {
  FakeMonitorScript script = {};
  script.openFails = TRUE;
  script.openError = ERROR_ACCESS_DENIED;
  Open("TvFakePort4:", kFakeAllEntries, &script);
  EXPECT_EQ(context->GetUnderlyingHandle(), nullptr);  // still -1: no handle
  EXPECT_TRUE(context->StartDocW(0, 1, nullptr));
  context->EndDoc(false);
  EXPECT_EQ(monitor.Entries(), std::vector<DWORD>{kFakeOpenPort});
}

TEST_F(PortContextTest, AJobThroughPassThroughIsReportedSentAtItsEnd) {
  if (RunningUnderWine()) GTEST_SKIP() << "Wine's SetJobW ignores job commands";
  Open("TvFakePort5:");
  DWORD job = SpoolJob("Job Through");
  ASSERT_TRUE(JobExists(job));
  WCHAR docName[] = TEXT("Job Through");
  DOC_INFO_1W doc = {docName, nullptr, nullptr};
  ASSERT_TRUE(context->StartDocW(job, 1, &doc));
  context->documentName = OString("Job Through");
  context->StartJob();
  EXPECT_EQ(context->jobId.load(), job);
  // No monitor module: the job runs unmonitored whatever the settings say.
  EXPECT_EQ(context->GetStatusMonitoringMode(), 0);
  EXPECT_EQ(context->jobCountedActive, 0);
  DWORD written = 0;
  context->connection->Lock();
  EXPECT_TRUE(context->connection->Write("PRINT DATA", 10, &written));
  context->connection->Unlock();
  {
    OSynchronizerLock hold(context->jobLog.Lock);
    EXPECT_EQ(context->jobLog.PrinterName.Compare(printer), 0);
    EXPECT_EQ(context->jobLog.Port.Compare(OString("TvFakePort5:")), 0);
  }
  context->EndJob();
  {
    // No "end" element in an unmonitored job: its state is 0.
    OSynchronizerLock hold(context->jobLog.Lock);
    EXPECT_EQ(context->jobLog.Status.Compare(JobStateText(kJobStateUnknown)), 0);
  }
  context->EndDoc(true);
  EXPECT_EQ(context->jobId.load(), 0u);
  EXPECT_FALSE(JobExists(job));  // sent to the printer: the spooler lets it go
  EXPECT_EQ(monitor.Written(), "PRINT DATA");
  std::vector<FakeMonitorCall> calls = monitor.Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[1].entry, DWORD(kFakeStartDocPort));
  EXPECT_EQ(calls[1].jobId, job);
  EXPECT_EQ(calls.back().entry, DWORD(kFakeEndDocPort));
}

TEST_F(PortContextTest, AFailedSendAfterDataWentOutKeepsTheJob) {
  if (RunningUnderWine()) GTEST_SKIP() << "Wine's SetJobW ignores job commands";
  Open("TvFakePort6:");
  DWORD job = SpoolJob("Failed Job");
  ASSERT_TRUE(context->StartDocW(job, 1, nullptr));
  context->StartJob();
  // What a write that failed after some bytes went out leaves, on a connection without retry.
  struct NoRetry : Connection {
    NoRetry() : Connection(kConnectionGeneric) {}
    bool RetryOnSendFailure() override { return false; }
  };
  Connection* kept = context->connection;
  NoRetry noRetry;
  noRetry.SetOwner(context.get());
  context->connection = &noRetry;
  context->writeFailed = 1;
  context->dataSent = true;
  context->EndJob();
  context->EndDoc(true);
  EXPECT_TRUE(JobExists(job));

  // The same failure before any byte went out: the job counts as sent and leaves the spooler.
  DWORD empty = SpoolJob("Failed Empty Job");
  ASSERT_TRUE(context->StartDocW(empty, 1, nullptr));
  context->StartJob();
  context->writeFailed = 1;
  context->EndJob();
  context->EndDoc(true);
  context->connection = kept;
  EXPECT_FALSE(JobExists(empty));
}

TEST_F(PortContextTest, APseudoDocumentLeavesTheJobsFlags) {
  Open("TvFakePort7:");
  ASSERT_TRUE(context->StartDocW(77, 1, nullptr));
  context->jobAborted = true;
  context->dataSent = true;
  // The status thread's own document inside the job: job id 0 with a document open.
  ASSERT_TRUE(context->StartDocW(0, 1, nullptr));
  EXPECT_TRUE(context->jobAborted.load());
  EXPECT_TRUE(context->dataSent.load());
  EXPECT_EQ(context->jobId.load(), 77u);
  context->EndDoc(false);
  // A new spooler document starts afresh.
  context->EndDoc(false);
  ASSERT_TRUE(context->StartDocW(78, 1, nullptr));
  EXPECT_FALSE(context->jobAborted.load());
  EXPECT_FALSE(context->dataSent.load());
  context->EndDoc(false);
}

TEST_F(PortContextTest, JobStartChoosesTheRecordingFile) {
  WCHAR temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  OString directory(temp);
  OString name;
  name.Format(TEXT("PortContextTest_%u"), GetCurrentProcessId());
  directory += name;
  PrinterRegistry registry(printer);
  BYTE on = 1;
  ASSERT_EQ(registry.SetValue(OString("Settings:Logging/Print Code Recording"), &on, 1, REG_BINARY), 1);
  OString stored = directory + "\\\\";  // trailing backslashes are dropped
  ASSERT_GT(registry.SetValue(OString("Settings:Logging/Directory"), stored.GetWide(),
                              DWORD((stored.GetLength() + 1) * sizeof(WCHAR)), REG_SZ),
            0);
  Open("TvFakePort12:");
  ASSERT_TRUE(context->StartDocW(0, 1, nullptr));
  context->documentName = OString("a/b:c");
  context->StartJob();
  const OString expected = directory + "\\a_b_c_1.prn";
  EXPECT_EQ(context->printFileDirectory.Compare(directory), 0);
  EXPECT_EQ(context->printCodeRecording, 1);
  EXPECT_EQ(context->printFileFresh, 1);
  EXPECT_EQ(context->printFilePath.Compare(expected), 0);
  EXPECT_NE(GetFileAttributesW(expected.GetWide()), INVALID_FILE_ATTRIBUTES);  // claimed at once
  context->EndJob();
  EXPECT_EQ(context->printCodeRecording, 0);
  context->EndDoc(true);
  DeleteFileW(expected.GetWide());
  RemoveDirectoryW(directory.GetWide());

  // Recording on without a directory: no recording, never the drive root.
  registry.DeleteKey(OString("Settings:Logging/Directory"), false);
  Open("TvFakePort12:");
  ASSERT_TRUE(context->StartDocW(0, 1, nullptr));
  context->StartJob();
  EXPECT_EQ(context->printCodeRecording, 0);
  EXPECT_TRUE(context->printFilePath.IsEmpty());
  context->EndJob();
  context->EndDoc(true);
}

TEST_F(PortContextTest, DelayedCloseAtTheLastDocument) {
  Open("TvFakePort13:");
  context->EnsureInitialized();
  struct Late : Connection {
    explicit Late(WORD code) : Connection(code) {}
    bool IsDelayedCloseEnabled() override { return true; }
    void SetDelayedClose(bool on) override {
      choices.push_back(on);
      Connection::SetDelayedClose(on);
    }
    std::vector<bool> choices;
  };
  Connection* kept = context->connection;
  // A serial connection always closes late; another only with monitoring on and jobs waiting.
  for (WORD code : {WORD(kConnectionCom), WORD(kConnectionGeneric)}) {
    Late late(code);
    late.SetOwner(context.get());
    context->connection = &late;
    ASSERT_TRUE(context->StartDocW(0, 1, nullptr));
    ASSERT_TRUE(context->StartDocW(0, 1, nullptr));
    context->EndDoc(false);
    EXPECT_TRUE(late.choices.empty());  // not the last document
    context->EndDoc(false);
    EXPECT_EQ(late.choices, std::vector<bool>{code == kConnectionCom}) << code;
    context->connection = kept;
  }
}

TEST_F(PortContextTest, RenameTakesTheSpoolersSpellingAndDropsWhatBelongsToTheName) {
  Open("TvFakePort8:");
  context->RefreshSettings(true);
  ASSERT_NE(context->printerRegistry, nullptr);
  // As a job start leaves it with the driver's protocol module in use (this driver brings none).
  context->protocolModuleInitialized.store(true);
  {
    PortContext::SerialGeneratorHold serial(*context);
    ASSERT_NE(serial.GetOrCreate(), nullptr);
  }

  // The same name, "*" and a printer the spooler does not know change nothing.
  PrinterRegistry* registry = context->printerRegistry;
  for (const OString& name : {printer, OString("*"), OString(), OString("TV No Such Printer")}) {
    context->ChangePrinterName(name);
    EXPECT_EQ(context->GetPrinterName().Compare(printer), 0);
    EXPECT_EQ(context->printerRegistry, registry);
    EXPECT_NE(context->serialGenerator, nullptr);
    EXPECT_TRUE(context->protocolModuleInitialized.load());
  }

  const OString other = TextOf(UniqueTestName("TV Port Context Other"));
  ASSERT_TRUE(AddPrinterOnPort(other, driver, OString("LPT1:")));
  OString otherLower = other;
  otherLower.MakeLower();
  context->ChangePrinterName(otherLower);
  // Stored as the spooler spells it, and everything made for the old name is gone.
  EXPECT_EQ(context->GetPrinterName().Compare(other), 0);
  EXPECT_EQ(context->GetEventLog()->GetPrinter().Compare(other), 0);
  EXPECT_EQ(context->jobLog.PrinterName.Compare(other), 0);
  EXPECT_EQ(context->printerRegistry, nullptr);
  EXPECT_EQ(context->serialGenerator, nullptr);
  EXPECT_FALSE(context->protocolModuleInitialized.load());
  context->RefreshSettings(false);
  ASSERT_NE(context->printerRegistry, nullptr);
  EXPECT_EQ(context->printerRegistry->PrinterName.Compare(other), 0);
  DeleteTestPrinter(other);
}

TEST_F(PortContextTest, ReloadWithinASecondDoesNothingUnlessForced) {
  Open("TvFakePort9:");
  context->RefreshSettings(false);  // no registry yet: made, as if forced
  ASSERT_NE(context->printerRegistry, nullptr);
  UINT64 tick = context->settingsRefreshTick;
  PrinterRegistry registry(printer);
  DWORD mode = 2;
  ASSERT_EQ(registry.SetValue(OString("Settings:Status/Status Monitoring Mode"), &mode, 4, REG_DWORD), 4);
  EXPECT_EQ(context->settings.GetStatusMonitoringMode(), 2);
  mode = 1;
  ASSERT_EQ(registry.SetValue(OString("Settings:Status/Status Monitoring Mode"), &mode, 4, REG_DWORD), 4);
  context->RefreshSettings(false);
  if (GetTickCount64() - tick < 1000) {
    EXPECT_EQ(context->settings.GetStatusMonitoringMode(), 2);  // still cached
  }
  context->RefreshSettings(true);
  EXPECT_EQ(context->settings.GetStatusMonitoringMode(), 1);
}

TEST_F(PortContextTest, JobDeletionCheck) {
  Open("TvFakePort10:");
  // Job 0 never counts as being deleted, and the spooler is not asked.
  EXPECT_FALSE(context->jobDeletionCheck.IsJobBeingDeleted());
  EXPECT_FALSE(context->jobDeletionCheck.QuerySpooler());
  DWORD job = SpoolJob("Deletion Check");
  context->jobId = job;
  EXPECT_FALSE(context->jobDeletionCheck.IsJobBeingDeleted());
  EXPECT_EQ(context->jobDeletionCheck.cachedJobId, job);
}

TEST_F(PortContextTest, DefaultStatusPortIsReadOnceAtFourBytes) {
  Open("TvFakePort11:");
  PrinterRegistry registry(printer);
  WORD twoBytes = 9100;
  ASSERT_EQ(registry.SetValue(OString("Settings:Default TcpIp Status Port"), &twoBytes, 2, REG_BINARY), 2);
  EXPECT_EQ(context->GetDefaultTcpIpStatusPort(), 0u);
  Open("TvFakePort11:");
  DWORD port = 9101;
  ASSERT_EQ(registry.SetValue(OString("Settings:Default TcpIp Status Port"), &port, 4, REG_DWORD), 4);
  EXPECT_EQ(context->GetDefaultTcpIpStatusPort(), 9101u);
  port = 9200;
  ASSERT_EQ(registry.SetValue(OString("Settings:Default TcpIp Status Port"), &port, 4, REG_DWORD), 4);
  EXPECT_EQ(context->GetDefaultTcpIpStatusPort(), 9101u);  // cached
}

}  // namespace
