// Linux stand-in: the event log and the debugger output.
#include "platform/posix/eventlog.h"

#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/testing/eventlog.h"
#include "platform/posix/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <set>
#include <unistd.h>

namespace {

// Applies to the event records and the debug strings separately; past it the oldest entry is
// dropped.
constexpr size_t kKeptEntries = 10000;
constexpr size_t kMaxStringChars = 31839;
constexpr DWORD kMaxDataBytes = 261991;

// The address of this block is the event source handle, valid while it is in g_sources.
struct EventSource {
  std::u16string name;
};

// Guards the sources, both queues and the failure setting. It is not recursive, so a function
// holding it must not call another that takes it.
std::mutex g_lock;
std::set<EventSource*> g_sources;
std::deque<tarvole_testing::EventLogRecord> g_records;
std::deque<std::u16string> g_debug;
DWORD g_registrationFailure = 0;

const char* TypeName(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS:
      return "Success";
    case EVENTLOG_ERROR_TYPE:
      return "Error";
    case EVENTLOG_WARNING_TYPE:
      return "Warning";
    case EVENTLOG_INFORMATION_TYPE:
      return "Information";
    case EVENTLOG_AUDIT_SUCCESS:
      return "AuditSuccess";
    case EVENTLOG_AUDIT_FAILURE:
      return "AuditFailure";
    default:
      return "Type?";
  }
}

// One line per record: control characters inside the strings are escaped so that a record never
// spans lines.
std::string Escaped(const std::u16string& text) {
  // Going byte by byte cannot split a character: in UTF-8 the bytes of a non-ASCII character are
  // all 0x80 or above. The backslash is doubled so that a real line break and the typed text "\n"
  // stay distinct in the file.
  std::string utf8 = tarvole_posix::Utf16ToUtf8(text.data(), text.size());
  std::string out;
  for (char c : utf8) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

// The variable is read anew for each record; unset or empty means no file. A file that cannot be
// opened is skipped silently, so ReportEventW succeeds regardless.
void AppendToFile(const tarvole_testing::EventLogRecord& record) {
  const char* path = getenv("TARVOLE_EVENTLOG_FILE");
  if (!path || !*path) return;
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char head[160];
  // Only parts of bounded length go through the fixed buffer. The source name and the strings can
  // be long and are appended to the std::string below.
  snprintf(head, sizeof head, "%s %s id=0x%08X category=%u pid=%d source=", stamp, TypeName(record.type),
           static_cast<unsigned>(record.eventId), static_cast<unsigned>(record.category), static_cast<int>(getpid()));
  std::string line = head + Escaped(record.source);
  for (const auto& s : record.strings) line += " | " + Escaped(s);
  line += " [" + std::to_string(record.data.size()) + " bytes]\n";
  FILE* f = fopen(path, "a");
  if (!f) return;
  fwrite(line.data(), 1, line.size(), f);
  fclose(f);
}

// Each text is kept for DebugOutput, and is copied to standard error as well when the variable is
// exactly "1". That write comes before the lock, so a slow reader of standard error does not hold
// up event logging.
void CaptureDebug(std::u16string text) {
  const char* toStderr = getenv("TARVOLE_DEBUG_STDERR");
  if (toStderr && strcmp(toStderr, "1") == 0) {
    std::string utf8 = tarvole_posix::Utf16ToUtf8(text.data(), text.size());
    ssize_t ignored = write(2, utf8.data(), utf8.size());
    (void)ignored;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  g_debug.push_back(std::move(text));
  if (g_debug.size() > kKeptEntries) g_debug.pop_front();
}

}  // namespace

HANDLE WINAPI RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
  // Only the local machine is served: null or an empty name means local, any other name is
  // refused.
  if (lpUNCServerName && *lpUNCServerName) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (!lpSourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_registrationFailure) {
    SetLastError(g_registrationFailure);
    return nullptr;
  }
  // Owned by g_sources from the next line until DeregisterEventSource deletes it.
  auto* source = new EventSource{lpSourceName};
  g_sources.insert(source);
  return source;
}

BOOL WINAPI DeregisterEventSource(HANDLE hEventLog) {
  std::lock_guard<std::mutex> hold(g_lock);
  // The handle is only compared with the registered pointers, so null or a handle already closed
  // gives ERROR_INVALID_HANDLE without being read.
  auto it = g_sources.find(static_cast<EventSource*>(hEventLog));
  if (it == g_sources.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete *it;
  g_sources.erase(it);
  return TRUE;
}

// Builds the whole record locally before anything is stored, so a refused event leaves no trace in
// the file or the queue. The lock is held just for the source lookup and the final push, not
// during the file write.
BOOL WINAPI ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                         WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData) {
  (void)lpUserSid;
  tarvole_testing::EventLogRecord record;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_sources.find(static_cast<EventSource*>(hEventLog));
    if (it == g_sources.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Copied, so the record does not depend on the source staying registered after the lock is
    // released.
    record.source = (*it)->name;
  }
  // A null array or data pointer is fine as long as its count is 0.
  if ((wNumStrings && !lpStrings) || (dwDataSize && !lpRawData) || dwDataSize > kMaxDataBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (WORD i = 0; i < wNumStrings; ++i) {
    // A null entry becomes an empty string rather than being left out, so the later strings keep
    // their positions.
    std::u16string s = lpStrings[i] ? std::u16string(lpStrings[i]) : std::u16string();
    // One string over the limit refuses the whole event; exactly 31839 characters still pass.
    if (s.size() > kMaxStringChars) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    record.strings.push_back(std::move(s));
  }
  record.type = wType;
  record.category = wCategory;
  record.eventId = dwEventID;
  if (dwDataSize) {
    const BYTE* data = static_cast<const BYTE*>(lpRawData);
    record.data.assign(data, data + dwDataSize);
  }
  // Must come before the push, which moves the record's contents away.
  AppendToFile(record);
  std::lock_guard<std::mutex> hold(g_lock);
  g_records.push_back(std::move(record));
  // The 10001st record pushes out the first, so the queue holds the newest 10000.
  if (g_records.size() > kKeptEntries) g_records.pop_front();
  return TRUE;
}

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
  if (!lpOutputString) return;
  CaptureDebug(lpOutputString);
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  if (!lpOutputString) return;
  // The conversion calls may change the last error; it is put back so that tracing does not
  // disturb a caller about to read it.
  DWORD saved = GetLastError();
  // A length of -1 makes the count include the terminator: "abc" in a single-byte code page gives
  // 4, and the string is cut back to 3 below. On failure n is 0 and an empty string is captured.
  int n = MultiByteToWideChar(CP_ACP, 0, lpOutputString, -1, nullptr, 0);
  std::u16string wide(n > 0 ? static_cast<size_t>(n) : 0, u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, lpOutputString, -1, wide.data(), n);
  if (!wide.empty()) wide.pop_back();  // the terminator
  SetLastError(saved);
  CaptureDebug(std::move(wide));
}

namespace tarvole_testing {

// A copy, oldest first, so the caller can go through it without the lock while new events arrive.
std::vector<EventLogRecord> EventLogRecords() {
  std::lock_guard<std::mutex> hold(g_lock);
  return std::vector<EventLogRecord>(g_records.begin(), g_records.end());
}

void ClearEventLog() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_records.clear();
}

// Sources registered and not yet deregistered.
size_t OpenEventSourceCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_sources.size();
}

// Makes each later registration fail with this error until it is called with 0. Handles already
// given out keep working.
void FailEventSourceRegistration(DWORD error) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_registrationFailure = error;
}

// Also a copy, oldest first, with one element for each output call rather than for each line.
std::vector<std::u16string> DebugOutput() {
  std::lock_guard<std::mutex> hold(g_lock);
  return std::vector<std::u16string>(g_debug.begin(), g_debug.end());
}

void ClearDebugOutput() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_debug.clear();
}

}  // namespace tarvole_testing
