// Job records of a port and the job status XML, with jobs in the stand-in's spooler and its clock
// moved for the purge.
#include "monitor/status/JobRecordTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing.h"
#include "tests/support/Printers.h"

namespace {

// Works on UTF-16 units, so a character outside the BMP, held as a surrogate pair, would give two
// question marks.
std::string Narrow(const OString& text) {
  std::string out;
  for (const WCHAR* p = text.GetWide(); *p; ++p) out += *p < 0x80 ? char(*p) : '?';
  return out;
}

// Used for the user and machine names the spooler returns, so the expected XML can be built from
// them. The code page has to be set before GetNarrow, which is where the conversion result is
// read. The cast relies on WCHAR being 16 bits wide.
std::string Utf8(const std::u16string& text) {
  OString s(reinterpret_cast<const WCHAR*>(text.c_str()));
  s.SetCodePage(OSTRING_CP_UTF8);
  return s.GetNarrow();
}

// A printer of the spooler, installed through the spooler's own calls, and jobs on it.
class SpoolerPrinter {
 public:
  // EXPECT lets the test go on when the install fails; the tests notice that through a job id of 0
  // from Start. The destructor does not delete the printer, it just ends an open job.
  explicit SpoolerPrinter(const char* name) : name_(name) {
    const TestDriverSpec driver = DefaultPrinterTestDriver();
    EXPECT_EQ(InstallTestDriver(driver), 0u);
    EXPECT_TRUE(AddPrinterOnPort(name_, driver, OString("LPT1:")));
  }
  // Covers a test that leaves through an ASSERT before its own Finish call. The object is local to
  // the test body, so this runs before the fixture's TearDown resets the spooler.
  ~SpoolerPrinter() {
    if (handle_) Finish();
  }

  OString Name() const { return name_; }

  // A job that stays in the queue, spooling until Finish.
  DWORD Start(const char* document) {
    // The open handle is kept in handle_ until Finish, so an instance holds one spooling job at a
    // time.
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    // OpenPrinterW and DOC_INFO_1W take non-const string pointers, so the names go into writable
    // copies.
    std::basic_string<WCHAR> name(name_.GetWide());
    EXPECT_TRUE(OpenPrinterW(name.data(), &handle_, &defaults));
    std::basic_string<WCHAR> doc(OString(document).GetWide());
    DOC_INFO_1W info = {doc.data(), nullptr, nullptr};
    // Returns the job id, or 0 when the spooler refuses the document.
    return StartDocPrinterW(handle_, 1, reinterpret_cast<BYTE*>(&info));
  }
  void Finish() {
    EndDocPrinter(handle_);
    ClosePrinter(handle_);
    // Null marks the job as finished, so the destructor does not close the handle a second time.
    handle_ = nullptr;
  }

  // The job's JOB_INFO_1; its strings live in `buffer`.
  JOB_INFO_1W Info(DWORD jobId, std::vector<BYTE>& buffer) {
    TestPrinterHandle h(name_, PRINTER_ACCESS_USE);
    DWORD needed = 0;
    // This call is expected to fail: with no buffer it just reports the needed size.
    GetJobW(h.get(), jobId, 1, nullptr, 0, &needed);
    // The spare bytes keep data() non-null even if the size call left `needed` at 0.
    buffer.assign(needed + 8, 0);
    EXPECT_TRUE(GetJobW(h.get(), jobId, 1, buffer.data(), needed, &needed));
    JOB_INFO_1W info;
    // Copies the fixed part out of the byte buffer. The string pointers in the copy still point
    // into `buffer`, so the caller must keep it alive, and unresized, as long as it reads them.
    memcpy(&info, buffer.data(), sizeof info);
    return info;
  }

  // SetJobW level 1 with the document name and the job's own status bits.
  void ChangeJob(DWORD jobId, const OString& document, DWORD status) {
    std::vector<BYTE> buffer;
    // Starts from the job's current record so that the fields not changed here go back as they
    // were. `buffer` has to live until SetJobW, since the user and machine names still point into
    // it.
    JOB_INFO_1W info = Info(jobId, buffer);
    std::basic_string<WCHAR> doc(document.GetWide());
    info.pDocument = doc.data();
    info.Status = status;
    // Position 0 means unspecified and leaves the job where it is in the queue.
    info.Position = 0;
    TestPrinterHandle h(name_, PRINTER_ALL_ACCESS);
    EXPECT_TRUE(SetJobW(h.get(), jobId, 1, reinterpret_cast<BYTE*>(&info), 0));
  }
  void Command(DWORD jobId, DWORD command) {
    TestPrinterHandle h(name_, PRINTER_ALL_ACCESS);
    // Level 0 carries no job record, so the command is the sole change.
    EXPECT_TRUE(SetJobW(h.get(), jobId, 0, nullptr, command));
  }

 private:
  OString name_;
  HANDLE handle_ = nullptr;
};

// The record is a bare heap pointer; the tests hand it to Insert or Replace and do not delete it
// themselves.
StatusRecord_Job* Record(DWORD jobId, const char* document, INT32 state = kJobStatePrinting) {
  StatusRecord_Job* r = new StatusRecord_Job;
  r->jobId = jobId;
  r->documentName = OString(document);
  r->userName = OString("anna");
  r->machineName = OString("\\\\DESK7");
  r->state = state;
  return r;
}

// The clock is reset in TearDown, which gtest runs after a failed ASSERT too, so time moved by a
// purge test does not reach the next one.
class JobRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvole_testing::ResetRegistry();
    tarvole_testing::ResetSpooler();
  }
  void TearDown() override {
    tarvole_testing::ResetClock();
    tarvole_testing::ResetSpooler();
  }
};

// ---- States ----

TEST(JobState, FromSpoolerStatusTable) {
  // Combined bits show which state wins. 0x1002 is complete plus error and gives 5, so finished
  // beats failed; 0x3 is error plus paused and gives 7; 0x11 is paused plus printing and gives 2;
  // 0x18 is printing plus spooling and gives 3; 0x28 is spooling plus offline and gives 1. Bits
  // without a state of their own, such as 0x2000, give 0.
  const struct {
    DWORD status;
    INT32 state;
  } cases[] = {
      {0x0, 0},   {0x1080, 5}, {0x80, 5}, {0x1000, 5}, {0x1090, 5}, {0x1002, 5}, {0x2, 7},    {0x4, 7},
      {0x100, 7}, {0x200, 7},  {0x3, 7},  {0x1, 2},    {0x11, 2},   {0x9, 2},    {0x10, 3},   {0x800, 3},
      {0x18, 3},  {0x8, 1},    {0x28, 1}, {0x20, 4},   {0x40, 4},   {0x400, 4},  {0x2000, 0}, {0x4000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(JobStateFromSpoolerStatus(c.status), c.state) << std::hex << c.status;
}

TEST(JobState, Texts) {
  // The index is the state number, so 5 is "completed" and 7 is "failed" as in the table above.
  // State 6, "verified", does not come from any spooler status there. 8 and -1 lie outside the
  // range and read "unknown".
  const char* texts[] = {"unknown",   "spooled",  "paused", "printing", "user intervention",
                         "completed", "verified", "failed", "unknown"};
  for (INT32 state = 0; state <= 8; ++state) EXPECT_EQ(Narrow(JobStateText(state)), texts[state]) << state;
  EXPECT_EQ(Narrow(JobStateText(-1)), "unknown");
}

// ---- The table ----

TEST_F(JobRecords, SameIdKeepsBothAndLookupsFindTheFirst) {
  JobRecordTable table;
  table.Insert(3, Record(3, "first"));
  table.Insert(3, Record(3, "second"));
  table.Insert(19, Record(19, "same bucket"));  // 19 & 15 == 3
  // With two records under id 3, the pages are added to the one inserted first.
  table.AddVerifiedPages(3, 4);
  table.AddVerifiedPages(19, 1);
  {
    // The block ends the lock before the table is asked for the next record.
    JobRecordLock r = table.LockAndFind(3);
    ASSERT_TRUE(r);
    EXPECT_EQ(Narrow(r->documentName), "first");
    EXPECT_EQ(r->pagesVerified, 4);
  }
  {
    JobRecordLock r = table.LockAndFind(19);
    ASSERT_TRUE(r);
    EXPECT_EQ(Narrow(r->documentName), "same bucket");
    // 1 and not 5: the count for job 3 did not spill over to its neighbour in the bucket.
    EXPECT_EQ(r->pagesVerified, 1);
  }
  // 35 & 15 is 3 as well, so this lookup walks a filled bucket and has to compare ids to miss.
  EXPECT_FALSE(table.LockAndFind(35));
  table.AddVerifiedPages(35, 2);  // no record: nothing

  // The job start's record replaces both of job 3, and only those.
  table.Replace(3, Record(3, "restarted"));
  JobRecordLock r = table.LockAndFind(3);
  ASSERT_TRUE(r);
  EXPECT_EQ(Narrow(r->documentName), "restarted");
  // The 4 verified pages went away with the replaced record.
  EXPECT_EQ(r->pagesVerified, 0);
  // Release drops the lock early and leaves the object empty, so the table can be asked again in
  // the same scope.
  r.Release();
  EXPECT_FALSE(r);
  EXPECT_TRUE(table.LockAndFind(19));
}

TEST_F(JobRecords, PurgeAtTheFirstInsertAfterItsInterval) {
  tarvole_testing::MoveClock(1000000);  // room below now for the ticks of old records
  JobRecordTable table;
  table.Insert(1, Record(1, "old"));  // the first insert purges (and finds nothing)
  // One millisecond past the 600000 ms a record may stay untouched.
  tarvole_testing::MoveClock(600001);
  table.Insert(2, Record(2, "fresh"));
  EXPECT_FALSE(table.LockAndFind(1));
  EXPECT_TRUE(table.LockAndFind(2));

  // Within 15000 ms of that purge nothing goes, however old.
  StatusRecord_Job* stale = Record(4, "stale");
  // Already 100000 ms over the age limit when inserted, so just the purge interval can keep it.
  stale->updateTick = GetTickCount64() - 700000;
  table.Insert(4, stale);
  tarvole_testing::MoveClock(14000);
  // An insert without a record adds nothing but still gives the purge its chance to run.
  table.Insert(0, nullptr);
  EXPECT_TRUE(table.LockAndFind(4));
  // 14000 + 1001 = 15001 ms since the last purge, so the next insert purges again.
  tarvole_testing::MoveClock(1001);
  table.Insert(0, nullptr);
  EXPECT_FALSE(table.LockAndFind(4));

  // A record touched within 600000 ms stays; past that it goes at the next purge.
  {
    JobRecordLock r = table.LockAndFind(2);
    ASSERT_TRUE(r);
    r->updateTick = GetTickCount64() - 580000;
  }
  // The age becomes 596000 ms. 16000 ms have passed since the last purge, so the purge does run
  // and the record stays on its age alone.
  tarvole_testing::MoveClock(16000);
  table.Insert(0, nullptr);
  EXPECT_TRUE(table.LockAndFind(2));
  // 596000 + 16000 = 612000 ms, over the limit. The lookup just before did not refresh updateTick,
  // or the record would stay.
  tarvole_testing::MoveClock(16000);
  table.Insert(0, nullptr);
  EXPECT_FALSE(table.LockAndFind(2));
}

// ---- Job status XML, byte for byte ----

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

TEST_F(JobRecords, XmlFromTheTable) {
  JobRecordTable table;
  // The id is above the largest signed 32-bit value, 2147483647, so it would print as negative if
  // it were handled as signed.
  StatusRecord_Job* r = Record(4000000000u, "");
  // Mixes XML special characters with characters of two, three and four UTF-8 bytes: 0xE9 becomes
  // C3 A9, 0x20AC becomes E2 82 AC, and the pair 0xD83D 0xDE00 becomes the single sequence F0 9F
  // 98 80.
  const WCHAR name[] = {'Q', '1', ' ', '<', 'r',  '>',    ' ',    '&',    ' ',
                        '"', 'd', '"', ' ', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
  r->documentName = OString(name);
  r->userName = OString("an&na");
  // The literal is split because a hex escape takes in every hex digit after it, and the 7 would
  // join it. XML 1.0 does not allow the character 0x01, and the output has '?' in its place.
  r->machineName = OString(
      "\\\\DESK\x01"
      "7");
  r->errorCount = 2;
  r->warningCount = -1;
  r->pagesSent = 12;
  r->pagesVerified = 11;
  r->state = kJobStateVerified;
  table.Insert(r->jobId, r);

  OString out("left over");
  // The four flags ask for status, identity, pages and events, in that order. The printer does not
  // exist, so the answer must come from the table record.
  WriteJobStatusXml(table, out, 4000000000u, OString("No Such Printer"), true, true, false, false);
  EXPECT_EQ(out.GetCodePage(), OSTRING_CP_UTF8);
  EXPECT_EQ(std::string(out.GetNarrow()),
            std::string(kDeclaration) +
                "<job id=\"4000000000\">\r\n"
                "<jobStatus\r\n"
                "   status=\"verified\"\r\n"
                "   errorCount=\"2\"\r\n"
                "   warningCount=\"-1\"\r\n"
                "   pagesSent=\"12\"\r\n"
                "   pagesVerified=\"11\"\r\n"
                "/>\r\n"
                "<jobIdentity\r\n"
                "   name=\"Q1 &lt;r&gt; &amp; &quot;d&quot; \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"\r\n"
                "   userName=\"an&amp;na\"\r\n"
                "   machineName=\"\\\\DESK?7\"\r\n"
                "/>\r\n"
                "</job>\r\n");

  // Pages and events asked along with the status add no element of their own.
  WriteJobStatusXml(table, out, 4000000000u, OString(), true, false, true, true);
  EXPECT_EQ(std::string(out.GetNarrow()), std::string(kDeclaration) +
                                              "<job id=\"4000000000\">\r\n"
                                              "<jobStatus\r\n"
                                              "   status=\"verified\"\r\n"
                                              "   errorCount=\"2\"\r\n"
                                              "   warningCount=\"-1\"\r\n"
                                              "   pagesSent=\"12\"\r\n"
                                              "   pagesVerified=\"11\"\r\n"
                                              "/>\r\n"
                                              "</job>\r\n");

  WriteJobStatusXml(table, out, 4000000000u, OString(), false, true, false, false);
  EXPECT_EQ(std::string(out.GetNarrow()).substr(strlen(kDeclaration)),
            "<job id=\"4000000000\">\r\n<jobIdentity\r\n"
            "   name=\"Q1 &lt;r&gt; &amp; &quot;d&quot; \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"\r\n"
            "   userName=\"an&amp;na\"\r\n   machineName=\"\\\\DESK?7\"\r\n/>\r\n</job>\r\n");

  // Pages and events alone: the declaration only. Nothing asked: empty.
  WriteJobStatusXml(table, out, 4000000000u, OString(), false, false, true, false);
  EXPECT_EQ(std::string(out.GetNarrow()), kDeclaration);
  WriteJobStatusXml(table, out, 4000000000u, OString(), false, false, false, true);
  EXPECT_EQ(std::string(out.GetNarrow()), kDeclaration);
  WriteJobStatusXml(table, out, 4000000000u, OString(), false, false, false, false);
  // The string held a declaration from the call before, so it must be cleared even when nothing is
  // asked.
  EXPECT_TRUE(out.IsEmpty());
  // A job neither in the table nor known to the spooler.
  WriteJobStatusXml(table, out, 77, OString("No Such Printer"), true, true, false, false);
  EXPECT_EQ(std::string(out.GetNarrow()), kDeclaration);
}

TEST_F(JobRecords, XmlFromTheSpoolerWhenTheTableHasNone) {
  SpoolerPrinter printer("Job Record Printer");
  const DWORD jobId = printer.Start("plain");
  ASSERT_NE(jobId, 0u);
  const WCHAR document[] = {'L', 'i', 'e',  'f', 'e', 'r', 's', 'c', 'h', 'e', 'i',
                            'n', ' ', 0xC4, ' ', '&', ' ', '<', '1', '>', 0};
  // Start takes a narrow name, so the one with a wide character and markup is set afterwards.
  printer.ChangeJob(jobId, OString(document), 0);
  // The job is still spooling, and paused wins over spooling in the state mapping.
  printer.Command(jobId, JOB_CONTROL_PAUSE);
  std::vector<BYTE> buffer;
  // User and machine name depend on where the test runs, so the expected text takes them from the
  // spooler. `buffer` must outlive the comparison below.
  const JOB_INFO_1W info = printer.Info(jobId, buffer);

  JobRecordTable table;
  // Taken before the call, so that a printer handle left open by the XML writer would show as a
  // higher count.
  const size_t handles = tarvole_testing::OpenPrinterHandleCount();
  OString out;
  WriteJobStatusXml(table, out, jobId, printer.Name(), true, true, false, false);
  EXPECT_EQ(std::string(out.GetNarrow()),
            std::string(kDeclaration) + "<job id=\"" + std::to_string(jobId) + "\">\r\n" +
                "<jobStatus\r\n   status=\"paused\"\r\n   errorCount=\"0\"\r\n   warningCount=\"0\"\r\n"
                "   pagesSent=\"0\"\r\n   pagesVerified=\"0\"\r\n/>\r\n"
                "<jobIdentity\r\n   name=\"Lieferschein \xC3\x84 &amp; &lt;1&gt;\"\r\n   userName=\"" +
                Utf8(reinterpret_cast<const char16_t*>(info.pUserName)) + "\"\r\n   machineName=\"" +
                Utf8(reinterpret_cast<const char16_t*>(info.pMachineName)) + "\"\r\n/>\r\n</job>\r\n");
  EXPECT_EQ(tarvole_testing::OpenPrinterHandleCount(), handles);
  // The spooler's answer is not kept in the table.
  EXPECT_FALSE(table.LockAndFind(jobId));

  // A record in the table wins over the spooler, which is then not asked.
  table.Insert(jobId, Record(jobId, "from the table"));
  // Clears the calls made so far; the GetJob count below then belongs to this one request.
  tarvole_testing::ResetSpoolerCallCounts();
  WriteJobStatusXml(table, out, jobId, printer.Name(), false, true, false, false);
  EXPECT_NE(std::string(out.GetNarrow()).find("name=\"from the table\""), std::string::npos);
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(tarvole_testing::SpoolerCall::GetJob), 0u);
  printer.Finish();
}

TEST_F(JobRecords, LoadFromSpoolerStatesAndFailures) {
  SpoolerPrinter printer("Load Printer");
  const DWORD jobId = printer.Start("doc");
  StatusRecord_Job record;
  ASSERT_TRUE(record.LoadFromSpooler(jobId, printer.Name()));
  EXPECT_EQ(record.jobId, jobId);
  EXPECT_EQ(Narrow(record.documentName), "doc");
  EXPECT_EQ(record.state, kJobStateSpooled);  // still spooling
  // The job now carries the error bit while it is still spooling, and failed wins.
  printer.ChangeJob(jobId, OString("doc"), JOB_STATUS_ERROR);
  ASSERT_TRUE(record.LoadFromSpooler(jobId, printer.Name()));
  EXPECT_EQ(record.state, kJobStateFailed);

  // The printer does not open, the job is unknown, or GetJobW fails: false, record unchanged,
  // no handle left open.
  const size_t handles = tarvole_testing::OpenPrinterHandleCount();
  // A mark that a load would have to leave alone if it fails halfway.
  record.pagesSent = 9;
  const UINT64 tick = record.updateTick;
  EXPECT_FALSE(record.LoadFromSpooler(jobId, OString("Missing Printer")));
  EXPECT_FALSE(record.LoadFromSpooler(jobId + 100, printer.Name()));
  const std::u16string name = u"Load Printer";
  tarvole_testing::FailSpoolerCall(tarvole_testing::SpoolerCall::GetJob, reinterpret_cast<LPCWSTR>(name.c_str()),
                                   ERROR_ACCESS_DENIED);
  EXPECT_FALSE(record.LoadFromSpooler(jobId, printer.Name()));
  // The injected failure would otherwise also hit the later loads.
  tarvole_testing::ClearSpoolerFailures();
  EXPECT_EQ(record.jobId, jobId);
  EXPECT_EQ(record.state, kJobStateFailed);
  EXPECT_EQ(record.pagesSent, 9);
  EXPECT_EQ(record.updateTick, tick);
  EXPECT_EQ(tarvole_testing::OpenPrinterHandleCount(), handles);

  // The size changing between the two calls of the size protocol fails the load.
  tarvole_testing::GrowSpoolerAnswer(tarvole_testing::SpoolerCall::GetJob, reinterpret_cast<LPCWSTR>(name.c_str()), 64);
  EXPECT_FALSE(record.LoadFromSpooler(jobId, printer.Name()));
  tarvole_testing::ClearSpoolerFailures();
  EXPECT_EQ(tarvole_testing::OpenPrinterHandleCount(), handles);
  printer.Finish();
}

}  // namespace
