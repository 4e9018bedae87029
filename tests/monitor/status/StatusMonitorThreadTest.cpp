// The port's status thread for real: a printer whose driver brings the fixture monitor module, a
// TCP port on a fake printer on loopback, and the thread started and stopped as the port's open and
// close do. Time passes on the stand-in's clock; every wait for the thread is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "monitor/PortContext.h"
#include "monitor/PortEntryPoints.h"
#include "platform/testing.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/fixtures/FakePrinter.h"
#include "tests/fixtures/ZandrelHost.h"
#include "tests/support/DriverModules.h"
#include "tests/support/Printers.h"
#include "tests/support/StatusPortFixture.h"

namespace {

using status_port::CountOf;
using status_port::kCommand;
using status_port::W;

// What a close may wait for the thread: far below any of the thread's own time limits, so a wait
// that the close does not cut short shows as a failed stop.
const DWORD kStopBound = 10000;

class StatusThreadTest : public StatusPortTest {
 protected:
  void SetUp() override {
    ModuleTestPrinterSpec setup;
    setup.driverPackage = false;
    MakeStatusPort(setup, "TvStatus");
    SetBidi(true);
  }
  void TearDown() override {
    if (context) {
      EXPECT_TRUE(Close());
      context.reset();
    }
    RemoveStatusPort();
  }

  void SetBidi(bool on) {
    TestPrinterHandle printer(module.name, PRINTER_ALL_ACCESS);
    ASSERT_NE(printer.get(), nullptr);
    DWORD needed = 0;
    GetPrinterW(printer.get(), 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterW(printer.get(), 2, buffer.data(), needed, &needed));
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
    info->Attributes =
        on ? (info->Attributes | PRINTER_ATTRIBUTE_ENABLE_BIDI) : (info->Attributes & ~PRINTER_ATTRIBUTE_ENABLE_BIDI);
    ASSERT_TRUE(SetPrinterW(printer.get(), 2, buffer.data(), 0));
  }

  void Start() {
    context = std::make_unique<PortContext>(OString(port.c_str()));
    context->SetPrinterName(module.name);
    ASSERT_TRUE(context->statusMonitor.Start());
  }
  // What the port's close does to the thread.
  bool Close() {
    context->SetClosing();
    return context->statusMonitor.Stop(kStopBound);
  }

  bool Ready() { return Monitor().WaitForMonitorInterfaceInitialization(); }
  size_t Commands(FakePrinter::Port which = FakePrinter::Port::Status) {
    return CountOf(fake->Received(which), kCommand);
  }
  std::vector<std::string> ModuleLog(const std::string& prefix) { return FixtureLogLines(module.configModule, prefix); }
};

}  // namespace

// Which cycles send a status command, by monitoring mode, with and without a job on the port.
TEST_F(StatusThreadTest, EachModePollsOnItsOwnSchedule) {
  struct Case {
    DWORD mode;
    bool job;
    bool polls;
  };
  const Case cases[] = {{0, false, false}, {0, true, false}, {1, false, false}, {1, true, true},
                        {2, false, true},  {2, true, true},  {3, false, false}, {3, true, true}};
  StartPrinter();
  Script(0x8);
  for (const Case& c : cases) {
    Setting("Status/Status Monitoring Mode", c.mode);
    Start();
    ASSERT_TRUE(Ready());
    Monitor().jobState.store(c.job ? 1 : 0);
    const size_t before = Commands();
    // The settings are read again at most once a second: the first cycles see the mode.
    ASSERT_TRUE(RunCycles(8, 6000));
    if (c.polls) {
      EXPECT_TRUE(Eventually([&] { return Commands() >= before + 2; }, 6000)) << c.mode << " " << c.job;
    } else {
      EXPECT_EQ(Commands(), before) << c.mode << " " << c.job;
    }
    EXPECT_EQ(Monitor().monitoringMode.load(), static_cast<INT32>(c.mode));
    ASSERT_TRUE(Close());
    context.reset();
  }
}

// Mode 1 keeps polling a ready printer for a while after a state request, then stops.
TEST_F(StatusThreadTest, ModeOnePollsForTenSecondsAfterAStateRequest) {
  StartPrinter();
  Script(0x8);
  Setting("Status/Status Monitoring Mode", 1);
  Start();
  ASSERT_TRUE(Ready());
  ASSERT_TRUE(RunCycles(3, 2000));
  EXPECT_EQ(Commands(), 0u);
  Monitor().lastStateRequestTick.store(GetTickCount64());
  EXPECT_TRUE(Eventually([&] { return Commands() >= 1; }, 0));
  // Past the window: the cycles go on without commands.
  tarvole_testing::MoveClock(11000);
  ASSERT_TRUE(RunCycles(2, 6000));
  const size_t after = Commands();
  ASSERT_TRUE(RunCycles(5, 6000));
  EXPECT_EQ(Commands(), after);
}

TEST_F(StatusThreadTest, BidirectionalSupportSwitchedOffStopsThePolls) {
  StartPrinter();
  Script(0x8);
  Setting("Status/Status Monitoring Mode", 2);
  Start();
  ASSERT_TRUE(Ready());
  ASSERT_TRUE(Eventually([&] { return Commands() >= 1; }, 6000));
  SetBidi(false);
  ASSERT_TRUE(Eventually([&] { return !Monitor().bidiEnabled.load(); }, 1000));
  const size_t off = Commands();
  ASSERT_TRUE(RunCycles(5, 6000));
  EXPECT_EQ(Commands(), off);
  EXPECT_TRUE(Monitor().status.IsReady());
  SetBidi(true);
  EXPECT_TRUE(Eventually([&] { return Commands() > off; }, 6000));
}

// A module that asks on the printer's status port (feature 0x2) gets a status connection of its
// own: a job's print connection carries the job whole, polls or not.
TEST_F(StatusThreadTest, StatusPortPollsNeverSplitAJobsConnection) {
  FakePrinter::Options options;
  options.statusBesidePrint = true;
  StartPrinter("READY", options);
  Script(0x2);
  Setting("Status/Status Monitoring Mode", 2);
  Setting("Status/Active Polling Interval", 1000);
  Start();
  ASSERT_TRUE(Ready());
  ASSERT_NE(context->statusConnection, nullptr);

  WCHAR name[] = TEXT("Job");
  DOC_INFO_1 doc = {name, nullptr, nullptr};
  {
    OSynchronizerLock hold(context->documentLock);
    ASSERT_TRUE(context->StartDocW(7, 1, &doc));
    Monitor().jobState.store(1);
  }
  auto send = [&](const std::string& bytes) {
    context->connection->Lock();
    DWORD written = 0;
    EXPECT_TRUE(context->connection->Write(bytes.data(), static_cast<DWORD>(bytes.size()), &written));
    context->connection->Unlock();
    EXPECT_EQ(written, bytes.size());
  };
  send("JOB-PART-ONE;");
  context->dataSent.store(true);
  const size_t before = Commands();
  ASSERT_TRUE(Eventually([&] { return Commands() >= before + 3; }, 1500));
  send("JOB-PART-TWO;");
  EXPECT_TRUE(context->dataSent.load());  // the polls' pseudo-documents leave the job's flags alone
  {
    OSynchronizerLock hold(context->documentLock);
    Monitor().jobState.store(0);
    context->EndDoc(false);
  }
  ASSERT_TRUE(fake->WaitForBytes(26, 5000));
  std::vector<std::string> connections = fake->Connections(FakePrinter::Port::Print);
  size_t whole = 0;
  for (const std::string& bytes : connections) {
    EXPECT_EQ(bytes.find(kCommand), std::string::npos);
    if (bytes.find("JOB-PART-ONE;JOB-PART-TWO;") != std::string::npos) ++whole;
  }
  EXPECT_EQ(whole, 1u);
}

// Replies in pieces: a reply parsed only when whole, one of exactly one read piece, and two in one
// read. Each ends the exchange as answered.
TEST_F(StatusThreadTest, RepliesInPiecesEndTheExchangeAsAnswered) {
  struct Case {
    size_t replyBytes;
    size_t need;  // what the module takes at once
    size_t parses;
  };
  const Case cases[] = {{4096, 4096, 1}, {6000, 6000, 1}, {40, 20, 2}, {4097, 4097, 1}};
  for (const Case& c : cases) {
    StartPrinter(std::string(c.replyBytes, 'r'));
    Script(0x8, "parse_need=" + std::to_string(c.need) + "\nparse_code=0x10005\n");
    Setting("Status/Status Monitoring Mode", 2);
    // Real time only: the reply's pieces come within the response time-out as it is.
    Setting("Status/Idle Polling Interval", 50);
    ClearFixtureLog(module.configModule);
    Start();
    ASSERT_TRUE(Ready());
    ResetEvent(context->statusAnsweredEvent);
    ASSERT_TRUE(Eventually([&] { return ModuleLog("M Notify code=22").size() >= 1; })) << c.replyBytes;
    EXPECT_EQ(WaitForSingleObject(context->statusAnsweredEvent, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(Monitor().statusReceived.load());
    {
      OSynchronizerLock hold(Monitor().status.lock);
      ASSERT_GE(Monitor().status.GetSize(), 1);
      EXPECT_EQ(Monitor().status.GetAt(0), 0x10005u);
    }
    ASSERT_TRUE(Close());
    size_t parses = 0;
    for (const std::string& line : ModuleLog("M ParseStatus")) {
      if (line.find("length=" + std::to_string(c.need)) != std::string::npos ||
          line.find("length=" + std::to_string(c.replyBytes)) != std::string::npos)
        ++parses;
    }
    EXPECT_GE(parses, c.parses) << c.replyBytes;
    context.reset();
    fake.reset();
  }
}

// A printer that talks without end, slowly or in a flood: each exchange still ends, and the port is
// never marked as answering from bytes the module did not take.
TEST_F(StatusThreadTest, APrinterThatNeverStopsTalkingIsBounded) {
  for (bool flood : {false, true}) {
    StartPrinter(flood ? std::string(200000, 'f') : std::string());
    if (!flood) fake->SetStatusTrickle(kCommand, "tt");
    Script(0x8, "parse_need=100000000\n");
    Setting("Status/Status Monitoring Mode", 2);
    Start();
    ASSERT_TRUE(Ready());
    // A second connection means the first exchange gave up.
    EXPECT_TRUE(Eventually([&] { return fake->ConnectionCount(FakePrinter::Port::Status) >= 2; }, 1000)) << flood;
    ASSERT_TRUE(Close());
    EXPECT_FALSE(Monitor().statusReceived.load());
    EXPECT_FALSE(Monitor().IsKnownBidirectional());
    context.reset();
    fake.reset();
  }
}

// A printer that vanishes is shown as not responding; once it is back, as it reports itself.
TEST_F(StatusThreadTest, APrinterThatVanishesIsNotRespondingThenReadyAgain) {
  StartPrinter();
  Script(0x8);
  Setting("Status/Status Monitoring Mode", 2);
  Start();
  ASSERT_TRUE(Ready());
  ASSERT_TRUE(Eventually([&] { return Monitor().statusReceived.load(); }, 6000));
  EXPECT_TRUE(Monitor().IsKnownBidirectional());
  fake.reset();
  EXPECT_TRUE(Eventually([&] { return Monitor().status.IsNotResponding(); }, 6000));
  StartPrinter();
  Script(0x8, "parse_code=1\n");
  EXPECT_TRUE(Eventually([&] { return Monitor().status.IsReady(); }, 6000));
}

// Known Bidirectional comes only from a reply the module took with its status in it: bytes the
// module leaves (whose result keeps the preset mask) and a result without the status bit do not.
TEST_F(StatusThreadTest, KnownBidirectionalOnlyFromAParsedStatus) {
  struct Case {
    const char* script;
    bool known;
  };
  const Case cases[] = {{"parse_need=100000\n", false}, {"parse_mask=0x0\n", false}, {"parse_mask=0x1\n", true}};
  for (const Case& c : cases) {
    StartPrinter();
    Script(0x8, c.script);
    Setting("Status/Status Monitoring Mode", 2);
    Start();
    ASSERT_TRUE(Ready());
    ASSERT_TRUE(Eventually([&] { return fake->ConnectionCount(FakePrinter::Port::Status) >= 2; }, 1000)) << c.script;
    ASSERT_TRUE(Close());
    EXPECT_EQ(Monitor().IsKnownBidirectional(), c.known) << c.script;
    PrinterRegistry registry(module.name);
    BYTE value = 0;
    EXPECT_EQ(registry.GetValue(OString("DATA:Monitor/Ports/[PORT]/Known Bidirectional"), &value, 1) == 1, c.known);
    registry.DeleteKey(OString("DATA:Monitor/Ports/[PORT]/Known Bidirectional"), false);
    context.reset();
    fake.reset();
  }
}

// The module's second answer of the command length is held to what was allocated for the first,
// and its count of bytes consumed to what the reply holds.
TEST_F(StatusThreadTest, AnOverstatedCommandLengthIsClamped) {
  StartPrinter();
  Script(0x8, "command_claim=100000\nparse_consume=100000\n");
  Setting("Status/Status Monitoring Mode", 2);
  Start();
  ASSERT_TRUE(Ready());
  ASSERT_TRUE(Eventually([&] { return Commands() >= 2; }, 6000));
  ASSERT_TRUE(Close());
  const std::string received = fake->Received(FakePrinter::Port::Status);
  EXPECT_EQ(received.size(), 7u * Commands());
  EXPECT_TRUE(Monitor().statusReceived.load());
}

// No driver package ever shows for a driver that waits for one: the thread gives up after its
// time, and a job start learns at once that no monitoring runs.
TEST_F(StatusThreadTest, NoDriverPackageEndsTheWaitOfJobStartsAtOnce) {
  TestDriverSpec driver = DefaultPrinterTestDriver();
  driver.name = UniqueTestName("TV Dispatcher Driver");
  driver.driverFile = TestW("Tarvole_V3_PrintDispatcher.dll");
  ASSERT_EQ(InstallTestDriver(driver), 0u);
  const OString printer = TextOf(UniqueTestName("TV Dispatcher Printer"));
  ASSERT_TRUE(AddPrinterOnPort(printer, driver, OString("LPT1:")));
  ASSERT_EQ(IsV3PrintDispatcher(printer), 1);
  context = std::make_unique<PortContext>(OString(port.c_str()));
  context->SetPrinterName(printer);
  ASSERT_TRUE(Monitor().Start());
  EXPECT_TRUE(Eventually([&] { return Monitor().monitoringUnavailable.load(); }, 2000));
  EXPECT_FALSE(Monitor().WaitForMonitorInterfaceInitialization());
  EXPECT_EQ(WaitForSingleObject(Monitor().threadHandle, kStopBound), WAIT_OBJECT_0);
  ASSERT_TRUE(Close());
  context.reset();
  DeleteTestPrinter(printer);
}

// A close while the thread is in any of its waits ends it at once.
TEST_F(StatusThreadTest, CloseEndsEveryWaitOfTheThread) {
  enum Wait { DriverPackage, PrinterNotOpened, Idle, PollingInterval, NotResponding, Reply, Pacing, Trickle };
  for (Wait wait : {DriverPackage, PrinterNotOpened, Idle, PollingInterval, NotResponding, Reply, Pacing, Trickle}) {
    SCOPED_TRACE(wait);
    StartPrinter(wait == Reply || wait == Trickle ? std::string() : std::string("READY"));
    if (wait == Trickle) fake->SetStatusTrickle(kCommand, "tt");
    Script(0x8, wait == Trickle ? "parse_need=100000000\n" : "");
    Setting("Status/Status Monitoring Mode", wait == Idle ? 1 : 2);
    Setting("Status/Idle Polling Interval", 600000);
    Setting("Status/Active Polling Interval", 600000);
    Setting("Status/Response Timeout", 600000);
    OString printer = module.name;
    TestDriverSpec driver;
    if (wait == DriverPackage) {
      driver = DefaultPrinterTestDriver();
      driver.name = UniqueTestName("TV Waiting Driver");
      driver.driverFile = TestW("Tarvole_V3_PrintDispatcher.dll");
      ASSERT_EQ(InstallTestDriver(driver), 0u);
      printer = TextOf(UniqueTestName("TV Waiting Printer"));
      ASSERT_TRUE(AddPrinterOnPort(printer, driver, OString("LPT1:")));
    } else if (wait == PrinterNotOpened) {
      printer = OString("TV No Such Printer For The Status Thread");
    }
    context = std::make_unique<PortContext>(OString(port.c_str()));
    context->SetPrinterName(printer);
    ASSERT_TRUE(Monitor().Start());
    if (wait != DriverPackage && wait != PrinterNotOpened) {
      ASSERT_TRUE(Ready());
      // The write path's request for a status cuts the first long polling interval short.
      if (wait != Idle) SetEvent(context->statusRequestEvent);
    }
    switch (wait) {
      case DriverPackage:
      case PrinterNotOpened:
      case Idle:
        ASSERT_TRUE(RunCycles(wait == Idle ? 5 : 0, 0));
        Sleep(300);  // somewhere in its waits; the close must end any of them
        break;
      case PollingInterval:
        ASSERT_TRUE(Eventually([&] { return Commands() >= 1; }, 0));
        break;
      case NotResponding:
        ASSERT_TRUE(Eventually([&] { return Monitor().statusReceived.load(); }, 0));
        fake.reset();
        // A status request cuts the long polling interval short once; the failed poll follows.
        SetEvent(context->statusRequestEvent);
        ASSERT_TRUE(Eventually([&] { return Monitor().status.IsNotResponding(); }, 0));
        break;
      case Reply:
      case Trickle:
        ASSERT_TRUE(Eventually([&] { return Commands() >= 1; }, 0));
        break;
      case Pacing:
        ASSERT_TRUE(Eventually([&] { return Commands() >= 1; }, 0));
        Monitor().jobState.store(1);
        context->statusWaitPending.store(0);
        SetEvent(context->statusRequestEvent);
        Sleep(300);
        break;
    }
    EXPECT_TRUE(Close());
    context.reset();
    fake.reset();
    if (wait == DriverPackage) DeleteTestPrinter(printer);
  }
}

// A protocol module that carries the exchange takes each status command through its WriteData,
// every pass handed the bytes not yet written, and the reply through its ReadData.
TEST_F(StatusThreadTest, TheProtocolModuleCarriesTheExchangeAndIsHandedTheRest) {
  StartPrinter();
  Script(0x0, "protocol_caps=0x7\nwrite_limit=3\n");
  Setting("Status/Status Monitoring Mode", 2);
  Setting("Status/Idle Polling Interval", 50);
  Start();
  ASSERT_TRUE(Ready());
  ASSERT_TRUE(Eventually([&] { return ModuleLog("P Notify code=20").size() >= 1; }));
  ASSERT_TRUE(Close());
  const std::string received = fake->Received(FakePrinter::Port::Print);
  ASSERT_GE(Commands(FakePrinter::Port::Print), 1u);
  EXPECT_EQ(received.size(), 7u * Commands(FakePrinter::Port::Print));
  std::vector<std::string> writes = ModuleLog("P WriteData");
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[0], "P WriteData size=7 took=3 ok=1");
  EXPECT_EQ(writes[1], "P WriteData size=4 took=3 ok=1");
  EXPECT_EQ(writes[2], "P WriteData size=1 took=1 ok=1");
  EXPECT_FALSE(ModuleLog("P ReadData").empty());
  EXPECT_FALSE(ModuleLog("P Notify code=19").empty());
}

// Mode 0 sends no command, so no reply could lift a not-responding status there: a printer that
// can be reached is ready again at the next poll.
TEST_F(StatusThreadTest, NotRespondingDoesNotStickInModeZero) {
  StartPrinter();
  Script(0x0);
  Setting("Status/Status Monitoring Mode", 0);
  PrinterRegistry registry(module.name);
  BYTE on = 1;
  ASSERT_EQ(registry.SetValue(OString("Settings:Cleaning/Reminders Enabled"), &on, 1, REG_BINARY), 1);
  context = std::make_unique<PortContext>(OString(port.c_str()));
  context->SetPrinterName(module.name);
  // A start of document failed: the next due poll first shows the printer as not responding.
  Monitor().SetPollRequested(true);
  ASSERT_TRUE(Monitor().Start());
  ASSERT_TRUE(Ready());
  EXPECT_TRUE(Eventually([&] { return !Monitor().IsPollRequested() && Monitor().status.IsReady(); }, 6000));
  EXPECT_EQ(Commands(FakePrinter::Port::Print), 0u);
}

// A fault inside the module ends the thread through its stop steps: the module is released, the
// status is ready, and a job start learns at once that no monitoring runs.
TEST_F(StatusThreadTest, AnExceptionInTheThreadRunsTheStopSteps) {
  StartPrinter();
  Script(0x8, "command_fault=16\n");
  Setting("Status/Status Monitoring Mode", 2);
  Setting("Status/Idle Polling Interval", 50);
  tarvole_testing::ClearEventLog();
  Start();
  EXPECT_EQ(WaitForSingleObject(Monitor().threadHandle, kStopBound), WAIT_OBJECT_0);
  bool reported = false;
  for (const tarvole_testing::EventLogRecord& record : tarvole_testing::EventLogRecords()) {
    for (const std::u16string& text : record.strings) {
      std::string narrow(text.begin(), text.end());
      if (narrow.find("StatusMonitor::ThreadProc") != std::string::npos) reported = true;
    }
  }
  EXPECT_TRUE(reported);
  EXPECT_FALSE(Monitor().WaitForMonitorInterfaceInitialization());
  EXPECT_FALSE(Monitor().running.load());
  EXPECT_TRUE(Monitor().status.IsReady());
  EXPECT_FALSE(ModuleLog("M Notify code=2 ").empty());
  EXPECT_EQ(context->monitorModule.GetVersion(), 0u);
}

// The library's unload stops every port's thread and waits for it before the port goes.
TEST_F(StatusThreadTest, UnloadStopsTheThreadsBeforeThePortsGo) {
  StartPrinter();
  Script(0x8);
  Setting("Status/Status Monitoring Mode", 2);
  ASSERT_TRUE(ZandrelDllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  PortContextRegistry* registry = GetPortContextRegistry();
  ASSERT_NE(registry, nullptr);
  auto* opened = new PortContext(OString(port.c_str()));
  opened->SetPrinterName(module.name);
  registry->Add(opened);
  ASSERT_TRUE(opened->statusMonitor.Start());
  ASSERT_TRUE(opened->statusMonitor.WaitForMonitorInterfaceInitialization());
  SetEvent(opened->statusRequestEvent);
  ASSERT_TRUE(Eventually([&] { return Commands() >= 1; }));
  ClearFixtureLog(module.configModule);
  ASSERT_TRUE(ZandrelDllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
  EXPECT_EQ(GetPortContextRegistry(), nullptr);
  // The thread's stop steps said goodbye to the module before its port was deleted, but left it
  // loaded: the unload runs under the loader lock.
  EXPECT_FALSE(ModuleLog("M Notify code=2 ").empty());
  EXPECT_TRUE(ModuleLog("Unload").empty());
  ASSERT_TRUE(ZandrelDllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
}

// Through the library as the host loads it: a network port's open starts the thread, and the
// port's close ends it in the middle of a reply that never comes.
TEST_F(StatusThreadTest, ClosePortEndsTheThreadOfAnOpenPort) {
  FakePortMonitor underlying;
  ASSERT_TRUE(underlying.Loaded());
  ZandrelHost& host = ZandrelHost::Get();
  ASSERT_TRUE(host.Loaded());
  StartPrinter(std::string());
  Script(0x8);
  Setting("Status/Status Monitoring Mode", 2);
  Setting("Status/Idle Polling Interval", 50);
  Setting("Status/Response Timeout", 600000);
  std::string printer;
  for (const WCHAR* p = module.name.GetWide(); *p != 0; ++p) printer += static_cast<char>(*p);
  HANDLE handle = host.Open(port, printer, underlying.Table());
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(Eventually([&] { return Commands() >= 1; }));
  std::future<BOOL> closed = std::async(std::launch::async, [&] { return host.ClosePort(handle); });
  ASSERT_EQ(closed.wait_for(std::chrono::milliseconds(kStopBound)), std::future_status::ready);
  EXPECT_TRUE(closed.get());
}

// A module with a channel of its own on a port that has no second connection (a serial port)
// polls over the print connection, and never while a writer holds it.
TEST_F(StatusThreadTest, TheOwnChannelPollLeavesABusyPrintConnectionAlone) {
  FakePortMonitor underlying;
  ASSERT_TRUE(underlying.Loaded());
  FakeMonitorScript answers = {};
  std::memcpy(answers.readData, "READY", 5);
  answers.readLength = 5;
  MONITOR2* table = underlying.Reset(kFakeAllEntries, &answers);
  ASSERT_TRUE(ScriptFixture(module.configModule, "connections=0x1\ndirect=0\nfeatures=0x8\n"));
  Setting("Status/Status Monitoring Mode", 2);
  Setting("Status/Idle Polling Interval", 50);
  context = std::make_unique<PortContext>(OString("COM7:"));
  context->SetPrinterName(module.name);
  context->CopyUnderlyingEntries(table);
  HANDLE handle = INVALID_HANDLE_VALUE;
  WCHAR name[] = TEXT("COM7:");
  ASSERT_TRUE(table->pfnOpenPort(nullptr, name, &handle));
  context->underlyingHandle = handle;
  // The port's set-up as it would have chosen for a serial port.
  context->connection = CreateConnection(kConnectionCom, false);
  context->connection->SetOwner(context.get());
  context->initialized.store(true);
  ASSERT_TRUE(Monitor().Start());
  // The thread ends before the underlying monitor is unloaded, however the test ends.
  struct AtExit {
    std::function<void()> run;
    ~AtExit() { run(); }
  } stopFirst{[this] {
    if (context) {
      EXPECT_TRUE(Close());
      context.reset();
    }
  }};
  ASSERT_TRUE(Ready());
  EXPECT_EQ(context->statusConnection, nullptr);
  ASSERT_TRUE(Eventually([&] { return CountOf(underlying.Written(), kCommand) >= 1; }));

  context->connection->Lock();
  const size_t held = CountOf(underlying.Written(), kCommand);
  ASSERT_TRUE(RunCycles(5, 0));
  EXPECT_EQ(CountOf(underlying.Written(), kCommand), held);
  context->connection->Unlock();
  EXPECT_TRUE(Eventually([&] { return CountOf(underlying.Written(), kCommand) > held; }));
}

// Leaving mode 2 resets the status to ready and forgets that a status was received; mode 3 then
// polls no more between jobs.
TEST_F(StatusThreadTest, LeavingModeTwoResetsTheStatus) {
  StartPrinter();
  Script(0x8, "parse_code=0x10005\n");
  Setting("Status/Status Monitoring Mode", 2);
  Start();
  ASSERT_TRUE(Ready());
  ASSERT_TRUE(Eventually([&] { return Monitor().statusReceived.load() && !Monitor().status.IsReady(); }, 6000));
  Setting("Status/Status Monitoring Mode", 3);
  EXPECT_TRUE(Eventually([&] { return !Monitor().statusReceived.load() && Monitor().status.IsReady(); }, 6000));
  const size_t after = Commands();
  ASSERT_TRUE(RunCycles(5, 6000));
  EXPECT_EQ(Commands(), after);
  EXPECT_TRUE(Monitor().status.IsReady());
}

// A protocol module that carries the print data is handed, on each pass of a send, the bytes not
// yet written: the printer gets the block once, whole.
TEST_F(StatusThreadTest, TheProtocolModuleIsHandedTheRestOfAPrintBlock) {
  StartPrinter();
  Script(0x0, "protocol_caps=0x3\nwrite_limit=5\n");
  context = std::make_unique<PortContext>(OString(port.c_str()));
  context->SetPrinterName(module.name);
  context->EnsureInitialized();
  context->InitializeCustomPrinterInterface();
  ASSERT_TRUE(context->protocolModuleActive.load());
  const std::string block = "0123456789abcdefghijklm";
  DWORD sent = 0;
  ASSERT_TRUE(context->SendWithTimeout(reinterpret_cast<const BYTE*>(block.data()), 23, &sent));
  EXPECT_EQ(sent, 23u);
  ASSERT_TRUE(fake->WaitForBytes(23, 5000));
  EXPECT_EQ(fake->Received(), block);
  std::vector<std::string> writes = ModuleLog("P WriteData");
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[0], "P WriteData size=23 took=5 ok=1");
  EXPECT_EQ(writes[4], "P WriteData size=3 took=3 ok=1");
}
