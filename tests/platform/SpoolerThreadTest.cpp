// The spooler from several threads at once, as the status thread and the spooler's own threads
// use it: reads of a printer's record and data while another thread rewrites its comment and
// spools jobs. Portable: runs under Wine as well (without the jobs there).
#include "platform/win32.h"
#include "tests/support/TestPrinters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(SpoolerThreads, ReadersWritersAndJobsAtOnce) {
  TestDriverSpec driver;
  driver.name = UniqueTestName("Tarvole Thread Driver");
  ASSERT_EQ(InstallTestDriver(driver), 0u);
  TestPrinterSpec printer;
  printer.name = UniqueTestName("Tarvole Thread Printer");
  printer.driverName = driver.name;
  printer.comment = TestW("start");
  ASSERT_EQ(AddTestPrinter(printer), 0u);

  std::atomic<int> failures{0};
  // Wine's spooler deadlocks when documents are spooled from several threads at once.
  const bool spoolJobs = !RunningUnderWine();
  auto open = [&](ACCESS_MASK access) {
    TestWString name = printer.name;
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, access};
    HANDLE h = nullptr;
    if (!OpenPrinterW(&name[0], &h, &defaults)) ++failures;
    return h;
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        HANDLE h = open(PRINTER_ALL_ACCESS);
        if (!h) continue;
        // The size protocol as the system does it: a comment may grow in between, so retry.
        std::vector<BYTE> buffer;
        DWORD needed = 0;
        bool read = false;
        for (int attempt = 0; attempt < 5 && !read; ++attempt) {
          read = GetPrinterW(h, 2, buffer.data(), DWORD(buffer.size()), &needed) != FALSE;
          if (!read && GetLastError() == ERROR_INSUFFICIENT_BUFFER) buffer.resize(needed);
        }
        if (!read) ++failures;
        TestWString value = TestW("Thread") + TestWString(1, WCHAR('0' + t));
        DWORD n = DWORD(i);
        if (SetPrinterDataW(h, &value[0], REG_DWORD, reinterpret_cast<LPBYTE>(&n), 4) != ERROR_SUCCESS) ++failures;
        DWORD got = 0, type = 0;
        if (GetPrinterDataW(h, &value[0], &type, reinterpret_cast<LPBYTE>(&got), 4, &needed) != ERROR_SUCCESS ||
            got != n)
          ++failures;
        TestWString doc = TestW("doc");
        DOC_INFO_1W info = {&doc[0], nullptr, nullptr};
        if (spoolJobs && StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info)) == 0) {
          ++failures;
        } else if (spoolJobs) {
          char data[] = "0123456789";
          DWORD written = 0;
          if (!WritePrinter(h, data, 10, &written) || !EndDocPrinter(h)) ++failures;
        }
        ClosePrinter(h);
      }
    });
  }
  threads.emplace_back([&] {
    HANDLE h = open(PRINTER_ALL_ACCESS);
    if (!h) return;
    for (int i = 0; i < 40; ++i) {
      DWORD needed = 0;
      GetPrinterW(h, 2, nullptr, 0, &needed);
      std::vector<BYTE> buffer(needed + 64);
      if (!GetPrinterW(h, 2, buffer.data(), DWORD(buffer.size()), &needed)) {
        ++failures;
        continue;
      }
      auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
      TestWString comment = TestW("comment ") + TestWString(size_t(i % 7) * 5, WCHAR('x'));
      info->pComment = &comment[0];
      info->pDevMode = nullptr;
      info->pSecurityDescriptor = nullptr;
      if (!SetPrinterW(h, 2, buffer.data(), 0)) ++failures;
    }
    ClosePrinter(h);
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(DeleteTestPrinter(printer.name));
}

}  // namespace
