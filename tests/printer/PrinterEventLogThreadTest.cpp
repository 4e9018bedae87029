// A printer renamed on one thread while another formats messages through the same log: every
// message shows one of the names whole.
#include "printer/PrinterEventLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "platform/testing.h"
#include "tests/support/Text.h"

namespace {

TEST(PrinterPortEventLogThread, RenamingWhileFormattingNeverShowsAReleasedName) {
  tarvole_testing::ClearEventLog();
  auto log = CreatePrinterPortEventLog(OString("COM7:"));
  const int kMessages = 2000;
  std::atomic<bool> done{false};
  std::thread renamer([&] {
    int i = 0;
    while (!done.load()) {
      // A fresh text each time, so the one replaced is released at once.
      OString name("Printer ");
      name += (i++ % 2) ? "Alpha Long Name" : "B";
      log->SetPrinter(name);
      log->SetPort(OString((i % 3) ? "COM7:" : "COM8:"));
    }
  });
  for (int i = 0; i < kMessages; ++i) log->Log(OString("StatusMonitor::Run: poll"), kLogErrors);
  done = true;
  renamer.join();

  const std::set<std::string> allowed = {
      "Port: COM7:: StatusMonitor::Run: poll",
      "Port: COM7:: Printer: Printer Alpha Long Name: StatusMonitor::Run: poll",
      "Port: COM7:: Printer: Printer B: StatusMonitor::Run: poll",
      "Port: COM8:: Printer: Printer Alpha Long Name: StatusMonitor::Run: poll",
      "Port: COM8:: Printer: Printer B: StatusMonitor::Run: poll",
  };
  int seen = 0;
  for (const auto& record : tarvole_testing::EventLogRecords()) {
    if (Utf8(OString(reinterpret_cast<const WCHAR*>(record.source.c_str()))) != "Tarvole Print Port Monitor V3")
      continue;
    ++seen;
    const std::string line = Utf8(OString(reinterpret_cast<const WCHAR*>(record.strings.at(0).c_str())));
    EXPECT_TRUE(allowed.count(line)) << line;
  }
  EXPECT_EQ(seen, kMessages);
}

}  // namespace
