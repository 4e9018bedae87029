// The port context against the stand-in's controls: how often the spooler is asked whether the
// job is being deleted, and that no printer handle outlives the call that opened it.
#include "monitor/PortContext.h"

#include <gtest/gtest.h>

#include "platform/testing.h"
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

using tarvole_testing::SpoolerCall;

class PortContextControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(monitor.Loaded());
    ASSERT_EQ(InstallSharedTestDriver(driver), 0u) << GetLastError();
    ASSERT_TRUE(AddPrinterOnPort(printer, driver, OString("LPT1:"))) << GetLastError();
    PrinterRegistry registry(printer);
    BYTE one = 1;
    ASSERT_EQ(registry.SetValue(OString("DATA:Driver Data Initialized"), &one, 1, REG_BINARY), 1);
    MONITOR2* table = monitor.Reset(kFakeAllEntries);
    context.reset(new PortContext(OString("TvControlsPort:")));
    context->SetPrinterName(printer);
    context->CopyUnderlyingEntries(table);
    HANDLE handle = INVALID_HANDLE_VALUE;
    WCHAR port[] = TEXT("TvControlsPort:");
    ASSERT_TRUE(table->pfnOpenPort(nullptr, port, &handle));
    context->underlyingHandle = handle;
  }
  void TearDown() override {
    context.reset();
    tarvole_testing::ResetClock();
    ReleaseThreadPrinterInfoCache();
    DeleteTestPrinter(printer);
  }

  DWORD GetJobCalls() { return tarvole_testing::SpoolerCallCount(SpoolerCall::GetJob, printer.GetWide()); }

  FakePortMonitor monitor;
  TestDriverSpec driver = DefaultPrinterTestDriver();
  const OString printer = TextOf(UniqueTestName("TV Port Controls"));
  std::unique_ptr<PortContext> context;
};

TEST_F(PortContextControlsTest, TheSpoolerIsAskedAtMostOncePerTickAndDeletionSticks) {
  TestPrinterHandle handle(printer, PRINTER_ALL_ACCESS);
  WCHAR name[] = TEXT("Being Deleted");
  DOC_INFO_1W doc = {name, nullptr, nullptr};
  DWORD job = StartDocPrinterW(handle.get(), 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u);
  context->jobId = job;

  EXPECT_FALSE(context->jobDeletionCheck.IsJobBeingDeleted());
  DWORD asked = GetJobCalls();
  EXPECT_GT(asked, 0u);
  tarvole_testing::MoveClock(-1000);  // not later than the last check: the cached answer
  EXPECT_FALSE(context->jobDeletionCheck.IsJobBeingDeleted());
  EXPECT_EQ(GetJobCalls(), asked);
  tarvole_testing::MoveClock(2000);

  // Deleted while it still spools: seen at the next tick, and kept once the job is gone.
  ASSERT_TRUE(SetJobW(handle.get(), job, 0, nullptr, JOB_CONTROL_DELETE));
  EXPECT_TRUE(context->jobDeletionCheck.IsJobBeingDeleted());
  EXPECT_GT(GetJobCalls(), asked);
  EndDocPrinter(handle.get());
  tarvole_testing::MoveClock(1000);
  EXPECT_TRUE(context->jobDeletionCheck.IsJobBeingDeleted());

  // Another job starts afresh.
  context->jobId = job + 1000;
  EXPECT_FALSE(context->jobDeletionCheck.IsJobBeingDeleted());
}

TEST_F(PortContextControlsTest, NoPrinterHandleOutlivesAJob) {
  const size_t before = tarvole_testing::OpenPrinterHandleCount();
  ASSERT_TRUE(context->StartDocW(0, 1, nullptr));
  context->StartJob();
  context->GetDefaultTcpIpStatusPort();
  context->JobsInQueue();
  context->jobDeletionCheck.QuerySpooler();
  context->EndJob();
  context->EndDoc(true);
  context->ChangePrinterName(printer);
  EXPECT_EQ(tarvole_testing::OpenPrinterHandleCount(), before);
}

}  // namespace
