// What a port writes into the spooler from a status set: the job's status bits and text, the
// printer's status bits and comment, the job log's status events, the job record's counts and the
// last error; and the smart-card command. Printers, jobs, comments and settings are arranged
// through the spooler's and the registry's own calls; the stand-in's controls read back what the
// spooler was told (Wine's spooler takes neither job status nor printer status).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "monitor/PortContext.h"
#include "platform/testing.h"
#include "printer/PrinterInfo.h"
#include "tests/support/DriverModules.h"
#include "tests/support/Printers.h"
#include "tests/support/Text.h"

namespace {

using tarvole_testing::SpoolerCall;
using WString = std::basic_string<WCHAR>;

// Expected comments use this character in two ways. After a semicolon it parts the status text
// from the user's text, and on its own it ends a comment that has no user text.
const WCHAR kNbsp = 0x00A0;

// Widens char by char, so the result is right only for ASCII input, which is what the tests pass.
WString W(const std::string& text) { return WString(text.begin(), text.end()); }
WString Wide(const std::u16string& text) { return WString(text.begin(), text.end()); }

// The fixture status module's text of a code: "[enu] " and the code's message id.
std::string Text(DWORD code) { return "[enu] " + std::to_string(StatusCodeToEventId(code)); }

// Whatever the constructor puts in for its argument is dropped by SetSize(0), so the set holds
// just the listed codes, in the listed order. An empty list gives a truly empty set, which some
// rows below rely on.
StatusCodeSet Set(std::initializer_list<DWORD> codes) {
  StatusCodeSet set(0);
  set.SetSize(0);
  for (DWORD code : codes) set.Add(code);
  return set;
}

// A test drives the port through Push and reads the outcome back through Job, Printer and Comment.
// The port remembers the last set and job between pushes, so the order of pushes inside a test is
// part of what it checks.
class PortContextStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AddModuleTestPrinter(ModuleTestPrinterSpec(), printer));
    context.reset(new PortContext(OString("TvStatusPort:")));
    context->SetPrinterName(printer.name);
    SetMonitoringMode(1);
  }
  void TearDown() override {
    context.reset();
    jobHandles.clear();
    tarvole_testing::ClearSpoolerFailures();
    tarvole_testing::ResetClock();
    ReleaseThreadPrinterInfoCache();
  }

  // Writing the registry alone does not reach a context that already holds its settings; the
  // forced refresh makes it read them again. A failed ASSERT in here leaves only this helper, not
  // the calling test.
  void SetMonitoringMode(DWORD mode) {
    PrinterRegistry registry(printer.name);
    ASSERT_EQ(registry.SetValue(OString("Settings:Status/Status Monitoring Mode"), &mode, 4, REG_DWORD), 4);
    context->RefreshSettings(true);
  }
  void SetAdvancedComment(bool on) {
    PrinterRegistry registry(printer.name);
    BYTE flag = on ? 1 : 0;
    ASSERT_EQ(registry.SetValue(OString("Settings:Status/Advanced Status Comment"), &flag, 1, REG_BINARY), 1);
    context->RefreshSettings(true);
  }

  // A job spooling on the printer, as an application prints it; it becomes the port's job.
  // Its handle stays open with the test, so that the job stays spooling.
  DWORD StartJob() {
    // One entry is added for each started job, so jobHandles.size() is the number of printer
    // handles the test itself holds. The handle-count checks compare against it to show that the
    // port left none open.
    jobHandles.emplace_back(new TestPrinterHandle(printer.name, PRINTER_ACCESS_USE));
    WCHAR name[] = TEXT("Status report");
    DOC_INFO_1W doc = {name, nullptr, nullptr};
    DWORD job = StartDocPrinterW(jobHandles.back()->get(), 1, reinterpret_cast<LPBYTE>(&doc));
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. StartDocPrinterW
    // answers 0 on failure.
    EXPECT_NE(job, 0u) << GetLastError();
    // The id is set directly, without a StartDocW on the context, so only the status path under
    // test runs.
    context->jobId = job;
    return job;
  }
  // Level 0 with no job data makes SetJobW carry out the command alone and leave the job's other
  // fields as they are.
  void ControlJob(DWORD job, DWORD command) {
    TestPrinterHandle handle(printer.name, PRINTER_ALL_ACCESS);
    ASSERT_TRUE(::SetJobW(handle.get(), job, 0, nullptr, command)) << GetLastError();
  }

  // The comment as an administrator sets it: the record read, the comment changed, written back.
  void SetComment(const WString& comment) {
    TestPrinterHandle handle(printer.name, PRINTER_ALL_ACCESS);
    std::vector<BYTE> record = ReadPrinter(handle.get(), 2);
    ASSERT_FALSE(record.empty());
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(record.data());
    WString text = comment;
    // The record only points at the text, so the local copy must live until SetPrinterW returns.
    // For an empty string &text[0] is the terminator, which writes an empty comment and not a null
    // pointer.
    info->pComment = &text[0];
    ASSERT_TRUE(SetPrinterW(handle.get(), 2, record.data(), 0)) << GetLastError();
  }
  // Asks twice: the first call has no buffer and only yields the size needed, the second fills the
  // record. Strings and structures in the result point into the vector itself, so it must outlive
  // any use of them. An empty vector means failure.
  static std::vector<BYTE> ReadPrinter(HANDLE handle, DWORD level) {
    DWORD needed = 0;
    GetPrinterW(handle, level, nullptr, 0, &needed);
    std::vector<BYTE> record(needed);
    if (needed == 0 || !GetPrinterW(handle, level, record.data(), needed, &needed)) record.clear();
    return record;
  }

  // Pushes the set and answers the last error it left.
  DWORD Push(const StatusCodeSet& status) {
    // A non-zero marker. When a test then expects 0, that 0 can only come from the update having
    // set the last error, not from it having been left alone.
    SetLastError(12345);
    context->UpdateJobStatus(status);
    return GetLastError();
  }

  // Returns a snapshot, so call it again after a push. If the printer is not found the test is
  // marked failed but runs on with a default state.
  tarvole_testing::SpoolerPrinterState Printer() {
    tarvole_testing::SpoolerPrinterState state;
    EXPECT_TRUE(tarvole_testing::GetSpoolerPrinter(printer.name.GetWide(), &state));
    return state;
  }
  tarvole_testing::SpoolerJobState Job(DWORD job) {
    tarvole_testing::SpoolerJobState state;
    EXPECT_TRUE(tarvole_testing::GetSpoolerJob(printer.name.GetWide(), job, &state));
    return state;
  }
  WString Comment() { return Wide(Printer().comment); }

  ModuleTestPrinter printer;
  std::unique_ptr<PortContext> context;
  std::vector<std::unique_ptr<TestPrinterHandle>> jobHandles;
};

TEST_F(PortContextStatusTest, AnUnchangedSetForTheSameJobReachesTheSpoolerOnce) {
  const DWORD job = StartJob();
  EXPECT_EQ(Push(Set({1})), 0u);
  // Same job and same set as before: the write counts below must still be 1.
  EXPECT_EQ(Push(Set({1})), 0u) << "the last error is set also when nothing is written";
  EXPECT_EQ(Job(job).statusWrites, 1u);
  EXPECT_EQ(Printer().statusHistory.size(), 1u);

  // A new job, or a changed set, is written again.
  const DWORD next = StartJob();
  // The set equals the last one pushed, yet it must be written because the job id differs. The
  // comparison covers both.
  Push(Set({1}));
  EXPECT_EQ(Job(next).statusWrites, 1u);
  Push(Set({2}));
  EXPECT_EQ(Job(next).statusWrites, 2u);
  // One entry for the first job's {1}, one for the second job's {1} and one for its {2}. The
  // repeated push added none.
  EXPECT_EQ(Printer().statusHistory.size(), 3u);
  EXPECT_EQ(tarvole_testing::OpenPrinterHandleCount(), jobHandles.size()) << "the port's handles are closed";
}

TEST_F(PortContextStatusTest, JobAndPrinterStatusBitsAndTheLastErrorByCode) {
  // Masks the bits compared with the table. The spooler's own bits, such as JOB_STATUS_SPOOLING,
  // are checked apart, so a row need not list them.
  const DWORD kJobBits = JOB_STATUS_ERROR | JOB_STATUS_PRINTING | JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT;
  struct Row {
    std::initializer_list<DWORD> codes;
    DWORD jobBits;
    DWORD printerBits;
    DWORD lastError;
  } rows[] = {
      {{1}, JOB_STATUS_PRINTING, 0, 0},
      {{0x10001}, JOB_STATUS_PAPEROUT, PRINTER_STATUS_PAPER_OUT, ERROR_OUT_OF_PAPER},
      {{5}, JOB_STATUS_OFFLINE, PRINTER_STATUS_OFFLINE, ERROR_NOT_READY},
      {{20}, JOB_STATUS_OFFLINE, PRINTER_STATUS_OFFLINE, ERROR_NOT_READY},
      {{2}, JOB_STATUS_PRINTING, PRINTER_STATUS_PROCESSING, 0},
      {{3, 16}, JOB_STATUS_PRINTING, PRINTER_STATUS_PRINTING, 0},
      {{4}, JOB_STATUS_PRINTING, PRINTER_STATUS_USER_INTERVENTION, 0},
      {{6}, JOB_STATUS_PRINTING, PRINTER_STATUS_INITIALIZING, 0},
      {{12}, JOB_STATUS_PRINTING, PRINTER_STATUS_BUSY, 0},
      {{10}, JOB_STATUS_PRINTING, 0, 0},
      {{0x10003}, JOB_STATUS_ERROR, PRINTER_STATUS_NO_TONER, ERROR_NOT_READY},
      {{0x10011}, JOB_STATUS_ERROR, PRINTER_STATUS_DOOR_OPEN, ERROR_DEVICE_DOOR_OPEN},
      {{0x10013}, JOB_STATUS_PRINTING, PRINTER_STATUS_WARMING_UP, ERROR_NOT_READY},
      {{0x10020}, JOB_STATUS_ERROR, PRINTER_STATUS_USER_INTERVENTION, ERROR_BAD_COMMAND},
      {{0x10021}, JOB_STATUS_ERROR, PRINTER_STATUS_OUT_OF_MEMORY, ERROR_NOT_READY},
      {{0x10059}, JOB_STATUS_ERROR, PRINTER_STATUS_PAPER_JAM, ERROR_NOT_READY},
      {{0x10042}, JOB_STATUS_ERROR, PRINTER_STATUS_OUTPUT_BIN_FULL, ERROR_NOT_READY},
      {{0x100A0}, JOB_STATUS_ERROR, PRINTER_STATUS_NOT_AVAILABLE, ERROR_IO_DEVICE},
      {{0x100A1}, JOB_STATUS_ERROR, PRINTER_STATUS_NOT_AVAILABLE, ERROR_TIMEOUT},
      {{0x100A2}, JOB_STATUS_ERROR, PRINTER_STATUS_NOT_AVAILABLE, ERROR_TIMEOUT},
      {{0x20002}, JOB_STATUS_PRINTING, PRINTER_STATUS_TONER_LOW, 0},
      {{0x40001}, JOB_STATUS_PRINTING, 0, ERROR_INTERNAL_ERROR},
      {{0x40000}, JOB_STATUS_PRINTING, 0, ERROR_INTERNAL_ERROR},
      // Codes of neither table: the job bit by severity, the printer bit by the code's class.
      {{0x10077}, JOB_STATUS_ERROR, PRINTER_STATUS_USER_INTERVENTION, ERROR_NOT_READY},
      {{0x20077}, JOB_STATUS_PRINTING, 0, 0},
      {{0x01050000}, JOB_STATUS_ERROR, PRINTER_STATUS_USER_INTERVENTION, ERROR_NOT_READY},
      {{0x02050000}, JOB_STATUS_PRINTING, 0, 0},
      {{0x10000005}, JOB_STATUS_ERROR, PRINTER_STATUS_USER_INTERVENTION, ERROR_NOT_READY},
      {{0x20000003}, JOB_STATUS_PRINTING, 0, 0},
      {{0x20010007}, JOB_STATUS_ERROR, PRINTER_STATUS_USER_INTERVENTION, ERROR_NOT_READY},
      {{0x30000001}, JOB_STATUS_PRINTING, 0, 0},
      // Every code adds its bits; the first code alone decides the last error.
      {{0x10031, 0x20002, 5},
       JOB_STATUS_ERROR | JOB_STATUS_OFFLINE,
       PRINTER_STATUS_PAPER_JAM | PRINTER_STATUS_TONER_LOW | PRINTER_STATUS_OFFLINE,
       ERROR_NOT_READY},
      {{1, 0x10001}, JOB_STATUS_PRINTING | JOB_STATUS_PAPEROUT, PRINTER_STATUS_PAPER_OUT, 0},
      {{}, JOB_STATUS_PRINTING, 0, 0},
  };
  // A single job serves the whole table, so bits left over from an earlier row would show up as a
  // mismatch in a later one.
  const DWORD job = StartJob();
  for (const Row& row : rows) {
    StatusCodeSet status = Set(row.codes);
    // The last row is an empty set, so the first code may be read only after checking the size.
    SCOPED_TRACE(testing::Message() << "first code 0x" << std::hex << (status.GetSize() ? status.GetAt(0) : 0));
    // Between two rows, a set of its own, so that every row is a change.
    Push(Set({7}));
    EXPECT_EQ(Push(status), row.lastError);
    tarvole_testing::SpoolerJobState state = Job(job);
    // Take the row {0x10031, 0x20002, 5}: 0x10031 gives ERROR and 5 gives OFFLINE. 0x20002 alone
    // would give PRINTING, but beside the other two it adds no job bit. In {1, 0x10001} PRINTING
    // does stay, next to PAPEROUT.
    EXPECT_EQ(state.status & kJobBits, row.jobBits);
    EXPECT_TRUE(state.status & JOB_STATUS_SPOOLING) << "the spooler's own bits stay";
    // Only the newest entry belongs to this row; the one before it comes from the {7} pushed in
    // between.
    EXPECT_EQ(Printer().statusHistory.back(), row.printerBits);
  }
}

TEST_F(PortContextStatusTest, TheJobsTextNamesEveryCodeAndAPausedOrDeletedJob) {
  const DWORD job = StartJob();
  Push(Set({0x10031, 0x20002}));
  tarvole_testing::SpoolerJobState state = Job(job);
  EXPECT_TRUE(state.hasStatusText);
  // The job's text joins the codes with " - ", in the order of the set. The printer's comment uses
  // a comma instead.
  EXPECT_EQ(Utf8(OString(state.statusText.c_str())), Text(0x10031) + " - " + Text(0x20002));

  ControlJob(job, JOB_CONTROL_PAUSE);
  Push(Set({1}));
  state = Job(job);
  // The pushed set holds only code 1. The text of code 4 is added because the spooler reports the
  // job as paused.
  EXPECT_EQ(Utf8(OString(state.statusText.c_str())), Text(1) + " - " + Text(4));
  // Writing the port's bits must not clear the pause, or a status update would quietly resume the
  // job.
  EXPECT_TRUE(state.status & JOB_STATUS_PAUSED);
  EXPECT_TRUE(state.status & JOB_STATUS_PRINTING);
  // A set that already names the pause does not name it twice.
  Push(Set({4}));
  EXPECT_EQ(Utf8(OString(Job(job).statusText.c_str())), Text(4));

  // Without the resume the job would still count as paused and the text of code 4 could turn up in
  // the text expected below.
  ControlJob(job, JOB_CONTROL_RESUME);
  ControlJob(job, JOB_CONTROL_DELETE);  // still spooling: marked deleting
  Push(Set({1}));
  state = Job(job);
  // An ASSERT, because the text below means nothing unless the job is still there and marked as
  // deleting.
  ASSERT_TRUE(state.status & JOB_STATUS_DELETING);
  EXPECT_EQ(Utf8(OString(state.statusText.c_str())), Text(1) + " - " + Text(14));
}

TEST_F(PortContextStatusTest, AJobTheSpoolerCannotReadKeepsItsStatusAndIsNotAskedAgain) {
  const DWORD job = StartJob();
  tarvole_testing::FailSpoolerCall(SpoolerCall::GetJob, printer.name.GetWide(), ERROR_NOT_ENOUGH_MEMORY);
  // The last error follows from the code in the set, not from the spooler call that failed.
  EXPECT_EQ(Push(Set({0x10001})), DWORD(ERROR_OUT_OF_PAPER));
  EXPECT_EQ(Job(job).statusWrites, 0u);
  EXPECT_EQ(Printer().statusHistory.back(), PRINTER_STATUS_PAPER_OUT) << "the printer still gets its bits";
  // The failure is lifted before the second push, so a write missing there can only be due to the
  // remembered set and job.
  tarvole_testing::ClearSpoolerFailures();
  Push(Set({0x10001}));
  EXPECT_EQ(Job(job).statusWrites, 0u) << "the job's id was remembered with the set";
}

TEST_F(PortContextStatusTest, APrinterThatDoesNotOpenIsTriedAgainNextTime) {
  const DWORD job = StartJob();
  // The last argument limits the failure to one call, so the second push can open the printer.
  tarvole_testing::FailSpoolerCall(SpoolerCall::OpenPrinter, printer.name.GetWide(), ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(Push(Set({0x10011})), DWORD(ERROR_DEVICE_DOOR_OPEN));
  EXPECT_TRUE(Printer().statusHistory.empty());
  // The same set and job again, and this time it is written. A set is therefore not remembered
  // when the printer could not be opened, unlike in the test above, where only reading the job
  // failed.
  EXPECT_EQ(Push(Set({0x10011})), DWORD(ERROR_DEVICE_DOOR_OPEN));
  EXPECT_EQ(Job(job).statusWrites, 1u);
  EXPECT_EQ(Printer().statusHistory.size(), 1u);
}

TEST_F(PortContextStatusTest, TheCommentCarriesTheStatusTextBeforeTheUsersOwn) {
  // Both characters together make the separator. A semicolon alone is ordinary user text.
  const WString separator = {TEXT(';'), kNbsp};
  SetComment(W("front desk"));
  SetAdvancedComment(true);
  Push(Set({0x10020, 0x10030}));
  EXPECT_EQ(Comment(), W(Text(0x10020) + ", " + Text(0x10030)) + separator + W("front desk"));
  // A new status replaces the old text; the user's part stays.
  Push(Set({0x10030}));
  // Had the port taken the whole previous comment for the user's text, the old status would pile
  // up in front of "front desk" with each change.
  EXPECT_EQ(Comment(), W(Text(0x10030)) + separator + W("front desk"));
  // Routine codes are left out of the comment: the user's part alone.
  Push(Set({1, 0x10001}));
  // 0x10001 is left out too, although it does set the paper-out bits of the job and the printer.
  EXPECT_EQ(Comment(), W("front desk"));
  // An unchanged comment is not written again.
  const size_t writes = Printer().comments.size();
  // {2} is a changed set, so the status is processed again. The comment it leads to is the same
  // "front desk", and only that write is skipped.
  Push(Set({2}));
  EXPECT_EQ(Printer().comments.size(), writes);

  // Turning the option off gives the user's comment back.
  Push(Set({0x10030}));
  SetAdvancedComment(false);
  // The comment is given back by a push, so one follows the setting. It uses a code other than the
  // last one, since an unchanged set would end the update early.
  Push(Set({0x10020}));
  EXPECT_EQ(Comment(), W("front desk"));
  // So does monitoring mode 0.
  SetAdvancedComment(true);
  Push(Set({0x10030}));
  SetMonitoringMode(0);
  Push(Set({0x10020}));
  EXPECT_EQ(Comment(), W("front desk"));
}

TEST_F(PortContextStatusTest, APrinterWithoutACommentShowsTheStatusTextAndANoBreakSpace) {
  SetComment(WString());
  SetAdvancedComment(true);
  Push(Set({0x10020}));
  // With no user text there is no semicolon, only the no-break space at the end.
  EXPECT_EQ(Comment(), W(Text(0x10020)) + kNbsp);
  // The no-break space marks the comment as the status's own: no user part comes back.
  Push(Set({0x10030}));
  // Without that mark the text of 0x10020 would now be read as the user's comment and kept behind
  // a separator.
  EXPECT_EQ(Comment(), W(Text(0x10030)) + kNbsp);
  SetAdvancedComment(false);
  Push(Set({1}));
  EXPECT_EQ(Comment(), WString());
  EXPECT_EQ(Printer().comments.back(), std::u16string()) << "an empty comment is written as empty text";
}

TEST_F(PortContextStatusTest, TheUserPartOfACommentWrittenByHand) {
  const WString separator = {TEXT(';'), kNbsp};
  struct Row {
    WString current;
    WString user;
  } rows[] = {
      {W("plain"), W("plain")},
      {W("old status") + separator + W("desk") + separator + W("x"), W("desk") + separator + W("x")},
      {W("old status") + kNbsp, WString()},
      {W("semi;colon"), W("semi;colon")},
  };
  SetAdvancedComment(true);
  // The code alternates from row to row: 0x10030, 0x10020, 0x10030, 0x10020. Pushing the same code
  // twice would be an unchanged set, and the comment just set by hand would not be looked at.
  DWORD code = 0x10030;
  for (const Row& row : rows) {
    SetComment(row.current);
    Push(Set({code}));
    // The split is at the first separator: for the second row "old status" is dropped and "desk",
    // with its own separator and "x", is kept whole. The third row ends in a bare no-break space
    // and so has no user part.
    const WString expected = row.user.empty() ? W(Text(code)) + kNbsp : W(Text(code)) + separator + row.user;
    EXPECT_EQ(Comment(), expected) << Utf8(OString(row.current.c_str()));
    code = code == 0x10030 ? 0x10020 : 0x10030;
  }
}

TEST_F(PortContextStatusTest, TheCommentIsWrittenWithoutTheSecurityAndDeviceModeItWasReadWith) {
  SetAdvancedComment(true);
  {
    TestPrinterHandle handle(printer.name, PRINTER_ALL_ACCESS);
    PSECURITY_DESCRIPTOR first = nullptr;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(TEXT("D:(A;;GA;;;BA)"), SDDL_REVISION_1, &first, nullptr));
    // Level 3 carries the security descriptor alone, so the printer starts with a known one that
    // differs from the one set later.
    PRINTER_INFO_3 security = {first};
    ASSERT_TRUE(SetPrinterW(handle.get(), 3, reinterpret_cast<LPBYTE>(&security), 0)) << GetLastError();
    LocalFree(first);
  }
  Push(Set({0x10020}));  // the status texts are ready before the change below is armed

  // Another program changes the printer's security and device mode just after the port has read
  // the printer's record for its comment.
  bool changed = false;
  // Armed here but run during the push below, right after the port's own GetPrinter call. That
  // puts the change between the port's read and its write, which two separate pushes could not do.
  tarvole_testing::AfterSpoolerCall(SpoolerCall::GetPrinter, printer.name.GetWide(), [&] {
    TestPrinterHandle handle(printer.name, PRINTER_ALL_ACCESS);
    std::vector<BYTE> record = ReadPrinter(handle.get(), 2);
    // An ASSERT in the lambda leaves only the lambda. That is why the flag is set as its last step
    // and checked after the push.
    ASSERT_FALSE(record.empty());
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(record.data());
    ASSERT_NE(info->pDevMode, nullptr);
    info->pDevMode->dmCopies = 7;
    PSECURITY_DESCRIPTOR second = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(TEXT("D:(A;;GA;;;WD)"), SDDL_REVISION_1, &second,
                                                                     nullptr));
    // The record borrows the descriptor, so it is freed only after SetPrinterW has returned.
    info->pSecurityDescriptor = second;
    ASSERT_TRUE(SetPrinterW(handle.get(), 2, record.data(), 0)) << GetLastError();
    LocalFree(second);
    changed = true;
  });
  Push(Set({0x10030}));
  ASSERT_TRUE(changed);
  EXPECT_EQ(Comment(), W(Text(0x10030)) + kNbsp);

  TestPrinterHandle handle(printer.name, PRINTER_ALL_ACCESS);
  std::vector<BYTE> record = ReadPrinter(handle.get(), 2);
  ASSERT_FALSE(record.empty());
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(record.data());
  ASSERT_NE(info->pDevMode, nullptr);
  // If the port wrote back the whole record it had read, the older device mode would overwrite the
  // 7 copies, and the older descriptor would replace the one set in between.
  EXPECT_EQ(info->pDevMode->dmCopies, 7) << "the device mode set meanwhile stays";
  EXPECT_EQ(tarvole_testing::SecurityDescriptorSddl(info->pSecurityDescriptor), u"D:(A;;GA;;;WD)")
      << "the security set meanwhile stays";
}

TEST_F(PortContextStatusTest, StatusEventsOfTheJobLog) {
  struct Row {
    std::initializer_list<DWORD> before;
    std::initializer_list<DWORD> now;
    DWORD event;  // 0: none
  } rows[] = {
      {{5}, {1}, 200},
      {{0x10001}, {1}, 200},
      {{10}, {}, 200},
      {{13}, {1}, 0},
      {{2}, {1}, 0},
      {{12}, {1}, 0},
      {{18}, {1}, 0},
      {{4}, {1}, 200},
      {{1}, {4}, 303},
      {{1}, {8, 0x10001}, 303},
      {{1}, {10}, 301},
      {{1}, {0x20002}, 301},
      {{1}, {0x10001}, 901},
      {{1}, {2, 0x10020}, 901},
      {{1}, {0x20002, 5}, 901},
      {{1}, {2}, 0},
      {{0x10001}, {0x10011}, 901},
  };
  // The rows also fix which event wins in a mixed set: {8, 0x10001} logs 303 although 0x10001
  // alone logs 901, and {0x20002, 5} logs 901 although 0x20002 alone logs 301. From {5}, {4} or
  // {10} to {1} or an empty set it is 200, but from {2}, {12}, {13} or {18} it is none.
  for (const Row& row : rows) {
    StatusCodeSet now = Set(row.now);
    SCOPED_TRACE(testing::Message() << "event " << row.event << " to first code 0x" << std::hex
                                    << (now.GetSize() ? now.GetAt(0) : 0));
    Push(Set(row.before));
    // The push of the earlier set may log an event of its own. Clearing the fields after it leaves
    // only what the second push logs.
    context->jobLog.EventID = 0;
    context->jobLog.Description = OString();
    Push(now);
    EXPECT_EQ(context->jobLog.EventID, row.event);
    if (row.event != 0) {
      // The description covers the whole new set, not just the code that chose the event.
      EXPECT_EQ(Utf8(context->jobLog.Description), Utf8(context->GetStatusText(now, kStatusTextCommaSeparated)));
    }
  }
}

TEST_F(PortContextStatusTest, TheFirstStatusOfAPortIsNoReturnToReady) {
  context->jobLog.EventID = 0;
  // The same {1} after {5} would log event 200. Here there is no earlier set to return from.
  Push(Set({1}));
  EXPECT_EQ(context->jobLog.EventID, 0u);
}

TEST_F(PortContextStatusTest, WarningsAndErrorsAreCountedOnTheJobsRecordWhileMonitoring) {
  const DWORD job = StartJob();
  StatusRecord_Job* fresh = new StatusRecord_Job();
  // The record is found by job id, so this must be the id that StartJob gave the context.
  fresh->jobId = job;
  fresh->state = kJobStatePrinting;
  context->jobRecords.Insert(job, fresh);
  Push(Set({0x20002}));
  Push(Set({10}));
  // Moves time on after the two warnings. A tick left by either of them would be below the lower
  // bound taken next, so the check shows that the last push renewed it.
  tarvole_testing::MoveClock(5000);
  const UINT64 before = GetTickCount64();
  Push(Set({0x10001}));
  const UINT64 after = GetTickCount64();
  {
    JobRecordLock record = context->jobRecords.LockAndFind(job);
    ASSERT_TRUE(record);
    // 0x20002 and code 10 make the two warnings, and 0x10001 makes the one error.
    EXPECT_EQ(record->warningCount, 2);
    EXPECT_EQ(record->errorCount, 1);
    EXPECT_EQ(record->state, kJobStateUserIntervention);
    EXPECT_GE(record->updateTick, before);
    EXPECT_LE(record->updateTick, after);
    // Put back so that the check after monitoring is turned off can tell an untouched state from
    // one set again. The record is held only to the end of this block.
    record->state = kJobStatePrinting;
  }
  SetMonitoringMode(0);
  Push(Set({0x10011}));
  EXPECT_EQ(context->jobLog.EventID, 901u) << "the event is logged all the same";
  JobRecordLock record = context->jobRecords.LockAndFind(job);
  ASSERT_TRUE(record);
  // The count is still the one from before: with monitoring off, 0x10011 logged its event but left
  // the record alone.
  EXPECT_EQ(record->errorCount, 1);
  EXPECT_EQ(record->state, kJobStatePrinting);
}

TEST_F(PortContextStatusTest, JobsInQueueCountsThePrintersQueueAndFailsToZero) {
  EXPECT_EQ(context->JobsInQueue(), 0u);
  StartJob();
  StartJob();
  EXPECT_EQ(context->JobsInQueue(), 2u);
  // Lets the first GetPrinter call through and fails the next one, so the error strikes after the
  // size is already known.
  tarvole_testing::FailSpoolerCall(SpoolerCall::GetPrinter, printer.name.GetWide(), ERROR_NOT_ENOUGH_MEMORY, 1, 1);
  EXPECT_EQ(context->JobsInQueue(), 0u) << "the call after the size query fails";
  tarvole_testing::FailSpoolerCall(SpoolerCall::OpenPrinter, printer.name.GetWide(), ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(context->JobsInQueue(), 0u);
  // The queue still holds two jobs, so both zeros above came from the failures and were not kept.
  EXPECT_EQ(context->JobsInQueue(), 2u);
  // The ways out after a failure must close the printer handle too; the two left open are the
  // test's own.
  EXPECT_EQ(tarvole_testing::OpenPrinterHandleCount(), jobHandles.size());
}

// ---- The smart-card command ----

class SmartCardTest : public PortContextStatusTest {
 protected:
  void Script(const OString& module, const std::string& script) { ASSERT_TRUE(ScriptFixture(module, script)); }
  // The modules are given a pointer to this, so the tests that load them unload them again before
  // it goes away.
  TestModuleConnection connection{4};
};

TEST_F(SmartCardTest, TheMonitorModulesAnswerDecides) {
  Script(printer.configModule, "smartcard_status=0\nsmartcard_reply=CARD\n");
  ASSERT_EQ(context->monitorModule.Initialize(printer.name, OString("USB001"), &connection), 1);
  const DWORD job = StartJob();
  char buffer[16] = {};
  context->SmartCardCommand(OString("reader"), OString("mifare"), 2, buffer, sizeof buffer);
  EXPECT_FALSE(context->jobAborted.load());
  EXPECT_STREQ(buffer, "CARD");
  EXPECT_EQ(Job(job).statusWrites, 0u) << "an answer of 0 changes nothing";
  std::vector<std::string> calls = FixtureLogLines(printer.configModule, "M SmartCardCommand");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "M SmartCardCommand a=reader b=mifare number=2 size=16");

  // The module stays loaded. The fixture answers the next command from the new script.
  Script(printer.configModule, "smartcard_status=0x10031\n");
  context->SmartCardCommand(OString("reader"), OString("mifare"), 1, buffer, sizeof buffer);
  // A non-zero answer aborts the document and is also reported as a status. 0x10031 gives the same
  // paper-jam bit and last error as it does in a pushed set.
  EXPECT_TRUE(context->jobAborted.load());
  EXPECT_EQ(Job(job).statusWrites, 1u);
  EXPECT_EQ(Printer().statusHistory.back(), PRINTER_STATUS_PAPER_JAM);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
  context->monitorModule.Uninitialize();
}

TEST_F(SmartCardTest, WithoutMonitoringTheAnswerOnlyAbortsTheDocument) {
  Script(printer.configModule, "smartcard_status=0x10031\n");
  ASSERT_EQ(context->monitorModule.Initialize(printer.name, OString("USB001"), &connection), 1);
  // Turned off only after the module is loaded, so the command still reaches the module and its
  // answer still aborts the document. Just the report to the spooler is missing.
  SetMonitoringMode(0);
  context->SmartCardCommand(OString("r"), OString("t"), 0, nullptr, 0);
  EXPECT_TRUE(context->jobAborted.load());
  EXPECT_TRUE(Printer().statusHistory.empty());
  context->monitorModule.Uninitialize();
}

TEST_F(SmartCardTest, NoModuleToAskAnswersNotSupported) {
  // No module was initialised and no job started, so only the abort and the printer's status can
  // show the outcome.
  context->SmartCardCommand(OString("r"), OString("t"), 0, nullptr, 0);
  EXPECT_TRUE(context->jobAborted.load());
  ASSERT_FALSE(Printer().statusHistory.empty());
  EXPECT_EQ(Printer().statusHistory.back(), PRINTER_STATUS_USER_INTERVENTION);  // 0x10070
}

TEST_F(SmartCardTest, AnActiveProtocolModuleTakesTheCommandInstead) {
  Script(printer.configModule, "smartcard_status=0\n");
  ASSERT_EQ(context->monitorModule.Initialize(printer.name, OString("USB001"), &connection), 1);
  ASSERT_EQ(context->protocolModule.Initialize(printer.name, OString("USB001"), &connection), kProtocolInitialized);
  ASSERT_TRUE(context->protocolModule.IsInUse());
  // The monitor module is loaded as well and could answer, so the command going to the protocol
  // module is a choice and not a fallback.
  context->protocolModuleActive = true;
  // Drops the lines logged while the modules were loaded, so the counts below cover this one
  // command.
  ClearFixtureLog(printer.configModule);
  context->SmartCardCommand(OString("r"), OString("t"), 3, nullptr, 0);
  EXPECT_FALSE(context->jobAborted.load());
  // The fixture marks its lines with P for the protocol module and M for the monitor module. One P
  // line and no M line mean that the command was not sent to both.
  EXPECT_EQ(FixtureLogLines(printer.configModule, "P SmartCardCommand").size(), 1u);
  EXPECT_TRUE(FixtureLogLines(printer.configModule, "M SmartCardCommand").empty());
  context->protocolModule.Uninitialize();
  context->monitorModule.Uninitialize();
}

}  // namespace
