// A port's job records shared by the spooler thread (job start, page counts, job end), the status
// thread (error and warning counts) and web-host threads (job status XML) at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "monitor/status/JobRecordTable.h"

namespace {

TEST(JobRecordTableThreads, CountsAndAnswersStayWhole) {
  JobRecordTable table;
  const DWORD kJobs = 8;
  for (DWORD id = 1; id <= kJobs; ++id) {
    StatusRecord_Job* record = new StatusRecord_Job;
    record->jobId = id;
    record->documentName = OString("document");
    table.Insert(id, record);
  }
  const int kRounds = 2000;
  std::atomic<int> badAnswers{0};
  std::vector<std::thread> threads;
  // Page counters on two threads, error counts on another.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        JobRecordLock record = table.LockAndFind(1 + i % kJobs);
        if (record) ++record->pagesSent;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (JobRecordLock record = table.LockAndFind(1 + i % kJobs)) {
        ++record->errorCount;
        record->documentName = (i % 2) ? OString("odd") : OString("even");
      }
      table.AddVerifiedPages(1 + i % kJobs, 1);
    }
  });
  // Inserts of jobs that come and go, and lookups that miss.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      StatusRecord_Job* record = new StatusRecord_Job;
      record->jobId = 100 + i;
      table.Insert(record->jobId, record);
      if (i % 3 == 0) table.Replace(record->jobId, new StatusRecord_Job);
      EXPECT_FALSE(table.LockAndFind(1000000 + i));
    }
  });
  // XML answers for the web host.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds / 4; ++i) {
        OString out;
        WriteJobStatusXml(table, out, 1 + i % kJobs, OString("No Such Printer"), true, true, false, false);
        const std::string text = out.GetNarrow();
        if (text.find("</job>\r\n") == std::string::npos || text.find("name=\"") == std::string::npos) ++badAnswers;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  int pages = 0, errors = 0, verified = 0;
  for (DWORD id = 1; id <= kJobs; ++id) {
    JobRecordLock record = table.LockAndFind(id);
    ASSERT_TRUE(record);
    pages += record->pagesSent;
    errors += record->errorCount;
    verified += record->pagesVerified;
  }
  EXPECT_EQ(pages, 2 * kRounds);
  EXPECT_EQ(errors, kRounds);
  EXPECT_EQ(verified, kRounds);
  EXPECT_EQ(badAnswers.load(), 0);
}

}  // namespace
