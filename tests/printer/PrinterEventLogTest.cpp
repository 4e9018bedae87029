// The printer event logs: their sources and the port and printer tags in front of every message.
#include "printer/PrinterEventLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing.h"
#include "tests/support/Text.h"

namespace {

// Logs through the port and printer event logs, then reads the recorded entries back to check
// their source and the tags before the text. Each test clears the recorded entries first, because
// LinesOf returns everything logged under a source since then, in order. It takes the first string
// of an entry and skips entries that have none.
std::vector<std::string> LinesOf(const char* source) {
  std::vector<std::string> lines;
  for (const auto& record : tarvole_testing::EventLogRecords())
    if (Utf8(OString(reinterpret_cast<const WCHAR*>(record.source.c_str()))) == source && !record.strings.empty())
      lines.push_back(Utf8(OString(reinterpret_cast<const WCHAR*>(record.strings[0].c_str()))));
  return lines;
}

TEST(PrinterPortEventLog, PortTagAloneUntilThePrinterIsKnown) {
  tarvole_testing::ClearEventLog();
  auto log = CreatePrinterPortEventLog(OString("COM1:"));
  log->Log(OString("PortContext::Write: before"), kLogErrors);
  log->SetPrinter(OString("Label Printer"));
  log->Log(OString("PortContext::Write: after"), kLogErrors);
  log->SetPort(OString("USB002"));
  // An empty name takes the printer tag away again, while the new port stays.
  log->SetPrinter(OString());
  log->Log(OString("PortContext::Write: again"), kLogErrors);
  const auto lines = LinesOf("Tarvole Print Port Monitor V3");
  ASSERT_EQ(lines.size(), 3u);
  // One colon belongs to the port name and one to the tag: COM1: gives "Port: COM1:: ", USB002
  // gives "Port: USB002: ".
  EXPECT_EQ(lines[0], "Port: COM1:: PortContext::Write: before");
  EXPECT_EQ(lines[1], "Port: COM1:: Printer: Label Printer: PortContext::Write: after");
  EXPECT_EQ(lines[2], "Port: USB002: PortContext::Write: again");
}

TEST(PrinterEventLog, PrinterTagOnTheDriverSource) {
  tarvole_testing::ClearEventLog();
  PrinterEventLog named(OString("P1"));
  named.Log(OString("JobLog::Write: x"), kLogErrors);
  // The job logs' own log carries no tag at all.
  CreatePrinterEventLog()->Log(OString("Job Start"), kLogErrors);
  const auto lines = LinesOf("Tarvole Printer Driver V3");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Printer: P1: JobLog::Write: x");
  EXPECT_EQ(lines[1], "Job Start");
  // Neither driver message may turn up under the port monitor's source.
  EXPECT_TRUE(LinesOf("Tarvole Print Port Monitor V3").empty());
}

}  // namespace
