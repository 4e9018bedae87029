// Linux stand-in: the process environment, its names compared without regard to ASCII case.
#include "platform/posix/sysinfo.h"

#include "platform/posix/base.h"
#include "platform/posix/internal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

// POSIX leaves it to the program to declare this; the scan that ignores case needs the whole list,
// which getenv does not give.
extern char** environ;

namespace {

// The environment entry whose name equals `name` without regard to ASCII case.
const char* FindEnvironment(const std::string& name, std::string* actualName) {
  // The exact spelling wins when names differ only in case; otherwise the first match in the list
  // is taken.
  if (const char* exact = getenv(name.c_str())) {
    *actualName = name;
    return exact;
  }
  for (char** e = environ; e && *e; ++e) {
    const char* eq = strchr(*e, '=');
    // The lengths must be equal, because strncasecmp looks at the first name.size() characters
    // only: "PAT" would otherwise match "PATH=...".
    if (!eq || static_cast<size_t>(eq - *e) != name.size()) continue;
    if (strncasecmp(*e, name.c_str(), name.size()) == 0) {
      actualName->assign(*e, name.size());
      return eq + 1;
    }
  }
  return nullptr;
}

// The found pointer leads into the environment itself, which a set may change, so the value is
// converted while this is held.
std::mutex g_environmentLock;

}  // namespace

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string value;
  {
    std::lock_guard<std::mutex> hold(g_environmentLock);
    std::string actual;
    const char* found = FindEnvironment(tarvole_posix::Utf16ToUtf8(lpName), &actual);
    if (!found) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return 0;
    }
    value = tarvole_posix::Utf8ToUtf16(found);
  }
  // For the value "abc", a buffer of 3 returns 4, the size needed with the terminator; a buffer of
  // 4 returns 3, the length without it.
  if (!lpBuffer || nSize < value.size() + 1) return static_cast<DWORD>(value.size() + 1);
  tarvole_posix::CopyWithTerminator(value, lpBuffer);
  return static_cast<DWORD>(value.size());
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  if (!lpName || !*lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name = tarvole_posix::Utf16ToUtf8(lpName);
  if (name.find('=') != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(g_environmentLock);
  // Takes on the spelling already present, so setting "path" changes an existing "PATH" instead of
  // adding a second entry. With no match it stays as given.
  std::string actual = name;
  FindEnvironment(name, &actual);
  // Null removes the variable, while an empty string sets it to an empty value.
  if (!lpValue) {
    if (!getenv(actual.c_str())) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return FALSE;
    }
    unsetenv(actual.c_str());
    return TRUE;
  }
  if (setenv(actual.c_str(), tarvole_posix::Utf16ToUtf8(lpValue).c_str(), 1) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}
