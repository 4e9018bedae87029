// DriverSettings shared by a port's spooler thread, its status thread and web-server threads.
#include "printer/DriverSettings.h"

#include <gtest/gtest.h>

#include "printer/PrinterInfo.h"

#include <atomic>
#include <thread>
#include <vector>

#include "platform/testing.h"
#include "tests/support/Printers.h"
#include "tests/support/Text.h"

namespace {

class DriverSettingsThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvole_testing::ResetSpooler();
    ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError();
    ASSERT_TRUE(AddPrinterOnPort(name, driver, OString("LPT1:"))) << GetLastError();
    registry = new PrinterRegistry(name);
  }
  void TearDown() override {
    // What DllMain does for the thread at DLL_THREAD_DETACH.
    ReleaseThreadPrinterInfoCache();

    delete registry;
    tarvole_testing::ResetSpooler();
  }
  void SetDword(const char* key, DWORD value) {
    ASSERT_EQ(registry->SetValue(OString("Settings:") + key, &value, 4, REG_DWORD), 4);
  }

  TestDriverSpec driver = DefaultPrinterTestDriver();
  const OString name = "TV Settings Thread Printer";
  PrinterRegistry* registry = nullptr;
};

TEST_F(DriverSettingsThreadTest, ReadersForcersAndRefreshesTogether) {
  SetDword("Status/Status Monitoring Mode", 2);
  SetDword("Status/Send Timeout", 1500);
  DriverSettings settings(1);
  settings.GetCore()->SetRegistry(*registry);
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const INT32 mode = settings.GetStatusMonitoringMode();
        if (mode != 0 && mode != 2) wrong = true;
        if (settings.GetInt(OString("Status/Send Timeout"), 30000) != 1500) wrong = true;
        if (t == 0 && i % 50 == 0) settings.ForceIntOff(OString("Status/Status Monitoring Mode"));
        if (t == 1 && i % 70 == 0) settings.GetCore()->SetRegistry(*registry);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(wrong.load());
}

TEST_F(DriverSettingsThreadTest, CachedReadsAreNotHeldUpByAReadWaitingForTheSettingsMutex) {
  SetDword("Status/Cached", 11);
  SetDword("Status/Missed", 22);
  DriverSettings settings;
  settings.GetCore()->SetRegistry(*registry);
  ASSERT_EQ(settings.GetInt(OString("Status/Cached"), 0), 11);
  tarvole_testing::ClearEventLog();

  // Another holder of the machine-wide mutex (another process on Windows) keeps it for a while.
  PrinterRegistryMutex other;
  ASSERT_TRUE(other.Lock());
  std::atomic<bool> reading{false};
  std::atomic<INT32> missed{0};
  std::thread status([&] {
    reading = true;
    missed = settings.GetInt(OString("Status/Missed"), 0);
  });
  while (!reading.load()) std::this_thread::yield();
  // Served from memory, and pinned, while the miss waits for the mutex.
  EXPECT_EQ(settings.GetInt(OString("Status/Cached"), 0), 11);
  settings.ForceIntOff(OString("Status/Verify Job Complete"));
  EXPECT_FALSE(settings.GetBool(OString("Status/Verify Job Complete")));
  other.Unlock();
  status.join();
  EXPECT_EQ(missed.load(), 22);
  EXPECT_EQ(settings.GetInt(OString("Status/Missed"), 0), 22);
  // The miss had the mutex in the end: it did not give up.
  for (const auto& record : tarvole_testing::EventLogRecords()) EXPECT_NE(record.type, EVENTLOG_WARNING_TYPE);
}

}  // namespace
