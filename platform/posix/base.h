// Linux stand-in: last error, tick count, Sleep.
#pragma once
#include "platform/posix/types.h"

// The last error is kept per thread, as on Windows.
void WINAPI SetLastError(DWORD dwErrCode);
DWORD WINAPI GetLastError();

// Milliseconds since the machine started (suspend included), plus the test clock offset.
ULONGLONG WINAPI GetTickCount64();
// The low 32 bits of GetTickCount64: wraps after 49.7 days.
DWORD WINAPI GetTickCount();

// Suspends the calling thread; 0 gives up the rest of the time slice, INFINITE never returns.
void WINAPI Sleep(DWORD dwMilliseconds);
