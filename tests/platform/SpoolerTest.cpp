// The spooler calls as the system uses them, on printers set up as an installer sets them up.
// Runs against the Linux stand-in and, cross-built, against Wine's spooler; the cases Wine's
// spooler does not implement as Microsoft documents it are skipped under Wine with the reason.
#include "platform/win32.h"
#include "tests/support/TestPrinters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using WString = TestWString;

// A null string reads as empty, so a member the spooler left null fails a comparison instead of
// crashing the test. Null and empty therefore look alike here, and tests that must tell them apart
// check the pointer itself.
WString Str(LPCWSTR s) { return s ? WString(s) : WString(); }

// Every string of a record lies inside the buffer it was read into.
bool Inside(const std::vector<BYTE>& buffer, const void* p) {
  auto at = static_cast<const BYTE*>(p);
  // Only the start of the string is tested, and one past the last byte counts as outside. A null
  // pointer or an empty buffer gives false, so a true result also proves that the member was
  // filled in.
  return at >= buffer.data() && at < buffer.data() + buffer.size();
}

// Fixture for all the spooler tests: one driver is installed for the whole suite, and each test
// gets a printer of its own on that driver. Handles from Open and printers listed in extra_ are
// released by TearDown, so a test may stop at a failed ASSERT without cleaning up after itself.
class Spooler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    driver_ = new WString(UniqueTestName("Tarvole Test Driver"));
    TestDriverSpec setup;
    setup.name = *driver_;
    setup.dependentFiles = {TestW("TARVTRES.DLL"), TestW("TARVT.INI")};
    // The result is kept rather than asserted here, so that SetUp can report a failed installation
    // in every test that depends on it.
    installError_ = InstallTestDriver(setup);
  }
  static void TearDownTestSuite() {
    delete driver_;
    driver_ = nullptr;
  }

  void SetUp() override {
    // This comes first because a printer cannot be added without its driver. A fatal failure in
    // SetUp also keeps the test body from running.
    ASSERT_EQ(installError_, 0u);
    name_ = UniqueTestName("Tarvole Test Printer");
    TestPrinterSpec setup;
    setup.name = name_;
    setup.driverName = *driver_;
    setup.shareName = UniqueTestName("TarvShare");
    setup.comment = TestW("front desk");
    setup.location = TestW("2nd floor");
    // Kept apart from the local spec so that tests can compare the share name the spooler reports
    // with the one asked for.
    share_ = setup.shareName;
    ASSERT_EQ(AddTestPrinter(setup), 0u);
  }

  void TearDown() override {
    // Handles go first, so none of this test's own is still open on a printer when it is deleted.
    for (HANDLE h : open_) ClosePrinter(h);
    for (const auto& n : extra_) DeleteTestPrinter(n);
    // The result is ignored because a test may already have deleted its printer, as the last one
    // does.
    DeleteTestPrinter(name_);
  }

  // Opens the test's printer: access 0 opens it without defaults.
  HANDLE Open(ACCESS_MASK access, const WString& name = WString()) {
    // OpenPrinterW takes a writable string, so it gets a copy. An empty name stands for the
    // printer made by SetUp.
    WString n = name.empty() ? name_ : name;
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, access};
    HANDLE h = nullptr;
    // Access 0 passes no defaults at all, which is a different request from passing defaults with
    // an access of 0. A failed open returns null and is not recorded, so TearDown closes only
    // handles that were really opened, and GetLastError still holds the reason.
    if (!OpenPrinterW(&n[0], &h, access ? &defaults : nullptr)) return nullptr;
    open_.push_back(h);
    return h;
  }

  // GetPrinterW through the two-call protocol.
  std::vector<BYTE> ReadPrinter(HANDLE h, DWORD level) {
    DWORD needed = 0;
    // The first call is meant to fail: with no buffer it can only report the size. Any other
    // error, such as an invalid level, is recorded as a test failure.
    EXPECT_FALSE(GetPrinterW(h, level, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(needed);
    // Without this return, needed - 1 below would wrap round to 0xFFFFFFFF and claim a huge buffer
    // where there is none.
    if (needed == 0) return buffer;
    DWORD again = 0;
    // A buffer one byte too small must be refused whole, and the size asked for must not change.
    // If 500 bytes are needed, 499 fails and reports 500 again.
    EXPECT_FALSE(GetPrinterW(h, level, buffer.data(), needed - 1, &again)) << "one byte short";
    EXPECT_EQ(again, needed);
    EXPECT_TRUE(GetPrinterW(h, level, buffer.data(), needed, &again)) << GetLastError();
    return buffer;
  }

  // Starts a RAW job and writes the data, but leaves the document open so that a test can look at
  // the job while it is spooling. The caller ends it with EndDocPrinter. Returns the job's id, or
  // 0 if the job could not be started, in which case nothing is written.
  DWORD StartJob(HANDLE h, const char* document, const std::string& data) {
    WString doc = TestW(document), type = TestW("RAW");
    DOC_INFO_1W info = {&doc[0], nullptr, &type[0]};
    DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info));
    if (id == 0) return 0;
    DWORD written = 0;
    // WritePrinter takes a non-const pointer although it only reads the data, hence the cast.
    EXPECT_TRUE(WritePrinter(h, const_cast<char*>(data.data()), DWORD(data.size()), &written));
    EXPECT_EQ(written, DWORD(data.size()));
    return id;
  }

  // Unlike ReadPrinter this treats failure as an answer, not as a test failure: it returns an
  // empty buffer and puts the error code in error when that is given. Tests use it to show that a
  // job has left the queue.
  std::vector<BYTE> ReadJob(HANDLE h, DWORD id, DWORD level, DWORD* error = nullptr) {
    DWORD needed = 0;
    if (GetJobW(h, id, level, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      if (error) *error = GetLastError();
      return {};
    }
    std::vector<BYTE> buffer(needed);
    if (!GetJobW(h, id, level, buffer.data(), needed, &needed)) {
      if (error) *error = GetLastError();
      return {};
    }
    if (error) *error = 0;
    return buffer;
  }

  // Static because the suite's set-up and tear-down run outside any test object. Each test has its
  // own fixture object, so only static members are shared between tests.
  static WString* driver_;
  static DWORD installError_;
  WString name_, share_;
  std::vector<HANDLE> open_;
  // Printers a test adds beside the fixture's own, deleted in TearDown.
  std::vector<WString> extra_;
};

WString* Spooler::driver_ = nullptr;
DWORD Spooler::installError_ = 0;

// Ends the test at this point under Wine, with the reason; whatever stands before it still runs
// there. The empty if branch with its else keeps the macro from capturing an else that follows it.
// GTEST_SKIP returns from the enclosing function, so this belongs in a test body and not in a
// helper that returns a value.
#define SKIP_UNDER_WINE(why) \
  if (!RunningUnderWine()) { \
  } else                     \
    GTEST_SKIP() << "Wine: " << why

TEST_F(Spooler, OpenUnknownPrinterFailsWithInvalidPrinterName) {
  WString name = TestW("No Such Printer Anywhere");
  // Starts as something other than null, so that the check below proves that the failed call
  // cleared the handle.
  HANDLE h = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(OpenPrinterW(&name[0], &h, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(h, nullptr);
  // The same call succeeds for a printer that exists, at each of these access levels. The 0 takes
  // the path without defaults.
  for (ACCESS_MASK access : {DWORD(0), DWORD(PRINTER_ACCESS_USE), DWORD(PRINTER_READ), DWORD(PRINTER_ALL_ACCESS)})
    EXPECT_NE(Open(access), nullptr) << access;
}

TEST_F(Spooler, PrinterInfo2HoldsWhatWasAddedWithStringsInTheCallersBuffer) {
  HANDLE h = Open(PRINTER_ACCESS_USE);
  ASSERT_NE(h, nullptr);
  std::vector<BYTE> buffer = ReadPrinter(h, 2);
  ASSERT_GE(buffer.size(), sizeof(PRINTER_INFO_2W));
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(info->pServerName, nullptr) << "a local printer has no server name";
  EXPECT_EQ(Str(info->pPrinterName), name_);
  EXPECT_EQ(Str(info->pShareName), share_);
  // SetUp gives no port, so this name comes from the test helpers.
  EXPECT_EQ(Str(info->pPortName), TestW("\\\\tarvole-host\\queue"));
  EXPECT_EQ(Str(info->pDriverName), *driver_);
  EXPECT_EQ(Str(info->pComment), TestW("front desk"));
  EXPECT_EQ(Str(info->pLocation), TestW("2nd floor"));
  EXPECT_TRUE(info->Attributes & PRINTER_ATTRIBUTE_SHARED);
  EXPECT_EQ(info->cJobs, 0u);
  // Strings are returned as pointers within the record. They must point into the caller's buffer,
  // because that is the only memory the caller owns and keeps.
  for (const void* p : {(const void*)info->pPrinterName, (const void*)info->pShareName, (const void*)info->pPortName,
                        (const void*)info->pDriverName, (const void*)info->pComment})
    EXPECT_TRUE(Inside(buffer, p));
  // Fatal, as are the checks of this kind elsewhere, because the lines after it read through the
  // pointer.
  ASSERT_NE(info->pDevMode, nullptr);
  ASSERT_TRUE(Inside(buffer, info->pDevMode));
  // dmSize covers only the public part. The driver's private bytes follow it and are counted apart
  // in dmDriverExtra, so they begin sizeof(DEVMODEW) bytes after the start, which is where the
  // comparison below begins.
  EXPECT_EQ(info->pDevMode->dmSize, sizeof(DEVMODEW));
  if (!RunningUnderWine()) {  // Wine's spooler keeps no driver part of the device mode
    ASSERT_EQ(info->pDevMode->dmDriverExtra, 16);
    std::vector<BYTE> expected = TestDevMode();
    EXPECT_EQ(
        memcmp(reinterpret_cast<BYTE*>(info->pDevMode) + sizeof(DEVMODEW), expected.data() + sizeof(DEVMODEW), 16), 0);
    EXPECT_EQ(info->pDevMode->dmCopies, 3);
  }
}

TEST_F(Spooler, PrinterInfo1And5) {
  HANDLE h = Open(PRINTER_ACCESS_USE);
  ASSERT_NE(h, nullptr);
  std::vector<BYTE> one = ReadPrinter(h, 1);
  ASSERT_GE(one.size(), sizeof(PRINTER_INFO_1W));
  auto* info1 = reinterpret_cast<PRINTER_INFO_1W*>(one.data());
  EXPECT_EQ(Str(info1->pName), name_);
  EXPECT_EQ(Str(info1->pComment), TestW("front desk"));
  std::vector<BYTE> five = ReadPrinter(h, 5);
  ASSERT_GE(five.size(), sizeof(PRINTER_INFO_5W));
  auto* info5 = reinterpret_cast<PRINTER_INFO_5W*>(five.data());
  EXPECT_EQ(Str(info5->pPrinterName), name_);
  EXPECT_EQ(Str(info5->pPortName), TestW("\\\\tarvole-host\\queue"));
  EXPECT_TRUE(info5->Attributes & PRINTER_ATTRIBUTE_SHARED);
  DWORD needed = 0;
  // A level that does not exist must be reported as such. Answering with ERROR_INSUFFICIENT_BUFFER
  // would send the caller off to allocate a buffer for nothing.
  EXPECT_FALSE(GetPrinterW(h, 77, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
}

// The second call of the two with the size the first asked for; other test programs may add
// printers in between, so a list that grew meanwhile is asked for again at its new size.
bool EnumerateGrowing(DWORD flags, DWORD level, std::vector<BYTE>& buffer, DWORD needed, DWORD& returned) {
  // The limit keeps a list that changes without end from hanging the test. On false, GetLastError
  // still tells why the last attempt failed.
  for (int attempt = 0; attempt < 20; ++attempt) {
    buffer.assign(needed, 0);
    // The size goes in by value and comes back through the same variable, so after a failure the
    // next round allocates what this call asked for. If 900 bytes were offered and 1100 are now
    // needed, the next buffer has 1100.
    if (EnumPrintersW(flags, nullptr, level, buffer.data(), needed, &needed, &returned)) return true;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  }
  return false;
}

TEST_F(Spooler, EnumPrintersListsSharedLocalPrinters) {
  TestPrinterSpec unshared;
  unshared.name = UniqueTestName("Tarvole Unshared");
  unshared.driverName = *driver_;
  ASSERT_EQ(AddTestPrinter(unshared), 0u);
  // Recorded as soon as the printer exists, so that it is deleted even if an ASSERT below ends the
  // test.
  extra_.push_back(unshared.name);
  DWORD needed = 0, returned = 0;
  // The size query must fail even on a machine with no other printers, since the fixture's shared
  // printer alone needs room.
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_SHARED, nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer;
  ASSERT_TRUE(EnumerateGrowing(PRINTER_ENUM_LOCAL | PRINTER_ENUM_SHARED, 2, buffer, needed, returned));
  auto* infos = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  // The machine may hold printers of its own, so the test looks for its two by name and does not
  // count the records.
  bool sharedSeen = false, unsharedSeen = false;
  for (DWORD i = 0; i < returned; ++i) {
    if (Str(infos[i].pPrinterName) == name_) {
      sharedSeen = true;
      EXPECT_EQ(Str(infos[i].pShareName), share_);
      EXPECT_TRUE(Inside(buffer, infos[i].pShareName));
    }
    if (Str(infos[i].pPrinterName) == unshared.name) unsharedSeen = true;
  }
  EXPECT_TRUE(sharedSeen);
  if (!RunningUnderWine()) {  // Wine lists unshared printers too
    EXPECT_FALSE(unsharedSeen) << "PRINTER_ENUM_SHARED lists only shared printers";
  }
}

TEST_F(Spooler, Level4EnumerationAndTheServerQualifiedName) {
  DWORD needed = 0, returned = 0;
  // The result does not matter here; the call only supplies the first size for EnumerateGrowing.
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer;
  ASSERT_TRUE(EnumerateGrowing(PRINTER_ENUM_LOCAL, 4, buffer, needed, returned));
  auto* infos = reinterpret_cast<PRINTER_INFO_4W*>(buffer.data());
  bool seen = false;
  for (DWORD i = 0; i < returned; ++i) {
    if (Str(infos[i].pPrinterName) != name_) continue;
    seen = true;
    EXPECT_EQ(infos[i].pServerName, nullptr);
    EXPECT_TRUE(infos[i].Attributes & PRINTER_ATTRIBUTE_SHARED);
  }
  EXPECT_TRUE(seen);

  SKIP_UNDER_WINE("a handle opened by the machine's name answers ERROR_INVALID_PRINTER_NAME");
  WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1];
  // MAX_COMPUTERNAME_LENGTH leaves out the terminator, so both the array and the size passed in
  // have one more.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(computer, &size));
  // Builds a name of the form \\COMPUTER\Printer, which must lead to the same local printer. The
  // driver name read at the end shows that it does.
  HANDLE h = Open(PRINTER_ACCESS_USE, TestW("\\\\") + computer + TestW("\\") + name_);
  ASSERT_NE(h, nullptr) << "this machine's own name before the printer's";
  std::vector<BYTE> info = ReadPrinter(h, 2);
  ASSERT_GE(info.size(), sizeof(PRINTER_INFO_2W));
  EXPECT_EQ(Str(reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDriverName), *driver_);
}

TEST_F(Spooler, DriverInfo6NamesTheInstalledFilesBelowTheDriverDirectory) {
  WCHAR directory[MAX_PATH];
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(
      GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory), sizeof directory, &needed));
  // The size is in bytes and includes the terminator: a directory of 10 characters needs (10 + 1)
  // * 2 = 22.
  EXPECT_EQ(needed, DWORD((lstrlenW(directory) + 1) * sizeof(WCHAR)));
  // The closing backslash makes the prefix test below exact. Without it, a sibling directory whose
  // name merely begins the same way would pass.
  WString dir = WString(directory) + TestW("\\");

  HANDLE h = Open(PRINTER_ACCESS_USE);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(GetPrinterDriverW(h, nullptr, 6, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 6, buffer.data(), needed, &needed));
  auto* info = reinterpret_cast<DRIVER_INFO_6W*>(buffer.data());
  EXPECT_EQ(info->cVersion, 3u);
  EXPECT_EQ(Str(info->pName), *driver_);
  EXPECT_EQ(lstrcmpiW(info->pEnvironment, TEXT("Windows x64")), 0);
  WString path = Str(info->pDriverPath);
  // The path must be longer than the directory, so that a file name is left after the prefix.
  ASSERT_GT(path.size(), dir.size());
  // Paths are compared without regard to case, as Windows file names are.
  EXPECT_EQ(lstrcmpiW(path.substr(0, dir.size()).c_str(), dir.c_str()), 0) << "below the driver directory";
  EXPECT_EQ(lstrcmpiW(path.substr(path.rfind('\\') + 1).c_str(), TEXT("TARVTDRV.DLL")), 0);
  WString data = Str(info->pDataFile);
  EXPECT_EQ(lstrcmpiW(data.substr(data.rfind('\\') + 1).c_str(), TEXT("ABCDE.DAT")), 0);
  std::vector<WString> dependent;
  // The dependent files are a run of strings, each with its own terminator, ended by an empty one.
  // Stepping by length + 1 lands on the next string: for A.DLL that is 6 characters on. A null
  // list gives no entries.
  for (LPCWSTR at = info->pDependentFiles; at && *at; at += lstrlenW(at) + 1) dependent.push_back(at);
  ASSERT_EQ(dependent.size(), 2u);
  EXPECT_EQ(lstrcmpiW(dependent[1].substr(dependent[1].rfind('\\') + 1).c_str(), TEXT("TARVT.INI")), 0);
  if (!RunningUnderWine()) {  // Wine drops these members of DRIVER_INFO_6
    EXPECT_EQ(Str(info->pszMfgName), TestW("Tarvolix"));
    EXPECT_EQ(Str(info->pszHardwareID), TestW("tarvolix_test_model"));
    // Four 16-bit parts, highest first: this value is version 3.2.1.0.
    EXPECT_EQ(info->dwlDriverVersion, 0x0003000200010000ull);
    EXPECT_EQ(info->ftDriverDate.dwLowDateTime, 0x12345678u);
  }
}

TEST_F(Spooler, PrinterDataTwoCallsAndMissingValues) {
  HANDLE admin = Open(PRINTER_ALL_ACCESS);
  ASSERT_NE(admin, nullptr);
  WString name = TestW("TarvoleText");
  WString text = TestW("hello printer");
  // The terminator belongs to the stored value: 13 characters and the terminator make 14, or 28
  // bytes at two bytes each.
  DWORD bytes = DWORD((text.size() + 1) * sizeof(WCHAR));
  ASSERT_EQ(SetPrinterDataW(admin, &name[0], REG_SZ, reinterpret_cast<LPBYTE>(&text[0]), bytes), DWORD(ERROR_SUCCESS));
  DWORD value = 0x11223344;
  WString dwordName = TestW("TarvoleNumber");
  ASSERT_EQ(SetPrinterDataW(admin, &dwordName[0], REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4),
            DWORD(ERROR_SUCCESS));

  HANDLE h = Open(PRINTER_ACCESS_USE);
  ASSERT_NE(h, nullptr);
  DWORD type = 0, needed = 0;
  // The printer data calls return their error code directly instead of through GetLastError, and a
  // buffer that is too small is ERROR_MORE_DATA here, not ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetPrinterDataW(h, &name[0], &type, nullptr, 0, &needed), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(needed, bytes);
  std::vector<BYTE> buffer(needed);
  // One character short, 26 of the 28 bytes, must fail too. The call overwrites needed, so the
  // next one takes its size from the buffer.
  EXPECT_EQ(GetPrinterDataW(h, &name[0], &type, buffer.data(), needed - 2, &needed), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(GetPrinterDataW(h, &name[0], &type, buffer.data(), DWORD(buffer.size()), &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_EQ(WString(reinterpret_cast<LPCWSTR>(buffer.data())), text);

  char ansiName[] = "TarvoleNumber";
  DWORD got = 0;
  // Cleared so that the 4 checked below can only come from the ANSI call.
  needed = 0;
  // Only text is converted between the two forms of the call; a number comes back as the same four
  // bytes.
  EXPECT_EQ(GetPrinterDataA(h, ansiName, &type, reinterpret_cast<LPBYTE>(&got), 4, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(got, value);
  EXPECT_EQ(needed, 4u);
  char ansiText[] = "TarvoleText";
  char narrow[64] = {};
  EXPECT_EQ(GetPrinterDataA(h, ansiText, &type, reinterpret_cast<LPBYTE>(narrow), sizeof narrow, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_STREQ(narrow, "hello printer") << "the ANSI call answers ANSI text";
  // Counted in ANSI bytes: 13 characters and the terminator, half of what the wide call reports
  // for the same value.
  EXPECT_EQ(needed, 14u);

  WString missing = TestW("TarvoleNoSuchValue");
  EXPECT_EQ(GetPrinterDataW(h, &missing[0], &type, buffer.data(), DWORD(buffer.size()), &needed),
            DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(Spooler, PrinterDataExUsesKeysOfThePrinter) {
  HANDLE admin = Open(PRINTER_ALL_ACCESS);
  ASSERT_NE(admin, nullptr);
  DWORD count = 1234;
  ASSERT_EQ(SetPrinterDataExW(admin, TEXT("Kelvarine"), TEXT("Odometer Page Count"), REG_DWORD,
                              reinterpret_cast<LPBYTE>(&count), 4),
            DWORD(ERROR_SUCCESS));
  DWORD type = 0, got = 0, needed = 0;
  EXPECT_EQ(GetPrinterDataExW(admin, TEXT("Kelvarine"), TEXT("Odometer Page Count"), &type,
                              reinterpret_cast<LPBYTE>(&got), 4, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(got, 1234u);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  // The key exists by now, so this shows that a missing value is reported even when its key is
  // found.
  EXPECT_EQ(GetPrinterDataExW(admin, TEXT("Kelvarine"), TEXT("Odometer Distance"), &type,
                              reinterpret_cast<LPBYTE>(&got), 4, &needed),
            DWORD(ERROR_FILE_NOT_FOUND));
  // The key is one of the printer's own keys, beside PrinterDriverData, where Windows keeps it.
  WString path = TestW("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\") + name_ + TestW("\\Kelvarine");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD size = 4;
  // Cleared because it still holds 1234 from the spooler call, which would hide a registry read
  // that stored nothing.
  got = 0;
  EXPECT_EQ(RegQueryValueExW(key, TEXT("Odometer Page Count"), nullptr, &type, reinterpret_cast<LPBYTE>(&got), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(got, 1234u);
  RegCloseKey(key);
  // The key PrinterDriverData is that of SetPrinterDataW.
  WString plain = TestW("TarvolePlain");
  DWORD seven = 7;
  // Written through the call that names no key and read back through the one that does, which
  // shows that both reach the same place.
  ASSERT_EQ(SetPrinterDataW(admin, &plain[0], REG_DWORD, reinterpret_cast<LPBYTE>(&seven), 4), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(GetPrinterDataExW(admin, TEXT("PrinterDriverData"), TEXT("TarvolePlain"), &type,
                              reinterpret_cast<LPBYTE>(&got), 4, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(got, 7u);
  if (!RunningUnderWine()) {  // Wine answers ERROR_FILE_NOT_FOUND for a missing key name
    EXPECT_EQ(GetPrinterDataExW(admin, TEXT(""), TEXT("x"), &type, reinterpret_cast<LPBYTE>(&got), 4, &needed),
              DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetPrinterDataExW(admin, nullptr, TEXT("x"), &type, reinterpret_cast<LPBYTE>(&got), 4, &needed),
              DWORD(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(Spooler, WhatTheRegistryHoldsIsPrinterData) {
  WString path = TestW("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\") + name_ + TestW("\\PrinterDriverData");
  HKEY key = nullptr;
  // Created here: Wine makes the key only with the printer's first data value.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The value is written straight to the registry, without the spooler, and must then be readable
  // through a printer handle.
  BYTE one = 1;
  ASSERT_EQ(RegSetValueExW(key, TEXT("DATA_READY"), 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
  RegCloseKey(key);
  HANDLE h = Open(PRINTER_ACCESS_USE);
  ASSERT_NE(h, nullptr);
  BYTE got = 0;
  DWORD type = 0, needed = 0;
  WString name = TestW("DATA_READY");
  EXPECT_EQ(GetPrinterDataW(h, &name[0], &type, &got, 1, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(got, 1);
  EXPECT_EQ(type, DWORD(REG_BINARY));
}

TEST_F(Spooler, AUseOnlyHandleMayNotChangeThePrinter) {
  SKIP_UNDER_WINE("no access checks on printer handles");
  HANDLE h = Open(PRINTER_ACCESS_USE);
  ASSERT_NE(h, nullptr);
  DWORD value = 1;
  WString name = TestW("TarvoleNumber");
  // Every change tried below must be refused because of the access the handle was opened with.
  EXPECT_EQ(SetPrinterDataW(h, &name[0], REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SetPrinterDataExW(h, TEXT("Kelvarine"), TEXT("x"), REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4),
            DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(
      SetPrinterW(h, 0, reinterpret_cast<LPBYTE>(ULONG_PTR(PRINTER_STATUS_PAPER_OUT)), PRINTER_CONTROL_SET_STATUS));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeletePrinter(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // A refused DeletePrinter must leave the printer in place, and a fresh open by name proves that.
  HANDLE again = Open(PRINTER_ACCESS_USE);
  EXPECT_NE(again, nullptr) << "the printer is still there";
}

TEST_F(Spooler, SetStatusTakesTheValueItselfAndPurgeEmptiesTheQueue) {
  SKIP_UNDER_WINE("SetPrinterW level 0 is not implemented");
  HANDLE h = Open(PRINTER_ALL_ACCESS);
  ASSERT_NE(h, nullptr);
  // With PRINTER_CONTROL_SET_STATUS the pointer argument is not an address but the status bits
  // themselves. The cast through ULONG_PTR widens them to pointer size first.
  ASSERT_TRUE(SetPrinterW(h, 0, reinterpret_cast<LPBYTE>(ULONG_PTR(PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_OFFLINE)),
                          PRINTER_CONTROL_SET_STATUS));
  std::vector<BYTE> buffer = ReadPrinter(h, 2);
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(info->Status, DWORD(PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_OFFLINE));

  ASSERT_NE(StartJob(h, "one", "abc"), 0u);
  ASSERT_TRUE(EndDocPrinter(h));
  ASSERT_NE(StartJob(h, "two", "defg"), 0u);
  ASSERT_TRUE(EndDocPrinter(h));
  // A record is a snapshot, so the queue length has to be read afresh after each change.
  buffer = ReadPrinter(h, 2);
  // Both documents have been ended, yet their jobs stay queued until something takes them out,
  // here the purge.
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->cJobs, 2u);
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PURGE));
  buffer = ReadPrinter(h, 2);
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->cJobs, 0u);
  // An unknown command must be refused, not ignored.
  EXPECT_FALSE(SetPrinterW(h, 0, nullptr, 99));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_COMMAND));
}

TEST_F(Spooler, SetPrinterLevel2KeepsTheDeviceModeWhenNoneIsGiven) {
  HANDLE h = Open(PRINTER_ALL_ACCESS);
  ASSERT_NE(h, nullptr);
  std::vector<BYTE> buffer = ReadPrinter(h, 2);
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  ASSERT_NE(info->pDevMode, nullptr);
  // Taken before the pointer is cleared below, since the device mode cannot be reached through
  // this record afterwards.
  short copies = info->pDevMode->dmCopies;
  WString comment = TestW("status text\xA0");
  // The record now points at a string outside its buffer, so comment has to live until SetPrinterW
  // has returned.
  info->pComment = &comment[0];
  info->pDevMode = nullptr;
  info->pSecurityDescriptor = nullptr;
  ASSERT_TRUE(SetPrinterW(h, 2, buffer.data(), 0)) << GetLastError();
  std::vector<BYTE> after = ReadPrinter(h, 2);
  auto* changed = reinterpret_cast<PRINTER_INFO_2W*>(after.data());
  EXPECT_EQ(Str(changed->pComment), comment);
  ASSERT_NE(changed->pDevMode, nullptr) << "a NULL device mode leaves it unchanged";
  EXPECT_EQ(changed->pDevMode->dmCopies, copies);
  // The other members went back as they were read, so the share must survive the change of
  // comment.
  EXPECT_EQ(Str(changed->pShareName), share_);
}

TEST_F(Spooler, JobsFromStartDocPrinter) {
  HANDLE h = Open(PRINTER_ACCESS_USE);
  ASSERT_NE(h, nullptr);
  // The document stays open until EndDocPrinter below, so both records show the job while it is
  // still spooling.
  DWORD id = StartJob(h, "Quarterly report", "%!PS-data");
  ASSERT_NE(id, 0u) << GetLastError();
  std::vector<BYTE> one = ReadJob(h, id, 1);
  ASSERT_GE(one.size(), sizeof(JOB_INFO_1W));
  auto* job1 = reinterpret_cast<JOB_INFO_1W*>(one.data());
  EXPECT_EQ(job1->JobId, id);
  EXPECT_EQ(Str(job1->pDocument), TestW("Quarterly report"));
  EXPECT_EQ(Str(job1->pPrinterName), name_);
  EXPECT_TRUE(Inside(one, job1->pDocument));
  std::vector<BYTE> two = ReadJob(h, id, 2);
  ASSERT_GE(two.size(), sizeof(JOB_INFO_2W));
  auto* job2 = reinterpret_cast<JOB_INFO_2W*>(two.data());
  EXPECT_EQ(job2->JobId, id);
  EXPECT_EQ(Str(job2->pDocument), TestW("Quarterly report"));
  if (!RunningUnderWine()) {  // Wine shows a spooling job with status 0 and no data type
    EXPECT_TRUE(job1->Status & JOB_STATUS_SPOOLING);
    EXPECT_EQ(Str(job2->pDatatype), TestW("RAW"));
    EXPECT_EQ(Str(job2->pDriverName), *driver_);
  }
  // Wine sends the job to its port here, which fails for a port that leads nowhere.
  bool ended = EndDocPrinter(h);
  if (!RunningUnderWine()) {
    EXPECT_TRUE(ended);
  }
  DWORD error = 0;
  // An id that no job in this test's queue is expected to have.
  EXPECT_TRUE(ReadJob(h, 999999, 1, &error).empty());
  if (!RunningUnderWine()) {  // Wine answers ERROR_FILE_NOT_FOUND
    EXPECT_EQ(error, DWORD(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(Spooler, SetJobCommandsAndStatus) {
  SKIP_UNDER_WINE("SetJobW ignores commands and level 1");
  HANDLE h = Open(PRINTER_ALL_ACCESS);
  ASSERT_NE(h, nullptr);
  DWORD id = StartJob(h, "job", "data");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(EndDocPrinter(h));

  std::vector<BYTE> one = ReadJob(h, id, 1);
  ASSERT_FALSE(one.empty());
  auto* job = reinterpret_cast<JOB_INFO_1W*>(one.data());
  WString text = TestW("Paper out");
  // The mask clears the bits of 0x72, which are error, printing, offline and paper out, and keeps
  // the others; paper out is then set again. A job that is printing with an error, 0x12, becomes
  // 0x40.
  job->Status = (job->Status & 0xFFFFFF8D) | JOB_STATUS_PAPEROUT;
  job->pStatus = &text[0];
  // Leaves the job where it is in the queue. The position read earlier would otherwise be taken as
  // a request to move it there.
  job->Position = JOB_POSITION_UNSPECIFIED;
  ASSERT_TRUE(SetJobW(h, id, 1, one.data(), 0)) << GetLastError();
  std::vector<BYTE> after = ReadJob(h, id, 1);
  auto* changed = reinterpret_cast<JOB_INFO_1W*>(after.data());
  EXPECT_TRUE(changed->Status & JOB_STATUS_PAPEROUT);
  EXPECT_EQ(Str(changed->pStatus), text);

  // Level 0 carries no record, so only the command acts on the job.
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_RESTART));
  after = ReadJob(h, id, 1);
  EXPECT_TRUE(reinterpret_cast<JOB_INFO_1W*>(after.data())->Status & JOB_STATUS_RESTART);

  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_DELETE));
  DWORD error = 0;
  EXPECT_TRUE(ReadJob(h, id, 1, &error).empty()) << "a deleted job leaves the queue";
  EXPECT_EQ(error, DWORD(ERROR_INVALID_PARAMETER));
  // A command for a job that is gone fails with the same error as reading it does.
  EXPECT_FALSE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_RESTART));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  DWORD sent = StartJob(h, "sent", "x");
  ASSERT_TRUE(EndDocPrinter(h));
  ASSERT_TRUE(SetJobW(h, sent, 0, nullptr, JOB_CONTROL_SENT_TO_PRINTER));
  EXPECT_TRUE(ReadJob(h, sent, 1, &error).empty()) << "a job sent to the printer leaves too";
}

TEST_F(Spooler, EnumJobsListsTheQueueInOrder) {
  SKIP_UNDER_WINE("EnumJobsW is a stub");
  HANDLE h = Open(PRINTER_ACCESS_USE);
  ASSERT_NE(h, nullptr);
  DWORD first = StartJob(h, "first", "1");
  ASSERT_TRUE(EndDocPrinter(h));
  DWORD second = StartJob(h, "second", "22");
  ASSERT_TRUE(EndDocPrinter(h));
  DWORD needed = 0, returned = 0;
  // Asks for up to 10 jobs from index 0. The size query fails because two jobs are waiting.
  EXPECT_FALSE(EnumJobsW(h, 0, 10, 1, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(EnumJobsW(h, 0, 10, 1, buffer.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 2u);
  auto* jobs = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
  EXPECT_EQ(jobs[0].JobId, first);
  EXPECT_EQ(jobs[1].JobId, second);
  // Positions count from 1, while the array and the first-job argument count from 0, so jobs[1] is
  // at position 2.
  EXPECT_EQ(jobs[1].Position, 2u);
  EXPECT_EQ(Str(jobs[1].pDocument), TestW("second"));
  // Only the size is wanted. Either outcome is accepted, provided that a failure is for lack of
  // room.
  ASSERT_TRUE(EnumJobsW(h, 1, 10, 2, nullptr, 0, &needed, &returned) || GetLastError() == ERROR_INSUFFICIENT_BUFFER);
  buffer.assign(needed, 0);
  // Starting at index 1 passes over the first job, so one of the two is left although 10 were
  // asked for.
  ASSERT_TRUE(EnumJobsW(h, 1, 10, 2, buffer.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 1u);
  EXPECT_EQ(reinterpret_cast<JOB_INFO_2W*>(buffer.data())->JobId, second);
  // The size is the number of bytes written, and "22" is two bytes.
  EXPECT_EQ(reinterpret_cast<JOB_INFO_2W*>(buffer.data())->Size, 2u);
}

TEST_F(Spooler, AddJobAndScheduleJob) {
  SKIP_UNDER_WINE("jobs outside StartDocPrinterW are not checked against Wine");
  HANDLE h = Open(PRINTER_ACCESS_USE);
  ASSERT_NE(h, nullptr);
  DWORD needed = 0;
  // AddJobW does not take the data itself. It answers with a job id and the path of a file, which
  // the caller fills before handing the job over with ScheduleJob.
  EXPECT_FALSE(AddJobW(h, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(AddJobW(h, 1, buffer.data(), needed, &needed)) << GetLastError();
  auto* info = reinterpret_cast<ADDJOB_INFO_1W*>(buffer.data());
  ASSERT_TRUE(Inside(buffer, info->Path));
  HANDLE file = CreateFileW(info->Path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "spooled!", 8, &written, nullptr));
  // The file was opened without sharing, so it must be closed before ScheduleJob for the spooler
  // to be able to open it.
  CloseHandle(file);
  ASSERT_TRUE(ScheduleJob(h, info->JobId)) << GetLastError();
  std::vector<BYTE> two = ReadJob(h, info->JobId, 2);
  ASSERT_FALSE(two.empty());
  // The spooler has to find the size from the file: "spooled!" is 8 bytes, written without a
  // terminator.
  EXPECT_EQ(reinterpret_cast<JOB_INFO_2W*>(two.data())->Size, 8u);
  EXPECT_FALSE(reinterpret_cast<JOB_INFO_2W*>(two.data())->Status & JOB_STATUS_SPOOLING);
}

TEST_F(Spooler, AddPrinterChecksWhatItIsGiven) {
  TestPrinterSpec setup;
  setup.name = UniqueTestName("Tarvole Bad");
  setup.driverName = TestW("No Such Driver Tarvole");
  EXPECT_EQ(AddTestPrinter(setup), DWORD(ERROR_UNKNOWN_PRINTER_DRIVER));
  if (!RunningUnderWine()) {  // Wine rewrites a printer added twice
    // The driver is valid this time, so the name already in use is the only thing left to refuse.
    setup.name = name_;
    setup.driverName = *driver_;
    EXPECT_EQ(AddTestPrinter(setup), DWORD(ERROR_PRINTER_ALREADY_EXISTS));
  }
}

TEST_F(Spooler, DriverFilesMustExist) {
  SKIP_UNDER_WINE("a driver whose files are missing is installed all the same");
  TestWString name = UniqueTestName("Tarvole Missing Files"), file = TestW("TARVNONE.DLL");
  // Zeroed so that the members not set below are null.
  DRIVER_INFO_6W info = {};
  info.cVersion = 3;
  info.pName = &name[0];
  // One missing file serves as driver, data and configuration file, which are the three the call
  // has to look for.
  info.pDriverPath = &file[0];
  info.pDataFile = &file[0];
  info.pConfigFile = &file[0];
  EXPECT_FALSE(AddPrinterDriverExW(nullptr, 6, reinterpret_cast<LPBYTE>(&info), APD_COPY_NEW_FILES));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(Spooler, DeletedPrinterCannotBeOpenedAndLosesItsKey) {
  // Deleted by the test itself. TearDown tries again later and ignores the outcome.
  ASSERT_TRUE(DeleteTestPrinter(name_));
  WString name = name_;
  HANDLE h = nullptr;
  EXPECT_FALSE(OpenPrinterW(&name[0], &h, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  WString path = TestW("SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\") + name_;
  HKEY key = nullptr;
  // The printer's whole key must be gone, and with it any data stored below it, so a later printer
  // of the same name would not inherit old values.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

}  // namespace
