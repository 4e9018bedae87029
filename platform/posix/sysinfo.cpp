// Linux stand-in: shell folders, message boxes, the Windows version and the computer name.
#include "platform/posix/sysinfo.h"

#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/files.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

// Answers these Win32 calls from the process's shared SystemState, read under its lock, so the
// values and failures set there decide what callers see. The folder and computer-name calls copy
// what they need and drop the lock before they touch the file system or the host; the message-box
// and version calls hold it to the end. The folder call reports failure in its HRESULT, while the
// version and name calls return FALSE and set the last error.
HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) {
  (void)hwnd;
  (void)hToken;
  (void)dwFlags;
  if (!pszPath) return E_INVALIDARG;
  // Cleared before the checks below, so a failed call leaves an empty string.
  pszPath[0] = 0;
  std::u16string folder;
  // The low byte picks the folder and the flags lie above it: 0x8023 gives 0x23,
  // CSIDL_COMMON_APPDATA, with CSIDL_FLAG_CREATE set.
  int base = csidl & 0xFF;
  {
    tarvole_posix::SystemState& state = tarvole_posix::System();
    std::lock_guard<std::mutex> hold(state.lock);
    if (base == CSIDL_COMMON_APPDATA) {
      if (state.shellFailure != S_OK) return state.shellFailure;
      folder = state.commonAppData;
    } else if (base == CSIDL_WINDOWS) {
      folder = u"C:\\Windows";
    } else if (base == CSIDL_SYSTEM) {
      folder = u"C:\\Windows\\system32";
    } else {
      return E_INVALIDARG;
    }
  }
  // The caller's buffer is taken to hold MAX_PATH characters, the terminator included.
  if (folder.size() >= MAX_PATH) return E_FAIL;
  if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!(csidl & CSIDL_FLAG_CREATE)) return static_cast<HRESULT>(0x80070002);  // HRESULT of ERROR_FILE_NOT_FOUND
    // Make the chain of folders, each name in turn.
    for (size_t i = 3; i <= folder.size(); ++i) {
      // The scan starts past the "C:\" root. "C:\A\B" makes "C:\A" at i = 4, then "C:\A\B" at i =
      // 6, so each parent exists before its child.
      if (i == folder.size() || folder[i] == u'\\' || folder[i] == u'/') {
        std::u16string part = folder.substr(0, i);
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
          // Wraps the Win32 code as an HRESULT: error 5 becomes 0x80070005.
          return static_cast<HRESULT>(0x80070000u | (GetLastError() & 0xFFFF));
        }
      }
    }
  }
  tarvole_posix::CopyWithTerminator(folder, pszPath);
  return S_OK;
}

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  (void)hWnd;
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  state.messageBoxes.push_back({lpText ? lpText : "", lpCaption ? lpCaption : "Error", uType});
  // Keeps the newest 1000 records; the oldest goes first.
  if (state.messageBoxes.size() > 1000) state.messageBoxes.erase(state.messageBoxes.begin());
  return IDOK;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  if (!lpVersionInformation || (lpVersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                                lpVersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  tarvole_posix::SystemState& state = tarvole_posix::System();
  std::lock_guard<std::mutex> hold(state.lock);
  if (state.versionFailure) {
    SetLastError(state.versionFailure);
    return FALSE;
  }
  lpVersionInformation->dwMajorVersion = state.version.major;
  lpVersionInformation->dwMinorVersion = state.version.minor;
  lpVersionInformation->dwBuildNumber = state.version.build;
  lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  // The zeroes also end the service pack text, whose copy below adds no terminator.
  memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
  if (state.version.servicePackMajor) {
    std::string sp = "Service Pack " + std::to_string(state.version.servicePackMajor);
    for (size_t i = 0; i < sp.size(); ++i) lpVersionInformation->szCSDVersion[i] = static_cast<WCHAR>(sp[i]);
  }
  // The extra fields are written only if the caller declared the larger structure; in the smaller
  // one they would land past its end.
  if (lpVersionInformation->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(lpVersionInformation);
    ex->wServicePackMajor = state.version.servicePackMajor;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = state.version.suiteMask;
    ex->wProductType = state.version.productType;
    ex->wReserved = 0;
  }
  return TRUE;
}

BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
  if (!nSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name;
  {
    tarvole_posix::SystemState& state = tarvole_posix::System();
    std::lock_guard<std::mutex> hold(state.lock);
    name = state.computerName;
  }
  if (name.empty()) {
    char host[256] = {};
    // One byte is held back so that a cut-off name still ends in zero.
    gethostname(host, sizeof host - 1);
    std::string h(host);
    h = h.substr(0, h.find('.'));
    if (h.size() > MAX_COMPUTERNAME_LENGTH) h.resize(MAX_COMPUTERNAME_LENGTH);
    for (char c : h) name += static_cast<char16_t>(toupper(static_cast<unsigned char>(c)));
  }
  // The size counts the terminator here but not on success: for "LAB-7" a short or null buffer
  // gets 6, a good one 5.
  if (!lpBuffer || *nSize < name.size() + 1) {
    *nSize = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  tarvole_posix::CopyWithTerminator(name, lpBuffer);
  *nSize = static_cast<DWORD>(name.size());
  return TRUE;
}
