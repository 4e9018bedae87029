// The per-thread printer-information cache: one per thread, freed when its thread ends (through
// the function the library's DllMain calls at DLL_THREAD_DETACH), and copies that outlive it.
#include "printer/PrinterInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/testing.h"
#include "tests/support/Printers.h"
#include "tests/support/Text.h"

namespace {

using tarvole_testing::SpoolerCall;

std::atomic<DWORD> g_watchedThread{0};
std::atomic<int> g_cachesAtExit{0};
std::atomic<int> g_cachesLeftAfterRelease{0};

// What the library's DllMain does at DLL_THREAD_DETACH, watched for one thread.
void ThreadDetach() {
  const bool watched = GetCurrentThreadId() == g_watchedThread.load();
  if (watched && PrinterInfoCache::PeekInstance() != nullptr) ++g_cachesAtExit;
  ReleaseThreadPrinterInfoCache();
  if (watched && PrinterInfoCache::PeekInstance() != nullptr) ++g_cachesLeftAfterRelease;
}

void AddDetachHookOnce() {
  static const bool added = [] {
    tarvole_testing::AddThreadExitHook(&ThreadDetach);
    return true;
  }();
  (void)added;
}

class PrinterInfoThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddDetachHookOnce();
    tarvole_testing::ResetSpooler();
    ReleaseThreadPrinterInfoCache();
    ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError();
    ASSERT_TRUE(AddPrinterOnPort(name, driver, OString("LPT1:"))) << GetLastError();
  }
  void TearDown() override {
    ReleaseThreadPrinterInfoCache();
    tarvole_testing::ResetSpooler();
  }

  TestDriverSpec driver = DefaultPrinterTestDriver();
  const OString name = "TV Thread Printer";
};

TEST_F(PrinterInfoThreadTest, AnotherThreadReadsEverythingForItself) {
  const PrinterInfo mine(name);
  tarvole_testing::ResetSpoolerCallCounts();
  std::thread other([&] {
    const PrinterInfo theirs(name);
    EXPECT_EQ(Utf8(theirs.DriverFile), Utf8(TextOf(driver.driverFile)));
  });
  other.join();
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(SpoolerCall::GetPrinterDriver, name.GetWide()), 2u);
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(SpoolerCall::GetPrinter, name.GetWide()), 2u);
  // This thread's record is still its own.
  tarvole_testing::ResetSpoolerCallCounts();
  const PrinterInfo again(name);
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(SpoolerCall::OpenPrinter, name.GetWide()), 0u);
}

TEST_F(PrinterInfoThreadTest, ThreadDetachFreesTheCacheAndCopiesOutliveIt) {
  const int before = g_cachesAtExit.load();
  PrinterInfo kept;
  std::thread status([&] {
    g_watchedThread = GetCurrentThreadId();
    const PrinterInfo first(name);
    ASSERT_NE(PrinterInfoCache::PeekInstance(), nullptr);
    // What the status thread does with the cached record: it takes a copy, never the record.
    ASSERT_TRUE(PrinterInfoCache::CopyRecord(name, kept));
    EXPECT_FALSE(PrinterInfoCache::CopyRecord(OString("TV Thread Unknown"), kept));
  });
  status.join();
  g_watchedThread = 0;
  EXPECT_EQ(g_cachesAtExit.load(), before + 1);
  EXPECT_EQ(g_cachesLeftAfterRelease.load(), 0);
  // The thread's cache and its records are gone; the copy holds its own.
  EXPECT_EQ(Utf8(kept.PrinterName), "TV Thread Printer");
  EXPECT_EQ(Utf8(kept.DriverFile), Utf8(TextOf(driver.driverFile)));
  EXPECT_EQ(Utf8(kept.GetConfigModuleName()), Utf8(TextOf(driver.configFile)));
}

TEST_F(PrinterInfoThreadTest, AThreadWithoutACacheReleasesNothing) {
  std::thread idle([] {
    EXPECT_EQ(PrinterInfoCache::PeekInstance(), nullptr);
    ReleaseThreadPrinterInfoCache();
    EXPECT_EQ(PrinterInfoCache::PeekInstance(), nullptr);
  });
  idle.join();
}

}  // namespace
