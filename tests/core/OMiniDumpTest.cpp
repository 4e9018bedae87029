// Crash dumps over the Linux stand-in: folder, numbering, rate limit, dump type and each message.
#include "core/OMiniDump.h"
#include "tests/support/Text.h"

#include "core/OEventLog.h"
#include "core/OException.h"
#include "core/ORegistry.h"
#include "platform/testing.h"
#include "tests/support/posix/DriveRoot.h"
#include "tests/support/Faults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// AddressSanitizer asks this function for its options at start-up. They leave fault signals to the
// program's own handlers; otherwise the deliberate bad write in the last case would end in a
// sanitizer report instead of an exception.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1";
}

namespace {

namespace fs = std::filesystem;

// Ends in a separator because file names are appended directly.
const std::string kFolder = "C:\\ProgramData\\Tarvole\\Drivers\\Dump\\";

std::string Native(const std::string& path) { return tarvole_testing::NativePath(Wide(path)); }

// The number is padded to four digits: 2 gives tvcrash_0002.dmp.
std::string DumpName(int n) {
  char digits[16];
  snprintf(digits, sizeof digits, "%04d", n);
  return kFolder + "tvcrash_" + digits + ".dmp";
}

// A file that cannot be opened gives an empty text, so a missing dump fails the comparison instead
// of throwing.
std::string Content(const std::string& path) {
  std::ifstream in(Native(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes numbering start at 0 again. Links are removed themselves, not what they point to.
void RemoveDumps() {
  for (const auto& entry : fs::directory_iterator(Native(kFolder))) fs::remove(entry.path());
}

// The dump folder and the time of the last dump outlast a single case. A case that expects a dump
// therefore first moves the clock by 61000 ms, past the one-minute limit, whatever ran before it.
class MiniDumpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A drive root of this program's own, set before the first scope prepares the dump folder.
    UseTemporaryDriveRoot("minidump");
    tarvole_testing::ResetRegistry();
    // Created once and never deleted, so the scopes opened by the cases come after it and find the
    // folder prepared.
    static OExceptionHandler* first = new OExceptionHandler("First");  // prepares the folder
    (void)first;
  }
  void SetUp() override {
    tarvole_testing::ClearEventLog();
    record_.ExceptionCode = 0xC0000005u;
    record_.ExceptionAddress = reinterpret_cast<PVOID>(0x1234);
    pointers_.ExceptionRecord = &record_;
    pointers_.ContextRecord = &context_;
  }
  // Reading also empties the log, so a second call sees only what was logged in between. Records
  // of other sources are left out but cleared too.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const auto& record : tarvole_testing::EventLogRecords())
      if (record.source == u"Dump Test" && !record.strings.empty())
        lines.emplace_back(record.strings[0].begin(), record.strings[0].end());
    tarvole_testing::ClearEventLog();
    return lines;
  }
  void Generate() { OMiniDump::MiniDumpGenerate(log_, &pointers_); }

  // The start shared by the messages when exception pointers are given. The faked address 0x1234
  // appears padded to sixteen digits.
  const std::string kSummary =
      "OMiniDump::MiniDumpGenerate: Unrecoverable Error:\n    At Address: 0000000000001234 \n    Error: c0000005\n    "
      "Flags: 0";
  std::shared_ptr<OEventLog> log_ = CreateEventLog(OString("Dump Test"));
  EXCEPTION_RECORD record_{};
  CONTEXT context_{};
  EXCEPTION_POINTERS pointers_{};
};

// The last dump time must still be 0: the case runs in a fresh copy of this program, whatever ran
// before it here. The child says what it saw on standard error.
TEST_F(MiniDumpTest, NoDumpInTheFirstMinuteOfTheMachine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        tarvole_testing::MoveClock(30000 - static_cast<LONGLONG>(GetTickCount64()));
        Generate();
        const std::vector<std::string> lines = Lines();
        const bool empty = fs::is_empty(Native(kFolder));
        for (const std::string& line : lines) fprintf(stderr, "logged: %s\n", line.c_str());
        fprintf(stderr, "dump folder empty: %d\n", empty);
        const std::vector<std::string> expected = {kSummary +
                                                   "\n    Not creating dump file due to time proximity to prior dump."};
        _exit(lines == expected && empty ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MiniDumpTest, TakesTheFirstFreeNumberWithTheDefaultType) {
  RemoveDumps();
  // Numbers 0 and 1 are taken, so the dump must become number 2 and leave both old files
  // untouched.
  std::ofstream(Native(DumpName(0))) << "old0";
  std::ofstream(Native(DumpName(1))) << "old1";
  tarvole_testing::MoveClock(61000);
  Generate();
  const std::vector<std::string> expected = {kSummary + "\n    Attempting to create dump file:\n    " + DumpName(2),
                                             kSummary + "\n    Successfully created dump file:\n    " + DumpName(2)};
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(Content(DumpName(0)), "old0");
  EXPECT_EQ(Content(DumpName(1)), "old1");
  EXPECT_NE(Content(DumpName(2)).find("DumpType: 0x41\r\n"), std::string::npos) << Content(DumpName(2));
}

TEST_F(MiniDumpTest, AtMostOneDumpAMinute) {
  RemoveDumps();
  tarvole_testing::MoveClock(61000);
  Generate();
  EXPECT_EQ(Lines().size(), 2u);
  tarvole_testing::MoveClock(30000);
  Generate();
  EXPECT_EQ(Lines(),
            std::vector<std::string>{kSummary + "\n    Not creating dump file due to time proximity to prior dump."});
  EXPECT_FALSE(fs::exists(Native(DumpName(1))));
  // 30000 + 31000 = 61000 ms since the dump that was written. Only 31000 ms have passed since the
  // refused request, so this also shows that a refusal does not restart the minute.
  tarvole_testing::MoveClock(31000);
  Generate();
  EXPECT_EQ(Lines().back(), kSummary + "\n    Successfully created dump file:\n    " + DumpName(1));
}

TEST_F(MiniDumpTest, NeverWritesThroughSomethingPlantedUnderTheName) {
  RemoveDumps();
  const std::string target = Native(kFolder) + "elsewhere";
  fs::create_symlink(target, Native(DumpName(0)));  // a dangling link: the name looks free
  tarvole_testing::MoveClock(61000);
  Generate();
  // The attempt names number 0, which looked free. Creating it fails because the link occupies the
  // name, so the next number is used and reported.
  const std::vector<std::string> expected = {kSummary + "\n    Attempting to create dump file:\n    " + DumpName(0),
                                             kSummary + "\n    Successfully created dump file:\n    " + DumpName(1)};
  EXPECT_EQ(Lines(), expected);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::exists(Native(DumpName(1))));
}

TEST_F(MiniDumpTest, TypeFromTheSettings) {
  RemoveDumps();
  ORegistry registry;
  const DWORD type = 0x2;
  ASSERT_EQ(registry.SetValue(OString("CRASHDUMP:Type"), &type, 4, REG_DWORD), 4);
  tarvole_testing::MoveClock(61000);
  Generate();
  // Removed before the check so that later cases get the default type again.
  registry.DeleteKey(OString("CRASHDUMP:Type"), false);
  EXPECT_NE(Content(DumpName(0)).find("DumpType: 0x2\r\n"), std::string::npos);
}

TEST_F(MiniDumpTest, WriteFailure) {
  RemoveDumps();
  tarvole_testing::FailMiniDump(8);
  tarvole_testing::MoveClock(61000);
  Generate();
  tarvole_testing::FailMiniDump(0);
  EXPECT_EQ(Lines().back(), kSummary + "\n    Dump file write failed with error 8:\n    " + DumpName(0));
}

TEST_F(MiniDumpTest, CreationFailure) {
  RemoveDumps();
  // The folder stands for one where no file can be made.
  const std::string folder = Native(kFolder);
  // Without its trailing slash the path names the folder itself; otherwise adding ".real" would
  // name something inside it.
  const std::string real = folder.substr(0, folder.find_last_not_of('/') + 1);
  fs::rename(real, real + ".real");
  // Files cannot be created in /proc even by root, whom permission bits would not stop.
  fs::create_directory_symlink("/proc", real);
  const OString probe((kFolder + "probe").c_str());
  // Learns the error code by trying the same kind of creation, so the expected message need not
  // fix a number.
  CreateFileW(probe.GetWide(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  tarvole_testing::MoveClock(61000);
  Generate();
  // The real folder goes back before any assertion, since a failed ASSERT would return with the
  // link still in place.
  fs::remove(real);
  fs::rename(real + ".real", real);
  ASSERT_NE(error, 0u);
  EXPECT_EQ(Lines().back(), kSummary + "\n    Dump file creation failed with error " + std::to_string(error) +
                                ".  No dump file created.");
}

TEST_F(MiniDumpTest, AnotherThreadIsWriting) {
  std::atomic<int> step{0};
  std::thread holder([&] {
    const std::string id = std::to_string(GetCurrentProcessId());
    const std::u16string name = u"Tarvole_MiniDump_Mutex_" + Wide(id);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()));
    // The holder has to be another thread, because a mutex lets its owner lock it again. Step 1
    // says that it is held, step 2 that it may be released.
    WaitForSingleObject(mutex, INFINITE);
    step = 1;
    while (step != 2) Sleep(1);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  while (step != 1) Sleep(1);
  tarvole_testing::MoveClock(61000);
  // Must return without waiting for the mutex: the holder releases it only after this call.
  Generate();
  step = 2;
  holder.join();
  EXPECT_EQ(Lines(),
            std::vector<std::string>{
                kSummary + "\n    Not creating dump file on this thread.  Another thread is already creating it."});
}

TEST_F(MiniDumpTest, WithoutExceptionPointersOnlyTheHeadline) {
  RemoveDumps();
  tarvole_testing::MoveClock(61000);
  OMiniDump::MiniDumpGenerate(log_, nullptr);
  EXPECT_EQ(
      Lines().front(),
      "OMiniDump::MiniDumpGenerate: Unrecoverable Error:\n    Attempting to create dump file:\n    " + DumpName(0));
  // Without a log nothing is said, and the dump is still written.
  tarvole_testing::MoveClock(61000);
  // The clock had to move again, as the request just before wrote a dump.
  OMiniDump::MiniDumpGenerate(nullptr, &pointers_);
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(fs::exists(Native(DumpName(1))));
}

TEST_F(MiniDumpTest, ScopeReportKeepsItsLastErrorOverAFailedDump) {
  RemoveDumps();
  tarvole_testing::FailMiniDump(8);
  tarvole_testing::MoveClock(61000);
  OExceptionHandler scope("ScopeDump");
  scope.SetEventLog(log_);
  try {
    WriteThrough(nullptr);
  } catch (OException& e) {
    scope.Report(e);
  }
  // Read before any other call can change it; the value must come from the report, not be the 8 of
  // the failed dump.
  const DWORD lastError = GetLastError();
  tarvole_testing::FailMiniDump(0);
  EXPECT_EQ(lastError, 487u);
  const auto lines = Lines();
  // The scope's own report, the attempt and the failed write, in that order.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Error: ", 0), 0u);
  EXPECT_NE(lines[1].find("\n    Error: c0000005\n    Flags: 0\n    Attempting to create dump file:"),
            std::string::npos);
  EXPECT_NE(lines[2].find("Dump file write failed with error 8:"), std::string::npos);
}

}  // namespace
