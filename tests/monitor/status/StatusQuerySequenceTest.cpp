// The status monitor's query sequence, stepped as the status thread steps it (one command and its
// reply per step) on a port over the fake underlying port monitor with the fixture config module:
// what goes out, what is stored, how the sequence ends, and what the write path's wait learns.
#include "monitor/status/StatusMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/QueryPorts.h"

namespace {

class StatusQuerySequenceTest : public QueryPortTest {
 protected:
  StatusMonitor& Monitor() { return context->statusMonitor; }

  // Queues an entry as "/query" "execute" does.
  void Execute(const char* name, const std::string& command) {
    QueryProperties* entry = new QueryProperties();
    entry->command.assign(command.begin(), command.end());
    entry->name = name;
    entry->label = name;
    OSynchronizerLock hold(Monitor().stateLock);
    ASSERT_GE(Monitor().querySequence.Add(entry), 0);
    Monitor().sequenceRequested.store(true);
    Monitor().sequenceState = -1;
  }
  // Runs the sequence to its end, as the print-path polls do; false when it does not end.
  bool RunToEnd(int maxSteps = 10) {
    for (int i = 0; i < maxSteps && Monitor().querying.load(); ++i) Monitor().StepQuerySequence();
    return !Monitor().querying.load();
  }
  std::string Reply(int index) {
    OSynchronizerLock hold(Monitor().stateLock);
    const std::vector<BYTE>& bytes = Monitor().querySequence[index]->reply;
    return std::string(bytes.begin(), bytes.end());
  }
  INT32 State() {
    OSynchronizerLock hold(Monitor().stateLock);
    return Monitor().sequenceState;
  }
};

}  // namespace

TEST_F(StatusQuerySequenceTest, EachEntryGetsItsOwnReplyInOrder) {
  FakeMonitorScript script = Answering("AAAABBBBB", 4);
  OpenPort("query_complete_length=4\n", &script);
  Execute("First", "Q1");
  Execute("Second", "Q22");
  ASSERT_TRUE(Monitor().StartQuerySequence());
  EXPECT_TRUE(Monitor().querying.load());
  EXPECT_STREQ(Monitor().GetSequenceStatusText().GetNarrow(), "Querying");
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(monitor.Written(), "Q1Q22");
  EXPECT_EQ(Reply(0), "AAAA");
  EXPECT_EQ(Reply(1), "BBBB");
  EXPECT_EQ(State(), -1);  // a full run
  EXPECT_EQ(Monitor().sequenceIndex, 1);
  EXPECT_EQ(Monitor().sequenceRepliesStored, 2);
  EXPECT_EQ(Monitor().sequenceBytesWritten.load(), 5);
  EXPECT_EQ(Monitor().sequenceBytesRead.load(), 8);
  EXPECT_STREQ(Monitor().GetSequenceStatusText().GetNarrow(), "Receiving");
  // The module was told of each command before it went and of each reply.
  std::vector<std::string> notices = Log("M Notify");
  ASSERT_EQ(notices.size(), 4u);
  EXPECT_EQ(notices[0], "M Notify code=23 last=Q1 length=2 extra=0");
  EXPECT_EQ(notices[1], "M Notify code=24 last=Q1 length=2 extra=0");
  EXPECT_EQ(notices[2], "M Notify code=23 last=Q22 length=3 extra=0");
  // A stored reply keeps the sequence from starting again.
  EXPECT_FALSE(Monitor().StartQuerySequence());
}

TEST_F(StatusQuerySequenceTest, AnEmptyListOrACancelledSequenceSendsNothing) {
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "empty");
    OpenPort("");
    if (cancelled) {
      Execute("A", "CMD");
      OSynchronizerLock hold(Monitor().stateLock);
      Monitor().sequenceState = 3;
    }
    ASSERT_TRUE(Monitor().StartQuerySequence());
    EXPECT_FALSE(Monitor().querying.load());
    EXPECT_FALSE(Monitor().IsQuerySequenceRunning());
    Monitor().StepQuerySequence();
    EXPECT_EQ(Calls(kFakeWritePort), 0u);
    EXPECT_EQ(State(), cancelled ? 3 : -1);
    TearDown();
  }
}

TEST_F(StatusQuerySequenceTest, AZeroByteInTheMiddleGoesOutAsIsAtFullLength) {
  FakeMonitorScript script = Answering("OK");
  script.writeTakeLimit = 2;  // partial writes go on from the first byte not yet out
  OpenPort("", &script);
  const std::string command("AB\0CD\0", 6);
  Execute("Zero", command);
  ASSERT_TRUE(Monitor().StartQuerySequence());
  // One step, over the channel the poll names.
  Monitor().StepQuerySequence(context->connection);
  EXPECT_FALSE(Monitor().querying.load());
  EXPECT_EQ(monitor.Written(), command);
  EXPECT_EQ(Monitor().sequenceBytesWritten.load(), 6);
  EXPECT_EQ(Reply(0), "OK");
  // The module's copy of the command holds the same bytes.
  EXPECT_EQ(Log("M Notify code=23"), (std::vector<std::string>{"M Notify code=23 last=AB length=6 extra=0"}));
}

TEST_F(StatusQuerySequenceTest, ARejectedReplyFailsTheSequenceAndKeepsWhatCame) {
  FakeMonitorScript script = Answering("PART");
  OpenPort("query_verdict=3\n", &script);
  Execute("A", "ONE");
  Execute("B", "TWO");
  ASSERT_TRUE(Monitor().StartQuerySequence());
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(State(), 2);
  EXPECT_EQ(Reply(0), "PART");
  EXPECT_EQ(Monitor().sequenceRepliesStored, 1);
  EXPECT_EQ(Monitor().sequenceIndex, 1);  // on the last entry
  EXPECT_EQ(monitor.Written(), "ONE");    // the second was never sent
}

TEST_F(StatusQuerySequenceTest, AReplyThatNeverCompletesFailsWithinTheResponseTime) {
  FakeMonitorScript script = Answering("PA");
  OpenPort("query_verdict=2\n", &script);
  Execute("A", "ONE");
  Monitor().responseTimeoutOverride.store(300);
  ASSERT_TRUE(Monitor().StartQuerySequence());
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(State(), 2);
  EXPECT_EQ(Reply(0), "PA");
  // Empty reads wait before the next: a handful of reads, not a busy loop.
  EXPECT_LE(Calls(kFakeReadPort), 10u);
}

TEST_F(StatusQuerySequenceTest, AFailedSendFailsTheSequence) {
  FakeMonitorScript script = {};
  script.writeFailsForever = TRUE;
  script.writeError = ERROR_NOT_READY;
  OpenPort("", &script);
  Execute("A", "ONE");
  Monitor().sendTimeoutOverride.store(150);
  ASSERT_TRUE(Monitor().StartQuerySequence());
  Monitor().StepQuerySequence();
  EXPECT_FALSE(Monitor().querying.load());
  EXPECT_EQ(State(), 2);
  EXPECT_EQ(Calls(kFakeReadPort), 0u);
}

TEST_F(StatusQuerySequenceTest, PastItsDeadlineTheSequenceIsFailedAndSendsNothing) {
  OpenPort("");
  Execute("A", "ONE");
  ASSERT_TRUE(Monitor().StartQuerySequence());
  {
    OSynchronizerLock hold(Monitor().stateLock);
    EXPECT_GT(Monitor().sequenceDeadline, GetTickCount64());
    Monitor().sequenceDeadline = 1;
  }
  Monitor().StepQuerySequence();
  EXPECT_FALSE(Monitor().querying.load());
  EXPECT_EQ(State(), 2);
  EXPECT_EQ(Calls(kFakeWritePort), 0u);
}

TEST_F(StatusQuerySequenceTest, TheWritersWaitEndsWhenNoStatusThreadRuns) {
  OpenPort("");
  Execute("A", "ONE");
  ASSERT_TRUE(Monitor().StartQuerySequence());
  ASSERT_TRUE(Monitor().querying.load());
  // No thread was started for this port: nobody would ever step the sequence on.
  EXPECT_FALSE(Monitor().IsQuerySequenceRunning());
  EXPECT_FALSE(Monitor().querying.load());
  EXPECT_EQ(State(), 2);
}

TEST_F(StatusQuerySequenceTest, NamesAreCopiesAndClearingResetsEverything) {
  OpenPort("");
  Execute("First", "1");
  Execute("Second", "2");
  OString name = Monitor().GetQueryPropertiesName(1);
  EXPECT_STREQ(Monitor().GetQueryPropertiesName(0).GetNarrow(), "First");
  EXPECT_TRUE(Monitor().GetQueryPropertiesName(2).IsEmpty());
  EXPECT_TRUE(Monitor().GetQueryPropertiesName(-1).IsEmpty());
  Monitor().sequenceBytesRead.store(5);
  Monitor().ClearQuerySequence();
  EXPECT_STREQ(name.GetNarrow(), "Second");  // outlives the entry
  EXPECT_TRUE(Monitor().GetQueryPropertiesName(0).IsEmpty());
  EXPECT_EQ(Monitor().querySequence.GetSize(), 0);
  EXPECT_EQ(Monitor().sequenceBytesRead.load(), 0);
  EXPECT_EQ(Monitor().sequenceRepliesStored, 0);
  EXPECT_FALSE(Monitor().querying.load());
}
