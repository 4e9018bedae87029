// Test controls of the Linux stand-in: sysinfo.
#pragma once
#include "platform/posix/types.h"

#include <string>
#include <vector>

namespace tarvole_testing {

// What GetVersionExW answers; ResetVersion goes back to Windows 10 (10.0.19045) workstation.
struct VersionInfo {
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 19045;
  BYTE productType = 1;  // VER_NT_WORKSTATION
  WORD servicePackMajor = 0;
  WORD suiteMask = 0x100;  // VER_SUITE_SINGLEUSERTS
};
void SetVersion(const VersionInfo& version);
// From now on GetVersionExW fails with this error (0: it succeeds again).
void FailGetVersion(DWORD error);
void ResetVersion();

// The wall clock: freeze it at a UTC time, move it, or go back to the machine's clock. A fixed
// local bias (minutes, local = UTC - bias, as Windows counts it) replaces the TZ rules.
void SetSystemTime(const SYSTEMTIME& utc);
void MoveSystemTime(LONGLONG milliseconds);
void SetLocalTimeBias(LONG minutes);
void ResetSystemTime();

// The computer name GetComputerNameW answers ("" goes back to the host name).
void SetComputerName(const std::u16string& name);

// Message boxes shown since the last ClearMessageBoxes.
struct MessageBoxRecord {
  std::string text;
  std::string caption;
  UINT type = 0;
};
std::vector<MessageBoxRecord> MessageBoxes();
void ClearMessageBoxes();

// What SHGetFolderPathW answers for CSIDL_COMMON_APPDATA: a path (made when the caller asks for
// CSIDL_FLAG_CREATE), or a failure result; ResetShellFolders goes back to "C:\ProgramData".
void SetCommonAppDataFolder(const std::u16string& path);
void FailShellFolders(HRESULT result);
void ResetShellFolders();

// From now on MiniDumpWriteDump fails with this error without writing (0: it writes again).
void FailMiniDump(DWORD error);
// Dumps written by this process since it started.
size_t MiniDumpCount();

}  // namespace tarvole_testing
