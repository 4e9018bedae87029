/*
 * Hands out serial numbers from a counter in memory and keeps its state in the printer's registry
 * settings between jobs. Load reads the stored state and picks the first number for the job, Next
 * returns one number at a time, and Save writes back where the job began and where the next one
 * continues. Next also compares the stored day with today and restarts the counter when they
 * differ. All three take m_lock, and the private helpers rely on their caller holding it.
 */
#include "monitor/status/DailySerialGenerator.h"

#include "core/OTextUtilities.h"

namespace {

const char kSystemTime[] = "SETTINGS:SerialNumber/System Time";
const char kPrevJobId[] = "SETTINGS:SerialNumber/Prev Job Id";
const char kSerialBegin[] = "SETTINGS:SerialNumber/Serial Begin";
const char kSerialEnd[] = "SETTINGS:SerialNumber/Serial End";

// The text as an unsigned decimal number; anything else (empty, a sign, other characters, more
// than 64 bits) reads as 0.
UINT64 ParseFileTimeText(const OString& text) {
  const WCHAR* p = text.GetWide();
  if (*p == 0) return 0;
  UINT64 value = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    const UINT64 digit = static_cast<UINT64>(*p - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161 a digit 5 still fits
    // and gives the largest 64-bit number; with a digit 6 the limit drops to 1844674407370955160
    // and the text reads as 0.
    if (value > (~UINT64(0) - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

struct Day {
  WORD year = 0;
  WORD month = 0;
  WORD day = 0;
  bool operator==(const Day& other) const { return year == other.year && month == other.month && day == other.day; }
};

// Empty text or a failed conversion gives the all-zero Day, which equals no real date. Unreadable
// text counts as FILETIME 0, which is 1 January 1601. Either way CheckNewDay sees a new day.
Day DayOf(const OString& fileTimeText) {
  Day day;
  if (fileTimeText.IsEmpty()) return day;
  const UINT64 value = ParseFileTimeText(fileTimeText);
  FILETIME fileTime;
  fileTime.dwLowDateTime = static_cast<DWORD>(value);
  fileTime.dwHighDateTime = static_cast<DWORD>(value >> 32);
  SYSTEMTIME time = {};
  if (FileTimeToSystemTime(&fileTime, &time)) {
    day.year = time.wYear;
    day.month = time.wMonth;
    day.day = time.wDay;
  }
  return day;
}

}  // namespace

DailySerialGenerator::DailySerialGenerator(const RegistryMaker& makeRegistry)
    : m_makeRegistry(makeRegistry),
      m_registry(nullptr),
      m_current(1),
      m_jobId(0),
      m_prevJobId(0),
      m_serialBegin(1),
      m_serialEnd(1) {}

DailySerialGenerator::~DailySerialGenerator() {
  delete m_registry;
  m_registry = nullptr;
}

void DailySerialGenerator::Load(DWORD jobId) {
  bool haveRegistry;
  {
    OSynchronizerLock hold(m_lock);
    haveRegistry = m_registry != nullptr;
  }
  // The maker reads the owner's printer name under the owner's lock: never while this lock is held.
  ORegistry* made = (!haveRegistry && m_makeRegistry) ? m_makeRegistry() : nullptr;

  OSynchronizerLock hold(m_lock);
  // Two threads may both have made a registry while the lock was free; the first one here keeps
  // its own and the other is deleted.
  if (m_registry == nullptr) {
    m_registry = made;
  } else {
    delete made;
  }
  m_jobId = jobId;
  if (m_registry == nullptr) {
    m_current = (jobId == m_prevJobId) ? m_serialBegin : m_serialEnd;
    return;
  }
  m_systemTime = m_registry->GetString(OString(kSystemTime), m_systemTime);
  DWORD value = 0;
  // A missing value, or one of another size, leaves the member as it was.
  if (m_registry->GetValue(OString(kPrevJobId), &value, sizeof value) == static_cast<int>(sizeof value)) {
    m_prevJobId = value;
  }
  if (m_registry->GetValue(OString(kSerialBegin), &value, sizeof value) == static_cast<int>(sizeof value)) {
    m_serialBegin = value;
  }
  if (m_registry->GetValue(OString(kSerialEnd), &value, sizeof value) == static_cast<int>(sizeof value)) {
    m_serialEnd = value;
  }
  // The same job again gets the same numbers; a new job continues.
  m_current = (jobId == m_prevJobId) ? m_serialBegin : m_serialEnd;
}

DWORD DailySerialGenerator::Next() {
  OSynchronizerLock hold(m_lock);
  CheckNewDay();
  const DWORD serial = m_current;
  // After 999999 the remainder is 0, which the next line turns into 1.
  m_current = (serial + 1) % (kLastSerial + 1);
  if (m_current == 0) m_current = 1;
  return serial;
}

void DailySerialGenerator::Save() {
  OSynchronizerLock hold(m_lock);
  if (m_registry == nullptr) return;
  WriteSystemTime();
  WriteDword(kPrevJobId, m_jobId);
  // Say job 7 loads with begin 1 and end 1 and takes three serials: 1 and 4 are stored. Job 7
  // again starts at 1, while job 8 starts at 4 and stores 4 as its begin.
  WriteDword(kSerialBegin, m_jobId == m_prevJobId ? m_serialBegin : m_serialEnd);
  WriteDword(kSerialEnd, m_current);
}

void DailySerialGenerator::CheckNewDay() {
  // Must be read before m_systemTime is overwritten below, or each day would look like today.
  const Day stored = DayOf(m_systemTime);
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  FILETIME fileTime = {};
  SystemTimeToFileTime(&now, &fileTime);
  m_systemTime = UInt64ToString((static_cast<UINT64>(fileTime.dwHighDateTime) << 32) |
                                static_cast<UINT64>(fileTime.dwLowDateTime));
  Day today;
  today.year = now.wYear;
  today.month = now.wMonth;
  today.day = now.wDay;
  if (today == stored) return;
  m_current = 1;
  m_serialBegin = 1;
  m_serialEnd = 1;
  WriteSystemTime();
  WriteDword(kSerialBegin, 1);
  WriteDword(kSerialEnd, 1);
}

void DailySerialGenerator::WriteDword(const char* path, DWORD value) {
  if (m_registry == nullptr) return;
  m_registry->SetValue(OString(path), &value, sizeof value, REG_DWORD);
}

void DailySerialGenerator::WriteSystemTime() {
  if (m_registry == nullptr) return;
  const int length = m_systemTime.GetLength();
  // The size is in bytes and includes the terminating zero, as REG_SZ data needs.
  m_registry->SetValue(OString(kSystemTime), m_systemTime.GetWide(), static_cast<DWORD>((length + 1) * sizeof(WCHAR)),
                       REG_SZ);
}
