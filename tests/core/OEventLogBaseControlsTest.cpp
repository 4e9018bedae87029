// The sink's outputs as the stand-in captures them: event records, debugger output, the file log,
// the event-source registration, and the clock-driven mask refresh and purge.
#include "core/OEventLog.h"
#include "tests/support/Text.h"
#include "tests/support/Names.h"
#include "tests/support/LogMasks.h"
#include "core/OEventLogBase.h"
#include "platform/testing.h"
#include "tests/support/posix/DriveRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tarvole_testing::EventLogRecord;

// The result of the deletion is not checked, so a source without a stored mask passes too. The key
// itself must already exist.
void DeleteMask(const OString& source) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Tarvolix\\Drivers\\DebugLogMasks"), 0, KEY_ALL_ACCESS, &key),
      ERROR_SUCCESS);
  RegDeleteValueW(key, source.GetWide());
  RegCloseKey(key);
}

// The captured log holds the records of all sources. Filtering by the test's own source name keeps
// the order of writing and leaves out what other sinks wrote.
std::vector<EventLogRecord> RecordsOf(const OString& source) {
  std::vector<EventLogRecord> mine;
  for (const EventLogRecord& record : tarvole_testing::EventLogRecords())
    if (record.source == WideText(source.GetWide())) mine.push_back(record);
  return mine;
}

// Puts together a little-endian number of up to 8 bytes. The caller must keep offset plus size
// within the data, as there is no bounds check here.
UINT64 ReadLE(const std::vector<BYTE>& data, size_t offset, size_t size) {
  UINT64 value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<UINT64>(data[offset + i]) << (8 * i);
  return value;
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps "\r\n" as written, which the line-ending checks depend on. A file that
  // cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The tests share one temporary drive root, made once for the suite, while the captured events and
// debugger output are cleared before each test. Sinks are found by name and can outlive a test, so
// each test takes source names of its own.
class SinkControls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_driveRoot = UseTemporaryDriveRoot("sink-test"); }
  static void TearDownTestSuite() { DropTemporaryDriveRoot(s_driveRoot); }
  void SetUp() override {
    tarvole_testing::ClearEventLog();
    tarvole_testing::ClearDebugOutput();
    tarvole_testing::FailEventSourceRegistration(0);
  }
  // Runs after a failed assertion as well, so a set system time or a forced registration failure
  // does not reach the next test.
  void TearDown() override {
    tarvole_testing::ResetSystemTime();
    tarvole_testing::FailEventSourceRegistration(0);
  }

  // Turns a file name in the sink's log folder into the path where the temporary drive root really
  // keeps it.
  static std::string LogFilePath(const char* fileName) {
    return tarvole_testing::NativePath(std::u16string(u"C:\\Log Files\\") + OString(fileName).GetWide());
  }

  static std::string s_driveRoot;
};

std::string SinkControls::s_driveRoot;

TEST_F(SinkControls, EventTypesIdsAndTheDataBlock) {
  const OString source = OString(UniqueName("Sink Controls types ").c_str());
  // Switches on the level bits used by the cases below, including 0x400000, which lies within
  // 0x7FFFFF.
  SetMask(source, 0xF0000000u | 0x7FFFFF);
  const auto log = CreateEventLog(source);
  OString printer;
  // The callback reads the captured variable whenever a line is logged, and an empty answer leaves
  // the tag out. The case lines therefore carry the port alone, and the last line, logged after
  // the variable is set, carries both.
  log->AddTag(kPrinterTagId, [&] { return printer.IsEmpty() ? OString() : OString("Printer: ") + printer; });
  log->AddTag(kPortTagId, [] { return OString("Port: COM1"); });

  const struct {
    // Where a mask combines levels, the most severe one decides: 0xC0000000 goes out as an error
    // and 0x60000000 as a warning.
    DWORD mask;
    WORD type;
    // The top two bits of an event identifier are its Windows severity: binary 11 in 0xC..., 10 in
    // 0x8... and 01 in 0x4....
    DWORD eventId;
  } cases[] = {
      {kLogErrors, EVENTLOG_ERROR_TYPE, 0xCFFF0300u},
      {kLogWarnings, EVENTLOG_WARNING_TYPE, 0x8FFF0200u},
      {kLogInfo, EVENTLOG_INFORMATION_TYPE, 0x4FFF0100u},
      {kLogDetailInfo, EVENTLOG_INFORMATION_TYPE, 0x4FFF0100u},
      {kLogDetailInfoA, EVENTLOG_INFORMATION_TYPE, 0x4FFF0100u},
      {0x400000, EVENTLOG_INFORMATION_TYPE, 0x4FFF0100u},
      {0xC0000000u, EVENTLOG_ERROR_TYPE, 0xCFFF0300u},
      {0x60000000u, EVENTLOG_WARNING_TYPE, 0x8FFF0200u},
  };
  // Samples taken before and after the calls bracket the tick and counter values stored in the
  // records, which cannot be known exactly.
  const DWORD tickBefore = static_cast<DWORD>(GetTickCount64());
  LARGE_INTEGER counterBefore;
  QueryPerformanceCounter(&counterBefore);
  for (const auto& c : cases) log->Log("PortContext::Write: x", c.mask);
  printer = "P";
  log->Log("PortContext::Write: x", kLogErrors);
  LARGE_INTEGER counterAfter;
  QueryPerformanceCounter(&counterAfter);
  const DWORD tickAfter = static_cast<DWORD>(GetTickCount64());

  const auto records = RecordsOf(source);
  // One record per case, in the order logged, plus the line with the printer tag.
  ASSERT_EQ(records.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const EventLogRecord& record = records[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(record.type, cases[i].type);
    EXPECT_EQ(record.eventId, cases[i].eventId);
    EXPECT_EQ(record.category, 0);
    ASSERT_EQ(record.strings.size(), 1u);
    EXPECT_EQ(Narrow(record.strings[0]), "Port: COM1: PortContext::Write: x");
    const std::vector<BYTE>& data = record.data;
    // The data block has a fixed layout: the tick count is at offset 8, the performance counter at
    // 16, the mask at 24, the thread at 32 and the process at 40. The upper halves of the 32-bit
    // values are checked to be zero.
    ASSERT_EQ(data.size(), 56u);
    EXPECT_EQ(ReadLE(data, 0, 8), 3u);
    const DWORD tick = static_cast<DWORD>(ReadLE(data, 8, 4));
    // Unsigned differences from the first sample keep the comparison right even if the 32-bit tick
    // count wraps between the samples.
    EXPECT_LE(tick - tickBefore, tickAfter - tickBefore);
    EXPECT_EQ(ReadLE(data, 12, 4), 0u);
    const LONGLONG counter = static_cast<LONGLONG>(ReadLE(data, 16, 8));
    EXPECT_GE(counter, counterBefore.QuadPart);
    EXPECT_LE(counter, counterAfter.QuadPart);
    EXPECT_EQ(ReadLE(data, 24, 4), cases[i].mask);
    EXPECT_EQ(ReadLE(data, 28, 4), 0u);
    EXPECT_EQ(ReadLE(data, 32, 4), GetCurrentThreadId());
    EXPECT_EQ(ReadLE(data, 36, 4), 0u);
    EXPECT_EQ(ReadLE(data, 40, 4), GetCurrentProcessId());
    EXPECT_EQ(ReadLE(data, 44, 8), 0u);
    EXPECT_EQ(ReadLE(data, 52, 4), 0u);
  }
  ASSERT_EQ(records.back().strings.size(), 1u);
  // The port comes before the printer although it was added second, so the order of the tags does
  // not follow the order of the AddTag calls.
  EXPECT_EQ(Narrow(records.back().strings[0]), "Port: COM1: Printer: P: PortContext::Write: x");
}

// The callback's counter shows how far each line gets. An empty message at an enabled level still
// asks for the tags, and is dropped because they are empty as well. A line at a disabled level is
// dropped before any tag text is built, so the counter stays at 1.
TEST_F(SinkControls, NothingIsWrittenForAnEmptyLineOrADisabledLevel) {
  const OString source = OString(UniqueName("Sink Controls empty ").c_str());
  const auto log = CreateEventLog(source);
  int calls = 0;
  log->AddTag(kPortTagId, [&] {
    ++calls;
    return OString();
  });
  log->Log("", kLogErrors);
  EXPECT_EQ(calls, 1);
  log->Log("Class::Function: detail", kLogDetailInfoA);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(RecordsOf(source).empty());
  // Looks for the message text and not for empty output, so unrelated debugger lines do not
  // matter.
  for (const auto& text : tarvole_testing::DebugOutput())
    EXPECT_EQ(text.find(u"Class::Function"), std::u16string::npos);
}

// The longest message kept whole is 31766 characters. The letters mark the border: "y" at index
// 31765 is the last character kept of the longer text, and "X" right after it is the first one
// dropped before the notice is added.
TEST_F(SinkControls, LongLinesAreCutForTheEventLog) {
  const OString source = OString(UniqueName("Sink Controls long ").c_str());
  // Using the sink directly keeps tags out of the line, so the lengths are those of the message
  // alone.
  const auto sink = OEventLogBase::GetInstance(source);
  std::u16string exact(31766, u'a');
  exact.back() = u'z';
  std::u16string over(31767, u'b');
  over[31765] = u'y';
  over.back() = u'X';
  sink->Log(OString(exact.c_str()), kLogErrors);
  sink->Log(OString(over.c_str()), kLogErrors);
  const auto records = RecordsOf(source);
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[0].strings.size(), 1u);
  EXPECT_EQ(records[0].strings[0], exact);
  ASSERT_EQ(records[1].strings.size(), 1u);
  EXPECT_EQ(records[1].strings[0], over.substr(0, 31766) + u" **** Message too long. OEventLogBase truncated it ****");
}

TEST_F(SinkControls, DebuggerOutputForErrorsWarningsAndSwitchedInfo) {
  const OString source = OString(UniqueName("Sink Controls debugger ").c_str());
  // Enables all four levels logged below but leaves out the debugger switch, 0x08000000. Errors
  // and warnings reach the debugger without it; the informational lines do not.
  SetMask(source, 0xF0000001u);
  auto sink = OEventLogBase::GetInstance(source);
  const DWORD before = static_cast<DWORD>(GetTickCount64());
  sink->Log("E::F: error", kLogErrors);
  sink->Log("W::F: warning", kLogWarnings);
  sink->Log("I::F: info", kLogInfo);
  sink->Log("A::F: detail", kLogDetailInfoA);
  const DWORD after = static_cast<DWORD>(GetTickCount64());
  auto output = tarvole_testing::DebugOutput();
  ASSERT_EQ(output.size(), 2u);
  // The stamp is a count of milliseconds with a point before the last three digits, so 12345678 is
  // written as 0012345.678.
  const std::regex format("^([0-9]{7})\\.([0-9]{3}): (.*)\n$");
  const char* expected[] = {"E::F: error", "W::F: warning"};
  for (size_t i = 0; i < 2; ++i) {
    std::smatch match;
    const std::string text = Narrow(output[i]);
    ASSERT_TRUE(std::regex_match(text, match, format)) << text;
    EXPECT_EQ(match[3].str(), expected[i]);
    // Joining the two groups restores the millisecond count, which is then compared by unsigned
    // difference to allow for a wrap.
    const DWORD stamp = static_cast<DWORD>(std::stoul(match[1].str() + match[2].str()));
    EXPECT_LE(stamp - before, after - before);
  }
  // Every level still reached the event log.
  EXPECT_EQ(RecordsOf(source).size(), 4u);

  // The switch adds the informational lines.
  tarvole_testing::ClearDebugOutput();
  // The same mask with 0x08000000 added.
  SetMask(source, 0xF8000001u);
  // The sink keeps its mask for 5000 ms, so without this step the new value would not be seen yet.
  tarvole_testing::MoveClock(5001);
  sink->Log("I::F: info", kLogInfo);
  sink->Log("A::F: detail", kLogDetailInfoA);
  output = tarvole_testing::DebugOutput();
  ASSERT_EQ(output.size(), 2u);
  EXPECT_NE(output[0].find(u": I::F: info\n"), std::u16string::npos);
  EXPECT_NE(output[1].find(u": A::F: detail\n"), std::u16string::npos);
}

TEST_F(SinkControls, FileLogLines) {
  const OString source = OString(UniqueName("Sink Controls file log ").c_str());
  // Errors and info, 0xA0000000, plus the file log switch, 0x04000000.
  SetMask(source, 0xA0000000u | 0x4000000u);
  // A fixed time makes the file's text predictable to the character.
  SYSTEMTIME utc{};
  utc.wYear = 2026;
  utc.wMonth = 3;
  utc.wDay = 7;
  utc.wHour = 4;
  utc.wMinute = 5;
  utc.wSecond = 6;
  utc.wMilliseconds = 789;
  tarvole_testing::SetSystemTime(utc);
  // The Windows bias is what is added to local time to get UTC, so -90 puts local time ahead:
  // 04:05:06 UTC is written as 05:35:06.
  tarvole_testing::SetLocalTimeBias(-90);  // local = UTC + 1:30
  const auto log = CreateEventLog(source);
  log->Log("PortContext::StartDocW: started", kLogInfo);
  log->Log("PortContext::StartDocW: two\nlines", kLogInfo);
  // The low bit makes this mask differ from the plain error level. The file names the level
  // "Unknown", while the debugger still treats the line as an error.
  log->Log("X::Y: mixed", 0x80000001u);
  // Info switched on, but no debugger switch: nothing for the debugger (the last line is an
  // error, which always goes there).
  EXPECT_EQ(tarvole_testing::DebugOutput().size(), 1u);
  EXPECT_EQ(RecordsOf(source).size(), 3u);

  char thread[32];
  std::snprintf(thread, sizeof(thread), "Thread:0x%08X", static_cast<unsigned>(GetCurrentThreadId()));
  const std::string prefix = std::string("03/07/2026 05:35:06, ") + source.GetNarrow() + ", ";
  // The file begins each entry with local date, time and source, the date being month, day, year.
  // A bare line feed inside a message becomes "\r\n", and the continuation line gets no prefix of
  // its own.
  const std::string expected = prefix + "Info, " + thread + ", PortContext::StartDocW: started\r\n" + prefix +
                               "Info, " + thread + ", PortContext::StartDocW: two\r\nlines\r\n" + prefix + "Unknown, " +
                               thread + ", X::Y: mixed\r\n";
  // The file is named after the source, with spaces turned into underscores.
  OString fileName(source);
  fileName.Replace(" ", "_");
  fileName += ".txt";
  EXPECT_EQ(ReadFile(LogFilePath(fileName.GetNarrow())), expected);
  EXPECT_TRUE(std::filesystem::is_directory(tarvole_testing::NativePath(u"C:\\Log Files")));
}

// No mask is set, so the default 0xE0000000 applies. It lacks the file switch 0x04000000, so the
// error reaches the event log and no file appears.
TEST_F(SinkControls, NoFileWithoutTheSwitch) {
  const OString source = OString(UniqueName("Sink Controls no file ").c_str());
  const auto sink = OEventLogBase::GetInstance(source);
  sink->Log("A::B: c", kLogErrors);
  OString fileName(source);
  fileName.Replace(" ", "_");
  fileName += ".txt";
  EXPECT_FALSE(std::filesystem::exists(LogFilePath(fileName.GetNarrow())));
  EXPECT_EQ(RecordsOf(source).size(), 1u);
}

// Another thread holds the file log's mutex while the sink writes. The write must give up waiting,
// still put the whole line into the file, and not release a mutex it never got.
TEST_F(SinkControls, FileLineIsWrittenWholeWhenTheMutexTimesOut) {
  const OString source = OString(UniqueName("Sink Controls busy mutex ").c_str());
  // The default levels plus the file log switch.
  SetMask(source, 0xE4000000u);
  const auto sink = OEventLogBase::GetInstance(source);
  // Steps the two threads through the test: 0 is starting, 1 is mutex held, -1 is mutex not
  // obtained, and 2 tells the holder to finish.
  std::atomic<int> stage{0};
  std::atomic<bool> stillOwned{false};
  // The mutex has to be held by a different thread, because a Windows mutex lets its owner in
  // again and the writer would not wait at all.
  std::thread holder([&] {
    // The name must be the one the sink builds for this source, or the two would not compete.
    OMutex mutex(OString("Tarvole Software File Log Mutex for ") + source, 1000);
    OSynchronizerLock lock(mutex);
    stage = lock.IsLocked() ? 1 : -1;
    while (stage.load() != 2) Sleep(10);
    // Asked while the lock is still in scope, so a false answer would mean that someone else had
    // released the mutex.
    stillOwned = mutex.IsOwnedByCurrentThread();
  });
  while (stage.load() == 0) Sleep(10);
  ASSERT_EQ(stage.load(), 1);
  // The writer waits its 10 s on the stand-in's clock, which moves on until the line is written.
  std::atomic<bool> written{false};
  // The clock is moved again and again, since a single step could come before the writer starts to
  // wait and so not count towards its time-out.
  std::thread clock([&] {
    while (!written.load()) {
      tarvole_testing::MoveClock(10001);
      Sleep(1);
    }
  });
  // Returns only after the wait has run out, while the holder still has the mutex.
  sink->Log("A::B: written after the time-out", kLogErrors);
  written = true;
  clock.join();
  // The holder is let go only now, after the line is written. Joining it makes its ownership
  // answer ready to read.
  stage = 2;
  holder.join();
  // The line is there, and the mutex the writer never obtained was not taken from its owner.
  EXPECT_TRUE(stillOwned.load());
  OString fileName(source);
  fileName.Replace(" ", "_");
  fileName += ".txt";
  const std::string text = ReadFile(LogFilePath(fileName.GetNarrow()));
  EXPECT_NE(text.find(", Errors, "), std::string::npos);
  // What remains from the first match to the end of the file is exactly as long as the text
  // searched for, so the line is complete, ends the file and appears once.
  EXPECT_EQ(text.size() - text.find(", A::B: written after the time-out\r\n"),
            std::string(", A::B: written after the time-out\r\n").size());
}

TEST_F(SinkControls, MaskIsReReadAfterFiveSeconds) {
  const OString source = OString(UniqueName("Sink Controls refresh ").c_str());
  const auto sink = OEventLogBase::GetInstance(source);
  EXPECT_TRUE(sink->IsEnabled(kLogWarnings));
  SetMask(source, 0x80000000u);
  EXPECT_TRUE(sink->IsEnabled(kLogWarnings)) << "the mask is kept for 5000 ms";
  // The steps add up: after 4000 ms the old mask still holds, and after 5500 ms the 5000 ms are
  // over and the stored one is read.
  tarvole_testing::MoveClock(4000);
  EXPECT_TRUE(sink->IsEnabled(kLogWarnings));
  tarvole_testing::MoveClock(1500);
  EXPECT_FALSE(sink->IsEnabled(kLogWarnings));
  // The new mask 0x80000000 leaves just the error level on.
  EXPECT_TRUE(sink->IsEnabled(kLogErrors));
  // Deleting the value goes back to the default, which is not written back by a re-read.
  DeleteMask(source);
  tarvole_testing::MoveClock(5001);
  EXPECT_TRUE(sink->IsEnabled(kLogWarnings));
  EXPECT_EQ(sink->GetMask(), 0xE0000000u);
  // A value of the wrong size reads as the default too.
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Tarvolix\\Drivers\\DebugLogMasks"), 0, KEY_ALL_ACCESS, &key),
      ERROR_SUCCESS);
  // Two bytes where a 32-bit mask is expected. Had they been used, the result would differ from
  // the default.
  const BYTE two[2] = {0, 0x80};
  RegSetValueExW(key, source.GetWide(), 0, REG_BINARY, two, sizeof(two));
  RegCloseKey(key);
  tarvole_testing::MoveClock(5001);
  // The comma makes IsEnabled run first, so the stored value has been read again before GetMask
  // reports the mask.
  EXPECT_EQ((sink->IsEnabled(kLogErrors), sink->GetMask()), 0xE0000000u);
}

// Purging happens inside an ordinary IsEnabled call on any sink once 300000 ms have passed since
// the last purge. A sink goes if nobody outside holds it and its mask has not been read for long
// enough. The trigger log is there to make those calls without touching the sinks under test.
TEST_F(SinkControls, IdleSinksArePurgedEveryFiveMinutes) {
  const OString idleName = OString(UniqueName("Sink Controls idle ").c_str());
  const OString heldName = OString(UniqueName("Sink Controls held ").c_str());
  const OString laterName = OString(UniqueName("Sink Controls later ").c_str());
  const auto trigger = CreateEventLog(OString(UniqueName("Sink Controls trigger ").c_str()));
  // First let a purge take what earlier tests left, so that only this test's sinks count.
  tarvole_testing::MoveClock(300001);
  trigger->IsEnabled(kLogErrors);
  // A weak pointer watches the sink without keeping it alive, while the log created next holds its
  // sink.
  std::weak_ptr<OEventLogBase> idle = OEventLogBase::GetInstance(idleName);
  const auto held = CreateEventLog(heldName);
  OEventLogBase* heldSink = held->GetSink();
  // Give both an event source, so that the purge can be seen to deregister one.
  idle.lock()->Log("A::B: idle", kLogErrors);
  held->Log("A::B: held", kLogErrors);
  // Counted after both sinks have written, so both event sources are open; the purge must close
  // exactly one.
  const size_t sources = tarvole_testing::OpenEventSourceCount();

  tarvole_testing::MoveClock(300001);
  trigger->IsEnabled(kLogErrors);
  EXPECT_TRUE(idle.expired()) << "unheld and not read for 300001 ms";
  // The same address shows that the held sink survived and was not made anew under its name.
  EXPECT_EQ(OEventLogBase::GetInstance(heldName).get(), heldSink) << "held by a log";
  EXPECT_EQ(tarvole_testing::OpenEventSourceCount(), sources - 1);

  // The next purge comes 300000 ms after this one, not at every refresh.
  std::weak_ptr<OEventLogBase> later = OEventLogBase::GetInstance(laterName);
  // Long enough for a mask refresh but under 300000 ms since the last purge, so the unheld sink is
  // still there.
  tarvole_testing::MoveClock(135001);
  trigger->IsEnabled(kLogErrors);
  EXPECT_FALSE(later.expired());
  // Now 305001 ms have passed since the last purge, which makes the next one due and the sink old
  // enough to go.
  tarvole_testing::MoveClock(170000);
  trigger->IsEnabled(kLogErrors);
  EXPECT_TRUE(later.expired());

  // Unheld, but its mask was read 100001 ms before the purge: it stays.
  std::weak_ptr<OEventLogBase> recent = OEventLogBase::GetInstance(laterName);
  tarvole_testing::MoveClock(200000);
  // This read makes the sink recent. At 200000 ms after the last purge it does not set off another
  // one.
  recent.lock()->IsEnabled(kLogErrors);
  // Brings the total to 300001 ms, so the purge does run, yet this sink was read just 100001 ms
  // ago.
  tarvole_testing::MoveClock(100001);
  trigger->IsEnabled(kLogErrors);
  EXPECT_FALSE(recent.expired());

  // A later use of the name makes a fresh sink, which reads the mask again.
  SetMask(idleName, 0x80000000u);
  // No clock step is needed: the old sink with its kept mask is gone, and the new one reads the
  // stored value when it is made.
  EXPECT_EQ(OEventLogBase::GetInstance(idleName)->GetMask(), 0x80000000u);
}

// Making a sink leaves the registry alone; the first line written registers the source under the
// Application log. A key of the same name under the System log is removed at that point, which is
// why one is created here beforehand.
TEST_F(SinkControls, SourceIsRegisteredOnFirstWrite) {
  const OString source = OString(UniqueName("Sink Controls registration ").c_str());
  const std::u16string application =
      u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\" + WideText(source.GetWide());
  const std::u16string system = u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\System\\" + WideText(source.GetWide());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, system.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const auto sink = OEventLogBase::GetInstance(source);
  // An empty dump shows that the key does not exist yet.
  EXPECT_TRUE(tarvole_testing::DumpRegistry((u"HKEY_LOCAL_MACHINE\\" + application).c_str()).empty());
  sink->Log("A::B: first", kLogErrors);

  WCHAR directory[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(directory, MAX_PATH), 0u);
  // The message file is expected in the system folder, which is asked for here instead of assumed.
  const std::string file = Narrow(WideText(directory)) + "\\Tarvole_EventMessages.dll";
  const std::string dump = tarvole_testing::DumpRegistry((u"HKEY_LOCAL_MACHINE\\" + application).c_str());
  EXPECT_NE(dump.find("\"EventMessageFile\" REG_SZ \"" + file + "\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"CategoryMessageFile\" REG_SZ \"" + file + "\""), std::string::npos) << dump;
  // 7 is the sum of the Windows event types error (1), warning (2) and information (4).
  EXPECT_NE(dump.find("\"TypesSupported\" REG_DWORD 0x00000007"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"CategoryCount\" REG_DWORD 0x00000002"), std::string::npos) << dump;
  EXPECT_TRUE(tarvole_testing::DumpRegistry((u"HKEY_LOCAL_MACHINE\\" + system).c_str()).empty());
  EXPECT_EQ(RecordsOf(source).size(), 1u);
}

// When the Application key is already there, the sink adds no values to it and leaves the System
// key in place, but the line is logged all the same.
TEST_F(SinkControls, AnExistingSourceKeyIsLeftAlone) {
  const OString source = OString(UniqueName("Sink Controls existing ").c_str());
  const std::u16string application =
      u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\" + WideText(source.GetWide());
  const std::u16string system = u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\System\\" + WideText(source.GetWide());
  // Both keys are made without values, so a message file entry in the dump could only come from
  // the sink.
  for (const std::u16string& path : {application, system}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  OEventLogBase::GetInstance(source)->Log("A::B: c", kLogErrors);
  const std::string dump = tarvole_testing::DumpRegistry((u"HKEY_LOCAL_MACHINE\\" + application).c_str());
  EXPECT_EQ(dump.find("EventMessageFile"), std::string::npos) << dump;
  EXPECT_FALSE(tarvole_testing::DumpRegistry((u"HKEY_LOCAL_MACHINE\\" + system).c_str()).empty());
  EXPECT_EQ(RecordsOf(source).size(), 1u);
}

// A refused registration costs the event log that one line. The failure is not remembered, so the
// next line registers again and arrives.
TEST_F(SinkControls, AFailedRegistrationIsTriedAgainWithTheNextLine) {
  const OString source = OString(UniqueName("Sink Controls retry ").c_str());
  const auto sink = OEventLogBase::GetInstance(source);
  // Makes registration fail with this error until it is set back to 0.
  tarvole_testing::FailEventSourceRegistration(ERROR_ACCESS_DENIED);
  sink->Log("A::B: lost", kLogErrors);
  EXPECT_TRUE(RecordsOf(source).empty());
  tarvole_testing::FailEventSourceRegistration(0);
  sink->Log("A::B: kept", kLogErrors);
  const auto records = RecordsOf(source);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Narrow(records[0].strings.at(0)), "A::B: kept");
  // The debugger saw both.
  EXPECT_EQ(tarvole_testing::DebugOutput().size(), 2u);
}

}  // namespace
