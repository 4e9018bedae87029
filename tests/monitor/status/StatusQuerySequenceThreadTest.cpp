// The query sequence over a real socket: a port's own TCP connection to a printer on loopback. The
// command goes out byte for byte (a zero byte in it included) and the printer's answer is kept.
#include "monitor/status/StatusMonitor.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TcpPortFixture.h"

TEST_F(TcpPortTest, ASequenceStepTalksToThePrinterOverTheSocket) {
  FakePrinter& printer = StartPrinter();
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
