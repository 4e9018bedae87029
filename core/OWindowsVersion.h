// The name of the Windows version the process runs on, worked out once and cached.
#pragma once

#include "core/OString.h"
#include "platform/win32.h"

#include <atomic>

struct WindowsVersionDescription {
  OString name;
  DWORD majorVersion = 0;
  DWORD minorVersion = 0;
  std::atomic<bool> done{false};
};

// The cached description; empty (and tried again on the next call) while GetVersionExW fails.
const WindowsVersionDescription& DescribeWindowsVersion();

// The name for a version, product type and build, as DescribeWindowsVersion chooses it.
OString WindowsVersionName(DWORD major, DWORD minor, BYTE productType, DWORD build);
