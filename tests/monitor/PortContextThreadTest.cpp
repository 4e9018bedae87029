// The port context between threads: a rename racing a job (the printer registry, the serial
// generator and the protocol module's initialisation are replaced while the job uses them), and
// the set-up's waits, which a closing port ends.
#include "monitor/PortContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "printer/PrinterInfo.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/support/Printers.h"

namespace {

// Installs the shared test driver. Test programs that run at once (Wine's single spooler) may be
// copying the same driver files: a sharing violation is tried again.
DWORD InstallSharedTestDriver(const TestDriverSpec& driver) {
  DWORD error = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    error = InstallTestDriver(driver);
    if (error != ERROR_SHARING_VIOLATION) break;
    Sleep(100);
  }
  return error;
}

class PortContextThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor.Loaded());
    ASSERT_EQ(InstallSharedTestDriver(driver), 0u) << GetLastError();
    for (const OString& name : {first, second}) {
      ASSERT_TRUE(AddPrinterOnPort(name, driver, OString("LPT1:"))) << GetLastError();
      PrinterRegistry registry(name);
      BYTE one = 1;
      ASSERT_EQ(registry.SetValue(OString("DATA:Driver Data Initialized"), &one, 1, REG_BINARY), 1);
    }
  }
  void TearDown() override {
    ReleaseThreadPrinterInfoCache();
    DeleteTestPrinter(first);
    DeleteTestPrinter(second);
  }

  FakePortMonitor monitor;
  TestDriverSpec driver = DefaultPrinterTestDriver();
  const OString first = TextOf(UniqueTestName("TV Race First"));
  const OString second = TextOf(UniqueTestName("TV Race Second"));
};

TEST_F(PortContextThreadTest, RenameRacingAJob) {
  MONITOR2* table = monitor.Reset(kFakeAllEntries);
  PortContext context(OString("TvRacePort:"));
  context.SetPrinterName(first);
  context.CopyUnderlyingEntries(table);
  HANDLE handle = INVALID_HANDLE_VALUE;
  WCHAR port[] = TEXT("TvRacePort:");
  ASSERT_TRUE(table->pfnOpenPort(nullptr, port, &handle));
  context.underlyingHandle = handle;
  context.EnsureInitialized();

  const int kRounds = 60;
  std::atomic<bool> jobsDone{false};
  std::thread jobs([&] {
    for (int i = 0; i < kRounds; ++i) {
      OSynchronizerLock document(context.documentLock);
      ASSERT_TRUE(context.StartDocW(0, 1, nullptr));
      context.StartJob();
      {
        PortContext::SerialGeneratorHold serial(context);
        serial.GetOrCreate()->Next();
      }
      context.EndJob();
      context.EndDoc(true);
    }
    jobsDone = true;
    ReleaseThreadPrinterInfoCache();
  });
  std::thread renames([&] {
    for (int i = 0; !jobsDone; ++i) {
      context.ChangePrinterName(i % 2 == 0 ? second : first);
      context.RefreshSettings(i % 3 == 0);
    }
    ReleaseThreadPrinterInfoCache();
  });
  jobs.join();
  renames.join();

  // Whatever the order, nothing made for an earlier name outlives a rename.
  OString name = context.GetPrinterName();
  EXPECT_TRUE(name.Compare(first) == 0 || name.Compare(second) == 0);
  context.RefreshSettings(true);
  ASSERT_NE(context.printerRegistry, nullptr);
  EXPECT_EQ(context.printerRegistry->PrinterName.Compare(name), 0);
  EXPECT_EQ(context.GetEventLog()->GetPrinter().Compare(name), 0);
  EXPECT_EQ(context.openDocuments.load(), 0u);
  // Every document of the job thread reached the monitor once and was ended once.
  int starts = 0, ends = 0;
  for (DWORD entry : monitor.Entries()) {
    starts += entry == kFakeStartDocPort;
    ends += entry == kFakeEndDocPort;
  }
  EXPECT_EQ(starts, kRounds);
  EXPECT_EQ(ends, kRounds);
}

TEST_F(PortContextThreadTest, SetUpAndStatusThreadRaceToInitialiseOnce) {
  monitor.Reset(kFakeAllEntries);
  PortContext context(OString("LPT1:"));
  context.SetPrinterName(first);
  std::atomic<Connection*> seen[4] = {};
  std::thread threads[4];
  for (int i = 0; i < 4; ++i) {
    threads[i] = std::thread([&, i] {
      context.EnsureInitialized();
      seen[i] = context.connection;
      ReleaseThreadPrinterInfoCache();
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(seen[0].load(), nullptr);
  for (auto& connection : seen) EXPECT_EQ(connection.load(), seen[0].load());
  EXPECT_EQ(seen[0].load()->GetTypeCode(), kConnectionParallel);
}

TEST_F(PortContextThreadTest, AClosingPortEndsTheSetUpsWaits) {
  // A printer that never opens: the set-up would wait for it; the port's close ends the wait.
  PortContext context(OString("TvClosingPort:"));
  context.SetPrinterName(OString("TV Printer That Never Comes"));
  std::atomic<bool> done{false};
  std::thread setUp([&] {
    context.EnsureInitialized();
    done = true;
    ReleaseThreadPrinterInfoCache();
  });
  context.SetClosing();
  setUp.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(context.IsInitialized());
  ASSERT_NE(context.connection, nullptr);
  EXPECT_EQ(context.connection->GetTypeCode(), kConnectionGeneric);
}

}  // namespace
