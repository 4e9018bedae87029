// The job log record shared by a port's spooler thread and its status thread: job starts that
// rebuild the logs while status events are logged, and two ports appending to one log file.
// Portable: runs against the Linux stand-in (also under ThreadSanitizer) and under Wine.
#include "printer/JobLogRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "printer/PrinterInfo.h"
#include "tests/support/JobLogs.h"
#include "tests/support/Printers.h"
#include "tests/support/Text.h"

namespace {

class JobLogRecordThreadTest : public JobLogPrinterTest {
 protected:
  JobLogRecordThreadTest() : JobLogPrinterTest("TV JobLog Thread Printer") {}
};

TEST_F(JobLogRecordThreadTest, JobStartsRebuildTheLogsWhileStatusEventsAreLogged) {
  TestLogSettings(*registry, OString("Status"))
      .Basic(2, 0, folder.Path())
      .Dword("EventsFilter", 0xFF)
      .Field(OString("EventID"), OString("Id"), 1, 1)
      .Field(OString("Description"), OString("Text"), 0, 2)
      .Field(OString("Warnings"), OString("Warnings"), 1, 3);
  const OString file = folder.File(OString("Status.csv"));

  JobLogRecord record;
  record.BeginJobLog(printer, OString("LPT1:"), 0, OString());
  std::atomic<bool> done{false};
  std::atomic<int> events{0};
  std::thread status([&] {
    // The status thread's own printer information cache goes with it, as at thread detach.
    while (!done.load()) {
      record.LogEvent(301, OString("Paper low"));
      ++events;
    }
    ReleaseThreadPrinterInfoCache();
  });
  for (int i = 0; i < 40; ++i) record.BeginJobLog(printer, OString("LPT1:"), 0, OString());
  // The status thread logged between the rebuilds at least once.
  while (events.load() < 5) std::this_thread::yield();
  done = true;
  status.join();

  // Every event reached a whole log: one whole record per event, none torn or lost.
  const std::vector<std::string> lines = CrlfLines(ReadTestFile(file));
  EXPECT_EQ(lines.size(), static_cast<size_t>(events.load()));
  for (const std::string& line : lines) EXPECT_EQ(line.compare(0, 14, "301,Paper low,"), 0) << line;
}

TEST_F(JobLogRecordThreadTest, TwoPortsAppendingToOneFileNeverSplitARecord) {
  // Records longer than the file stream's block, so that a record written in pieces would show.
  const std::string filler(3000, 'x');
  TestLogSettings(*registry, OString("Shared"))
      .Basic(0, 1, folder.Path())
      .Field(OString("Port"), OString("Port"), 0, 1)
      .Field(OString("Status"), OString("Status"), 0, 2);
  const OString file = folder.File(OString("Shared.txt"));

  const int kRecords = 60;
  auto port = [&](const char* name) {
    JobLogRecord record;
    record.BeginJobLog(printer, OString(name), 0, OString());
    for (int i = 0; i < kRecords; ++i) {
      record.AddSentBytes(1);
      record.EndJobLog(OString(filler.c_str()));
    }
    ReleaseThreadPrinterInfoCache();
  };
  std::thread first(port, "PORT1:");
  std::thread second(port, "PORT2:");
  first.join();
  second.join();

  const std::vector<std::string> lines = CrlfLines(ReadTestFile(file));
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kRecords * 3));
  int counts[2] = {0, 0};
  for (size_t i = 0; i < lines.size(); i += 3) {
    EXPECT_EQ(lines[i], std::string(59, '-'));
    const bool one = lines[i + 1] == "Port: PORT1:";
    EXPECT_TRUE(one || lines[i + 1] == "Port: PORT2:") << lines[i + 1].substr(0, 40);
    ++counts[one ? 0 : 1];
    EXPECT_EQ(lines[i + 2], "Status: " + filler);
  }
  EXPECT_EQ(counts[0], kRecords);
  EXPECT_EQ(counts[1], kRecords);
}

TEST_F(JobLogRecordThreadTest, ALogLoadedWhileAnotherThreadSavesItIsAlwaysWhole) {
  TestLogSettings(*registry, OString("Saved"))
      .Basic(0, 0, folder.Path())
      .Field(OString("JobName"), OString("Job"), 0, 1)
      .Field(OString("Size"), OString("Size"), 1, 2)
      .Field(OString("Status"), OString("Status"), 0, 3);
  std::atomic<bool> done{false};
  std::thread saver([&] {
    Log log(printer, OString("Saved"));
    for (int i = 0; i < 30; ++i) {
      log.FirstWrite = (i % 2) == 0;
      log.Save();
    }
    done = true;
    ReleaseThreadPrinterInfoCache();
  });
  int loads = 0;
  while (!done.load() || loads == 0) {
    Log loaded(printer, OString("Saved"));
    ++loads;
    ASSERT_TRUE(loaded.Enabled) << "load " << loads;
    ASSERT_EQ(loaded.Fields.GetSize(), 3) << "load " << loads;
    EXPECT_EQ(Utf8(loaded.LoggingDirectory), Utf8(folder.Path()));
  }
  saver.join();
}

}  // namespace
