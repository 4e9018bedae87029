// The port's query queue, run as the status thread runs it (ProcessQueries on the port's own
// status monitor) over the fake underlying port monitor and the fixture config module: which
// records run and when, the verdicts that end a reply, what goes out and what the module sees,
// where the outcome is written, and the report text.
#include "monitor/status/QueryManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/QueryPorts.h"

namespace {

QueryRequest* MakeRequest(const char* queryId, const char* id, const std::string& command,
                          const char* parameters = "") {
  QueryRequest* request = new QueryRequest();
  request->queryId = queryId;
  request->queryName = "Status";
  request->id = id;
  request->name = "Ping";
  request->command.assign(command.begin(), command.end());
  request->parameters = parameters;
  request->stateTick = GetTickCount64();
  return request;
}

std::string Bytes(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class QueryManagerTest : public QueryPortTest {
 protected:
  QueryManager& Queue() { return context->statusMonitor; }
  // Adds the record and answers it (owned by the queue).
  QueryRequest* Add(QueryRequest* request) {
    EXPECT_TRUE(Queue().AddQuery(request));
    return request;
  }
  void Run() { Queue().ProcessQueries(context.get()); }
  INT32 State(QueryRequest* request) {
    OSynchronizerLock hold(Queue().queryLock);
    return request->state;
  }
};

}  // namespace

TEST_F(QueryManagerTest, NoWriteAndNoReadCompletesWithoutAnyInputOrOutput) {
  OpenPort("");
  QueryRequest* request = Add(MakeRequest("Q", "R1", "CMD", "write=false;read=false;"));
  request->response = {'o', 'l', 'd'};
  Run();
  EXPECT_EQ(State(request), kQueryComplete);
  EXPECT_TRUE(request->response.empty());
  EXPECT_EQ(Calls(kFakeWritePort), 0u);
  EXPECT_EQ(Calls(kFakeReadPort), 0u);
  EXPECT_FALSE(Queue().processing);
}

TEST_F(QueryManagerTest, VerdictsEndTheReplyAsTheirSourceSays) {
  struct Case {
    const char* name;
    const char* moduleScript;
    bool withModule;
    const char* pattern;
    std::string reply;
    DWORD piece;
    INT32 state;
    std::string response;  // when complete
    DWORD reads;           // ReadPort calls (0: not checked)
  } cases[] = {
      // The pattern decides on everything collected: the first piece does not match, the second does.
      {"pattern over two pieces", "query_verdict=2\n", true, "K-O", "OK-OK", 3, kQueryComplete, "OK-OK", 2},
      // No pattern, no module: any data ends the read once a read brings nothing more.
      {"no verdict", "", false, "", "ABCDEFG", 3, kQueryComplete, "ABCDEFG", 4},
      // The module's check: 1 completes at once, 3 fails at once.
      {"module complete", "query_verdict=1\n", true, "", "ABCDEFG", 3, kQueryComplete, "ABC", 1},
      {"module more, then complete", "query_complete_length=6\n", true, "", "ABCDEFG", 3, kQueryComplete, "ABCDEF", 2},
      {"module rejects", "query_verdict=3\n", true, "", "ABCDEFG", 3, kQueryFailed, "", 1},
      // A pattern that never matches, and a printer that says nothing: failed once the time is up.
      {"pattern never matches", "", true, "^NEVER", "ABC", 0, kQueryFailed, "", 0},
      {"empty read", "", true, "", "", 0, kQueryFailed, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMonitorScript script = Answering(c.reply, c.piece);
    OpenPort(c.moduleScript, &script, c.withModule);
    QueryRequest* request = MakeRequest("Q", "R1", "CMD");
    request->responsePattern = c.pattern;
    request->receiveStartTimeout = 300;
    Add(request);
    Run();
    EXPECT_EQ(State(request), c.state);
    if (c.state == kQueryComplete) {
      EXPECT_EQ(Bytes(request->response), c.response);
    } else {
      EXPECT_TRUE(request->response.empty());
    }
    if (c.reads != 0) {
      EXPECT_EQ(Calls(kFakeReadPort), c.reads);
    }
    EXPECT_EQ(monitor.Written(), "CMD");
    // The overrides hold only while the request runs.
    EXPECT_EQ(context->statusMonitor.responseTimeoutOverride.load(), 0);
    TearDown();
  }
}

TEST_F(QueryManagerTest, AnEmptyReadWaitsBeforeReadingAgain) {
  OpenPort("");
  QueryRequest* request = Add(MakeRequest("Q", "R1", "CMD"));
  request->receiveStartTimeout = 500;
  Run();
  EXPECT_EQ(State(request), kQueryFailed);
  // Reads 100 ms apart within half a second: a handful, not a busy loop.
  EXPECT_GE(Calls(kFakeReadPort), 2u);
  EXPECT_LE(Calls(kFakeReadPort), 10u);
  // The module hears of the empty read while nothing has come.
  EXPECT_FALSE(Log("M Notify code=31").empty());
}

TEST_F(QueryManagerTest, TheModuleSeesTheCommandAndTheOptionTextOnlyDuringTheExchange) {
  FakeMonitorScript script = Answering("REPLY");
  OpenPort("query_verdict=1\n", &script);
  Add(MakeRequest("Q", "R1", "CMD", "mode=fast;"));
  Run();
  std::vector<std::string> notices = Log("M Notify");
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0], "M Notify code=23 last=CMD length=3 extra=0 query=mode=fast;");
  EXPECT_EQ(notices[1], "M Notify code=25 last=CMD length=3 extra=0 query=mode=fast;");
  EXPECT_EQ(notices[2], "M Notify code=24 last=CMD length=3 extra=0 query=mode=fast;");
  EXPECT_EQ(Log("M CheckQueryReply"), (std::vector<std::string>{"M CheckQueryReply length=5 query=mode=fast;"}));
  DriverModuleContext* record = context->monitorModule.GetContextRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->queryText, nullptr);
  EXPECT_EQ(record->lastCommand, nullptr);  // freed once the reply was handled
}

TEST_F(QueryManagerTest, PartialWritesGoOnFromTheFirstUnwrittenByte) {
  FakeMonitorScript script = Answering("R");
  script.writeTakeLimit = 3;
  OpenPort("", &script);
  const std::string command("0123456789\0AB", 13);
  QueryRequest* request = Add(MakeRequest("Q", "R1", command));
  Run();
  EXPECT_EQ(State(request), kQueryComplete);
  EXPECT_EQ(monitor.Written(), command);
}

TEST_F(QueryManagerTest, TheProtocolModuleCarriesTheExchangeAndGetsOnlyTheRest) {
  OpenPort("write_limit=4\n");
  UseProtocolModule(0x7);
  moduleConnection.QueueRead("PONG");
  QueryRequest* request = Add(MakeRequest("Q", "R1", "0123456789"));
  Run();
  EXPECT_EQ(State(request), kQueryComplete);
  EXPECT_EQ(Bytes(request->response), "PONG");  // a read below 4096 bytes ends the reply
  EXPECT_EQ(moduleConnection.Written(), "0123456789");
  EXPECT_EQ(Log("P WriteData"),
            (std::vector<std::string>{"P WriteData size=10 took=4 ok=1", "P WriteData size=6 took=4 ok=1",
                                      "P WriteData size=2 took=2 ok=1"}));
  EXPECT_EQ(Calls(kFakeWritePort), 0u);
  // The protocol module's notices stand in for the monitor module's.
  std::vector<std::string> notices = Log("P Notify");
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].substr(0, 16), "P Notify code=16");
  EXPECT_EQ(notices[1].substr(0, 16), "P Notify code=18");
  EXPECT_EQ(notices[2].substr(0, 16), "P Notify code=17");
  EXPECT_TRUE(Log("M Notify code=2").empty());
}

TEST_F(QueryManagerTest, AProtocolReplyOfExactlyOnePieceEndsWhenNothingMoreComes) {
  OpenPort("");
  UseProtocolModule(0x7);
  moduleConnection.QueueRead(std::string(QueryManager::kReadPiece, 'x'));
  QueryRequest* request = Add(MakeRequest("Q", "R1", "CMD"));
  Run();
  EXPECT_EQ(State(request), kQueryComplete);
  EXPECT_EQ(request->response.size(), QueryManager::kReadPiece);
}

TEST_F(QueryManagerTest, CountsAModuleReportsBeyondWhatItWasGivenAreClamped) {
  OpenPort("write_claim=1000\nread_claim=100000\n");
  UseProtocolModule(0x7);
  moduleConnection.QueueRead("PONG");
  QueryRequest* request = Add(MakeRequest("Q", "R1", "0123456789"));
  request->receiveStartTimeout = 200;
  Run();
  // The write claimed more than the command: all of it is out, nothing is sent twice.
  EXPECT_EQ(moduleConnection.Written(), "0123456789");
  EXPECT_EQ(Log("P WriteData").size(), 1u);
  // The read claimed more than the piece: it counts as one full piece, at most, and what the
  // module did not write reads as zeros.
  EXPECT_EQ(State(request), kQueryComplete);
  ASSERT_EQ(request->response.size(), QueryManager::kReadPiece);
  EXPECT_EQ(Bytes(request->response), std::string("PONG") + std::string(QueryManager::kReadPiece - 4, '\0'));
}

TEST_F(QueryManagerTest, AReplyPastTheCapFailsTheRequest) {
  OpenPort("");
  UseProtocolModule(0x7);
  for (int i = 0; i < 20; ++i) moduleConnection.QueueRead(std::string(QueryManager::kReadPiece, 'x'));
  QueryRequest* request = Add(MakeRequest("Q", "R1", "CMD"));
  request->responsePattern = "y";
  Run();
  EXPECT_EQ(State(request), kQueryFailed);
  EXPECT_LT(moduleConnection.Calls().size(), 20u + 2u);  // the write, then at most 17 reads
}

TEST_F(QueryManagerTest, SchedulingByStartRepeatAndExpiration) {
  OpenPort("");
  const UINT64 now = GetTickCount64();
  QueryRequest* later = Add(MakeRequest("Q", "Later", "L", "write=false;read=false;"));
  later->startTime = now + 3600000;
  QueryRequest* repeating = Add(MakeRequest("Q", "Repeat", "R", "write=false;read=false;"));
  repeating->repeatInterval = 1;  // due again almost at once: it still runs once per call
  QueryRequest* expired = MakeRequest("Q", "Expired", "E", "write=false;read=false;");
  expired->expirationTime = 1;
  Add(expired);
  Run();
  OSynchronizerLock hold(Queue().queryLock);
  ASSERT_EQ(Queue().queries.GetSize(), 2);  // the expired one went at the purge
  EXPECT_EQ(Queue().queries[0], later);
  EXPECT_EQ(later->state, kQueryPending);
  EXPECT_EQ(repeating->state, kQueryPending);
  EXPECT_GT(repeating->startTime, now);
}

TEST_F(QueryManagerTest, FinishedRecordsGoTenMinutesAfterTheirLastChange) {
  OpenPort("");
  const UINT64 now = GetTickCount64();
  if (now <= QueryManager::kFinishedLifetime + 1000) GTEST_SKIP() << "the machine's clock is too young";
  QueryRequest* old = Add(MakeRequest("Q", "Old", "O"));
  old->state = kQueryFailed;
  old->stateTick = now - QueryManager::kFinishedLifetime - 1000;
  QueryRequest* recent = Add(MakeRequest("Q", "Recent", "N"));
  recent->state = kQueryComplete;
  QueryRequest* pending = Add(MakeRequest("Q", "Pending", "P"));
  pending->stateTick = now - QueryManager::kFinishedLifetime - 1000;
  pending->startTime = now + 3600000;
  Queue().Purge();
  OSynchronizerLock hold(Queue().queryLock);
  ASSERT_EQ(Queue().queries.GetSize(), 2);
  EXPECT_EQ(Queue().queries[0], recent);
  EXPECT_EQ(Queue().queries[1], pending);
}

TEST_F(QueryManagerTest, TheOutcomeGoesToTheRecordThatRanNotItsNamesake) {
  FakeMonitorScript script = Answering("REPLY");
  OpenPort("", &script);
  QueryRequest* first = Add(MakeRequest("Q", "R1", "FIRST"));
  first->startTime = GetTickCount64() + 3600000;  // not due
  QueryRequest* second = Add(MakeRequest("Q", "R1", "SECOND"));
  Run();
  EXPECT_EQ(State(second), kQueryComplete);
  EXPECT_EQ(Bytes(second->response), "REPLY");
  EXPECT_EQ(State(first), kQueryPending);
  EXPECT_TRUE(first->response.empty());
  EXPECT_EQ(monitor.Written(), "SECOND");
}

TEST_F(QueryManagerTest, AFailureFailsEveryPendingRecordWithIt) {
  OpenPort("");
  QueryRequest* silent = Add(MakeRequest("Q", "R1", "A"));
  silent->receiveStartTimeout = 200;
  QueryRequest* other = Add(MakeRequest("P", "R2", "B"));
  other->response = {'k', 'e', 'p', 't'};
  Run();
  EXPECT_EQ(State(silent), kQueryFailed);
  EXPECT_EQ(State(other), kQueryFailed);
  EXPECT_EQ(Bytes(other->response), "kept");
  EXPECT_EQ(monitor.Written(), "A");  // the second never went out
}

TEST_F(QueryManagerTest, FindQueryBySelectionIdPositionAndStar) {
  OpenPort("");
  QueryRequest* a = Add(MakeRequest("Q", "A", "a"));
  QueryRequest* x = Add(MakeRequest("X", "A", "x"));
  QueryRequest* b = Add(MakeRequest("Q", "B", "b"));
  OSynchronizerLock hold(Queue().queryLock);
  EXPECT_EQ(Queue().FindQuery(OString("Q"), OString("B")), b);
  EXPECT_EQ(Queue().FindQuery(OString("Q"), OString("A")), a);
  EXPECT_EQ(Queue().FindQuery(OString("X"), OString("A")), x);
  EXPECT_EQ(Queue().FindQuery(OString("Q"), OString("*")), a);
  EXPECT_EQ(Queue().FindQuery(OString("Q"), OString("#2")), b);
  EXPECT_EQ(Queue().FindQuery(OString("*"), OString("#2")), x);
  EXPECT_EQ(Queue().FindQuery(OString("Q"), OString("#3")), nullptr);
  EXPECT_EQ(Queue().FindQuery(OString("Q"), OString("#0")), nullptr);
  EXPECT_EQ(Queue().FindQuery(OString("Q"), OString("C")), nullptr);
  EXPECT_EQ(Queue().FindQuery(OString("None"), OString("*")), nullptr);
  OPointerArray<QueryRequest*> all;
  Queue().SelectByQueryId(OString("*"), all);
  ASSERT_EQ(all.GetSize(), 3);
  EXPECT_EQ(all[2], b);
}

TEST(QueryRequestTest, ReportSpellsOutTheControlCharacters) {
  QueryRequest request;
  request.queryId = "Q";
  request.queryName = "Status";
  request.id = "R1";
  request.name = "Ping";
  request.command = {0x01, 0x02, 0x03, 'A', '\r', '\n', 0x05};
  request.response = {'O', 'K', '\r', '\n', 0, 'Z'};
  request.state = kQueryComplete;
  OString report;
  request.GetReport(report);
  EXPECT_STREQ(report.GetNarrow(),
               "Query ID: Q\r\nQuery Name: Status\r\nID: R1\r\nName: Ping\r\nStatus: Complete\r\n"
               "Command: [SOH][STX][ETX]A[CR][LF][ENQ]\r\nResponse: OK[CR][LF]\r\n");
  const char* names[] = {"Pending", "Active", "Complete", "Cancelled", "Failed", ""};
  for (INT32 state = 0; state <= 5; ++state) {
    request.state = state;
    request.GetReport(report);
    EXPECT_NE(std::string(report.GetNarrow()).find(std::string("\r\nStatus: ") + names[state] + "\r\n"),
              std::string::npos);
  }
}

TEST(QueryRequestTest, ACopyKeepsEveryFieldAndStandsForItsRecord) {
  QueryRequest request;
  request.id = "R1";
  request.command = {'C', 0, 'D'};
  request.response = {'R'};
  request.responsePattern = "x+";
  request.parameters = "read=false;";
  request.sendTimeout = 1;
  request.receiveStartTimeout = 2;
  request.receiveIntervalTimeout = 3;
  request.state = kQueryFailed;
  request.startTime = 4;
  request.repeatInterval = 5;
  request.expirationTime = 6;
  QueryRequest copy(request);
  EXPECT_EQ(copy.serial, request.serial);
  EXPECT_EQ(copy.command, request.command);
  EXPECT_EQ(copy.response, request.response);
  EXPECT_STREQ(copy.responsePattern.GetNarrow(), "x+");
  EXPECT_STREQ(copy.parameters.GetNarrow(), "read=false;");
  EXPECT_EQ(copy.sendTimeout + copy.receiveStartTimeout + copy.receiveIntervalTimeout, 6u);
  EXPECT_EQ(copy.state, kQueryFailed);
  EXPECT_EQ(copy.startTime + copy.repeatInterval + copy.expirationTime, 15u);
  QueryRequest other;
  EXPECT_NE(other.serial, request.serial);
}
