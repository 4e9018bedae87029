// Linux stand-in: the performance counter, the wall clock (which a test control can freeze or
// move), local time and the conversions between FILETIME and SYSTEMTIME.
#include "platform/posix/sysinfo.h"

#include "platform/posix/base.h"
#include "platform/posix/internal.h"

#include <ctime>
#include <mutex>

namespace {

// Keeps time as 100 ns ticks since 1601 and converts it to calendar fields and back. The
// wall-clock calls start from NowAsFileTime, which takes a frozen or real base and adds an offset,
// both held in the shared SystemState under its lock. The performance counter reads the monotonic
// clock instead, so freezing or moving the wall clock leaves it alone. Calendar conversions count
// days from 1970 and shift by kDays1601To1970 to reach the 1601 base.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;

ULONGLONG NowAsFileTime() {
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  ULONGLONG base;
  if (state.clockFrozen) {
    base = state.frozenTime;
  } else {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    base = kUnixEpochAsFileTime + static_cast<ULONGLONG>(now.tv_sec) * 10000000ULL +
           static_cast<ULONGLONG>(now.tv_nsec) / 100;
  }
  // The offset is in milliseconds, 10000 ticks each, and applies to a frozen clock too. A negative
  // product wraps when cast, and the unsigned addition wraps back: -1 gives base - 10000.
  return base + static_cast<ULONGLONG>(state.clockOffset * 10000);
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February therefore
  // belong to the year before.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years, which keeps yoe within
  // 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. For day 0, doe is 135080 and (135080 - 92 + 3
  // - 0) / 365 gives 369, the year index DaysFromCivil started from.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Must agree with kUnixEpochAsFileTime: 134774 days of 864000000000 ticks make exactly that value.
constexpr int64_t kDays1601To1970 = 134774;

ULONGLONG ToValue(const FILETIME& ft) { return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME ToFileTime(ULONGLONG v) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

LONGLONG LocalOffset100ns(ULONGLONG utc) {
  {
    tarvole_posix::SystemState& state = tarvole_posix::System();
    std::lock_guard<std::mutex> hold(state.lock);
    // The bias is in minutes and is subtracted from UTC, so -60 yields +36000000000 ticks, one
    // hour ahead.
    if (state.biasSet) return -static_cast<LONGLONG>(state.bias) * 60LL * 10000000LL;
  }
  time_t seconds =
      static_cast<time_t>((static_cast<LONGLONG>(utc) - static_cast<LONGLONG>(kUnixEpochAsFileTime)) / 10000000LL);
  tm local{};
  // Uses the zone rules in force at the converted instant, not at the present moment, so summer
  // and winter times get their own offsets.
  localtime_r(&seconds, &local);
  return static_cast<LONGLONG>(local.tm_gmtoff) * 10000000LL;
}

}  // namespace

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Ticks of 100 ns, which must stay in step with the 10000000 per second that
  // QueryPerformanceFrequency reports.
  lpPerformanceCount->QuadPart = static_cast<LONGLONG>(now.tv_sec) * 10000000LL + now.tv_nsec / 100;
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  lpFrequency->QuadPart = 10000000LL;
  return TRUE;
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  *lpSystemTimeAsFileTime = ToFileTime(NowAsFileTime());
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  FILETIME ft = ToFileTime(NowAsFileTime());
  FileTimeToSystemTime(&ft, lpSystemTime);
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  FILETIME utc = ToFileTime(NowAsFileTime());
  FILETIME local{};
  FileTimeToLocalFileTime(&utc, &local);
  FileTimeToSystemTime(&local, lpSystemTime);
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  ULONGLONG v = ToValue(*lpFileTime);
  // Values with the top bit set are refused, which keeps the day count and the later signed
  // arithmetic in range.
  if (v > 0x7FFFFFFFFFFFFFFFULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Ticks below a millisecond are dropped, so a round trip through SYSTEMTIME can lose up to 9999
  // of them.
  ULONGLONG ms = v / 10000;
  int64_t days = static_cast<int64_t>(ms / 86400000ULL);
  ULONGLONG rest = ms % 86400000ULL;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days - kDays1601To1970, &y, &m, &d);
  lpSystemTime->wYear = static_cast<WORD>(y);
  lpSystemTime->wMonth = static_cast<WORD>(m);
  lpSystemTime->wDay = static_cast<WORD>(d);
  lpSystemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  lpSystemTime->wHour = static_cast<WORD>(rest / 3600000);
  lpSystemTime->wMinute = static_cast<WORD>(rest / 60000 % 60);
  lpSystemTime->wSecond = static_cast<WORD>(rest / 1000 % 60);
  lpSystemTime->wMilliseconds = static_cast<WORD>(rest % 1000);
  return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  const SYSTEMTIME& st = *lpSystemTime;
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
  // The month test must precede the kDays lookup, which it keeps within bounds. Year 30827 is the
  // last whole year whose ticks stay below 2^63, the limit FileTimeToSystemTime accepts.
  // wDayOfWeek is not read.
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > kDays[st.wMonth - 1] + (st.wMonth == 2 && leap ? 1 : 0) || st.wHour > 23 || st.wMinute > 59 ||
      st.wSecond > 59 || st.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDays1601To1970;
  ULONGLONG ms = static_cast<ULONGLONG>(days) * 86400000ULL + st.wHour * 3600000ULL + st.wMinute * 60000ULL +
                 st.wSecond * 1000ULL + st.wMilliseconds;
  *lpFileTime = ToFileTime(ms * 10000);
  return TRUE;
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  ULONGLONG utc = ToValue(*lpFileTime);
  LONGLONG local = static_cast<LONGLONG>(utc) + LocalOffset100ns(utc);
  // Just after 1601 a zone behind UTC would give a negative time, which would turn into a huge
  // unsigned value; it becomes 0 instead.
  if (local < 0) local = 0;
  *lpLocalFileTime = ToFileTime(static_cast<ULONGLONG>(local));
  return TRUE;
}
