/*
 * Holds the shared mechanics for calling driver modules: a use lock that admits many threads at
 * once but drains them before a change, and a context record whose callbacks lead from a module
 * back to the port's connection. A call into a module sits between Enter and Leave, while a change
 * sits between BeginExclusive and EndExclusive. Callbacks go from the record to its owner and on
 * to the connection the owner publishes at that moment. The thread-local nesting list lets the
 * lock notice a thread that asks to change a module it is still executing in. The remaining
 * functions check a module's path and format log text.
 */
#include "monitor/status/DriverModuleSupport.h"

#include <cstdlib>
#include <cstring>

// ---- DriverModuleUseLock ----

namespace {

// Goes from false to true and is not cleared again here. The release store pairs with the acquire
// load, so a thread that reads true also sees what was written before the mark.
std::atomic<bool> g_processEnding{false};

// The modules the calling thread is inside, innermost last (plain data: nothing to destroy when
// a thread of the spooler ends). Nesting deeper than the array is counted, not recorded.
const int kMaxNesting = 16;
thread_local const DriverModuleUseLock* t_inside[kMaxNesting];
// Counts every nested use, including those past the array, so that each Leave still matches its
// Enter: at depth 18, two Leaves bring it back to 16 and the recorded slots line up again.
thread_local int t_depth = 0;

// Needs no lock, because the list belongs to the calling thread. Slots at or above t_depth may
// hold stale pointers, so only those below it are compared.
bool IsInside(const DriverModuleUseLock* lock) {
  const int recorded = t_depth < kMaxNesting ? t_depth : kMaxNesting;
  for (int i = 0; i < recorded; ++i)
    if (t_inside[i] == lock) return true;
  return false;
}

}  // namespace

void MarkDriverModulesProcessEnding() { g_processEnding.store(true, std::memory_order_release); }

bool IsDriverModulesProcessEnding() { return g_processEnding.load(std::memory_order_acquire); }

// Does not wait for an exclusive section: a closed lock answers false at once. The test and the
// count share one hold of m_mutex, so BeginExclusive cannot close the lock between them and miss
// this user.
bool DriverModuleUseLock::Enter() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_closed) return false;
    ++m_users;
  }
  // Recorded only after admission, so a refused Enter leaves no trace and must not be paired with
  // Leave.
  if (t_depth < kMaxNesting) t_inside[t_depth] = this;
  ++t_depth;
  return true;
}

void DriverModuleUseLock::Leave() {
  // Uses end in the reverse order of their start: the innermost is this one.
  if (t_depth > 0) --t_depth;
  std::lock_guard<std::mutex> hold(m_mutex);
  // Only the last user wakes the waiter: with two users inside, the first Leave makes the count 1
  // and stays silent, the second makes it 0 and notifies.
  if (--m_users == 0) m_idle.notify_all();
}

bool DriverModuleUseLock::BeginExclusive() {
  // Tested before any lock is taken: a thread inside the module would wait for its own use to end,
  // which cannot happen while it waits here.
  if (IsDriverModulesProcessEnding() || IsInside(this)) return false;
  // Stays locked until EndExclusive, which is what makes exclusive sections follow one another. It
  // is not recursive, so a thread must not begin a second section on the same lock within its own.
  m_exclusive.lock();
  std::unique_lock<std::mutex> hold(m_mutex);
  // Closed before the wait, so that new arrivals cannot keep the count above zero. The wait gives
  // up m_mutex meanwhile, which Leave needs to count down.
  m_closed = true;
  m_idle.wait(hold, [this] { return m_users == 0; });
  return true;
}

void DriverModuleUseLock::EndExclusive() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Reopened before m_exclusive is released. In the other order the next exclusive section could
    // close the lock first and then have it reopened underneath it.
    m_closed = false;
  }
  m_exclusive.unlock();
}

// ---- The callbacks ----

namespace {

// The cast holds because Make stores a DriverModuleOwner pointer in the record. Each callback
// loads the connection once and then uses that same pointer; a null at any step makes the callback
// answer 0.
DriverModuleConnection* ConnectionOf(DriverModuleContext* record) {
  if (record == nullptr || record->owner == nullptr) return nullptr;
  return static_cast<DriverModuleOwner*>(record->owner)->GetModuleConnection();
}

BYTE TARVOLE_MODULE_CALL WriteCallback(DriverModuleContext* record, const void* data, DWORD size, DWORD* written) {
  DriverModuleConnection* connection = ConnectionOf(record);
  if (connection == nullptr) return 0;
  return connection->Write(data, size, written) ? 1 : 0;
}

BYTE TARVOLE_MODULE_CALL ReadCallback(DriverModuleContext* record, void* buffer, DWORD size, DWORD* read) {
  DriverModuleConnection* connection = ConnectionOf(record);
  if (connection == nullptr) return 0;
  return connection->Read(buffer, size, read) ? 1 : 0;
}

DWORD TARVOLE_MODULE_CALL CommandCallback(DriverModuleContext* record, DWORD id, const void* in, void* out,
                                          DWORD outSize) {
  DriverModuleConnection* connection = ConnectionOf(record);
  if (connection == nullptr) return 0;
  return connection->Command(id, in, out, outSize);
}

DWORD TARVOLE_MODULE_CALL QueryStateCallback(DriverModuleContext* record, DWORD mask) {
  DriverModuleConnection* connection = ConnectionOf(record);
  if (connection == nullptr) return 0;
  return connection->QueryState(mask);
}

DWORD TARVOLE_MODULE_CALL CommandExCallback(DriverModuleContext* record, DWORD id, UINT64 extra1, const void* in,
                                            UINT64 extra2, void* out, DWORD outSize) {
  DriverModuleConnection* connection = ConnectionOf(record);
  if (connection == nullptr) return 0;
  return connection->CommandEx(id, extra1, in, extra2, out, outSize);
}

}  // namespace

// ---- DriverModuleContextHolder ----

WCHAR* DriverModuleContextHolder::Copy(const OString& text) {
  // Empty text still gets a buffer of one zero unit, so null means only that memory ran out. For
  // "ab" three units are allocated, two are copied and the zeroed third ends the text.
  const int length = text.GetLength();
  WCHAR* copy = static_cast<WCHAR*>(calloc(static_cast<size_t>(length) + 1, sizeof(WCHAR)));
  if (copy != nullptr && length > 0) memcpy(copy, text.GetWide(), static_cast<size_t>(length) * sizeof(WCHAR));
  return copy;
}

bool DriverModuleContextHolder::Make(const OString& printer, const OString& port, WORD connectionType,
                                     DriverModuleOwner* owner) {
  // An existing record is kept and the arguments are ignored; other values need a Free first.
  if (m_record != nullptr) return true;
  DriverModuleContext* record = static_cast<DriverModuleContext*>(calloc(1, sizeof(DriverModuleContext)));
  WCHAR* printerCopy = Copy(printer);
  WCHAR* portCopy = Copy(port);
  // All three allocations are tried before this one test, since free accepts null for those that
  // failed.
  if (record == nullptr || printerCopy == nullptr || portCopy == nullptr) {
    free(record);
    free(printerCopy);
    free(portCopy);
    return false;
  }
  m_names.push_back(portCopy);
  m_names.push_back(printerCopy);
  record->printerName = printerCopy;
  record->portName = portCopy;
  record->connectionType = connectionType;
  record->Write = WriteCallback;
  record->Read = ReadCallback;
  record->Command = CommandCallback;
  record->QueryState = QueryStateCallback;
  record->CommandEx = CommandExCallback;
  record->owner = owner;
  m_record = record;
  return true;
}

// No module may still use the record or its names at this point. The query text is left alone
// because it belongs to the caller. Clearing the pointer and the list makes a second call, such as
// the destructor's, harmless.
void DriverModuleContextHolder::Free() {
  if (m_record != nullptr) {
    free(m_record->lastCommand);
    free(m_record);
    m_record = nullptr;
  }
  for (WCHAR* name : m_names) free(name);
  m_names.clear();
}

void DriverModuleContextHolder::SetPrinterName(const OString& printer) {
  if (m_record == nullptr) return;
  WCHAR* copy = Copy(printer);
  if (copy == nullptr) return;  // the module keeps reading the old name, which stays valid
  // Owned before it is published. The list grows by one with each rename: after three renames it
  // holds five copies, the port name and four printer names.
  m_names.push_back(copy);
  // A module may read the pointer at any moment: publish it as one store.
  __atomic_store_n(&m_record->printerName, copy, __ATOMIC_RELEASE);
}

bool DriverModuleContextHolder::SetLastCommand(const void* data, DWORD length) {
  if (m_record == nullptr) return false;
  // The old copy goes first, so data must not point into it, and a failed allocation leaves no
  // command rather than the previous one.
  FreeLastCommand();
  m_record->lastCommandExtra = 0;
  if (length == 0) return true;
  void* copy = malloc(length);
  if (copy == nullptr) return false;
  memcpy(copy, data, length);
  m_record->lastCommand = copy;
  m_record->lastCommandLength = length;
  return true;
}

void DriverModuleContextHolder::FreeLastCommand() {
  if (m_record == nullptr) return;
  free(m_record->lastCommand);
  m_record->lastCommand = nullptr;
  m_record->lastCommandLength = 0;
}

void DriverModuleContextHolder::SetQueryText(const char* text) {
  if (m_record != nullptr) m_record->queryText = text;
}

// ---- Paths and messages ----

namespace {

bool IsSeparator(WCHAR c) { return c == '\\' || c == '/'; }

}  // namespace

bool BuildDriverModulePath(const OString& directory, const OString& fileName, OString& path) {
  const WCHAR* d = directory.GetWide();
  const int length = directory.GetLength();
  // "X:\" and more: never a UNC name ("\\server\share", "\\?\", "\\.\"), never relative.
  if (d == nullptr || length < 3) return false;
  const WCHAR drive = d[0];
  if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) || d[1] != ':' || !IsSeparator(d[2]))
    return false;
  // Goes through the directory part by part, skipping runs of separators: "C:\a\\b\" yields the
  // parts "a" and "b", and the trailing separator ends the loop.
  for (int i = 3; i < length;) {
    while (i < length && IsSeparator(d[i])) ++i;
    if (i >= length) break;
    bool onlyDotsAndBlanks = true;
    for (; i < length && !IsSeparator(d[i]); ++i) {
      const WCHAR c = d[i];
      if (c < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') return false;
      // Windows drops trailing dots and blanks from names, so a part such as ".. " is refused
      // along with "..", while "a..b" passes.
      if (c != '.' && c != ' ') onlyDotsAndBlanks = false;
    }
    if (onlyDotsAndBlanks) return false;
  }
  const WCHAR* f = fileName.GetWide();
  const int nameLength = fileName.GetLength();
  if (f == nullptr || nameLength == 0) return false;
  bool onlyDotsAndBlanks = true;
  for (int i = 0; i < nameLength; ++i) {
    const WCHAR c = f[i];
    if (c < 0x20 || IsSeparator(c) || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
      return false;
    if (c != '.' && c != ' ') onlyDotsAndBlanks = false;
  }
  if (onlyDotsAndBlanks) return false;
  // Assigned only after every check has passed, so a false answer leaves the caller's path as it
  // was.
  path = directory;
  // A directory that already ends in a separator, such as the root "C:\", gets no second one.
  if (!IsSeparator(d[length - 1])) path += TEXT("\\");
  path += fileName;
  return true;
}

void LogDriverModuleMessage(OEventLog* log, DWORD level, const char* function, const OString& text) {
  if (log == nullptr || !log->IsEnabled(level)) return;
  OString line(function);
  line += ": ";
  line += text;
  log->Log(line, level);
}

OString Hex8Upper(DWORD value) {
  OString digits;
  // Padded with zeros to full width: 126 becomes "0000007E".
  digits.Format("%08X", static_cast<unsigned>(value));
  return digits;
}
