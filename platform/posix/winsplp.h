// Linux stand-in: the port-monitor interface of the spooler (MONITOR2, the entry points a port
// monitor offers) and the time-outs record that SetPortTimeOuts takes. On Windows these come from
// winsplp.h and winbase.h.
#pragma once

#include <cstddef>

#include "platform/posix/types.h"

typedef struct _COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;
static_assert(sizeof(COMMTIMEOUTS) == 20, "COMMTIMEOUTS is 20 bytes");
static_assert(offsetof(COMMTIMEOUTS, WriteTotalTimeoutConstant) == 16, "COMMTIMEOUTS.WriteTotalTimeoutConstant");

struct _BIDI_REQUEST_CONTAINER;
struct _BIDI_RESPONSE_CONTAINER;

// The entry points of a port monitor, in the order the spooler's record keeps them; a monitor
// leaves null the ones it does not offer.
typedef struct _MONITOR2 {
  DWORD cbSize;
  BOOL(WINAPI* pfnEnumPorts)
  (HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
  BOOL(WINAPI* pfnOpenPort)(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle);
  BOOL(WINAPI* pfnOpenPortEx)
  (HANDLE hMonitor, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle,
   struct _MONITOR2* pMonitor2);
  BOOL(WINAPI* pfnStartDocPort)(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
  BOOL(WINAPI* pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
  BOOL(WINAPI* pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
  BOOL(WINAPI* pfnEndDocPort)(HANDLE hPort);
  BOOL(WINAPI* pfnClosePort)(HANDLE hPort);
  BOOL(WINAPI* pfnAddPort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
  BOOL(WINAPI* pfnAddPortEx)(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
  BOOL(WINAPI* pfnConfigurePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
  BOOL(WINAPI* pfnDeletePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
  BOOL(WINAPI* pfnGetPrinterDataFromPort)
  (HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer, DWORD cbInBuffer, LPWSTR lpOutBuffer,
   DWORD cbOutBuffer, LPDWORD lpcbReturned);
  BOOL(WINAPI* pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
  BOOL(WINAPI* pfnXcvOpenPort)(HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
  DWORD(WINAPI* pfnXcvDataPort)
  (HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData, DWORD cbOutputData,
   PDWORD pcbOutputNeeded);
  BOOL(WINAPI* pfnXcvClosePort)(HANDLE hXcv);
  VOID(WINAPI* pfnShutdown)(HANDLE hMonitor);
  DWORD(WINAPI* pfnSendRecvBidiDataFromPort)
  (HANDLE hPort, DWORD dwAccessBit, LPCWSTR pAction, struct _BIDI_REQUEST_CONTAINER* pReqData,
   struct _BIDI_RESPONSE_CONTAINER** ppResData);
} MONITOR2, *PMONITOR2, *LPMONITOR2;
static_assert(sizeof(MONITOR2) == 160, "MONITOR2 is 160 bytes");
static_assert(offsetof(MONITOR2, pfnOpenPort) == 16, "MONITOR2.pfnOpenPort");
static_assert(offsetof(MONITOR2, pfnStartDocPort) == 32, "MONITOR2.pfnStartDocPort");
static_assert(offsetof(MONITOR2, pfnClosePort) == 64, "MONITOR2.pfnClosePort");
static_assert(offsetof(MONITOR2, pfnGetPrinterDataFromPort) == 104, "MONITOR2.pfnGetPrinterDataFromPort");
static_assert(offsetof(MONITOR2, pfnSetPortTimeOuts) == 112, "MONITOR2.pfnSetPortTimeOuts");
static_assert(offsetof(MONITOR2, pfnSendRecvBidiDataFromPort) == 152, "MONITOR2.pfnSendRecvBidiDataFromPort");

// What the spooler hands a monitor's InitializePrintMonitor2. The stand-in has no registry
// functions for monitors: hckRegistryRoot and pMonitorReg are NULL, bLocal is TRUE.
typedef HANDLE HKEYMONITOR;
struct _MONITORREG;
typedef struct _MONITORREG* PMONITORREG;
typedef struct _MONITORINIT {
  DWORD cbSize;
  HANDLE hSpooler;
  HKEYMONITOR hckRegistryRoot;
  PMONITORREG pMonitorReg;
  BOOL bLocal;
  LPCWSTR pszServerName;
} MONITORINIT, *PMONITORINIT;
static_assert(sizeof(MONITORINIT) == 48, "MONITORINIT is 48 bytes");
static_assert(offsetof(MONITORINIT, pMonitorReg) == 24, "MONITORINIT.pMonitorReg");
static_assert(offsetof(MONITORINIT, pszServerName) == 40, "MONITORINIT.pszServerName");

// The one export of a port monitor or language monitor that the spooler calls by name.
typedef LPMONITOR2(WINAPI* PFN_INITIALIZEPRINTMONITOR2)(PMONITORINIT pMonitorInit, PHANDLE phMonitor);
