// Job logs against the stand-in's controls: event-log records of the event formatter (against a
// golden file), the one report of a directory logs may not be written to, and file names by date
// on a day of the test's choosing.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing.h"
#include "printer/JobLogRecord.h"
#include "printer/LogFormatter.h"
#include "printer/PrinterInfo.h"
#include "tests/support/JobLogs.h"
#include "tests/support/LogMasks.h"
#include "tests/support/Printers.h"
#include "tests/support/Text.h"

namespace {

std::string RecordText(const std::u16string& text) {
  return Utf8(OString(reinterpret_cast<const WCHAR*>(text.c_str())));
}

// The records of the source as "type T id 0x... text [...]" lines, CR shown as "\r".
std::string RecordsOf(const char* source) {
  std::string out;
  for (const auto& record : tarvole_testing::EventLogRecords()) {
    if (RecordText(record.source) != source) continue;
    std::string text = record.strings.empty() ? std::string() : RecordText(record.strings[0]);
    std::string shown;
    for (char c : text) shown += c == '\r' ? std::string("\\r") : std::string(1, c);
    char head[64];
    snprintf(head, sizeof head, "type %u id 0x%08X text [", static_cast<unsigned>(record.type),
             static_cast<unsigned>(record.eventId));
    out += head + shown + "]\n";
  }
  return out;
}

class JobLogControlsTest : public JobLogPrinterTest {
 protected:
  JobLogControlsTest() : JobLogPrinterTest("TV JobLog Controls Printer") {}
  void SetUp() override {
    SetMask(OString("Tarvole Printer Driver V3"), kLogDefaultMask);
    SetMask(OString("Tarvole Print Port Monitor V3"), kLogDefaultMask);
    JobLogPrinterTest::SetUp();
    if (HasFatalFailure()) return;
    tarvole_testing::ClearEventLog();
  }
  void TearDown() override {
    tarvole_testing::ResetSystemTime();
    JobLogPrinterTest::TearDown();
  }
};

TEST_F(JobLogControlsTest, EventLogRecordsTakeTheirLevelFromTheCategory) {
  TestLogSettings(*registry, OString("Events"))
      .Basic(2, 2, OString())
      .Dword("EventsFilter", 0xFF)
      .Field(OString("Category"), OString("Category"), 1, 0)
      .Field(OString("EventID"), OString("Id"), 1, 1)
      .Field(OString("Description"), OString("Text"), 0, 2);
  JobLogRecord record;
  record.BeginJobLog(printer, OString("LPT1:"), 0, OString());
  record.LogEvent(100, OString("Job Start"));
  record.LogEvent(301, OString("Paper low"));
  record.LogEvent(901, OString("Head open"));

  // A log whose fields all stay out of the message still writes its entry; one of any other
  // category, or without a category field, writes none.
  Log quiet(OString(), OString("Quiet"));
  quiet.InsertField(OString("Category"), OString("Category"), 1, 0, OString());
  LogFormatterSystemEvent formatter(CreatePrinterEventLog());
  LogData data;
  data.SetString(OString("Category"), OString("0"));
  formatter.Write(&quiet, &data);
  data.SetString(OString("Category"), OString("5"));
  formatter.Write(&quiet, &data);
  Log bare(OString(), OString("Bare"));
  bare.InsertField(OString("EventID"), OString("Id"), 1, 1, OString());
  data.SetString(OString("Category"), OString("0"));
  formatter.Write(&bare, &data);

  EXPECT_EQ(RecordsOf("Tarvole Printer Driver V3"), ReadGoldenFile("events.txt"));
}

TEST_F(JobLogControlsTest, ADirectoryLogsMayNotBeWrittenToIsReportedOnce) {
  TestLogSettings(*registry, OString("Remote"))
      .Basic(0, 0, OString("\\\\tarvole-host\\logs"))
      .Field(OString("JobName"), OString("Job"), 0, 1);
  JobLogRecord record;
  record.BeginJobLog(printer, OString("LPT1:"), 0, OString());
  for (int i = 0; i < 3; ++i) {
    record.AddSentBytes(1);
    record.EndJobLog(OString("Printed"));
  }
  int reports = 0;
  for (const auto& entry : tarvole_testing::EventLogRecords())
    for (const auto& text : entry.strings)
      if (RecordText(text).find(
              "LogFormatterFile::Write: The directory \"\\\\tarvole-host\\logs\" of the job log Remote") !=
          std::string::npos)
        ++reports;
  EXPECT_EQ(reports, 1);
}

TEST_F(JobLogControlsTest, LogsByDateAreNamedAfterTheUtcDay) {
  SYSTEMTIME utc = {};
  utc.wYear = 2031;
  utc.wMonth = 3;
  utc.wDay = 5;
  utc.wHour = 23;
  utc.wMinute = 30;
  tarvole_testing::SetSystemTime(utc);
  // Local time is already the next day: the name follows the UTC day.
  tarvole_testing::SetLocalTimeBias(-120);
  TestLogSettings(*registry, OString("Daily"))
      .Basic(0, 0, folder.Path(), 2)
      .Field(OString("JobName"), OString("Job"), 0, 1);
  JobLogRecord record;
  record.BeginJobLog(printer, OString("LPT1:"), 0, OString());
  record.AddSentBytes(1);
  record.EndJobLog(OString("Printed"));
  EXPECT_EQ(ReadTestFile(folder.File(OString("03052031.csv"))), "Unknown\r\n");
  tarvole_testing::SetLocalTimeBias(0);
}

}  // namespace
