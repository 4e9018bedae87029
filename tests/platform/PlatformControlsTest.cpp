/*
 * Runs Win32 calls on Linux and checks their results from two sides: through the API itself, and
 * through the hooks in tarvole_testing or the plain Linux files under the drive root. The fixture
 * installs a fresh root before each test and puts shared settings back afterwards, because the
 * hooks act on state that outlives the fixture object. Tests of a hook set it, make the Win32 call
 * it influences, then compare the return value, the last error or the captured records.
 * GetLastError is read directly after the failing call, before another call can overwrite it.
 */
#include "platform/testing.h"
#include "tests/support/posix/DriveRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened yields an empty string, so a missing file shows up as a failed
// comparison in the caller. Binary mode keeps line ends as they were written.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a drive root of its own.
class PlatformControls : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body. With an empty root, paths such as root_ +
  // "/C/x" would point at the top of the real file system.
  void SetUp() override {
    root_ = UseTemporaryDriveRoot("controls");
    ASSERT_FALSE(root_.empty());
  }
  // This also runs after an ASSERT has ended a test early, so a forced failure cannot leak into
  // the next test. Passing 0 switches a forced failure off. The tick clock is not reset here: the
  // test that moves it does that itself.
  void TearDown() override {
    tarvole_testing::ResetVersion();
    tarvole_testing::ResetSystemTime();
    tarvole_testing::ResetShellFolders();
    tarvole_testing::FailMiniDump(0);
    tarvole_testing::FailEventSourceRegistration(0);
    DropTemporaryDriveRoot(root_);
  }
  // Linux path of the temporary root. Each drive is a directory below it named by its capital
  // letter, so C:\x is found at root_ + "/C/x".
  std::string root_;
};

TEST_F(PlatformControls, DriveLetterPathsMapUnderTheDriveRoot) {
  struct Case {
    const char16_t* path;
    std::string native;  // relative to the root; "" for no mapping, "/..." for a Linux path
  } cases[] = {
      {u"C:\\Log Files\\x.txt", "/C/Log Files/x.txt"},
      {u"c:/Log Files/x.txt", "/C/Log Files/x.txt"},
      {u"D:\\a\\.\\b\\..\\c", "/D/a/c"},
      {u"C:\\..\\..\\etc\\passwd", "/C/etc/passwd"},  // never above the drive
      {u"C:\\dir.\\name. ", "/C/dir/name"},
      {u"\\Temp\\y", "/C/Temp/y"},
      {u"Z:\\tmp\\y", "/tmp/y"},
      {u"\\\\server\\share\\y", ""},
      {u"C:\\bad|name", ""},
  };
  for (const Case& c : cases) {
    // Z: stands for the Linux root itself, so its case is compared without the prefix. For the
    // third case, "." is dropped and "b\.." cancels out, leaving "/D/a/c", which is expected as
    // root_ + "/D/a/c".
    std::string expected = c.native.empty() ? "" : c.native.rfind("/tmp", 0) == 0 ? c.native : root_ + c.native;
    EXPECT_EQ(tarvole_testing::NativePath(c.path), expected);
  }
  // Both paths have no mapping, but the caller can tell them apart: a forbidden character gives an
  // invalid name, a network path gives a bad network path.
  EXPECT_EQ(GetFileAttributesW(u"C:\\bad|name"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(GetFileAttributesW(u"\\\\server\\share\\y"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));

  // The directory has to come first, since CreateFileW makes no missing parents.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Log Files", nullptr));
  HANDLE h =
      CreateFileW(u"C:\\Log Files\\x.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "line\r\n", 6, &n, nullptr));
  CloseHandle(h);
  // Reading through the Linux path shows that the file landed where the mapping says and that
  // "\r\n" was not translated.
  EXPECT_EQ(ReadAll(root_ + "/C/Log Files/x.txt"), "line\r\n");
  // Names compare as the Linux file system compares them.
  EXPECT_EQ(GetFileAttributesW(u"C:\\LOG FILES\\X.TXT"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(PlatformControls, ANewDirectoryTakesTheDescriptorItIsMadeWith) {
  // A protected access list that gives the system account and the administrators full access,
  // inherited by files and folders below. The same text must come back from DirectorySddl, so its
  // order and spelling matter.
  const char16_t* sddl = u"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Guarded", &attributes)) << GetLastError();
  EXPECT_EQ(tarvole_testing::DirectorySddl(u"C:\\Guarded"), sddl);
  // A directory that is already there keeps what it had.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Open", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\Open", &attributes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(tarvole_testing::DirectorySddl(u"C:\\Open"), u"");
  // Removed and made again without one, it inherits.
  ASSERT_TRUE(RemoveDirectoryW(u"C:\\Guarded"));
  // The same path is used again on purpose: a descriptor remembered by path and not dropped on
  // removal would reappear here.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Guarded", nullptr));
  EXPECT_EQ(tarvole_testing::DirectorySddl(u"C:\\Guarded"), u"");
  // Something that is no descriptor is refused and nothing is made.
  int notADescriptor[4] = {1, 2, 3, 4};
  SECURITY_ATTRIBUTES bad = {sizeof(SECURITY_ATTRIBUTES), notADescriptor, FALSE};
  EXPECT_FALSE(CreateDirectoryW(u"C:\\Never", &bad));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
  EXPECT_EQ(GetFileAttributesW(u"C:\\Never"), INVALID_FILE_ATTRIBUTES);
  // The conversion allocated the descriptor, and attributes merely points to it, so it may be
  // freed only after the last call that uses attributes.
  LocalFree(descriptor);
}

TEST_F(PlatformControls, ModulePathHasADriveLetterForm) {
  WCHAR path[MAX_PATH];
  // The returned length excludes the terminator. It is 0 on failure, and more than 3 means that
  // something follows "Z:\".
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 3u);
  std::u16string windows(path, n);
  EXPECT_EQ(windows.substr(0, 3), u"Z:\\");
  // The test program lies outside the temporary root, hence the Z: form. Mapping it back and
  // calling stat proves that the path names a real file and does not just look right.
  std::string native = tarvole_testing::NativePath(windows);
  struct stat st {};
  EXPECT_EQ(stat(native.c_str(), &st), 0) << native;
}

TEST_F(PlatformControls, EventLogRecordsAreCaptured) {
  tarvole_testing::ClearEventLog();
  std::string file = root_ + "/events.log";
  // While this variable is set, a report is also written as text to the named file. It is unset
  // right after the one report, so the later ones add nothing there.
  setenv("TARVOLE_EVENTLOG_FILE", file.c_str(), 1);
  // Compared as a difference, so sources left open elsewhere in the process do not disturb the
  // check.
  size_t before = tarvole_testing::OpenEventSourceCount();
  HANDLE source = RegisterEventSourceW(nullptr, u"Print Port Monitor");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(tarvole_testing::OpenEventSourceCount(), before + 1);
  BYTE data[56] = {3};
  LPCWSTR strings[] = {u"PortContext::Write: x\r\nnext"};
  ASSERT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0xCFFF0300u, nullptr, 1, sizeof data, strings, data));
  unsetenv("TARVOLE_EVENTLOG_FILE");

  auto records = tarvole_testing::EventLogRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, u"Print Port Monitor");
  EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(records[0].eventId, 0xCFFF0300u);
  ASSERT_EQ(records[0].strings.size(), 1u);
  EXPECT_EQ(records[0].strings[0], u"PortContext::Write: x\r\nnext");
  ASSERT_EQ(records[0].data.size(), 56u);
  EXPECT_EQ(records[0].data[0], 3);
  std::string line = ReadAll(file);
  EXPECT_NE(line.find("Error id=0xCFFF0300"), std::string::npos) << line;
  // In the text form, CR and LF are escaped so that a record stays on one line, and the binary
  // data appears only as its size.
  EXPECT_NE(line.find("source=Print Port Monitor | PortContext::Write: x\\r\\nnext [56 bytes]\n"), std::string::npos)
      << line;

  // One character more than the 31839 that a single event string may have.
  std::u16string tooLong(31840, u'a');
  LPCWSTR longStrings[] = {tooLong.c_str()};
  EXPECT_FALSE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, longStrings, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  EXPECT_TRUE(DeregisterEventSource(source));
  // The handle value is used again after closing to show that it is no longer accepted, neither
  // for a report nor for a second close.
  EXPECT_FALSE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DeregisterEventSource(source));

  tarvole_testing::FailEventSourceRegistration(ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegisterEventSourceW(nullptr, u"Print Port Monitor"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(PlatformControls, DebugOutputIsCaptured) {
  tarvole_testing::ClearDebugOutput();
  OutputDebugStringW(u"0001234.567: wide\n");
  OutputDebugStringA("narrow");
  // Wide and narrow output share one list in call order. The narrow text is widened, and a
  // trailing newline is kept.
  auto lines = tarvole_testing::DebugOutput();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], u"0001234.567: wide\n");
  EXPECT_EQ(lines[1], u"narrow");
}

TEST_F(PlatformControls, MessageBoxesAreRecorded) {
  tarvole_testing::ClearMessageBoxes();
  // The call has to return at once with nobody there to press a button. MB_ICONHAND alone leaves
  // the default single OK button, hence IDOK.
  EXPECT_EQ(MessageBoxA(nullptr, "text", "host.exe Error", MB_ICONHAND), IDOK);
  auto boxes = tarvole_testing::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "text");
  EXPECT_EQ(boxes[0].caption, "host.exe Error");
  EXPECT_EQ(boxes[0].type, MB_ICONHAND);
}

TEST_F(PlatformControls, DumpFilesAndTheirFailure) {
  HMODULE dbghelp = LoadLibraryW(u"dbghelp.dll");
  ASSERT_NE(dbghelp, nullptr);
  typedef BOOL(WINAPI * WriteDump)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                   PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
  // The step through void* avoids a compiler warning about casting between unlike function pointer
  // types.
  auto writeDump = reinterpret_cast<WriteDump>(reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  ASSERT_NE(writeDump, nullptr);

  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionAddress = reinterpret_cast<PVOID>(0x1234);
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};
  // info refers to pointers, which refers to record and context, so all of them must stay alive
  // until the last writeDump call.
  MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), &pointers, TRUE};
  const char16_t* name = u"C:\\tvcrash_0000.dmp";
  HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  size_t count = tarvole_testing::MiniDumpCount();
  EXPECT_TRUE(writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, static_cast<MINIDUMP_TYPE>(0x41), &info,
                        nullptr, nullptr));
  EXPECT_EQ(tarvole_testing::MiniDumpCount(), count + 1);

  tarvole_testing::FailMiniDump(ERROR_DISK_FULL);
  EXPECT_FALSE(writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  // The forced failure is cleared before the handle is closed, so that the next error can only
  // come from the closed handle.
  tarvole_testing::FailMiniDump(0);
  CloseHandle(file);
  EXPECT_FALSE(writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  FreeLibrary(dbghelp);

  // Read after the two failed calls as well, so the contents of the first dump must have survived
  // them. The address is padded to 16 hex digits.
  std::string dump = ReadAll(root_ + "/C/tvcrash_0000.dmp");
  EXPECT_NE(dump.find("DumpType: 0x41\r\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("ExceptionCode: 0xC0000005\r\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("ExceptionAddress: 0x0000000000001234\r\n"), std::string::npos) << dump;
}

TEST_F(PlatformControls, CommonAppDataFolderControl) {
  WCHAR folder[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder), S_OK);
  EXPECT_EQ(std::u16string(folder), u"C:\\ProgramData");
  EXPECT_TRUE(PathFileExistsW(folder));

  // A folder below a file cannot be made.
  HANDLE h = CreateFileW(u"C:\\blocker", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(h);
  // C:\blocker is a file, so the create flag cannot make a folder beneath it. The exact error is
  // left open, unlike the forced E_FAIL further down.
  tarvole_testing::SetCommonAppDataFolder(u"C:\\blocker\\ProgramData");
  EXPECT_TRUE(FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder)));
  tarvole_testing::FailShellFolders(E_FAIL);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder), E_FAIL);
}

TEST_F(PlatformControls, VersionControl) {
  OSVERSIONINFOEXW info{};
  // The size must be set before the call: it tells GetVersionExW that the larger structure was
  // passed, the one that has wProductType.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 19045u);
  EXPECT_EQ(info.wProductType, VER_NT_WORKSTATION);

  tarvole_testing::VersionInfo server;
  server.major = 6;
  server.minor = 1;
  server.build = 7601;
  server.productType = VER_NT_DOMAIN_CONTROLLER;
  server.servicePackMajor = 1;
  tarvole_testing::SetVersion(server);
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 7601u);
  EXPECT_EQ(info.wProductType, VER_NT_DOMAIN_CONTROLLER);
  // The text is derived from servicePackMajor, here 1.
  EXPECT_EQ(std::u16string(info.szCSDVersion), u"Service Pack 1");

  tarvole_testing::FailGetVersion(ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}

TEST_F(PlatformControls, ClockControl) {
  // The third field is the day of the week, set to 0 (Sunday) although the date is a Thursday. The
  // check for 4 below shows that it is worked out from the date.
  SYSTEMTIME set = {2024, 2, 0, 29, 23, 30, 0, 0};
  tarvole_testing::SetSystemTime(set);
  // The bias is in minutes, and local time is UTC minus the bias: 23:30 plus 60 minutes is 00:30
  // the next day, 1 March, as 2024 is a leap year.
  tarvole_testing::SetLocalTimeBias(-60);  // one hour east of UTC
  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  EXPECT_EQ(utc.wDay, 29);
  EXPECT_EQ(utc.wHour, 23);
  EXPECT_EQ(utc.wDayOfWeek, 4);  // a Thursday
  EXPECT_EQ(local.wMonth, 3);
  EXPECT_EQ(local.wDay, 1);
  EXPECT_EQ(local.wHour, 0);
  // 61500 ms is 1 minute and 1.5 seconds, so 23:30:00.000 becomes 23:31:01.500.
  tarvole_testing::MoveSystemTime(61500);
  GetSystemTime(&utc);
  EXPECT_EQ(utc.wMinute, 31);
  EXPECT_EQ(utc.wSecond, 1);
  EXPECT_EQ(utc.wMilliseconds, 500);
}

// A wait of about 24 days that ends only because the tick clock is moved past it: were moves
// ignored, the test would hang until CTest stops it.
TEST_F(PlatformControls, MovingTheTickClockEndsTimedWaits) {
  // The process id keeps test programs running side by side from sharing the mutex.
  const std::string name = "Local\\tarvole-clock-wait-" + std::to_string(getpid());
  const std::u16string wide(name.begin(), name.end());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());  // named: waited on by its own path
  ASSERT_NE(event, nullptr);
  ASSERT_NE(mutex, nullptr);
  std::atomic<bool> taken{false}, release{false};
  // A mutex lets its owner in again, so another thread must hold it for the wait below to block.
  // That thread must also be the one to release it.
  std::thread owner([&] {
    WaitForSingleObject(mutex, INFINITE);
    taken = true;
    while (!release) Sleep(1);
    ReleaseMutex(mutex);
  });
  while (!taken) Sleep(1);
  for (HANDLE h : {event, mutex}) {
    std::atomic<bool> done{false};
    std::thread mover([&] {
      while (!done) {
        // Repeated, because a move made before the wait has begun does not shorten it. One move
        // during the wait is enough: 0x7FFFFFFF exceeds the timeout 0x7FFFFFF0 by 15 ms.
        tarvole_testing::MoveClock(0x7FFFFFFF);
        Sleep(1);
      }
    });
    EXPECT_EQ(WaitForSingleObject(h, 0x7FFFFFF0u), static_cast<DWORD>(WAIT_TIMEOUT));
    // Must precede the join, or the mover would loop forever. The join in turn must come before
    // done goes out of scope.
    done = true;
    mover.join();
  }
  release = true;
  owner.join();
  // Only after the last mover has been joined, or a late move would undo the reset.
  tarvole_testing::ResetClock();
  CloseHandle(mutex);
  CloseHandle(event);
}

TEST_F(PlatformControls, ComputerNameControl) {
  tarvole_testing::SetComputerName(u"PRINTHOST");
  WCHAR name[16];
  // On entry the size counts the whole buffer, room for 15 characters and the terminator. On
  // return it is the length without the terminator, 9 for this name.
  DWORD size = 16;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(std::u16string(name, size), u"PRINTHOST");
  tarvole_testing::SetComputerName(u"");
}

}  // namespace
