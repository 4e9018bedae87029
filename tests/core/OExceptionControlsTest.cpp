// Report channels and faults of the exception scopes over the Linux stand-in's controls.
#include "core/OException.h"

#include "core/OEventLog.h"
#include "platform/testing.h"
#include "tests/support/Faults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

// AddressSanitizer calls this hook at startup. The options leave the fault signals to the
// program's own handlers, which the fault tests below depend on.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1";
}

// Allocation failure on demand, for the out-of-memory road of the reports. The replacements pair
// malloc with free; GCC's optimiser still sees operator new matched with free and would warn.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
thread_local bool t_failAllocations = false;
// The switch is per thread, so other threads go on allocating. A size of zero is raised to one
// because malloc(0) may return null, which would look like a failure here.
void* operator new(size_t size) {
  if (t_failAllocations) throw std::bad_alloc();
  if (void* p = malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
// Every form of delete ends in free, matching the malloc in operator new.
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace {

std::string ProcessName() {
  // One element larger than the length passed on and zeroed, so the path is terminated even if it
  // fills all 260.
  WCHAR path[261] = {};
  GetModuleFileNameW(nullptr, path, 260);
  std::u16string wide(reinterpret_cast<const char16_t*>(path));
  std::string name;
  // Takes what follows the last backslash. Without one, npos + 1 wraps to 0 and the whole path is
  // kept. The narrowing keeps only the low byte, so it suits ASCII names.
  for (char16_t c : wide.substr(wide.find_last_of(u'\\') + 1)) name += static_cast<char>(c);
  return name;
}

// Returns the first string of each record from the source, in log order, and skips records without
// strings.
std::vector<std::u16string> EventLinesOf(const std::u16string& source) {
  std::vector<std::u16string> lines;
  for (const auto& record : tarvole_testing::EventLogRecords())
    if (record.source == source && !record.strings.empty()) lines.push_back(record.strings[0]);
  return lines;
}

TEST(ExceptionReport, EveryChannelWithItsExactText) {
  const std::string process = ProcessName();
  tarvole_testing::ClearMessageBoxes();
  tarvole_testing::ClearEventLog();
  OExceptionHandler scope("PMIE_EndDocPort");
  scope.SetFlags(0xF);
  scope.SetEventLog(CreateEventLog(OString("Report Test")));
  // The blanks and line break around the text are there to be trimmed: the channels show it as
  // "disk full". The event log text also has a space before each line break, unlike standard error
  // and the message box.
  OException e(112, "  disk full \r\n", nullptr);
  testing::internal::CaptureStderr();
  // Cleared so that the 112 checked below can only come from the report.
  SetLastError(0);
  scope.Report(e);
  const std::string stderrText = testing::internal::GetCapturedStderr();
  EXPECT_EQ(GetLastError(), 112u);

  struct Line {
    const char* channel;
    std::string actual;
    std::string expected;
  };
  const auto boxes = tarvole_testing::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONHAND));
  const auto lines = EventLinesOf(u"Report Test");
  ASSERT_EQ(lines.size(), 1u);
  std::string eventLine(lines[0].begin(), lines[0].end());
  const Line table[] = {
      {"standard error", stderrText, "+++ " + process + " exception: disk full\r\nCaught in [PMIE_EndDocPort]\r\n"},
      {"message box caption", boxes[0].caption, process + " Error"},
      {"message box text", boxes[0].text,
       "An unrecoverable error occurred, and execution cannot continue.\r\n\r\nError: disk full\r\nCaught in "
       "[PMIE_EndDocPort]\r\n"},
      {"event log", eventLine, "Error: disk full \r\nCaught in [PMIE_EndDocPort] \r\n"},
  };
  for (const Line& line : table) EXPECT_EQ(line.actual, line.expected) << line.channel;

  // Without an event log or the other flags only the last error changes.
  scope.ResetEventLog();
  // Compared with 0xF this drops bits 0x2 and 0x4, and the expected result is neither a message
  // box nor standard error output.
  scope.SetFlags(9);
  tarvole_testing::ClearMessageBoxes();
  tarvole_testing::ClearEventLog();
  testing::internal::CaptureStderr();
  // An exception with code 0 must not leave the last error at 0, which would read as success; 1359
  // is ERROR_INTERNAL_ERROR.
  OException none(0, nullptr, nullptr);
  scope.Report(none);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(tarvole_testing::MessageBoxes().empty());
  EXPECT_TRUE(EventLinesOf(u"Report Test").empty());
  EXPECT_EQ(GetLastError(), 1359u);
}

TEST(ExceptionReport, OutOfMemoryWhileReportingOutOfMemoryEndsQuietly) {
  OExceptionHandler scope("OutOfMemory");
  scope.SetFlags(0xF);
  scope.SetEventLog(CreateEventLog(OString("Report Test")));
  SetLastError(0);
  // From here until the switch is cleared, any allocation on this thread throws, so no assertion
  // or string work may be placed in between. The scope and its event log are set up beforehand for
  // the same reason.
  t_failAllocations = true;
  scope.ReportOutOfMemory();
  OStdException standard("text");
  scope.ReportStdException(standard);
  t_failAllocations = false;
  // The value comes from ReportStdException, the later of the two calls. ReportOutOfMemory alone
  // leaves 14, ERROR_OUTOFMEMORY, as checked below.
  EXPECT_EQ(GetLastError(), 1359u);

  testing::internal::CaptureStderr();
  // With allocation working again, the same call must produce its full text on standard error.
  scope.SetFlags(0xC);
  scope.ReportOutOfMemory();
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(
      text.find(" exception: Not enough storage is available to complete this operation.\r\nCaught in [OutOfMemory]"),
      std::string::npos)
      << text;
  EXPECT_EQ(GetLastError(), 14u);
}

TEST(ExceptionScopeFaults, IllegalInstruction) {
  OExceptionHandler scope("Illegal");
  try {
    IllegalInstruction();
    // Reached only if the fault did not turn into a C++ exception.
    ADD_FAILURE();
  } catch (OException& e) {
    EXPECT_EQ(e.GetCode(), 1359);
    EXPECT_STREQ(e.GetText(), "Illegal instruction.");
    // The original fault stays available beside the general code 1359: 0xC000001D is
    // STATUS_ILLEGAL_INSTRUCTION.
    EXPECT_EQ(e.GetExceptionPointers()->ExceptionRecord->ExceptionCode, 0xC000001Du);
  }
}

TEST(ExceptionScopeFaults, StackOverflowIsReportedEachTimeWithoutLooping) {
  std::atomic<int> reported{0};
  // The overflow happens on a thread of its own, away from the test runner's stack, and the scope
  // is created on the thread whose faults it turns into exceptions.
  std::thread worker([&] {
    OExceptionHandler scope("Overflow");
    // The second pass shows that the thread can recover from an overflow and detect the next one.
    // An overflow that did not throw would leave the counter below 2.
    for (int i = 0; i < 2; ++i) {
      try {
        OverflowStack();
      } catch (OException& e) {
        EXPECT_EQ(e.GetCode(), 1001);
        SetLastError(0);
        scope.Report(e);
        EXPECT_EQ(GetLastError(), 1001u);
        ++reported;
      }
    }
  });
  worker.join();
  EXPECT_EQ(reported.load(), 2);
}

TEST(ExceptionScopeFaultsDeathTest, OutsideAnyScopeTheDefaultActionRuns) {
  // In this style the death test runs in a freshly started copy of the program, not in a bare fork
  // of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  { OExceptionHandler ended("Ended"); }
  // The scope above has already ended, so the signal must kill the child process instead of
  // becoming an exception.
  EXPECT_EXIT(IllegalInstruction(), ::testing::KilledBySignal(SIGILL), "");
}

}  // namespace
