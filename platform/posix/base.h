// Linux stand-in: last error, tick count, Sleep, MulDiv and local memory.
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

// nNumber * nNumerator / nDenominator in 64 bits, rounded half away from zero; -1 when the
// denominator is 0 or the result does not fit.
int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator);

// Local memory: blocks of the C heap (LPTR: zeroed).
#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL WINAPI LocalFree(HLOCAL hMem);
