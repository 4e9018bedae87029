// Many threads logging through shared logs while the clock moves, masks are re-read and idle
// sinks are purged.
#include "core/OEventLog.h"
#include "tests/support/LogMasks.h"
#include "core/OEventLogBase.h"
#include "platform/testing.h"
#include "tests/support/posix/DriveRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(OEventLogThreads, LinesStayWholeWhileMasksRefreshAndSinksComeAndGo) {
  // The drive root is redirected first, so the log file read at the end belongs to this run alone.
  const std::string root = UseTemporaryDriveRoot("log-thread");
  ASSERT_FALSE(root.empty());
  tarvole_testing::ClearEventLog();

  const OString source("Thread Test Source");
  // Stored before the log is created, so its sink starts with this mask: the default 0xE0000000
  // plus 0x04000000.
  SetMask(source, 0xE4000000u);
  const auto log = CreateEventLog(source);
  // Atomic because the producer runs on the writers' threads while another thread changes the
  // value.
  std::atomic<int> tagValue{0};
  log->AddTag(kPortTagId, [&] { return OString("Port: P") + OString::Hex32(static_cast<DWORD>(tagValue.load())); });

  const int kWriters = 4;
  const int kLines = 100;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        OString text("Writer::Run: ");
        text += OString::Hex32(static_cast<DWORD>(t * 1000 + i));
        log->Log(text, kLogErrors);
      }
    });
  }
  // Tags change, the clock runs ahead so that masks are re-read and purges run, and short-lived
  // sinks appear and are dropped, all while the writers write.
  threads.emplace_back([&] {
    int round = 0;
    while (!stop.load()) {
      tagValue = ++round;
      // The round is captured by value, since writers may run this producer after the loop has
      // moved on.
      log->SetTag(kPrinterTagId, [round] { return OString("Printer: ") + OString::Hex32(static_cast<DWORD>(round)); });
      tarvole_testing::MoveClock(100001);
      OString name("Thread Test Transient ");
      name += OString::Hex32(static_cast<DWORD>(round));
      // The log is a temporary that dies at the end of the statement, leaving its sink without
      // this user.
      CreateEventLog(name)->IsEnabled(kLogErrors);
      Sleep(1);
    }
  });
  // The writers are joined before the stop flag is set, so the disturbance lasts until the final
  // line is written. The disturbing thread was added last, hence back().
  for (int t = 0; t < kWriters; ++t) threads[t].join();
  stop = true;
  threads.back().join();

  size_t records = 0;
  for (const auto& record : tarvole_testing::EventLogRecords())
    if (record.source == std::u16string(source.GetWide())) ++records;
  // Four writers with 100 lines each must give exactly 400 records, so a lost or doubled line
  // shows. The transient sources are filtered out above.
  EXPECT_EQ(records, static_cast<size_t>(kWriters * kLines));

  std::ifstream in(tarvole_testing::NativePath(u"C:\\Log Files\\Thread_Test_Source.txt"), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  // The carriage return is part of the pattern because getline removes only the line feed. The
  // printer part is optional, as writers may log before the first SetTag. A line torn or mixed
  // with another does not match.
  const std::regex line(
      "[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}, Thread Test Source, Errors, Thread:0x[0-9A-F]{8}, "
      "Port: P[0-9A-F]{8}: (Printer: [0-9A-F]{8}: )?Writer::Run: [0-9A-F]{8}\r");
  std::string text;
  int count = 0;
  while (std::getline(content, text)) {
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    ++count;
  }
  EXPECT_EQ(count, kWriters * kLines);
  DropTemporaryDriveRoot(root);
}

}  // namespace
