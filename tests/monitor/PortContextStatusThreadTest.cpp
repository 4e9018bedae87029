// Status pushes from the status thread and from spooler threads at once: each is written whole,
// and the last one written is what the spooler and the port hold afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "monitor/PortContext.h"
#include "platform/testing.h"
#include "printer/PrinterInfo.h"
#include "tests/support/DriverModules.h"
#include "tests/support/Printers.h"

namespace {

// Three threads push status codes for one spooler job through a shared port context. After they
// are joined, a final push from the main thread fixes the expected spooler comment, printer state
// and error count.
TEST(PortContextStatusThreads, ConcurrentPushesLeaveTheLastOneWritten) {
  ModuleTestPrinter printer;
  ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), printer));
  {
    // Both values must be in the registry before the forced RefreshSettings below, which loads
    // them into the context.
    PrinterRegistry registry(printer.name);
    DWORD mode = 1;
    BYTE on = 1;
    ASSERT_EQ(registry.SetValue(OString("Settings:Status/Status Monitoring Mode"), &mode, 4, REG_DWORD), 4);
    ASSERT_EQ(registry.SetValue(OString("Settings:Status/Advanced Status Comment"), &on, 1, REG_BINARY), 1);
  }
  auto context = std::make_unique<PortContext>(OString("TvStatusThreads:"));
  context->SetPrinterName(printer.name);
  context->RefreshSettings(true);
  TestPrinterHandle jobHandle(printer.name, PRINTER_ACCESS_USE);
  WCHAR name[] = TEXT("Busy");
  DOC_INFO_1W doc = {name, nullptr, nullptr};
  const DWORD job = StartDocPrinterW(jobHandle.get(), 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u);
  context->jobId = job;
  StatusRecord_Job* record = new StatusRecord_Job();
  record->jobId = job;
  context->jobRecords.Insert(job, record);

  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&context, t] {
      StatusCodeSet status(1);
      for (int i = 0; i < 40; ++i) {
        // Even rounds push 0x10030, 0x10031 or 0x10032 depending on the thread, odd rounds the
        // shared 0x20002, so a thread's successive codes always differ.
        status.SetSingle(i % 2 == 0 ? 0x10030u + static_cast<DWORD>(t) : 0x20002u);
        context->UpdateJobStatus(status);
        ReleaseThreadPrinterInfoCache();
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Pushed only after the joins; with a worker still running, the last status written would be
  // unpredictable.
  StatusCodeSet last(0x10020);
  context->UpdateJobStatus(last);
  // Checked first, since later API calls may overwrite the thread's last error.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_COMMAND));
  tarvole_testing::SpoolerPrinterState state;
  ASSERT_TRUE(tarvole_testing::GetSpoolerPrinter(printer.name.GetWide(), &state));
  EXPECT_EQ(state.statusHistory.back(), PRINTER_STATUS_USER_INTERVENTION);
  const std::u16string text = u"[enu] 14015";
  EXPECT_EQ(state.comment, text + u"\u00A0");
  EXPECT_FALSE(last.IsDifferent(context->lastSpoolerStatus));
  {
    // The inner scope releases the record lock before the context that holds jobRecords is
    // destroyed.
    JobRecordLock held = context->jobRecords.LockAndFind(job);
    ASSERT_TRUE(held);
    // 3 threads times 20 even rounds gives 60, plus the final 0x10020; the 0x20002 pushes add
    // nothing.
    EXPECT_EQ(held->errorCount, 61) << "every error written counts once";
  }
  context.reset();
  ReleaseThreadPrinterInfoCache();
}

}  // namespace
