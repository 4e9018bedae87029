// Test controls of the Linux stand-in: eventlog.
#pragma once
#include "platform/posix/types.h"

#include <string>
#include <vector>

namespace tarvole_testing {

// One record as ReportEventW received it.
struct EventLogRecord {
  std::u16string source;
  WORD type = 0;
  WORD category = 0;
  DWORD eventId = 0;
  std::vector<std::u16string> strings;
  std::vector<BYTE> data;
};

// The records reported since the last ClearEventLog, oldest first (the newest 10000 are kept).
std::vector<EventLogRecord> EventLogRecords();
void ClearEventLog();
// Event sources registered and not yet deregistered.
size_t OpenEventSourceCount();
// From now on RegisterEventSourceW fails with this error (0: it succeeds again).
void FailEventSourceRegistration(DWORD error);

// The OutputDebugString texts since the last ClearDebugOutput, one entry per call (the newest
// 10000 are kept).
std::vector<std::u16string> DebugOutput();
void ClearDebugOutput();

}  // namespace tarvole_testing
