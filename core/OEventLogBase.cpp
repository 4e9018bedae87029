#include "core/OEventLogBase.h"

#include "core/OHashMap.h"
#include "core/ORegistry.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Every sink of the process by source name. Built by a static initialiser and kept to the very
// end: sinks still registered then are not destroyed, so that no event source is deregistered
// while the process is being torn down.
struct SinkRegistry {
  OStringMap<std::shared_ptr<OEventLogBase>> sinks;
  OCriticalSection lock;
  std::atomic<DWORD> lastPurge{0};
};

SinkRegistry& Sinks() {
  static SinkRegistry* const registry = new SinkRegistry;
  return *registry;
}

[[maybe_unused]] const SinkRegistry& g_sinksAtStart = Sinks();

DWORD TickNow() { return static_cast<DWORD>(GetTickCount64()); }

const WCHAR kEventSourcesKey[] = TEXT("SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\");
const WCHAR kSystemSourcesKey[] = TEXT("SYSTEM\\CurrentControlSet\\Services\\Eventlog\\System\\");
const WCHAR kMessageFileName[] = TEXT("\\Tarvole_EventMessages.dll");
const WCHAR kTooLongNotice[] = TEXT(" **** Message too long. OEventLogBase truncated it ****");
const char kMaskKeyPrefix[] = "LOCAL:DebugLogMasks\\";
const char kFileMutexPrefix[] = "Tarvole Software File Log Mutex for ";
const WCHAR kLogFolder[] = TEXT("C:\\Log Files");

const DWORD kEventIdInformation = 0x4FFF0100u;
const DWORD kEventIdWarning = 0x8FFF0200u;
const DWORD kEventIdError = 0xCFFF0300u;
const int kEventDataSize = 56;

void PutLittleEndian(BYTE* at, UINT64 value, int size) {
  for (int i = 0; i < size; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

// The binary data of every event record: a version, the tick, the performance counter, the
// level, the thread and the process.
void BuildEventData(BYTE (&data)[kEventDataSize], DWORD mask) {
  std::memset(data, 0, sizeof(data));
  LARGE_INTEGER counter;
  counter.QuadPart = 0;
  QueryPerformanceCounter(&counter);
  PutLittleEndian(data + 0, 3, 8);
  PutLittleEndian(data + 8, TickNow(), 4);
  PutLittleEndian(data + 16, static_cast<UINT64>(counter.QuadPart), 8);
  PutLittleEndian(data + 24, mask, 4);
  PutLittleEndian(data + 32, GetCurrentThreadId(), 4);
  PutLittleEndian(data + 40, GetCurrentProcessId(), 4);
}

// "0001234.567: ", the low 32 bits of the tick as seconds and milliseconds since start-up.
OString DebugTimeStamp() {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%010u", static_cast<unsigned>(TickNow()));
  char stamp[24];
  std::snprintf(stamp, sizeof(stamp), "%.7s.%s: ", digits, digits + 7);
  return OString(stamp);
}

// The file log is written as the C runtime's text mode would write it: every line feed becomes
// CR LF. The bytes go out in one append, so that lines of writers that did not get the mutex
// still never interleave.
bool AppendToFile(const OString& path, const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  HANDLE file = CreateFileW(path.GetWide(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

}  // namespace

// SYSTEM (the spooler) and Administrators have full control, users may read the logs but neither
// change nor remove lines. Protected, so that the looser entries that the drive root hands down
// to its folders do not apply; inherited by the files made in it.
const WCHAR* const OEventLogBase::kLogFolderSddl = TEXT("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)");

std::shared_ptr<OEventLogBase> OEventLogBase::GetInstance(const OString& source) {
  SinkRegistry& registry = Sinks();
  OSynchronizerLock lock(registry.lock);
  const int index = registry.sinks.Find(source);
  if (index >= 0 && registry.sinks.GetValueAt(index)) return registry.sinks.GetValueAt(index);
  auto sink = std::make_shared<OEventLogBase>(source);
  registry.sinks.SetAt(source, sink);
  return sink;
}

OEventLogBase::OEventLogBase(const OString& source)
    : m_mask(kLogDefaultMask),
      m_lastRead(0),
      m_eventSource(nullptr),
      m_source(source),
      m_folderMade(false),
      m_maskKey(OString(kMaskKeyPrefix) + source) {
  ORegistry registry;
  DWORD value = 0;
  if (registry.GetValue(m_maskKey, &value, sizeof(value)) == static_cast<int>(sizeof(value))) m_mask = value;
  m_lastRead = TickNow();
  // A missing or malformed value is replaced by the mask in use.
  const DWORD mask = m_mask.load();
  registry.SetValue(m_maskKey, &mask, sizeof(mask), REG_DWORD);
}

OEventLogBase::~OEventLogBase() {
  if (m_eventSource) DeregisterEventSource(m_eventSource);
}

DWORD OEventLogBase::ReadMask() const {
  ORegistry registry;
  DWORD value = 0;
  if (registry.GetValue(m_maskKey, &value, sizeof(value)) == static_cast<int>(sizeof(value))) return value;
  return kLogDefaultMask;
}

bool OEventLogBase::IsEnabled(DWORD bits) {
  // The stamp is read before the clock: read after, a stamp just moved by another thread could
  // lie ahead of now, and the difference would wrap round into a needless re-read.
  DWORD lastRead = m_lastRead.load(std::memory_order_acquire);
  const DWORD now = TickNow();
  // Only the thread that moves the stamp reads the registry; the others go on with the mask
  // they see.
  if (now - lastRead > kMaskRefresh && !m_maskKey.IsEmpty() &&
      m_lastRead.compare_exchange_strong(lastRead, TickNow(), std::memory_order_relaxed)) {
    m_mask.store(ReadMask(), std::memory_order_relaxed);
    if (now - Sinks().lastPurge.load(std::memory_order_relaxed) > kPurgeInterval) PurgeIdleSinks();
  }
  return (m_mask.load(std::memory_order_relaxed) & bits) != 0;
}

void OEventLogBase::PurgeIdleSinks() {
  SinkRegistry& registry = Sinks();
  OSynchronizerLock lock(registry.lock);
  const DWORD t = TickNow();
  // Another thread may have purged while this one waited for the lock.
  if (t - registry.lastPurge.load(std::memory_order_relaxed) <= kPurgeInterval) return;
  OStringArray idle;
  const OStringArray names = registry.sinks.GetKeys();
  for (int i = 0; i < names.GetSize(); ++i) {
    const int index = registry.sinks.Find(names[i]);
    if (index < 0) continue;
    std::shared_ptr<OEventLogBase> sink = registry.sinks.GetValueAt(index);
    // Held by the registry and by this reference only: no log uses it.
    if (sink && sink.use_count() == 2 && t - sink->m_lastRead.load(std::memory_order_relaxed) > kIdleLifetime)
      idle.Add(names[i]);
  }
  for (int i = 0; i < idle.GetSize(); ++i) {
    const int index = registry.sinks.Find(idle[i]);
    if (index < 0) continue;
    registry.sinks.GetValueAt(index).reset();
    registry.sinks.RemoveKey(idle[i]);
  }
  registry.lastPurge.store(t, std::memory_order_relaxed);
}

const char* OEventLogBase::GetLevelName(DWORD mask) {
  switch (mask) {
    case 0x80000000u:
      return "Errors";
    case 0x40000000u:
      return "Warnings";
    case 0x20000000u:
      return "Info";
    case 0x10000000u:
      return "DetailInfo";
    default:
      break;
  }
  static const char* const kDetailNames[] = {"DetailInfoA", "DetailInfoB", "DetailInfoC", "DetailInfoD", "DetailInfoE",
                                             "DetailInfoF", "DetailInfoG", "DetailInfoH", "DetailInfoI", "DetailInfoJ",
                                             "DetailInfoK", "DetailInfoL", "DetailInfoM", "DetailInfoN", "DetailInfoO",
                                             "DetailInfoP", "DetailInfoQ", "DetailInfoR", "DetailInfoS", "DetailInfoT",
                                             "DetailInfoU", "DetailInfoV", "DetailInfoW"};
  for (int bit = 0; bit < 23; ++bit) {
    if (mask == (1u << bit)) return kDetailNames[bit];
  }
  return "Unknown";
}

bool OEventLogBase::RegisterSource() const {
  OString keyName(kEventSourcesKey);
  keyName += m_source;
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.GetWide(), 0, nullptr, 0, 0x2001F, nullptr, &key, &disposition) !=
      ERROR_SUCCESS)
    return false;
  if (disposition == REG_CREATED_NEW_KEY) {
    WCHAR directory[MAX_PATH + 1];
    const UINT length = GetSystemDirectoryW(directory, MAX_PATH + 1);
    OString file;
    if (length > 0 && length <= MAX_PATH) file = directory;
    file += kMessageFileName;
    const WCHAR* text = file.GetWide();
    const DWORD textBytes = static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(WCHAR));
    const DWORD types = 7;
    const DWORD categories = 2;
    RegSetValueExW(key, TEXT("EventMessageFile"), 0, REG_SZ, reinterpret_cast<const BYTE*>(text), textBytes);
    RegSetValueExW(key, TEXT("CategoryMessageFile"), 0, REG_SZ, reinterpret_cast<const BYTE*>(text), textBytes);
    RegSetValueExW(key, TEXT("TypesSupported"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof(types));
    RegSetValueExW(key, TEXT("CategoryCount"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&categories),
                   sizeof(categories));
    // A source of the same name in the System log would take the events.
    OString systemKey(kSystemSourcesKey);
    systemKey += m_source;
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, systemKey.GetWide());
  }
  RegCloseKey(key);
  return true;
}

void OEventLogBase::Log(const OString& line, DWORD mask) {
  WORD type = EVENTLOG_INFORMATION_TYPE;
  DWORD eventId = kEventIdInformation;
  if (mask & kLogErrors) {
    type = EVENTLOG_ERROR_TYPE;
    eventId = kEventIdError;
  } else if (mask & kLogWarnings) {
    type = EVENTLOG_WARNING_TYPE;
    eventId = kEventIdWarning;
  }

  if (type != EVENTLOG_INFORMATION_TYPE || IsEnabled(kLogToDebuggerSwitch)) {
    OString output = DebugTimeStamp();
    output += line;
    output += "\n";
    OutputDebugStringW(output.GetWide());
  }

  OSynchronizerLock lock(m_lock);
  if (!m_eventSource) {
    RegisterSource();
    m_eventSource = RegisterEventSourceW(nullptr, m_source.GetWide());
  }
  if (m_eventSource) {
    BYTE data[kEventDataSize];
    BuildEventData(data, mask);
    const WCHAR* text = line.GetWide();
    OString cut;
    if (lstrlenW(text) > kMaxEventText) {
      cut.Assign(text, kMaxEventText);
      cut += kTooLongNotice;
      text = cut.GetWide();
    }
    LPCWSTR strings[1] = {text};
    ReportEventW(m_eventSource, type, 0, eventId, nullptr, 1, kEventDataSize, strings, data);
  }
  if (IsEnabled(kLogToFileSwitch)) WriteEventToFile(line, mask);
}

void OEventLogBase::WriteEventToFile(const OString& line, DWORD mask) {
  if (!m_folderMade) {
    m_folderMade = true;
    // Made with its own access list; a folder that is already there keeps its own.
    OSecurityAttributes security{OString(kLogFolderSddl)};
    if (security.Build()) CreateDirectoryW(kLogFolder, security.Get());
  }
  if (m_filePath.IsEmpty()) {
    OString name(m_source);
    name.Replace(TEXT(" "), TEXT("_"));
    m_filePath = kLogFolder;
    m_filePath += TEXT("\\");
    m_filePath += name;
    m_filePath += TEXT(".txt");
  }

  OMutex mutex(OString(kFileMutexPrefix) + m_source, kFileMutexTimeout);
  // Without the mutex after its time-out the line is still written (whole, in one append); the
  // holder releases only what it obtained.
  OSynchronizerLock mutexLock(mutex);

  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "%02u/%02u/%04u %02u:%02u:%02u", now.wMonth, now.wDay, now.wYear, now.wHour,
                now.wMinute, now.wSecond);
  char thread[32];
  std::snprintf(thread, sizeof(thread), "Thread:0x%08X", static_cast<unsigned>(GetCurrentThreadId()));

  std::string text(stamp);
  text += ", ";
  text += m_source.GetNarrow();
  text += ", ";
  text += GetLevelName(mask);
  text += ", ";
  text += thread;
  text += ", ";
  text += line.GetNarrow();
  text += "\n";
  AppendToFile(m_filePath, text);
}
