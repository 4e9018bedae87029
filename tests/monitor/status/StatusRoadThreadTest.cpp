// The status road end to end: a printer on loopback answers the status command through the fixture
// driver modules, the port's status thread runs as the port's open starts it, and the test reads
// back what the stand-in spooler then shows through the spooler's own calls (GetJobW, GetPrinterW).
// Time passes on the stand-in's clock; every wait is bounded, and a negative is shown by cycles the
// thread ran, never by sleeping.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "monitor/PortContext.h"
#include "monitor/connections/ConnectionTCP.h"
#include "monitor/status/StatusCodeSet.h"
#include "platform/testing.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePrinter.h"
#include "tests/support/DriverModules.h"
#include "tests/support/Printers.h"
#include "tests/support/StatusPortFixture.h"

namespace {

using status_port::CountOf;
using status_port::kCommand;
using status_port::W;
using WString = status_port::WString;

const DWORD kStopBound = 10000;
const WCHAR kNbsp = 0x00A0;

std::string Utf8(const WString& text) { return std::string(text.begin(), text.end()); }

// The fixture status module's text of a code: "[enu] " and the code's message id.
WString Text(DWORD code) { return W("[enu] " + std::to_string(StatusCodeToEventId(code))); }

class StatusRoadTest : public StatusPortTest {
 protected:
  void SetUp() override {
    MakeStatusPort(ModuleTestPrinterSpec(), "TvRoad");
    EditPrinter([](PRINTER_INFO_2W* info) { info->Attributes |= PRINTER_ATTRIBUTE_ENABLE_BIDI; });
  }
  void TearDown() override {
    if (context) {
      context->SetClosing();
      EXPECT_TRUE(context->statusMonitor.Stop(kStopBound));
      context.reset();
    }
    jobHandles.clear();
    RemoveStatusPort();
    tarvole_testing::ResetClock();
  }

  void Flag(const char* path, bool on) {
    PrinterRegistry registry(module.name);
    BYTE value = on ? 1 : 0;
    ASSERT_EQ(registry.SetValue(OString("Settings:") + path, &value, 1, REG_BINARY), 1);
  }
  // The printer's record as an administrator changes it: read, edited, written back.
  void EditPrinter(const std::function<void(PRINTER_INFO_2W*)>& edit) {
    TestPrinterHandle printer(module.name, PRINTER_ALL_ACCESS);
    ASSERT_NE(printer.get(), nullptr);
    std::vector<BYTE> record = ReadPrinter(printer.get());
    ASSERT_FALSE(record.empty());
    edit(reinterpret_cast<PRINTER_INFO_2W*>(record.data()));
    ASSERT_TRUE(SetPrinterW(printer.get(), 2, record.data(), 0)) << GetLastError();
  }
  static std::vector<BYTE> ReadPrinter(HANDLE printer) {
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> record(needed);
    if (needed == 0 || !GetPrinterW(printer, 2, record.data(), needed, &needed)) record.clear();
    return record;
  }

  // What the spooler shows of the printer and of a job.
  struct PrinterView {
    DWORD status = 0;
    WString comment;
  };
  PrinterView Printer() {
    PrinterView view;
    TestPrinterHandle printer(module.name, PRINTER_ACCESS_USE);
    std::vector<BYTE> record = ReadPrinter(printer.get());
    if (record.empty()) return view;
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(record.data());
    view.status = info->Status;
    if (info->pComment != nullptr) view.comment = info->pComment;
    return view;
  }
  struct JobView {
    DWORD status = 0;
    WString text;
  };
  JobView Job(DWORD id) {
    JobView view;
    TestPrinterHandle printer(module.name, PRINTER_ACCESS_USE);
    DWORD needed = 0;
    GetJobW(printer.get(), id, 1, nullptr, 0, &needed);
    std::vector<BYTE> record(needed);
    if (needed == 0 || !GetJobW(printer.get(), id, 1, record.data(), needed, &needed)) return view;
    auto* info = reinterpret_cast<JOB_INFO_1W*>(record.data());
    view.status = info->Status;
    if (info->pStatus != nullptr) view.text = info->pStatus;
    return view;
  }
  // A job spooling on the printer as an application prints it; its handle stays with the test.
  DWORD StartJob() {
    jobHandles.emplace_back(new TestPrinterHandle(module.name, PRINTER_ACCESS_USE));
    WCHAR name[] = TEXT("Road report");
    DOC_INFO_1W doc = {name, nullptr, nullptr};
    DWORD job = StartDocPrinterW(jobHandles.back()->get(), 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(job, 0u) << GetLastError();
    return job;
  }

  void Start(DWORD jobId = 0) {
    context = std::make_unique<PortContext>(OString(port.c_str()));
    context->SetPrinterName(module.name);
    context->jobId = jobId;
    ASSERT_TRUE(context->statusMonitor.Start());
    ASSERT_TRUE(context->statusMonitor.WaitForMonitorInterfaceInitialization());
  }
  std::vector<std::unique_ptr<TestPrinterHandle>> jobHandles;
};

}  // namespace

// A job prints while the printer reports an error with a code the job's text names: the spooler
// shows the job in error with that text, the printer's bits, and the comment with the status text
// before the user's own. The printer then vanishes (not responding: offline, the comment with its
// text) and comes back ready (the bits clear, the user's comment alone again).
TEST_F(StatusRoadTest, WhatTheSpoolerShowsOfAPrinterThatErrsVanishesAndComesBack) {
  EditPrinter([](PRINTER_INFO_2W* info) {
    static WCHAR comment[] = TEXT("front desk");
    info->pComment = comment;
  });
  Flag("Status/Advanced Status Comment", true);
  Setting("Status/Status Monitoring Mode", 2);
  StartPrinter();
  Script(0x8, "parse_code=0x10020\n");
  const DWORD job = StartJob();
  Start(job);
  Monitor().jobState.store(1);

  const WString separator = {TEXT(';'), kNbsp};
  // One push writes the job, then the printer's bits, then the comment: the comment is waited for.
  const WString errorComment = Text(0x10020) + separator + W("front desk");
  ASSERT_TRUE(Eventually([&] { return Printer().comment == errorComment; }, 1500)) << Utf8(Printer().comment);
  JobView shown = Job(job);
  EXPECT_NE(shown.status & JOB_STATUS_SPOOLING, 0u) << "the spooler's own bits stay";
  EXPECT_EQ(shown.text, Text(0x10020));
  PrinterView printer = Printer();
  EXPECT_NE(printer.status & PRINTER_STATUS_USER_INTERVENTION, 0u) << std::hex << printer.status;
  EXPECT_EQ(printer.comment, errorComment);

  // Gone: the port learns it at the next poll.
  fake.reset();
  ASSERT_TRUE(Eventually(
      [&] {
        PrinterView now = Printer();
        return (now.status & PRINTER_STATUS_OFFLINE) != 0 && now.comment.find(Text(0x10020)) == WString::npos;
      },
      1500))
      << std::hex << Printer().status;
  shown = Job(job);
  EXPECT_NE(shown.status & JOB_STATUS_OFFLINE, 0u) << std::hex << shown.status;
  EXPECT_EQ(shown.status & JOB_STATUS_ERROR, 0u) << std::hex << shown.status;
  EXPECT_EQ(shown.text, Text(5));
  printer = Printer();
  EXPECT_EQ(printer.status & PRINTER_STATUS_USER_INTERVENTION, 0u);
  // The error's text is gone from the comment; the user's part stays.
  EXPECT_EQ(printer.comment.find(Text(0x10020)), WString::npos) << Utf8(printer.comment);
  ASSERT_GE(printer.comment.size(), 10u);
  EXPECT_EQ(printer.comment.substr(printer.comment.size() - 10), W("front desk"));

  // Back, and ready.
  StartPrinter();
  Script(0x8, "parse_code=1\n");
  ASSERT_TRUE(Eventually([&] { return Printer().status == 0 && Printer().comment == W("front desk"); }, 1500))
      << std::hex << Printer().status;
  EXPECT_EQ(Printer().comment, W("front desk"));
  shown = Job(job);
  EXPECT_EQ(shown.status & (JOB_STATUS_ERROR | JOB_STATUS_OFFLINE), 0u) << std::hex << shown.status;
  EXPECT_EQ(shown.text, Text(1));
  EXPECT_NE(shown.status & JOB_STATUS_PRINTING, 0u) << std::hex << shown.status;
}

// A module that asks on a status channel of its own (feature 0x2 or 0x4: the printer's status
// port; 0x8: the module's channel) is switched to it only for a poll that sends a command. Poll
// cycles that send none (mode 0, a not-responding status that keeps the cycles going) open no
// status connection; mode 2 then sends its commands there.
TEST_F(StatusRoadTest, TheStatusPortIsOpenedOnlyForACommand) {
  for (DWORD features : {0x2u, 0x4u, 0x8u}) {
    SCOPED_TRACE(testing::Message() << "features 0x" << std::hex << features);
    FakePrinter::Options options;
    options.statusBesidePrint = true;
    options.statusOffset = features == 0x4 ? 2 : 1;
    StartPrinter("READY", options);
    Script(features);
    Setting("Status/Status Monitoring Mode", 0);
    Setting("Status/Idle Polling Interval", 1000);
    Start();
    Monitor().SetNoResponseStatus();
    ASSERT_TRUE(RunCycles(6, 1500));
    EXPECT_TRUE(Monitor().status.IsNotResponding());
    EXPECT_EQ(fake->ConnectionCount(FakePrinter::Port::Status), 0u);
    EXPECT_EQ(CountOf(fake->Received(FakePrinter::Port::Print), kCommand), 0u);

    Setting("Status/Status Monitoring Mode", 2);
    EXPECT_TRUE(Eventually([&] { return CountOf(fake->Received(FakePrinter::Port::Status), kCommand) >= 1; }, 1500));
    EXPECT_EQ(CountOf(fake->Received(FakePrinter::Port::Print), kCommand), 0u);
    context->SetClosing();
    ASSERT_TRUE(Monitor().Stop(kStopBound));
    context.reset();
    fake.reset();
  }
}

namespace {

// A step of the query sequence on a connection of the port's own to the printer's status port.
class QueryReopenTest : public StatusRoadTest {
 protected:
  void SetUp() override {
    StatusRoadTest::SetUp();
    context = std::make_unique<PortContext>(OString(port.c_str()));
    context->SetPrinterName(module.name);
  }
  void TearDown() override {
    if (context) context->monitorModule.Uninitialize();
    context.reset();  // no thread was started
    StatusRoadTest::TearDown();
  }
  Connection_TCP* MakeStatusConnection() {
    auto* channel = new Connection_TCP();
    channel->SetOwner(context.get());
    context->HookStatusPortSource(channel);
    channel->ReadConfiguration(true);
    context->statusConnection = channel;
    EXPECT_NE(context->monitorModule.Initialize(module.name, context->portName, &context->moduleConnection), 2);
    return channel;
  }
  // The status channel opened, and the printer resets it after a first byte ("x"), so that the
  // next write on it fails.
  void ResetStatusChannelAfterOneByte(Connection_TCP* channel) {
    ASSERT_TRUE(channel->OpenStatusChannel());
    fake->ResetAfter(1, FakePrinter::Port::Status);
    DWORD written = 0;
    ASSERT_TRUE(channel->Write("x", 1, &written));
    ASSERT_TRUE(Eventually([&] {
      return fake->ConnectionCount(FakePrinter::Port::Status) == 1 &&
             fake->OpenConnectionCount(FakePrinter::Port::Status) == 0;
    }));
  }
  void Queue(const std::string& command) {
    QueryProperties* entry = new QueryProperties();
    entry->command.assign(command.begin(), command.end());
    entry->name = "Ask";
    OSynchronizerLock hold(Monitor().stateLock);
    ASSERT_GE(Monitor().querySequence.Add(entry), 0);
    Monitor().sequenceState = -1;
  }
  std::string Reply() {
    OSynchronizerLock hold(Monitor().stateLock);
    const std::vector<BYTE>& reply = Monitor().querySequence[0]->reply;
    return std::string(reply.begin(), reply.end());
  }
};

}  // namespace

// The printer reset the status connection before the command went out: the failed write reopens
// the connection once, on the status port again, and the whole command and its reply go there.
TEST_F(QueryReopenTest, AFailedWriteReopensTheStatusPortOnce) {
  FakePrinter::Options options;
  options.statusBesidePrint = true;
  StartPrinter(std::string(), options);
  fake->SetStatusAnswer("QUERY1", "ANSWER");
  Script(0x2);
  Connection_TCP* channel = MakeStatusConnection();
  ASSERT_NO_FATAL_FAILURE(ResetStatusChannelAfterOneByte(channel));

  Queue("QUERY1");
  ASSERT_TRUE(Monitor().StartQuerySequence());
  Monitor().StepQuerySequence(channel);
  EXPECT_FALSE(Monitor().querying.load());
  EXPECT_EQ(Reply(), "ANSWER");
  EXPECT_EQ(fake->ConnectionCount(FakePrinter::Port::Status), 2u);
  EXPECT_EQ(fake->Received(FakePrinter::Port::Status), "xQUERY1");
  EXPECT_EQ(fake->ConnectionCount(FakePrinter::Port::Print), 0u);
  OSynchronizerLock hold(Monitor().stateLock);
  EXPECT_EQ(Monitor().sequenceState, -1);
}

// A printer that stays gone: every write and every reopen fail, and the step still ends once the
// send time-out has passed, the sequence failed; so does a status command's send.
TEST_F(QueryReopenTest, AReopenThatKeepsFailingEndsWithTheSendTimeout) {
  FakePrinter::Options options;
  options.statusBesidePrint = true;
  StartPrinter(std::string(), options);
  Script(0x2);
  Connection_TCP* channel = MakeStatusConnection();
  ASSERT_TRUE(channel->OpenStatusChannel());
  fake.reset();
  channel->CloseNow();
  Queue("QUERY1");
  ASSERT_TRUE(Monitor().StartQuerySequence());
  std::future<void> step = std::async(std::launch::async, [&] {
    Monitor().StepQuerySequence(channel);
    ReleaseThreadPrinterInfoCache();
  });
  for (int i = 0; i < 200 && step.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
    tarvole_testing::MoveClock(1000);
  ASSERT_EQ(step.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(Monitor().querying.load());
  {
    OSynchronizerLock hold(Monitor().stateLock);
    EXPECT_EQ(Monitor().sequenceState, 2);
  }

  // A status command to the printer that stays gone ends the same way.
  Monitor().running.store(true);
  Monitor().monitoringMode.store(2);
  std::future<bool> poll = std::async(std::launch::async, [&] {
    const bool answered = Monitor().PollStatus(channel);
    ReleaseThreadPrinterInfoCache();
    return answered;
  });
  for (int i = 0; i < 200 && poll.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
    tarvole_testing::MoveClock(1000);
  ASSERT_EQ(poll.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Monitor().running.store(false);
  EXPECT_TRUE(poll.get());
  EXPECT_FALSE(Monitor().statusReceived.load());
}

// The same for a status command: the failed write reopens the status connection once, on the
// status port, after its pause, and the reply there is parsed.
TEST_F(QueryReopenTest, AFailedStatusWriteReopensTheStatusPortOnce) {
  FakePrinter::Options options;
  options.statusBesidePrint = true;
  StartPrinter("READY", options);
  Script(0x2, "parse_code=0x10020\n");
  Connection_TCP* channel = MakeStatusConnection();
  ASSERT_NO_FATAL_FAILURE(ResetStatusChannelAfterOneByte(channel));

  // The thread's state as a poll finds it, without the thread.
  Monitor().running.store(true);
  Monitor().monitoringMode.store(2);
  EXPECT_TRUE(Monitor().PollStatus(channel));
  Monitor().running.store(false);
  EXPECT_TRUE(Monitor().statusReceived.load());
  {
    OSynchronizerLock hold(Monitor().status.lock);
    ASSERT_GE(Monitor().status.GetSize(), 1);
    EXPECT_EQ(Monitor().status.GetAt(0), 0x10020u);
  }
  EXPECT_EQ(fake->ConnectionCount(FakePrinter::Port::Status), 2u);
  EXPECT_EQ(fake->Received(FakePrinter::Port::Status), std::string("x") + kCommand);
  EXPECT_EQ(fake->ConnectionCount(FakePrinter::Port::Print), 0u);
}
