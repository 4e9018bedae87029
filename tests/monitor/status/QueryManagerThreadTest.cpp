// The query queue between the status thread and the threads of "/query": a cancel that comes while
// a request waits for its reply ends that request as cancelled, stops the run, and leaves the other
// pending records alone.
#include "monitor/status/QueryManager.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/QueryPorts.h"

TEST_F(QueryPortTest, ACancelDuringTheReplyEndsTheRunAsCancelled) {
  OpenPort("");
  QueryManager& queue = context->statusMonitor;
  QueryRequest* waiting = new QueryRequest();
  waiting->id = "R1";
  waiting->command = {'A'};
  waiting->responsePattern = "never";
  waiting->receiveStartTimeout = 600000;  // only the cancel ends it
  ASSERT_TRUE(queue.AddQuery(waiting));
  QueryRequest* next = new QueryRequest();
  next->id = "R2";
  next->command = {'B'};
  ASSERT_TRUE(queue.AddQuery(next));

  std::thread status([&] { queue.ProcessQueries(context.get()); });
  // As "/query" "cancel" does once the run is under way.
  for (;;) {
    {
      OSynchronizerLock hold(queue.queryLock);
      if (queue.processing && waiting->state == kQueryActive) {
        queue.cancelRequested.store(true);
        break;
      }
    }
    Sleep(1);
  }
  status.join();
  OSynchronizerLock hold(queue.queryLock);
  EXPECT_EQ(waiting->state, kQueryCancelled);
  EXPECT_EQ(next->state, kQueryPending);
  EXPECT_FALSE(queue.processing);
  EXPECT_FALSE(queue.cancelRequested.load());
  EXPECT_EQ(monitor.Written(), "A");
}
