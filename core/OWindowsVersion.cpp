/*
 * Names the running Windows version and keeps the name, with its major and minor numbers, in one
 * process-wide record. DescribeWindowsVersion fills that record under a lock; once it is filled,
 * callers read it without the lock, relying on the done flag being stored last. WindowsVersionName
 * holds the naming rules and touches no shared state.
 */
#include "core/OWindowsVersion.h"

#include "core/OSynchronizer.h"
#include "core/OTextUtilities.h"

#include <cstring>

namespace {

WindowsVersionDescription g_description;
OCriticalSection g_descriptionLock;

}  // namespace

// Pairs without a rule of their own fall through to the numeric form at the end: 6.4 gives
// "Windows 6.4".
OString WindowsVersionName(DWORD major, DWORD minor, BYTE productType, DWORD build) {
  bool workstation = productType == VER_NT_WORKSTATION;
  if (major == 10 && minor == 0) {
    if (workstation) {
      // Both systems report version 10.0, so only the build tells them apart: 19045 is Windows 10,
      // 22000 is already Windows 11.
      return OString(build < 22000 ? "Windows 10" : "Windows 11");
    }
    if (build == 14393) return OString("Windows Server 2016");
    if (build == 17763) return OString("Windows Server 2019");
    return OString("Unknown Version of Windows Server");
  }
  if (major == 6) {
    switch (minor) {
      case 3:
        return OString(workstation ? "Windows 8.1" : "Windows Server 2012 R2");
      case 2:
        return OString(workstation ? "Windows 8" : "Windows Server 2012");
      case 1:
        return OString(workstation ? "Windows 7" : "Windows Server 2008 R2");
      case 0:
        return OString(workstation ? "Windows Vista" : "Windows Server 2008");
      default:
        break;
    }
  }
  if (major == 5) {
    switch (minor) {
      case 2:
        return OString("Windows Server 2003");
      case 1:
        return OString("Windows XP");
      case 0:
        return OString("Windows 2000");
      default:
        break;
    }
  }
  OString name("Windows ");
  name += UIntToString(major);
  name += ".";
  name += UIntToString(minor);
  return name;
}

const WindowsVersionDescription& DescribeWindowsVersion() {
  if (g_description.done.load(std::memory_order_acquire)) {
    return g_description;
  }
  OSynchronizerLock lock(g_descriptionLock);
  // Another thread may have filled the record while this one waited; the lock already gives the
  // ordering, so a relaxed load is enough.
  if (g_description.done.load(std::memory_order_relaxed)) {
    return g_description;
  }
  OSVERSIONINFOEXW info;
  std::memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) {
    return g_description;
  }
  g_description.majorVersion = info.dwMajorVersion;
  g_description.minorVersion = info.dwMinorVersion;
  g_description.name =
      WindowsVersionName(info.dwMajorVersion, info.dwMinorVersion, info.wProductType, info.dwBuildNumber);
  // Must stay the last write: a reader that sees true skips the lock and reads the name at once.
  g_description.done.store(true, std::memory_order_release);
  return g_description;
}
