// Linux stand-in: last error, tick count, Sleep, MulDiv and local memory.
#include "platform/posix/base.h"

#include "platform/posix/handles.h"
#include "platform/posix/testing/base.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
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

int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  const int64_t product = static_cast<int64_t>(nNumber) * nNumerator;
  const bool negative = (product < 0) != (nDenominator < 0);
  const uint64_t magnitude = product < 0 ? 0 - static_cast<uint64_t>(product) : static_cast<uint64_t>(product);
  const uint64_t divisor = nDenominator < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(nDenominator))
                                            : static_cast<uint64_t>(nDenominator);
  const uint64_t quotient = (magnitude + divisor / 2) / divisor;  // halves away from zero
  if (quotient > static_cast<uint64_t>(INT_MAX)) return -1;       // -2^31 too counts as out of range
  return negative ? static_cast<int>(0 - static_cast<int64_t>(quotient)) : static_cast<int>(quotient);
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  void* block = (uFlags & LMEM_ZEROINIT) ? calloc(1, uBytes ? uBytes : 1) : malloc(uBytes ? uBytes : 1);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  free(hMem);
  return nullptr;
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
