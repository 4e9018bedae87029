// One port's serial generator used at once from the spooler thread and web-host threads: every
// serial is handed out once.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "monitor/status/DailySerialGenerator.h"
#include "platform/testing.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/support/Printers.h"

namespace {

TEST(DailySerialThreads, ConcurrentNextHandsOutEachSerialOnce) {
  tarvole_testing::ResetRegistry();
  // A frozen clock: no midnight in the middle of the run.
  SYSTEMTIME noon = {};
  noon.wYear = 2026;
  noon.wMonth = 5;
  noon.wDay = 4;
  noon.wHour = 12;
  tarvole_testing::SetSystemTime(noon);
  tarvole_testing::ResetSpooler();
  const TestDriverSpec driver = DefaultPrinterTestDriver();
  ASSERT_EQ(InstallTestDriver(driver), 0u);
  ASSERT_TRUE(AddPrinterOnPort(OString("Threaded Serial Printer"), driver, OString("LPT1:")));
  DailySerialGenerator generator([] { return new PrinterRegistry(OString("Threaded Serial Printer")); });
  generator.Load(1);
  const int kThreads = 4;
  const int kEach = 500;
  std::vector<std::vector<DWORD>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(generator.Next());
    });
  }
  // The job start of another document on the spooler thread meanwhile.
  std::thread saver([&] {
    for (int i = 0; i < 20; ++i) generator.Save();
  });
  for (std::thread& thread : threads) thread.join();
  saver.join();

  std::set<DWORD> all;
  for (const auto& serials : got) {
    EXPECT_TRUE(std::is_sorted(serials.begin(), serials.end()));
    all.insert(serials.begin(), serials.end());
  }
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), DWORD(kThreads * kEach));
  tarvole_testing::ResetSystemTime();
  // What the last save left in the printer's settings.
  PrinterRegistry settings(OString("Threaded Serial Printer"));
  DWORD end = 0;
  EXPECT_EQ(settings.GetValue(OString("SETTINGS:SerialNumber/Serial End"), &end, sizeof end), 4);
  EXPECT_GE(end, 1u);
  EXPECT_LE(end, DWORD(kThreads * kEach + 1));
  // As the library's DllMain does when a thread ends.
  ReleaseThreadPrinterInfoCache();
}

}  // namespace
