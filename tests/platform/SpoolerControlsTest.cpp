// The spooler stand-in's test controls: failures on demand, answers that grow between the two
// calls of the size protocol, call counts, reset and reading back what was written. Native only:
// these controls have no Windows form. Printers on another server are here too, since no second
// server exists for the Wine run.
#include "platform/testing.h"
#include "tests/support/TestPrinters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarvole_testing::SpoolerCall;
using WString = TestWString;

class SpoolerControls : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvole_testing::ResetSpooler();
    TestDriverSpec driver;
    driver.name = TestW("Tarvole Control Driver");
    ASSERT_EQ(InstallTestDriver(driver), 0u);
    for (const char* name : {"Alpha", "Beta"}) {
      TestPrinterSpec printer;
      printer.name = TestW(name);
      printer.driverName = driver.name;
      printer.comment = TestW("plain");
      ASSERT_EQ(AddTestPrinter(printer), 0u);
    }
  }
  void TearDown() override { tarvole_testing::ResetSpooler(); }

  // The name is copied because OpenPrinterW takes a writable string. Full access is the default
  // since many tests write through the handle. The caller closes the handle; after a failed open
  // it is null and the test is already marked as failed.
  HANDLE Open(const char* name, ACCESS_MASK access = PRINTER_ALL_ACCESS) {
    WString n = TestW(name);
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, access};
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(&n[0], &h, &defaults)) << name;
    return h;
  }

  // Makes the first half of the size protocol and expects it to fail. It is a real GetPrinter
  // call, so it shows up in call counts and can use up a forced failure.
  DWORD SizeOfInfo2(HANDLE h) {
    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    return needed;
  }
};

TEST_F(SpoolerControls, FailureHitsOneCallOfOnePrinterForAsManyTimesAsAsked) {
  HANDLE alpha = Open("Alpha"), beta = Open("Beta");
  // The last argument is how many calls fail. The printer is named in lower case here to show that
  // names match without regard to case.
  tarvole_testing::FailSpoolerCall(SpoolerCall::GetPrinter, TEXT("alpha"), ERROR_NOT_ENOUGH_MEMORY, 2);
  DWORD needed = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(GetPrinterW(alpha, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  }
  EXPECT_GT(SizeOfInfo2(alpha), sizeof(PRINTER_INFO_2W)) << "the third call is a normal one";
  EXPECT_GT(SizeOfInfo2(beta), sizeof(PRINTER_INFO_2W)) << "the other printer never failed";

  tarvole_testing::FailSpoolerCall(SpoolerCall::OpenPrinter, TEXT("Beta"), ERROR_ACCESS_DENIED, 1);
  WString name = TestW("Beta");
  HANDLE h = nullptr;
  EXPECT_FALSE(OpenPrinterW(&name[0], &h, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // A refused open must leave the handle null, so that nobody closes a handle that was never given
  // out.
  EXPECT_EQ(h, nullptr);

  // A null printer name is not tied to one printer, so the call on Beta is hit.
  tarvole_testing::FailSpoolerCall(SpoolerCall::GetPrinterData, nullptr, ERROR_INVALID_HANDLE);
  WString value = TestW("x");
  DWORD type = 0;
  EXPECT_EQ(GetPrinterDataW(beta, &value[0], &type, nullptr, 0, &needed), DWORD(ERROR_INVALID_HANDLE));
  tarvole_testing::ClearSpoolerFailures();
  // GetPrinterDataW returns its error instead of setting the last error. With the failure cleared,
  // the normal answer is that "x" was never stored.
  EXPECT_EQ(GetPrinterDataW(beta, &value[0], &type, nullptr, 0, &needed), DWORD(ERROR_FILE_NOT_FOUND));

  // The third of a run of writes fails, the others go through.
  tarvole_testing::FailSpoolerCall(SpoolerCall::SetPrinterDataEx, TEXT("Beta"), ERROR_DISK_FULL, 1, 2);
  // The final two arguments above fail 1 call after letting 2 pass, so results[2] holds the error
  // and the fourth write succeeds again.
  DWORD results[4];
  for (DWORD i = 0; i < 4; ++i)
    results[i] = SetPrinterDataExW(beta, TEXT("Kelvarine"), TEXT("v"), REG_DWORD, reinterpret_cast<LPBYTE>(&i), 4);
  EXPECT_EQ(results[0], DWORD(ERROR_SUCCESS));
  EXPECT_EQ(results[1], DWORD(ERROR_SUCCESS));
  EXPECT_EQ(results[2], DWORD(ERROR_DISK_FULL));
  EXPECT_EQ(results[3], DWORD(ERROR_SUCCESS));
  ClosePrinter(alpha);
  ClosePrinter(beta);
}

TEST_F(SpoolerControls, AnswerGrowsBetweenTheTwoCallsOfTheSizeProtocol) {
  HANDLE alpha = Open("Alpha");
  tarvole_testing::GrowSpoolerAnswer(SpoolerCall::GetPrinter, TEXT("Alpha"), 40);
  // The size answer is still the old one. The growth shows from the next call on, as if another
  // process had changed the printer in between.
  DWORD first = SizeOfInfo2(alpha);
  std::vector<BYTE> buffer(first + 40);
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterW(alpha, 2, buffer.data(), first, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, first + 40);
  // needed goes in by value as the buffer size and by address as the result, which works because
  // the value is taken before the call writes.
  ASSERT_TRUE(GetPrinterW(alpha, 2, buffer.data(), needed, &needed));
  EXPECT_EQ(WString(reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->pComment), TestW("plain"));

  DWORD value = 7;
  WString name = TestW("Counter");
  ASSERT_EQ(SetPrinterDataW(alpha, &name[0], REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4), DWORD(ERROR_SUCCESS));
  // The stored DWORD takes 4 bytes and the answer grows by 4, so the size call says 4, the fetch
  // with 4 is refused, and the one with 8 succeeds.
  tarvole_testing::GrowSpoolerAnswer(SpoolerCall::GetPrinterData, TEXT("Alpha"), 4);
  DWORD type = 0, got[2] = {};
  EXPECT_EQ(GetPrinterDataW(alpha, &name[0], &type, nullptr, 0, &needed), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(GetPrinterDataW(alpha, &name[0], &type, reinterpret_cast<LPBYTE>(got), 4, &needed), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 8u);
  EXPECT_EQ(GetPrinterDataW(alpha, &name[0], &type, reinterpret_cast<LPBYTE>(got), 8, &needed), DWORD(ERROR_SUCCESS));
  // The growth adds bytes behind the value; the first DWORD still holds the 7 that was stored.
  EXPECT_EQ(got[0], 7u);
  ClosePrinter(alpha);
}

TEST_F(SpoolerControls, CallsAreCountedPerPrinter) {
  // SetUp has already called the spooler, so the counts start from zero here.
  tarvole_testing::ResetSpoolerCallCounts();
  HANDLE alpha = Open("Alpha"), beta = Open("Beta");
  SizeOfInfo2(alpha);
  SizeOfInfo2(alpha);
  SizeOfInfo2(beta);
  WString missing = TestW("Gamma");
  HANDLE h = nullptr;
  EXPECT_FALSE(OpenPrinterW(&missing[0], &h, nullptr));
  // SizeOfInfo2 ran twice on Alpha and once on Beta, giving 2 for the one printer and 3 without a
  // name.
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(SpoolerCall::GetPrinter, TEXT("ALPHA")), 2u);
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(SpoolerCall::GetPrinter), 3u);
  // A failed open is counted under the name that was asked for, so the total is 3 opens while just
  // 2 handles exist.
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(SpoolerCall::OpenPrinter, TEXT("Gamma")), 1u);
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(SpoolerCall::OpenPrinter), 3u);
  EXPECT_EQ(tarvole_testing::OpenPrinterHandleCount(), 2u);
  ClosePrinter(alpha);
  ClosePrinter(beta);
  EXPECT_EQ(tarvole_testing::OpenPrinterHandleCount(), 0u);
  EXPECT_EQ(tarvole_testing::SpoolerCallCount(SpoolerCall::ClosePrinter, TEXT("Beta")), 1u);
}

TEST_F(SpoolerControls, ResetRemovesPrintersTheirKeysAndHandles) {
  HANDLE alpha = Open("Alpha");
  DWORD value = 1;
  WString name = TestW("Kept");
  ASSERT_EQ(SetPrinterDataW(alpha, &name[0], REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4), DWORD(ERROR_SUCCESS));
  // Values set with SetPrinterDataW are stored in the PrinterDriverData key below the printer, so
  // the dump of that key must name the value before the reset can be shown to remove it.
  EXPECT_NE(tarvole_testing::DumpRegistry(TEXT("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\"
                                               "Printers\\Alpha\\PrinterDriverData"))
                .find("\"Kept\""),
            std::string::npos);
  tarvole_testing::ResetSpooler();
  DWORD needed = 0;
  // The handle from before the reset is dead, which is why this test does not close it.
  EXPECT_FALSE(GetPrinterW(alpha, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  // A key that does not exist dumps as empty text.
  EXPECT_EQ(tarvole_testing::DumpRegistry(TEXT("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\"
                                               "Printers\\Alpha")),
            "");
  WString n = TestW("Alpha");
  HANDLE h = nullptr;
  EXPECT_FALSE(OpenPrinterW(&n[0], &h, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
}

TEST_F(SpoolerControls, ReadsBackJobStatusCommandsAndPrinterState) {
  HANDLE alpha = Open("Alpha");
  WString doc = TestW("Doc");
  // The document name is referenced by pointer, so doc has to live until StartDocPrinterW returns.
  DOC_INFO_1W info = {&doc[0], nullptr, nullptr};
  DWORD id = StartDocPrinterW(alpha, 1, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(id, 0u);
  DWORD written = 0;
  char data[] = "\x1b%-12345X@PJL";
  // sizeof counts the terminating zero of the literal, which is not part of the job data.
  ASSERT_TRUE(WritePrinter(alpha, data, sizeof data - 1, &written));
  ASSERT_TRUE(EndDocPrinter(alpha));

  DWORD needed = 0;
  // The same size protocol as for printers: this call fails and fills in needed.
  EXPECT_FALSE(GetJobW(alpha, id, 1, nullptr, 0, &needed));
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetJobW(alpha, id, 1, buffer.data(), needed, &needed));
  auto* job = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
  WString text = TestW("Door open");
  // The record is edited in place and given back. text must outlive the SetJobW call because the
  // record holds just a pointer to it.
  job->pStatus = &text[0];
  job->Status = JOB_STATUS_ERROR | JOB_STATUS_DELETED;  // DELETED is the spooler's own bit: not taken
  // Command 0 means that the record itself is applied and no job control is carried out.
  ASSERT_TRUE(SetJobW(alpha, id, 1, buffer.data(), 0));

  tarvole_testing::SpoolerJobState state;
  ASSERT_TRUE(tarvole_testing::GetSpoolerJob(TEXT("alpha"), id, &state));
  EXPECT_EQ(state.status, DWORD(JOB_STATUS_ERROR));
  EXPECT_TRUE(state.hasStatusText);
  EXPECT_EQ(state.statusText, TestW("Door open"));
  EXPECT_EQ(state.data, std::string(data, sizeof data - 1));
  // Status and text came in one SetJobW call, which counts as one write.
  EXPECT_EQ(state.statusWrites, 1u);
  EXPECT_FALSE(state.gone);

  ASSERT_TRUE(SetJobW(alpha, id, 0, nullptr, JOB_CONTROL_RESTART));
  // Reporting the job as sent finishes it. Its state can still be read afterwards, with gone set
  // and the commands in the order they were given.
  ASSERT_TRUE(SetJobW(alpha, id, 0, nullptr, JOB_CONTROL_SENT_TO_PRINTER));
  ASSERT_TRUE(tarvole_testing::GetSpoolerJob(TEXT("Alpha"), id, &state));
  EXPECT_TRUE(state.gone);
  EXPECT_EQ(state.commands, (std::vector<DWORD>{JOB_CONTROL_RESTART, JOB_CONTROL_SENT_TO_PRINTER}));

  // With this command the pointer argument is the status number itself and is not followed. The
  // null in the next call is therefore status 0, which clears the printer's status and still adds
  // an entry to the history.
  ASSERT_TRUE(
      SetPrinterW(alpha, 0, reinterpret_cast<LPBYTE>(ULONG_PTR(PRINTER_STATUS_PAPER_OUT)), PRINTER_CONTROL_SET_STATUS));
  ASSERT_TRUE(SetPrinterW(alpha, 0, nullptr, PRINTER_CONTROL_SET_STATUS));
  tarvole_testing::SpoolerPrinterState printer;
  ASSERT_TRUE(tarvole_testing::GetSpoolerPrinter(TEXT("Alpha"), &printer));
  EXPECT_EQ(printer.status, 0u);
  EXPECT_EQ(printer.statusHistory, (std::vector<DWORD>{PRINTER_STATUS_PAPER_OUT, 0}));
  EXPECT_EQ(printer.comment, TestW("plain"));
  EXPECT_TRUE(printer.attributes & PRINTER_ATTRIBUTE_LOCAL);
  ClosePrinter(alpha);
}

TEST_F(SpoolerControls, PrinterOfAnotherServer) {
  TestWString server = TestW("\\\\PRINTHOST");
  TestDriverSpec driver;
  driver.name = TestW("Remote Driver");
  DRIVER_INFO_6W d = {};
  d.cVersion = 3;
  d.pName = &driver.name[0];
  d.pDriverPath = &driver.driverFile[0];
  d.pDataFile = &driver.dataFile[0];
  d.pConfigFile = &driver.configFile[0];
  // Drivers belong to a server, so the one installed by SetUp is not enough for a printer on the
  // other machine.
  ASSERT_TRUE(AddPrinterDriverExW(&server[0], 6, reinterpret_cast<LPBYTE>(&d), APD_COPY_NEW_FILES));
  WString name = TestW("Shop Floor"), port = TestW("IP_10.0.0.9"), processor = TestW("WinPrint");
  PRINTER_INFO_2W info = {};
  info.pPrinterName = &name[0];
  info.pPortName = &port[0];
  info.pDriverName = &driver.name[0];
  info.pPrintProcessor = &processor[0];
  // The printer is added under its plain name; the server comes from the first argument.
  HANDLE added = AddPrinterW(&server[0], 2, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(added, nullptr) << GetLastError();
  ClosePrinter(added);

  // Both parts are in lower case here, while the record read back must show the names as they were
  // created.
  WString full = TestW("\\\\printhost\\shop floor");
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(&full[0], &h, nullptr));
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, &needed));
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterW(h, 2, buffer.data(), needed, &needed));
  auto* p = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(WString(p->pServerName), TestW("\\\\PRINTHOST"));
  EXPECT_EQ(WString(p->pPrinterName), TestW("\\\\PRINTHOST\\Shop Floor"));
  EXPECT_FALSE(p->Attributes & PRINTER_ATTRIBUTE_LOCAL);
  WString local = TestW("Shop Floor");
  HANDLE none = nullptr;
  EXPECT_FALSE(OpenPrinterW(&local[0], &none, nullptr)) << "not a printer of this machine";
  ClosePrinter(h);

  // Its printer data lives on its server, not in this machine's registry.
  PRINTER_DEFAULTSW admin = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  // The earlier handle was opened without defaults. Writing printer data needs administrative
  // access, so the printer is opened again with it.
  ASSERT_TRUE(OpenPrinterW(&full[0], &h, &admin));
  DWORD session = 3, type = 0, got = 0;
  WString valueName = TestW("TSSessionID");
  ASSERT_EQ(SetPrinterDataW(h, &valueName[0], REG_DWORD, reinterpret_cast<LPBYTE>(&session), 4), DWORD(ERROR_SUCCESS));
  // SetPrinterDataW has no key argument and stores under PrinterDriverData, so the Ex call finds
  // the value by naming that key.
  EXPECT_EQ(GetPrinterDataExW(h, TEXT("PrinterDriverData"), TEXT("TSSessionID"), &type, reinterpret_cast<LPBYTE>(&got),
                              4, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(tarvole_testing::DumpRegistry(
                TEXT("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Shop Floor")),
            "");
  ClosePrinter(h);

  DWORD returned = 0;
  // The first call gives the size in needed and may fail, so its result is not checked. The second
  // must succeed.
  EnumPrintersW(PRINTER_ENUM_NAME, &server[0], 2, nullptr, 0, &needed, &returned);
  buffer.assign(needed, 0);
  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_NAME, &server[0], 2, buffer.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 1u);
  EXPECT_EQ(WString(reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->pPrinterName),
            TestW("\\\\PRINTHOST\\Shop Floor"));
  // A local enumeration leaves out the other server's printer, so SetUp's two remain.
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
  buffer.assign(needed, 0);
  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned));
  EXPECT_EQ(returned, 2u) << "Alpha and Beta only";
}

TEST_F(SpoolerControls, RenameMovesThePrinterData) {
  HANDLE alpha = Open("Alpha");
  DWORD value = 5;
  ASSERT_EQ(SetPrinterDataExW(alpha, TEXT("Kelvarine"), TEXT("Pages"), REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4),
            DWORD(ERROR_SUCCESS));
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterW(alpha, 2, nullptr, 0, &needed));
  // The buffer holds the strings that the record points to, so it must stay alive until
  // SetPrinterW has read the edited record.
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterW(alpha, 2, buffer.data(), needed, &needed));
  WString newName = TestW("Alpha Renamed");
  // Replaces the name pointer alone; the other fields go back as they were read, so the name is
  // the one change.
  reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->pPrinterName = &newName[0];
  ASSERT_TRUE(SetPrinterW(alpha, 2, buffer.data(), 0)) << GetLastError();
  DWORD type = 0, got = 0;
  // The handle opened under the old name still reaches the printer, and the data set before the
  // rename is found through it.
  EXPECT_EQ(
      GetPrinterDataExW(alpha, TEXT("Kelvarine"), TEXT("Pages"), &type, reinterpret_cast<LPBYTE>(&got), 4, &needed),
      DWORD(ERROR_SUCCESS));
  EXPECT_EQ(got, 5u);
  // In the registry the data has moved with the printer: it is under the new name, and nothing is
  // left under the old one.
  EXPECT_NE(tarvole_testing::DumpRegistry(TEXT("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\"
                                               "Printers\\Alpha Renamed\\Kelvarine"))
                .find("\"Pages\""),
            std::string::npos);
  EXPECT_EQ(tarvole_testing::DumpRegistry(
                TEXT("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Alpha")),
            "");
  ClosePrinter(alpha);
}

TEST_F(SpoolerControls, DeletingAJobStillSpoolingEndsItsWrites) {
  HANDLE alpha = Open("Alpha");
  WString doc = TestW("Doc");
  DOC_INFO_1W info = {&doc[0], nullptr, nullptr};
  DWORD id = StartDocPrinterW(alpha, 1, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(id, 0u);
  HANDLE other = Open("Alpha");
  // The job is deleted through a second handle while the first still has the document open.
  ASSERT_TRUE(SetJobW(other, id, 0, nullptr, JOB_CONTROL_DELETE));
  tarvole_testing::SpoolerJobState state;
  ASSERT_TRUE(tarvole_testing::GetSpoolerJob(TEXT("Alpha"), id, &state));
  // A job still being written is marked as deleting and does not vanish yet; it goes when its
  // writer ends the document.
  EXPECT_TRUE(state.status & JOB_STATUS_DELETING);
  EXPECT_FALSE(state.gone);
  char byte = 'x';
  DWORD written = 0;
  // The writer learns of the deletion from this refusal. It still has to call EndDocPrinter, which
  // succeeds and lets the job go.
  EXPECT_FALSE(WritePrinter(alpha, &byte, 1, &written));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
  ASSERT_TRUE(EndDocPrinter(alpha));
  ASSERT_TRUE(tarvole_testing::GetSpoolerJob(TEXT("Alpha"), id, &state));
  EXPECT_TRUE(state.gone);

  // A document left open when its handle closes is abandoned.
  DWORD left = StartDocPrinterW(other, 1, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(left, 0u);
  // Closing the handle takes the place of EndDocPrinter here, and the job must not remain.
  ClosePrinter(other);
  ASSERT_TRUE(tarvole_testing::GetSpoolerJob(TEXT("Alpha"), left, &state));
  EXPECT_TRUE(state.gone);
  ClosePrinter(alpha);
}

// Security descriptors are descriptors of the stand-in's SDDL form, so what a printer keeps is read
// back as its SDDL text.
TEST_F(SpoolerControls, APrinterKeepsItsSecurityDescriptor) {
  HANDLE alpha = Open("Alpha");
  // This record is used again below as the base for the level 2 calls, so its other fields stay
  // those of the first read.
  std::vector<BYTE> record(SizeOfInfo2(alpha));
  DWORD needed = 0;
  ASSERT_TRUE(GetPrinterW(alpha, 2, record.data(), DWORD(record.size()), &needed));
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(record.data());
  EXPECT_EQ(info->pSecurityDescriptor, nullptr) << "added without one";

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(TEXT("D:(A;;GA;;;BA)"), SDDL_REVISION_1, &descriptor,
                                                                   nullptr));
  PRINTER_INFO_3 three = {descriptor};
  ASSERT_TRUE(SetPrinterW(alpha, 3, reinterpret_cast<LPBYTE>(&three), 0)) << GetLastError();
  // The descriptor is freed before it is read back, so the printer has to hold a copy of its own.
  LocalFree(descriptor);

  // Level 2 with a NULL descriptor keeps it; level 3 reads it back, inside the caller's buffer.
  info->pSecurityDescriptor = nullptr;
  ASSERT_TRUE(SetPrinterW(alpha, 2, record.data(), 0)) << GetLastError();
  DWORD size = 0;
  EXPECT_FALSE(GetPrinterW(alpha, 3, nullptr, 0, &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> level3(size);
  ASSERT_TRUE(GetPrinterW(alpha, 3, level3.data(), size, &size));
  auto* read = reinterpret_cast<PRINTER_INFO_3*>(level3.data());
  // The descriptor must begin within level3. A pointer elsewhere would leave the caller with
  // memory whose lifetime it does not control.
  EXPECT_GE(static_cast<BYTE*>(read->pSecurityDescriptor), level3.data());
  EXPECT_LT(static_cast<BYTE*>(read->pSecurityDescriptor), level3.data() + level3.size());
  EXPECT_EQ(tarvole_testing::SecurityDescriptorSddl(read->pSecurityDescriptor), u"D:(A;;GA;;;BA)");

  // Level 2 with a descriptor replaces it.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(TEXT("D:(A;;GR;;;WD)"), SDDL_REVISION_1, &descriptor,
                                                                   nullptr));
  info->pSecurityDescriptor = descriptor;
  // A level 2 call with a non-null descriptor replaces the stored one; with null, as above, it
  // leaves it alone.
  ASSERT_TRUE(SetPrinterW(alpha, 2, record.data(), 0)) << GetLastError();
  LocalFree(descriptor);
  std::vector<BYTE> again(SizeOfInfo2(alpha));
  ASSERT_TRUE(GetPrinterW(alpha, 2, again.data(), DWORD(again.size()), &needed));
  EXPECT_EQ(
      tarvole_testing::SecurityDescriptorSddl(reinterpret_cast<PRINTER_INFO_2W*>(again.data())->pSecurityDescriptor),
      u"D:(A;;GR;;;WD)");

  // What is not a descriptor is refused; level 3 needs a descriptor and WRITE_DAC.
  BYTE garbage[32] = {1, 2, 3};
  // The bytes do not form a valid descriptor, and the error for that differs from the one for a
  // null pointer below.
  three.pSecurityDescriptor = garbage;
  EXPECT_FALSE(SetPrinterW(alpha, 3, reinterpret_cast<LPBYTE>(&three), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_SECURITY_DESCR));
  three.pSecurityDescriptor = nullptr;
  EXPECT_FALSE(SetPrinterW(alpha, 3, reinterpret_cast<LPBYTE>(&three), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  HANDLE user = Open("Alpha", PRINTER_ACCESS_USE);
  // three still holds the null descriptor, yet the error is now about access, so the handle's
  // rights are checked before the argument.
  EXPECT_FALSE(SetPrinterW(user, 3, reinterpret_cast<LPBYTE>(&three), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  ClosePrinter(user);
  ClosePrinter(alpha);
}

TEST_F(SpoolerControls, AnActionRunsOnceAfterTheNextSuccessfulAnswer) {
  HANDLE alpha = Open("Alpha"), beta = Open("Beta");
  int runs = 0;
  // The action waits for a GetPrinter call on Alpha that returns a record. It captures runs by
  // reference, so it must not be left waiting when the test ends.
  tarvole_testing::AfterSpoolerCall(SpoolerCall::GetPrinter, TEXT("alpha"), [&] {
    ++runs;
    // The spooler is free again: the action may call it, and its last error is its own.
    EXPECT_GT(SizeOfInfo2(alpha), 0u);
    // Leaves a different last error behind on purpose; the caller below must not see it.
    SetLastError(ERROR_GEN_FAILURE);
  });
  SizeOfInfo2(beta);
  SizeOfInfo2(alpha);
  EXPECT_EQ(runs, 0) << "neither the other printer nor a size answer";
  // Sizing the buffer is another failed call, so the action is still waiting when the real fetch
  // follows.
  std::vector<BYTE> record(SizeOfInfo2(alpha));
  DWORD needed = 0;
  SetLastError(0);
  ASSERT_TRUE(GetPrinterW(alpha, 2, record.data(), DWORD(record.size()), &needed));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(GetLastError(), 0u) << "the caller's last error is kept";
  // The same successful call again: the action was used up the first time.
  ASSERT_TRUE(GetPrinterW(alpha, 2, record.data(), DWORD(record.size()), &needed));
  EXPECT_EQ(runs, 1);

  tarvole_testing::AfterSpoolerCall(SpoolerCall::GetPrinter, nullptr, [&] { ++runs; });
  tarvole_testing::ClearSpoolerFailures();
  // The null name would have matched this call, so an unchanged count shows that clearing the
  // failures removed the waiting action too.
  ASSERT_TRUE(GetPrinterW(alpha, 2, record.data(), DWORD(record.size()), &needed));
  EXPECT_EQ(runs, 1) << "dropped with the failures";
  ClosePrinter(alpha);
  ClosePrinter(beta);
}

}  // namespace
