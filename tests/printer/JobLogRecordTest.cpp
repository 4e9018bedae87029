// The job log record of a port: the job read from the spooler, logs rebuilt from the settings,
// event records and their EventsFilter, per-job and per-page records, document names that name
// files. Portable: runs against the Linux stand-in and, cross-built, against Wine's spooler.
#include "printer/JobLogRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "printer/PrinterInfo.h"
#include "tests/support/JobLogs.h"
#include "tests/support/Printers.h"
#include "tests/support/Text.h"

namespace {

// Runs a JobLogRecord through the life of a port's job and checks its fields and the CSV files it
// writes. CsvLog stores the settings of a log first, because BeginJobLog is what loads them into
// Logs; a log added later waits for the next job start. Events, pages and sent bytes then follow,
// EndJobLog closes the job, and Records reads a file back as lines. Tests that need a document
// name open a spooler job with StartJob, while job id 0 stands for a job that can't be read and is
// named "Unknown".
class JobLogRecordTest : public JobLogPrinterTest {
 protected:
  JobLogRecordTest() : JobLogPrinterTest("TV JobLogRecord Printer") {}
  void TearDown() override {
    // EndJob erases from handles but not from jobs, so this loop isn't disturbed, and jobs a test
    // has already ended are skipped.
    for (DWORD job : jobs) EndJob(job);
    JobLogPrinterTest::TearDown();
  }
  // A job of the document spooling on the printer; 0 on failure.
  DWORD StartJob(const OString& document) {
    HANDLE handle = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printer.GetWide()), &handle, nullptr)) return 0;
    // Zeroing leaves the output file null, so the job goes to the printer's own port.
    DOC_INFO_1W info = {};
    info.pDocName = const_cast<LPWSTR>(document.GetWide());
    info.pDatatype = const_cast<LPWSTR>(TEXT("RAW"));
    const DWORD job = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&info));
    // The handle isn't in the map yet, so nothing else would close it.
    if (job == 0) {
      ClosePrinter(handle);
      return 0;
    }
    // The handle has to stay open for the document to remain spooling; EndJob finds it again by
    // the job id.
    handles[job] = handle;
    jobs.push_back(job);
    return job;
  }
  void EndJob(DWORD job) {
    auto found = handles.find(job);
    if (found == handles.end()) return;
    EndDocPrinter(found->second);
    ClosePrinter(found->second);
    handles.erase(found);
  }
  // An enabled CSV log of the type, with one field per key (Format by key: times "%Y").
  TestLogSettings CsvLog(const char* name, DWORD logType, const std::vector<const char*>& keys,
                         DWORD organization = 0) {
    TestLogSettings settings(*registry, OString(name));
    settings.Basic(logType, 0, folder.Path(), organization);
    // Columns follow the order of the keys, counted from 1, so expected lines can be read against
    // the key list.
    INT32 order = 1;
    for (const char* key : keys) {
      const std::string k(key);
      const bool time = k == "StartTime" || k == "EndTime" || k == "SubmittedTime" || k == "Time";
      const bool number = k == "Size" || k == "EventID" || k == "Category" || k == "PageIndex" || k == "PageCount" ||
                          k == "Warnings" || k == "Errors";
      // The third argument is the kind of field: 3 for times, 1 for numbers, 0 for text. Times are
      // cut to the year so that expected lines don't depend on the moment of the run.
      settings.Field(OString(key), OString(key), time ? 3 : (number ? 1 : 0), order++,
                     time ? OString("%Y") : OString());
    }
    // Returned so that a test can chain further values or change the log between jobs.
    return settings;
  }
  std::vector<std::string> Records(const char* file) { return CrlfLines(ReadTestFile(folder.File(OString(file)))); }

  std::vector<DWORD> jobs;
  std::map<DWORD, HANDLE> handles;
};

TEST_F(JobLogRecordTest, TheJobStartReadsTheJobFromTheSpooler) {
  struct Case {
    const char* document;
    const char* jobName;
  } cases[] = {{"Report.final.pdf", "Report.final"}, {"README", "README"}, {".profile", ""}};
  // The job name is the document name up to its last dot: "Report.final.pdf" loses only ".pdf",
  // "README" has no dot and stays whole, and ".profile" has its only dot in front, so nothing is
  // left.
  for (const Case& c : cases) {
    const DWORD job = StartJob(OString(c.document));
    ASSERT_NE(job, 0u) << GetLastError();
    JobLogRecord record;
    record.BeginJobLog(printer, OString("LPT1:"), job, OString("C:\\Capture\\job_1.prn"));
    EXPECT_EQ(Utf8(record.JobName), c.jobName) << c.document;
    EXPECT_EQ(Utf8(record.PrinterName), Utf8(printer));
    EXPECT_EQ(Utf8(record.Port), "LPT1:");
    EXPECT_EQ(Utf8(record.RecordFileName), "C:\\Capture\\job_1.prn");
    // The account differs between machines, so the test only checks that a name was read.
    EXPECT_NE(Utf8(record.UserName), "Unknown");
    // Wine's spooler leaves the driver of a spooling job out.
    if (!RunningUnderWine()) {
      EXPECT_EQ(Utf8(record.ModelName), Utf8(TextOf(driver.name)));
    }
    EndJob(job);
  }
}

TEST_F(JobLogRecordTest, AJobThatCannotBeReadIsUnknownAndStartsWhenItWasSubmitted) {
  JobLogRecord record;
  // Leftovers of an earlier job, set so that the zero and false checked below prove that the job
  // start clears them.
  record.JobSize = 5;
  record.PageOpen = true;
  record.BeginJobLog(printer, OString("LPT1:"), 987654, OString());
  EXPECT_EQ(Utf8(record.JobName), "Unknown");
  EXPECT_EQ(Utf8(record.UserName), "Unknown");
  EXPECT_EQ(Utf8(record.ClientName), "Unknown");
  EXPECT_EQ(Utf8(record.ModelName), "Unknown");
  // SYSTEMTIME is eight WORDs without padding, so comparing the bytes compares the times.
  EXPECT_EQ(memcmp(&record.SubmittedTime, &record.StartTime, sizeof(SYSTEMTIME)), 0);
  EXPECT_EQ(record.JobSize, 0u);
  EXPECT_FALSE(record.PageOpen);

  JobLogRecord missingPrinter;
  missingPrinter.BeginJobLog(OString("TV No Such Printer"), OString("LPT1:"), 1, OString());
  EXPECT_EQ(Utf8(missingPrinter.JobName), "Unknown");
  EXPECT_EQ(missingPrinter.Logs.GetSize(), 0);
}

TEST_F(JobLogRecordTest, EventsAreCategorisedAndCounted) {
  struct Case {
    // Ids below 300 are information, 300 to 899 warnings, and 900 and up errors. The round ids 300
    // and 900 get their category but aren't counted. The counts are running totals, because one
    // record takes all the rows: 301 makes one warning, 899 makes two, and 900 leaves the errors
    // at 0 until 901.
    DWORD id;
    DWORD category;
    const char* type;
    DWORD warnings;
    DWORD errors;
  } cases[] = {{150, 0, "Information", 0, 0}, {299, 0, "Information", 0, 0}, {300, 300, "Warning", 0, 0},
               {301, 300, "Warning", 1, 0},   {899, 300, "Warning", 2, 0},   {900, 900, "Error", 2, 0},
               {901, 900, "Error", 2, 1},     {5000, 900, "Error", 2, 2},    {200, 0, "Information", 2, 2}};
  JobLogRecord record;
  EXPECT_EQ(record.EventID, 200u);
  for (const Case& c : cases) {
    record.LogEvent(c.id, OString("text"));
    EXPECT_EQ(record.EventID, c.id);
    EXPECT_EQ(record.Category, c.category) << c.id;
    EXPECT_EQ(Utf8(record.Type), c.type) << c.id;
    EXPECT_EQ(record.Warnings, c.warnings) << c.id;
    EXPECT_EQ(record.Errors, c.errors) << c.id;
  }
  // The job start counts again from zero.
  record.BeginJobLog(printer, OString("LPT1:"), 0, OString());
  EXPECT_EQ(record.Warnings, 0u);
  EXPECT_EQ(record.Errors, 0u);
}

TEST_F(JobLogRecordTest, EventsReachTheEventLogsWhoseFilterTakesThem) {
  const DWORD ids[] = {1, 2, 200, 301, 302, 303, 304, 901, 904, 908, 100, 101, 102, 103, 150, 300, 305, 900, 909, 0, 3};
  // One log for each filter bit, so each file shows which events that bit alone lets through.
  for (int bit = 0; bit < 8; ++bit) {
    const std::string name = "Bit" + std::to_string(bit);
    CsvLog(name.c_str(), 2, {"EventID"}).Dword("EventsFilter", 1u << bit);
  }
  CsvLog("None", 2, {"EventID"}).Dword("EventsFilter", 0);
  // This log and the next take every filter bit, so only being disabled, or being a per-job log,
  // can keep them from writing events.
  CsvLog("Off", 2, {"EventID"}).Dword("EventsFilter", 0xFF).Flag("Enabled", false);
  CsvLog("PerJob", 0, {"EventID"}).Dword("EventsFilter", 0xFF);

  JobLogRecord record;
  record.BeginJobLog(printer, OString("LPT1:"), 0, OString());
  // Eight bit logs and three more: the disabled log is loaded as well.
  ASSERT_EQ(record.Logs.GetSize(), 11);
  for (DWORD id : ids) record.LogEvent(id, OString("event"));

  std::map<int, std::vector<std::string>> expected;
  for (DWORD id : ids) {
    const int bit = JobLogRecord::EventFilterBit(id);
    // An id without a bit passes every filter and goes into all nine lists, while an id with a bit
    // goes only into that bit's list. So 301 is expected in Bit1.csv alone, but 300 in every bit
    // file and in None.csv, whose list is -1.
    for (int b = -1; b < 8; ++b)
      if (bit < 0 || bit == b) expected[b].push_back(std::to_string(id));
  }
  for (int bit = 0; bit < 8; ++bit) {
    const std::string file = "Bit" + std::to_string(bit) + ".csv";
    EXPECT_EQ(Records(file.c_str()), expected[bit]) << file;
  }
  EXPECT_EQ(Records("None.csv"), expected[-1]);
  EXPECT_FALSE(TestFileExists(folder.File(OString("Off.csv"))));
  EXPECT_FALSE(TestFileExists(folder.File(OString("PerJob.csv"))));

  // The table itself.
  struct Bit {
    DWORD id;
    int bit;
  } table[] = {{1, 0},   {2, 0},   {200, 0}, {301, 1},  {304, 1},  {901, 2},  {908, 2},  {100, 4}, {101, 5},
               {102, 6}, {103, 7}, {3, -1},  {300, -1}, {305, -1}, {900, -1}, {909, -1}, {201, -1}};
  // The expectations above were built with EventFilterBit itself, so a wrong bit could pass there;
  // these fixed pairs pin it down.
  for (const Bit& b : table) EXPECT_EQ(JobLogRecord::EventFilterBit(b.id), b.bit) << b.id;
}

TEST_F(JobLogRecordTest, PerJobAndPerPageRecordsCarryTheirOwnSizesAndPages) {
  CsvLog("Jobs", 0, {"JobName", "Size", "PageIndex", "PageCount", "Status", "Warnings", "StartTime"});
  CsvLog("Pages", 1, {"Size", "PageIndex", "PageCount"});
  CsvLog("Events", 2, {"EventID", "Description", "PageIndex", "Type", "Category"}).Dword("EventsFilter", 0xFF);
  const DWORD job = StartJob(OString("Labels.prn"));
  ASSERT_NE(job, 0u);

  JobLogRecord record;
  record.BeginJobLog(printer, OString("LPT1:"), job, OString());
  record.LogEvent(100, OString("Job Start"));
  record.StartPages(3);
  record.AddSentBytes(100);
  // Both pages get the full 100 bytes sent since the last page end, not half each, giving
  // "100,1,3" and "100,2,3". The next call ends page 3 with its own 40.
  record.EndPages(2);
  record.AddSentBytes(40);
  record.EndPages(1);
  record.LogEvent(301, OString("Paper low"));
  record.EndPages(1);  // no bytes since the last page: no record
  record.EndJobLog(OString("Printed"));

  char year[8];
  snprintf(year, sizeof year, "%u", record.StartTime.wYear);
  // Size is the whole job, 100 + 40 = 140. PageIndex stays 0 in a per-job record, and the one
  // warning is event 301.
  EXPECT_EQ(Records("Jobs.csv"), (std::vector<std::string>{std::string("Labels,140,0,3,Printed,1,") + year}));
  EXPECT_EQ(Records("Pages.csv"), (std::vector<std::string>{"100,1,3", "100,2,3", "40,3,3"}));
  // The test logs only 100 and 301; the record adds Page Start, once for the three pages, and Job
  // End by itself.
  EXPECT_EQ(Records("Events.csv"),
            (std::vector<std::string>{"100,Job Start,0,Information,0", "102,Page Start,3,Information,0",
                                      "301,Paper low,3,Warning,300", "101,Job End,3,Information,0"}));
}

TEST_F(JobLogRecordTest, AJobWithoutBytesWritesNoPerJobRecord) {
  CsvLog("Jobs", 0, {"JobName"});
  JobLogRecord record;
  record.BeginJobLog(printer, OString("LPT1:"), 0, OString());
  record.EndJobLog(OString("Deleted"));
  EXPECT_FALSE(TestFileExists(folder.File(OString("Jobs.csv"))));
  // The status is set even though no record is written.
  EXPECT_EQ(Utf8(record.Status), "Deleted");
}

TEST_F(JobLogRecordTest, ALogOfUnknownFormatWritesNothingAndLeavesItsNeighboursAlone) {
  CsvLog("A", 0, {"JobName"});
  CsvLog("B", 0, {"JobName"}).Dword("Format", 7);
  CsvLog("C", 0, {"JobName"});
  const DWORD job = StartJob(OString("Mixed.txt"));
  ASSERT_NE(job, 0u);
  JobLogRecord record;
  record.BeginJobLog(printer, OString("LPT1:"), job, OString());
  ASSERT_EQ(record.Logs.GetSize(), 3);
  EXPECT_EQ(record.Datas.GetSize(), 3);
  ASSERT_EQ(record.Formatters.GetSize(), 3);
  // The unknown format leaves a null in its slot instead of shortening the list, so C keeps the
  // same index in Logs, Datas and Formatters.
  EXPECT_EQ(record.Formatters[1], nullptr);
  record.AddSentBytes(1);
  record.EndJobLog(OString("Printed"));
  EXPECT_EQ(Records("A.csv"), (std::vector<std::string>{"Mixed"}));
  EXPECT_EQ(Records("C.csv"), (std::vector<std::string>{"Mixed"}));
  EXPECT_FALSE(TestFileExists(folder.File(OString("B"))));
}

TEST_F(JobLogRecordTest, DocumentNamesNameOneFileInTheLogFolderAndAreSavedSafe) {
  struct Case {
    const char* document;
    // The name loses its extension first, then each unsafe character becomes an underscore.
    // "..\..\x" is cut at its last dot to "..\.", the backslash is replaced and the trailing dot
    // goes, leaving ".._". COM1 is a device name on Windows, so it gets an underscore in front.
    const char* file;
  } cases[] = {
      {"https://example.com/report.pdf", "https___example.com_report.csv"},
      {"C:\\Windows\\System32\\drivers\\etc\\hosts.txt", "C__Windows_System32_drivers_etc_hosts.csv"},
      {"..\\..\\x", ".._.csv"},
      {"COM1", "_COM1.csv"},
      {"a:b", "a_b.csv"},
      {"first\r\nsecond", "first__second.csv"},
      {"Already safe", "Already safe.csv"},
  };
  for (const Case& c : cases) {
    // Removes the log saved by the previous row, document name included, so that each row starts
    // from fresh settings.
    registry->DeleteKey(OString("Settings:Logging"), true);
    // Organization 1 names the file by the document, and FirstWrite makes the first write save the
    // log, which the registry check below relies on.
    CsvLog("ByDocument", 0, {"JobName"}, 1).Flag("FirstWrite", true);
    const DWORD job = StartJob(OString(c.document));
    ASSERT_NE(job, 0u);
    JobLogRecord record;
    record.BeginJobLog(printer, OString("LPT1:"), job, OString());
    ASSERT_EQ(record.Logs.GetSize(), 1);
    record.AddSentBytes(10);
    record.EndJobLog(OString("Printed"));
    EndJob(job);
    const OString file = folder.File(OString(c.file));
    EXPECT_TRUE(TestFileExists(file)) << c.document;
    // The first write saved the log: with the document name it names the file by.
    const std::string safe = std::string(c.file).substr(0, std::string(c.file).size() - 4);
    EXPECT_EQ(Utf8(registry->GetString(OString("Settings:Logging/ByDocument/DocumentName"), OString("?"))), safe)
        << c.document;
    DeleteFileW(file.GetWide());
  }
}

TEST_F(JobLogRecordTest, EveryJobStartReadsTheLogsAgain) {
  TestLogSettings settings = CsvLog("Jobs", 0, {"JobName"});
  settings.Flag("Enabled", false);
  // One record serves both jobs, so the counts of 1 and then 2 show that the logs are replaced at
  // each start, not appended.
  JobLogRecord record;
  record.BeginJobLog(printer, OString("LPT1:"), 0, OString());
  ASSERT_EQ(record.Logs.GetSize(), 1);
  EXPECT_FALSE(record.Logs[0]->Enabled);
  record.AddSentBytes(1);
  record.EndJobLog(OString("Printed"));
  EXPECT_FALSE(TestFileExists(folder.File(OString("Jobs.csv"))));

  settings.Flag("Enabled", true);
  CsvLog("More", 0, {"JobName"});
  record.BeginJobLog(printer, OString("LPT1:"), 0, OString());
  ASSERT_EQ(record.Logs.GetSize(), 2);
  EXPECT_EQ(Utf8(record.Logs[0]->Name), "Jobs");
  EXPECT_EQ(Utf8(record.Logs[0]->DocumentName), "Unknown");
  record.AddSentBytes(1);
  record.EndJobLog(OString("Printed"));
  // A single line: the job that ran while the log was disabled left nothing behind.
  EXPECT_EQ(Records("Jobs.csv"), (std::vector<std::string>{"Unknown"}));
  EXPECT_EQ(Records("More.csv"), (std::vector<std::string>{"Unknown"}));
}

TEST_F(JobLogRecordTest, NumberedLogsStartANewFileAtEveryJob) {
  // Organization 3 numbers the files. The same record runs three jobs, and each file must hold
  // just the one line of its own job.
  CsvLog("Run", 0, {"JobName"}, 3);
  JobLogRecord record;
  for (int i = 0; i < 3; ++i) {
    record.BeginJobLog(printer, OString("LPT1:"), 0, OString());
    record.AddSentBytes(1);
    record.EndJobLog(OString("Printed"));
  }
  for (const char* file : {"Run_1.csv", "Run_2.csv", "Run_3.csv"})
    EXPECT_EQ(Records(file), (std::vector<std::string>{"Unknown"})) << file;
  EXPECT_FALSE(TestFileExists(folder.File(OString("Run_4.csv"))));
}

}  // namespace
