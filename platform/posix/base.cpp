// Linux stand-in: last error, tick count, Sleep.
#include "platform/posix/base.h"

#include "platform/posix/handles.h"
#include "platform/posix/testing/base.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <sched.h>

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;
std::atomic<LONGLONG> g_clockOffset{0};

}  // namespace

void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

DWORD WINAPI GetLastError() { return t_lastError; }

ULONGLONG WINAPI GetTickCount64() {
  // Windows counts the time since start-up including sleep; CLOCK_BOOTTIME is the same clock.
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  ULONGLONG ms = static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
  return ms + static_cast<ULONGLONG>(g_clockOffset.load(std::memory_order_relaxed));
}

DWORD WINAPI GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  if (dwMilliseconds == INFINITE) {
    for (;;) {
      timespec forever{3600, 0};
      nanosleep(&forever, nullptr);
    }
  }
  timespec rest{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

namespace tarvole_testing {

void MoveClock(LONGLONG milliseconds) {
  g_clockOffset.fetch_add(milliseconds, std::memory_order_relaxed);
  // Timed waits read the clock again: one whose time-out the move passed ends now. Taking the
  // wait lock once makes sure no waiter is between its reading and its sleep.
  { std::lock_guard<std::mutex> lock(tarvole_posix::WaitLock()); }
  tarvole_posix::NotifyWaiters();
}

void ResetClock() { g_clockOffset.store(0, std::memory_order_relaxed); }

LONGLONG GetClockOffset() { return g_clockOffset.load(std::memory_order_relaxed); }

}  // namespace tarvole_testing
