// The query sequence over a real socket: a port's own TCP connection to a printer on loopback. The
// command goes out byte for byte (a zero byte in it included) and the printer's answer is kept.
#include "monitor/status/StatusMonitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/TcpPortFixture.h"

// No status thread runs here: the test calls the step itself and hands it the connection, so the
// send and the stored reply are both done when the call returns.
TEST_F(TcpPortTest, ASequenceStepTalksToThePrinterOverTheSocket) {
  FakePrinter& printer = StartPrinter();
  // The explicit length keeps all 5 bytes; built from the literal alone, the string would end at
  // the zero byte and hold just "Q".
  const std::string command("Q\0RY?", 5);
  printer.SetStatusAnswer(command, "ANSWER");
  Connection_TCP& tcp = Make();
  StatusMonitor& monitor = context_->statusMonitor;
  {
    QueryProperties* entry = new QueryProperties();
    entry->command.assign(command.begin(), command.end());
    entry->name = "Ask";
    OSynchronizerLock hold(monitor.stateLock);
    ASSERT_GE(monitor.querySequence.Add(entry), 0);
    monitor.sequenceState = -1;
  }
  ASSERT_TRUE(monitor.StartQuerySequence());
  monitor.StepQuerySequence(&tcp);
  EXPECT_FALSE(monitor.querying.load());
  EXPECT_TRUE(printer.WaitForBytes(command.size(), 5000));
  EXPECT_EQ(printer.Received(), command);
  OSynchronizerLock hold(monitor.stateLock);
  EXPECT_EQ(monitor.sequenceState, -1);
  EXPECT_EQ(monitor.sequenceRepliesStored, 1);
  const std::vector<BYTE>& reply = monitor.querySequence[0]->reply;
  EXPECT_EQ(std::string(reply.begin(), reply.end()), "ANSWER");
}

namespace {

// The same port with its status thread running: the queue and the sequence go out from the
// thread's print-path polls.
class QueryThreadTest : public TcpPortTest {
 protected:
  // The base set-up comes first because printer_ is used here. The first GetPrinterW call only
  // yields the record's size; the second fills the buffer, which is written back with the
  // bidirectional attribute added and the rest as read.
  void SetUp() override {
    TcpPortTest::SetUp();
    TestPrinterHandle handle(printer_, PRINTER_ALL_ACCESS);
    ASSERT_NE(handle.get(), nullptr);
    DWORD needed = 0;
    GetPrinterW(handle.get(), 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterW(handle.get(), 2, buffer.data(), needed, &needed));
    reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->Attributes |= PRINTER_ATTRIBUTE_ENABLE_BIDI;
    ASSERT_TRUE(SetPrinterW(handle.get(), 2, buffer.data(), 0));
    SetByteSetting("DATA:Driver Data Initialized", 1);
  }
  // The thread works on the port's context, so it must have stopped before the base class tears
  // the port down. A test that never started it skips the stop.
  void TearDown() override {
    if (started_) {
      context_->SetClosing();
      EXPECT_TRUE(context_->statusMonitor.Stop(10000));
    }
    TcpPortTest::TearDown();
  }
  void StartThread() {
    ASSERT_TRUE(context_->statusMonitor.Start());
    // Reached only if Start succeeded, since a failed ASSERT_TRUE returns from this helper.
    started_ = true;
  }
  // Waits, bounded, for the condition.
  static bool Eventually(const std::function<bool()>& condition) {
    // At most 2000 sleeps of 10 ms, about 20 seconds; the condition is then evaluated once more
    // for the result.
    for (int i = 0; i < 2000 && !condition(); ++i) Sleep(10);
    return condition();
  }
  bool started_ = false;
};

}  // namespace

TEST_F(QueryThreadTest, TheStatusThreadRunsAPendingRequest) {
  FakePrinter& printer = StartPrinter();
  printer.SetStatusAnswer("PING", "PONG");
  StatusMonitor& monitor = context_->statusMonitor;
  QueryRequest* request = new QueryRequest();
  request->queryId = "Q";
  request->id = "R1";
  request->command = {'P', 'I', 'N', 'G'};
  request->responsePattern = "PONG";
  ASSERT_TRUE(monitor.AddQuery(request));
  StartThread();
  // The lock is taken anew for each look and released between looks, so the thread can take it to
  // update the request. A failed request also ends the wait, and the state check below then
  // reports it at once.
  ASSERT_TRUE(Eventually([&] {
    OSynchronizerLock hold(monitor.queryLock);
    return request->state == kQueryComplete || request->state == kQueryFailed;
  }));
  OSynchronizerLock hold(monitor.queryLock);
  EXPECT_EQ(request->state, kQueryComplete);
  EXPECT_EQ(std::string(request->response.begin(), request->response.end()), "PONG");
}

TEST_F(QueryThreadTest, TheStatusThreadStepsTheSequenceTheWriterStarted) {
  FakePrinter& printer = StartPrinter();
  printer.SetStatusAnswer("ASK1", "ONE");
  printer.SetStatusAnswer("ASK2", "TWO");
  StatusMonitor& monitor = context_->statusMonitor;
  for (const char* command : {"ASK1", "ASK2"}) {
    QueryProperties* entry = new QueryProperties();
    // Copies the four characters without the terminating zero, so the bytes match the printer's
    // scripted command.
    entry->command.assign(command, command + 4);
    entry->name = command;
    OSynchronizerLock hold(monitor.stateLock);
    ASSERT_GE(monitor.querySequence.Add(entry), 0);
  }
  // The thread must run before the sequence starts: with none running, IsQuerySequenceRunning ends
  // the sequence as failed, with state 2.
  StartThread();
  ASSERT_TRUE(monitor.WaitForMonitorInterfaceInitialization());
  // As the write path does after the job's end.
  ASSERT_TRUE(monitor.StartQuerySequence());
  SetEvent(context_->pollRequestEvent);
  // A failed sequence stops running too, so only state -1 together with two stored replies shows a
  // full run.
  EXPECT_TRUE(Eventually([&] { return !monitor.IsQuerySequenceRunning(); }));
  OSynchronizerLock hold(monitor.stateLock);
  EXPECT_EQ(monitor.sequenceState, -1);
  EXPECT_EQ(monitor.sequenceRepliesStored, 2);
  const std::vector<BYTE>& first = monitor.querySequence[0]->reply;
  const std::vector<BYTE>& second = monitor.querySequence[1]->reply;
  EXPECT_EQ(std::string(first.begin(), first.end()), "ONE");
  EXPECT_EQ(std::string(second.begin(), second.end()), "TWO");
}
