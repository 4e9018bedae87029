// Linux stand-in: the event log and the debugger output.
//
// Records reported to an event source are kept in memory for the tests and, when the environment
// variable TARVOLE_EVENTLOG_FILE names a file, appended there as one readable line each.
// OutputDebugString text is kept for the tests as well and copied to standard error when
// TARVOLE_DEBUG_STDERR=1.
#pragma once
#include "platform/posix/types.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

// Only the local computer (a null or empty server name) has an event log here. The handle is an
// event-source handle, closed with DeregisterEventSource (not CloseHandle).
HANDLE WINAPI RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
BOOL WINAPI DeregisterEventSource(HANDLE hEventLog);
// Each string is limited to 31839 characters and the data to 261991 bytes (ERROR_INVALID_PARAMETER).
BOOL WINAPI ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                         WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);
// The narrow text is in the ANSI code page.
void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
