// The serial connection's delayed close against the fake underlying monitor, with the period's
// time passing on the stand-in's clock: the close after the period, a new document waiting for it,
// calling it off, closing it now (abort, the port's close, destruction), the period's cache, and
// documents ending and starting on several threads at once.
#include "monitor/connections/ConnectionCOM.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing.h"
#include "tests/support/DevicePorts.h"

namespace {

class DelayedClose : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor.Loaded());
    port.reset(new DevicePort(monitor, "TV Serial", OString("COM3:"), kConnectionCom));
    com = dynamic_cast<Connection_COM*>(port->connection());
    ASSERT_NE(com, nullptr);
  }
  void TearDown() override {
    port.reset();
    tarvole_testing::ResetClock();
  }

  void EnableDelayedClose() {
    BYTE on = 1;
    port->SetSetting("Settings:Bluetooth Delayed Close", &on, 1, REG_BINARY);
  }
  void SetPeriod(DWORD ms) { port->SetSetting("Settings:Bluetooth Delayed Close Period", &ms, 4, REG_DWORD); }

  // The document's end as the port's document end makes it.
  bool EndDocument() {
    com->SetDelayedClose(com->IsDelayedCloseEnabled());
    return com->EndDoc();
  }

  size_t Count(DWORD entry) {
    size_t n = 0;
    for (DWORD e : monitor.Entries()) n += e == entry;
    return n;
  }

  FakePortMonitor monitor;
  std::unique_ptr<DevicePort> port;
  Connection_COM* com = nullptr;
};

TEST_F(DelayedClose, EndDocPortRunsAfterThePeriodAndANewDocumentWaitsForIt) {
  EnableDelayedClose();
  ASSERT_TRUE(com->IsDelayedCloseEnabled());
  EXPECT_EQ(com->GetDelayedClosePeriod(), 1000u);  // no period setting
  ASSERT_TRUE(com->StartDoc(1, 1, nullptr));
  ASSERT_TRUE(EndDocument());
  EXPECT_TRUE(com->IsClosingLate());
  // Short of the period by more than the real time the test takes.
  tarvole_testing::MoveClock(900);
  EXPECT_EQ(Count(kFakeEndDocPort), 0u);

  // The next document starts while the close is pending: it returns only after the close.
  std::thread next([this] {
    EXPECT_TRUE(com->StartDoc(2, 1, nullptr));
    ReleaseThreadPrinterInfoCache();
  });
  tarvole_testing::MoveClock(100);
  next.join();
  EXPECT_FALSE(com->IsClosingLate());
  std::vector<FakeMonitorCall> calls = monitor.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].entry, DWORD(kFakeStartDocPort));
  EXPECT_EQ(calls[1].entry, DWORD(kFakeEndDocPort));
  EXPECT_EQ(calls[2].entry, DWORD(kFakeStartDocPort));
  EXPECT_EQ(calls[1].handle, port->context->underlyingHandle);
  // On the close thread of its own.
  EXPECT_NE(calls[1].threadId, calls[0].threadId);
  EXPECT_NE(calls[1].threadId, calls[2].threadId);
}

TEST_F(DelayedClose, OffOrPeriodZeroEndsAtOnce) {
  ASSERT_FALSE(com->IsDelayedCloseEnabled());
  ASSERT_TRUE(EndDocument());
  EXPECT_FALSE(com->IsClosingLate());
  EnableDelayedClose();
  SetPeriod(0);
  EXPECT_EQ(com->GetDelayedClosePeriod(), 0u);
  ASSERT_TRUE(EndDocument());
  EXPECT_FALSE(com->IsClosingLate());
  std::vector<FakeMonitorCall> calls = monitor.Calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const FakeMonitorCall& call : calls) {
    EXPECT_EQ(call.entry, DWORD(kFakeEndDocPort));
    EXPECT_EQ(call.threadId, GetCurrentThreadId());
  }
  // A failed end of document is answered as such.
  FakeMonitorScript failing = {};
  failing.endDocFails = TRUE;
  monitor.Reset(kFakeAllEntries, &failing);
  EXPECT_FALSE(EndDocument());
}

TEST_F(DelayedClose, TurnedOffDuringTheWaitNoEndDocPort) {
  EnableDelayedClose();
  ASSERT_TRUE(EndDocument());
  // At once, likely before the thread runs: the cancel must not be lost to the thread's start.
  com->SetDelayedClose(false);
  // Without moving the clock: a call-off that did not work would close after the period.
  ASSERT_TRUE(com->StartDoc(3, 1, nullptr));
  EXPECT_FALSE(com->IsClosingLate());
  EXPECT_EQ(monitor.Entries(), std::vector<DWORD>{kFakeStartDocPort});
}

TEST_F(DelayedClose, AnEndAfterACallOffIsNotLostToTheCalledOffThread) {
  EnableDelayedClose();
  ASSERT_TRUE(EndDocument());
  com->SetDelayedClose(false);
  com->SetDelayedClose(true);
  ASSERT_TRUE(com->EndDoc());
  EXPECT_TRUE(com->IsClosingLate());
  com->Abort();
  EXPECT_EQ(monitor.Entries(), std::vector<DWORD>{kFakeEndDocPort});
}

TEST_F(DelayedClose, AbortClosesAtOnceAndReturnsAfterTheThread) {
  EnableDelayedClose();
  ASSERT_TRUE(EndDocument());
  com->Abort();
  EXPECT_FALSE(com->IsClosingLate());
  std::vector<FakeMonitorCall> calls = monitor.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].entry, DWORD(kFakeEndDocPort));
  EXPECT_NE(calls[0].threadId, GetCurrentThreadId());
  com->Abort();  // nothing pending: nothing happens
  EXPECT_EQ(monitor.Calls().size(), 1u);
}

TEST_F(DelayedClose, ThePortsCloseSendsThePendingEndBeforeClosePort) {
  EnableDelayedClose();
  ASSERT_TRUE(com->StartDoc(4, 1, nullptr));
  ASSERT_TRUE(EndDocument());
  // The port's close: the pending close happens now, then the port closes.
  com->FinishDelayedClose();
  EXPECT_FALSE(com->IsClosingLate());
  port->context->underlyingClosePort(port->context->underlyingHandle);
  EXPECT_EQ(monitor.Entries(), (std::vector<DWORD>{kFakeStartDocPort, kFakeEndDocPort, kFakeClosePort}));
  // Delayed close is off afterwards until the next document's end decides again.
  EXPECT_TRUE(com->EndDoc());
  EXPECT_FALSE(com->IsClosingLate());
  EXPECT_EQ(Count(kFakeEndDocPort), 2u);
}

TEST_F(DelayedClose, DestroyedWhilePendingClosesFirst) {
  EnableDelayedClose();
  ASSERT_TRUE(EndDocument());
  port->DeleteConnection();
  EXPECT_EQ(monitor.Entries(), std::vector<DWORD>{kFakeEndDocPort});
}

TEST_F(DelayedClose, TwoEndsMakeOneCloseThread) {
  EnableDelayedClose();
  ASSERT_TRUE(EndDocument());
  ASSERT_TRUE(EndDocument());
  tarvole_testing::MoveClock(1000);
  ASSERT_TRUE(com->StartDoc(5, 1, nullptr));
  EXPECT_EQ(monitor.Entries(), (std::vector<DWORD>{kFakeEndDocPort, kFakeStartDocPort}));
}

TEST_F(DelayedClose, PeriodIsReadAgainAfter5000ms) {
  SetPeriod(2000);
  EXPECT_EQ(com->GetDelayedClosePeriod(), 2000u);
  SetPeriod(3000);
  EXPECT_EQ(com->GetDelayedClosePeriod(), 2000u);
  tarvole_testing::MoveClock(4000);
  EXPECT_EQ(com->GetDelayedClosePeriod(), 2000u);
  tarvole_testing::MoveClock(1000);
  EXPECT_EQ(com->GetDelayedClosePeriod(), 3000u);
  // A value of another size is no period: the default.
  WORD two = 7;
  port->SetSetting("Settings:Bluetooth Delayed Close Period", &two, 2, REG_BINARY);
  tarvole_testing::MoveClock(5000);
  EXPECT_EQ(com->GetDelayedClosePeriod(), 1000u);
}

TEST_F(DelayedClose, ChangedPeriodGovernsTheNextClose) {
  EnableDelayedClose();
  SetPeriod(2000);
  EXPECT_EQ(com->GetDelayedClosePeriod(), 2000u);
  ASSERT_TRUE(EndDocument());
  tarvole_testing::MoveClock(1900);
  EXPECT_EQ(Count(kFakeEndDocPort), 0u);
  tarvole_testing::MoveClock(100);
  ASSERT_TRUE(com->StartDoc(6, 1, nullptr));
  EXPECT_EQ(monitor.Entries(), (std::vector<DWORD>{kFakeEndDocPort, kFakeStartDocPort}));
}

TEST_F(DelayedClose, EnabledOnlyByOneNonZeroByte) {
  struct Row {
    BYTE bytes[4];
    DWORD size;
    bool on;
  } rows[] = {{{1}, 1, true}, {{0}, 1, false}, {{1, 0}, 2, false}, {{1, 0, 0, 0}, 4, false}};
  for (const Row& row : rows) {
    port->SetSetting("Settings:Bluetooth Delayed Close", row.bytes, row.size, REG_BINARY);
    EXPECT_EQ(com->IsDelayedCloseEnabled(), row.on) << row.size;
  }
}

TEST(DelayedCloseStep, OnlyTheCancelEventCallsTheCloseOff) {
  struct Row {
    DWORD wait;
    bool due;
    DelayedCloseStep step;
  } rows[] = {
      {WAIT_OBJECT_0, false, DelayedCloseStep::CallOff},   {WAIT_OBJECT_0, true, DelayedCloseStep::CallOff},
      {WAIT_OBJECT_0 + 1, false, DelayedCloseStep::Close}, {WAIT_TIMEOUT, true, DelayedCloseStep::Close},
      {WAIT_TIMEOUT, false, DelayedCloseStep::WaitAgain},  {WAIT_FAILED, false, DelayedCloseStep::Close},
      {WAIT_FAILED, true, DelayedCloseStep::Close},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(NextDelayedCloseStep(row.wait, row.due), row.step) << row.wait << " " << row.due;
  }
}

// Documents ending and starting on two threads (under a document lock, as the port's spooler
// threads take it) while the close threads run and a third thread closes now: one close thread at
// a time, no start waits on a thread that has ended, and no end is sent twice.
TEST_F(DelayedClose, EndsAndStartsRacing) {
  EnableDelayedClose();
  SetPeriod(1);
  const int kRounds = 40;
  std::atomic<int> done{0};
  std::mutex documentLock;
  auto documents = [&](DWORD firstJob) {
    for (int i = 0; i < kRounds; ++i) {
      {
        std::lock_guard<std::mutex> hold(documentLock);
        EXPECT_TRUE(com->StartDoc(firstJob + i, 1, nullptr));
      }
      std::lock_guard<std::mutex> hold(documentLock);
      EXPECT_TRUE(EndDocument());
    }
    ReleaseThreadPrinterInfoCache();
    ++done;
  };
  std::thread a(documents, 100);
  std::thread b(documents, 200);
  std::thread aborter([&] {
    while (done.load() < 2) com->Abort();
  });
  a.join();
  b.join();
  aborter.join();
  com->Abort();
  EXPECT_FALSE(com->IsClosingLate());
  EXPECT_EQ(Count(kFakeStartDocPort), size_t(2 * kRounds));
  size_t ends = Count(kFakeEndDocPort);
  EXPECT_GE(ends, 1u);
  EXPECT_LE(ends, size_t(2 * kRounds));
}

}  // namespace
