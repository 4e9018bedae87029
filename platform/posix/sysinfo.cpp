// Linux stand-in: system messages, modules, shell folders, version, time, computer name,
// environment, message boxes and crash dumps.
#include "platform/posix/sysinfo.h"

#include "platform/posix/base.h"
#include "platform/posix/files.h"
#include "platform/posix/internal.h"
#include "platform/posix/kernel.h"
#include "platform/posix/testing/sysinfo.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// ---------------------------------------------------------------------------------------------
// The system message table.

struct SystemMessage {
  DWORD id;
  const char* text;  // without the final "\r\n"
};

const SystemMessage kSystemMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {9, "The storage control block address is invalid."},
    {10, "The environment is incorrect."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {12, "The access code is invalid."},
    {13, "The data is invalid."},
    {14, "Not enough storage is available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {20, "The system cannot find the device specified."},
    {21, "The device is not ready."},
    {22, "The device does not recognize the command."},
    {23, "Data error (cyclic redundancy check)."},
    {24, "The program issued a command but the command length is incorrect."},
    {25, "The drive cannot locate a specific area or track on the disk."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {54, "The network is busy."},
    {59, "An unexpected network error occurred."},
    {63, "Your file waiting to be printed was deleted."},
    {80, "The file exists."},
    {82, "The directory or file cannot be created."},
    {87, "The parameter is incorrect."},
    {100, "Cannot create another system semaphore."},
    {102, "The semaphore is set and cannot be closed."},
    {103, "The semaphore cannot be set again."},
    {109, "The pipe has been ended."},
    {110, "The system cannot open the device or file specified."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {121, "The semaphore timeout period has expired."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {124, "The system call level is not correct."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {145, "The directory is not empty."},
    {158, "The segment is already unlocked."},
    {161, "The specified path is invalid."},
    {167, "Unable to lock a region of a file."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {187, "The specified system semaphore name was not found."},
    {193, "%1 is not a valid Win32 application."},
    {203, "The system could not find the environment option that was entered."},
    {206, "The filename or extension is too long."},
    {230, "The pipe state is invalid."},
    {231, "All pipe instances are busy."},
    {232, "The pipe is being closed."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {288, "Attempt to release mutex not owned by caller."},
    {298, "Too many posts were made to a semaphore."},
    {299, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {487, "Attempt to access invalid address."},
    {534, "Arithmetic result exceeded 32 bits."},
    {535, "There is a process on other end of the pipe."},
    {735, "ERROR_ABANDONED_WAIT_0"},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, "Overlapped I/O event is not in a signaled state."},
    {997, "Overlapped I/O operation is in progress."},
    {998, "Invalid access to memory location."},
    {1001, "Recursion too deep; the stack overflowed."},
    {1004, "Invalid flags."},
    {1005,
     "The volume does not contain a recognized file system. Please make sure that all required file system "
     "drivers are loaded and that the volume is not corrupted."},
    {1008, "An attempt was made to reference a token that does not exist."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1015,
     "The registry is corrupted. The structure of one of the files containing registry data is corrupted, or "
     "the system's memory image of the file is corrupted, or the file could not be recovered because the "
     "alternate copy or log was absent or corrupted."},
    {1016,
     "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
     "write out, or flush, one of the files that contain the system's image of the registry."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1020, "Cannot create a symbolic link in a registry key that already has subkeys or values."},
    {1060, "The specified service does not exist as an installed service."},
    {1064, "An exception occurred in the service when handling the control request."},
    {1067, "The process terminated unexpectedly."},
    {1100, "The physical end of the tape has been reached."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1114, "A dynamic link library (DLL) initialization routine failed."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1121,
     "A serial I/O operation completed because the timeout period expired. (The IOCTL_SERIAL_XOFF_COUNTER "
     "reached zero.)"},
    {1168, "Element not found."},
    {1200, "The specified device name is invalid."},
    {1223, "The operation was canceled by the user."},
    {1225, "The remote computer refused the network connection."},
    {1226, "The network connection was gracefully closed."},
    {1229, "An operation was attempted on a nonexistent network connection."},
    {1230, "An invalid operation was attempted on an active network connection."},
    {1231,
     "The network location cannot be reached. For information about network troubleshooting, see Windows "
     "Help."},
    {1232,
     "The network location cannot be reached. For information about network troubleshooting, see Windows "
     "Help."},
    {1236, "The network connection was aborted by the local system."},
    {1237, "The operation could not be completed. A retry should be performed."},
    {1287, "Insufficient information exists to identify the cause of failure."},
    {1305, "The revision level is unknown."},
    {1307, "This security ID may not be assigned as the owner of this object."},
    {1313, "A specified privilege does not exist."},
    {1314, "A required privilege is not held by the client."},
    {1332, "No mapping between account names and security IDs was done."},
    {1336, "The access control list (ACL) structure is invalid."},
    {1337, "The security ID structure is invalid."},
    {1338, "The security descriptor structure is invalid."},
    {1340, "The inherited access control list (ACL) or access control entry (ACE) could not be built."},
    {1359, "An internal error occurred."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1393, "The disk structure is corrupted and unreadable."},
    {1400, "Invalid window handle."},
    {1413, "Invalid index."},
    {1460, "This operation returned because the timeout period expired."},
    {1500, "The event log file is corrupted."},
    {1501, "No event log file could be opened, so the event logging service did not start."},
    {1502, "The event log file is full."},
    {1629, "Data supplied is of wrong type."},
    {1722, "The RPC server is unavailable."},
    {1784, "The supplied user buffer is not valid for the requested operation."},
    {1796, "The specified port is unknown."},
    {1797, "The printer driver is unknown."},
    {1798, "The print processor is unknown."},
    {1799, "The specified separator file is invalid."},
    {1800, "The specified priority is invalid."},
    {1801, "The printer name is invalid."},
    {1802, "The printer already exists."},
    {1803, "The printer command is invalid."},
    {1804, "The specified datatype is invalid."},
    {1805, "The environment specified is invalid."},
    {1812, "The specified image file did not contain a resource section."},
    {1813, "The specified resource type cannot be found in the image file."},
    {1814, "The specified resource name cannot be found in the image file."},
    {1815, "The specified resource language ID cannot be found in the image file."},
    {1816, "Not enough quota is available to process this command."},
    {1905, "The printer has been deleted."},
    {1906, "The state of the printer is invalid."},
    {3001, "The specified printer driver is currently in use."},
    {3002, "The spool file was not found."},
    {3012, "No printers were found."},
};

const char* FindSystemMessage(DWORD id) {
  for (const auto& m : kSystemMessages)
    if (m.id == id) return m.text;
  return nullptr;
}

// Fills `out` with the message text, or answers the error.
DWORD SystemMessageText(DWORD dwFlags, DWORD dwMessageId, DWORD dwLanguageId, va_list* Arguments, std::string* out) {
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || (dwFlags & FORMAT_MESSAGE_FROM_STRING)) return ERROR_INVALID_PARAMETER;
  // The system table holds English texts: neutral, default and English languages have them.
  WORD primary = static_cast<WORD>(dwLanguageId & 0x3FF);
  if (dwLanguageId != 0 && primary != 0x00 && primary != 0x09) return ERROR_RESOURCE_LANG_NOT_FOUND;
  const char* text = FindSystemMessage(dwMessageId);
  if (!text) return ERROR_MR_MID_NOT_FOUND;
  if (!(dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) && strchr(text, '%') && Arguments) return ERROR_INVALID_PARAMETER;
  *out = std::string(text) + "\r\n";
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Modules.

struct Module {
  std::string key;  // built-in modules: the lower-case name without ".dll"
  void* dl = nullptr;
  int refs = 0;
};

template <class F>
FARPROC AsProc(F function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

std::mutex g_moduleLock;
Module g_mainModule;
std::map<std::string, std::map<std::string, FARPROC>>& BuiltinProcs() {
  static std::map<std::string, std::map<std::string, FARPROC>> procs = {
      {"shell32", {{"SHGetFolderPathW", AsProc(&SHGetFolderPathW)}}},
      {"dbghelp", {{"MiniDumpWriteDump", AsProc(&MiniDumpWriteDump)}}},
      {"kernel32", {{"GetVersionExW", AsProc(&GetVersionExW)}, {"GetModuleFileNameW", AsProc(&GetModuleFileNameW)}}},
  };
  return procs;
}
// Kept for the life of the process (never destroyed at exit, when modules may still be in use).
std::map<std::string, Module*>& g_builtinModules = *new std::map<std::string, Module*>;
std::map<void*, Module*>& g_dlModules = *new std::map<void*, Module*>;

std::string ModuleKey(const std::u16string& name) {
  size_t cut = name.find_last_of(u"\\/");
  std::u16string base = cut == std::u16string::npos ? name : name.substr(cut + 1);
  std::string key;
  for (char16_t c : base) key += c < 0x80 ? static_cast<char>(tolower(static_cast<int>(c))) : '?';
  if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0) key.resize(key.size() - 4);
  return key;
}

bool IsKnownModule(Module* m) {
  if (m == &g_mainModule) return true;
  for (auto& [k, b] : g_builtinModules)
    if (b == m) return true;
  for (auto& [h, d] : g_dlModules)
    if (d == m) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// State behind the test controls.

std::mutex g_stateLock;
tarvole_testing::VersionInfo g_version;
DWORD g_versionFailure = 0;
bool g_clockFrozen = false;
ULONGLONG g_frozenTime = 0;
LONGLONG g_clockOffset = 0;  // milliseconds
bool g_biasSet = false;
LONG g_bias = 0;
std::u16string g_computerName;
std::vector<tarvole_testing::MessageBoxRecord> g_messageBoxes;
std::u16string g_commonAppData = u"C:\\ProgramData";
HRESULT g_shellFailure = S_OK;
DWORD g_dumpFailure = 0;
std::atomic<size_t> g_dumpCount{0};

constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;

ULONGLONG NowAsFileTime() {
  std::lock_guard<std::mutex> hold(g_stateLock);
  ULONGLONG base;
  if (g_clockFrozen) {
    base = g_frozenTime;
  } else {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    base = kUnixEpochAsFileTime + static_cast<ULONGLONG>(now.tv_sec) * 10000000ULL +
           static_cast<ULONGLONG>(now.tv_nsec) / 100;
  }
  return base + static_cast<ULONGLONG>(g_clockOffset * 10000);
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

constexpr int64_t kDays1601To1970 = 134774;

ULONGLONG ToValue(const FILETIME& ft) { return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME ToFileTime(ULONGLONG v) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

LONGLONG LocalOffset100ns(ULONGLONG utc) {
  {
    std::lock_guard<std::mutex> hold(g_stateLock);
    if (g_biasSet) return -static_cast<LONGLONG>(g_bias) * 60LL * 10000000LL;
  }
  time_t seconds =
      static_cast<time_t>((static_cast<LONGLONG>(utc) - static_cast<LONGLONG>(kUnixEpochAsFileTime)) / 10000000LL);
  tm local{};
  localtime_r(&seconds, &local);
  return static_cast<LONGLONG>(local.tm_gmtoff) * 10000000LL;
}

void CopyOut(const std::u16string& text, LPWSTR buffer) {
  memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                            DWORD nSize, va_list* Arguments) {
  (void)lpSource;
  std::string text;
  DWORD error = SystemMessageText(dwFlags, dwMessageId, dwLanguageId, Arguments, &text);
  if (error) {
    SetLastError(error);
    return 0;
  }
  std::u16string wide(text.begin(), text.end());  // the table is ASCII
  DWORD length = static_cast<DWORD>(wide.size());
  if (!lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    DWORD chars = length + 1 > nSize ? length + 1 : nSize;
    auto* block = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, chars * sizeof(WCHAR)));
    if (!block) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    CopyOut(wide, block);
    *reinterpret_cast<LPWSTR*>(lpBuffer) = block;
    return length;
  }
  if (nSize < length + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  CopyOut(wide, lpBuffer);
  return length;
}

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                            DWORD nSize, va_list* Arguments) {
  (void)lpSource;
  std::string text;
  DWORD error = SystemMessageText(dwFlags, dwMessageId, dwLanguageId, Arguments, &text);
  if (error) {
    SetLastError(error);
    return 0;
  }
  DWORD length = static_cast<DWORD>(text.size());
  if (!lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    DWORD bytes = length + 1 > nSize ? length + 1 : nSize;
    auto* block = static_cast<LPSTR>(LocalAlloc(LMEM_FIXED, bytes));
    if (!block) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    memcpy(block, text.c_str(), length + 1);
    *reinterpret_cast<LPSTR*>(lpBuffer) = block;
    return length;
  }
  if (nSize < length + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(lpBuffer, text.c_str(), length + 1);
  return length;
}

// ---------------------------------------------------------------------------------------------

namespace tarvole_posix {

void AddBuiltinProc(const char* moduleName, const char* procName, FARPROC proc) {
  std::lock_guard<std::mutex> hold(g_moduleLock);
  std::string key = ModuleKey(std::u16string(moduleName, moduleName + strlen(moduleName)));
  BuiltinProcs()[key][procName] = proc;
}

}  // namespace tarvole_posix

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string name(lpLibFileName);
  std::string key = ModuleKey(name);
  std::lock_guard<std::mutex> hold(g_moduleLock);
  if (BuiltinProcs().count(key)) {
    Module*& m = g_builtinModules[key];
    if (!m) m = new Module{key, nullptr, 0};
    ++m->refs;
    return reinterpret_cast<HMODULE>(m);
  }
  std::string native;
  if (name.find_first_of(u"\\/") != std::u16string::npos) {
    DWORD error = 0;
    if (!tarvole_posix::MapPath(lpLibFileName, &native, &error)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
  } else {
    native = tarvole_posix::Utf16ToUtf8(lpLibFileName);
  }
  void* dl = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    struct stat st {};
    bool exists = native.find('/') != std::string::npos && stat(native.c_str(), &st) == 0;
    SetLastError(exists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  Module*& m = g_dlModules[dl];
  if (!m)
    m = new Module{std::string(), dl, 0};
  else
    dlclose(dl);  // the module keeps one reference of the loader for all of ours
  ++m->refs;
  return reinterpret_cast<HMODULE>(m);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return reinterpret_cast<HMODULE>(&g_mainModule);
  std::string key = ModuleKey(lpModuleName);
  std::lock_guard<std::mutex> hold(g_moduleLock);
  if (key == "kernel32" || key == "ntdll") {
    Module*& m = g_builtinModules[key];
    if (!m) m = new Module{key, nullptr, 1};  // always loaded
    return reinterpret_cast<HMODULE>(m);
  }
  auto it = g_builtinModules.find(key);
  if (it != g_builtinModules.end() && it->second->refs > 0) return reinterpret_cast<HMODULE>(it->second);
  std::string native = tarvole_posix::Utf16ToUtf8(lpModuleName);
  void* dl = dlopen(native.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (dl) {
    dlclose(dl);
    auto found = g_dlModules.find(dl);
    if (found != g_dlModules.end()) return reinterpret_cast<HMODULE>(found->second);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  auto* m = reinterpret_cast<Module*>(hModule);
  if (!m) m = &g_mainModule;
  std::lock_guard<std::mutex> hold(g_moduleLock);
  if (!IsKnownModule(m)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {  // ordinals: none are exported here
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (!m->key.empty()) {
    auto& procs = BuiltinProcs()[m->key];
    auto it = procs.find(lpProcName);
    if (it != procs.end()) return it->second;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(m == &g_mainModule ? RTLD_DEFAULT : m->dl, lpProcName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  auto* m = reinterpret_cast<Module*>(hLibModule);
  std::lock_guard<std::mutex> hold(g_moduleLock);
  if (!m || !IsKnownModule(m)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (m == &g_mainModule) return TRUE;
  if (m->refs > 0) --m->refs;
  if (m->dl && m->refs == 0) {
    g_dlModules.erase(m->dl);
    dlclose(m->dl);
    delete m;
  }
  return TRUE;
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  auto* m = reinterpret_cast<Module*>(hModule);
  std::u16string path;
  {
    std::lock_guard<std::mutex> hold(g_moduleLock);
    if (m && !IsKnownModule(m)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    if (!m || m == &g_mainModule) {
      char exe[4096];
      ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
      if (n <= 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
      }
      path = tarvole_posix::WindowsPath(std::string(exe, static_cast<size_t>(n)));
    } else if (!m->key.empty()) {
      path = u"C:\\Windows\\system32\\" + std::u16string(m->key.begin(), m->key.end()) + u".dll";
    } else {
      link_map* map = nullptr;
      if (dlinfo(m->dl, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
      }
      char resolved[4096];
      const char* real = realpath(map->l_name, resolved);
      path = tarvole_posix::WindowsPath(real ? real : map->l_name);
    }
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() + 1 > nSize) {
    memcpy(lpFilename, path.data(), (nSize - 1) * sizeof(WCHAR));
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  CopyOut(path, lpFilename);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  static const std::u16string kSystem = u"C:\\Windows\\system32";
  if (!lpBuffer || uSize < kSystem.size() + 1) return static_cast<UINT>(kSystem.size() + 1);
  CopyOut(kSystem, lpBuffer);
  return static_cast<UINT>(kSystem.size());
}

HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) {
  (void)hwnd;
  (void)hToken;
  (void)dwFlags;
  if (!pszPath) return E_INVALIDARG;
  pszPath[0] = 0;
  std::u16string folder;
  int base = csidl & 0xFF;
  {
    std::lock_guard<std::mutex> hold(g_stateLock);
    if (base == CSIDL_COMMON_APPDATA) {
      if (g_shellFailure != S_OK) return g_shellFailure;
      folder = g_commonAppData;
    } else if (base == CSIDL_WINDOWS) {
      folder = u"C:\\Windows";
    } else if (base == CSIDL_SYSTEM) {
      folder = u"C:\\Windows\\system32";
    } else {
      return E_INVALIDARG;
    }
  }
  if (folder.size() >= MAX_PATH) return E_FAIL;
  if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!(csidl & CSIDL_FLAG_CREATE)) return static_cast<HRESULT>(0x80070002);  // HRESULT of ERROR_FILE_NOT_FOUND
    // Make the chain of folders, each name in turn.
    for (size_t i = 3; i <= folder.size(); ++i) {
      if (i == folder.size() || folder[i] == u'\\' || folder[i] == u'/') {
        std::u16string part = folder.substr(0, i);
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
          return static_cast<HRESULT>(0x80070000u | (GetLastError() & 0xFFFF));
        }
      }
    }
  }
  CopyOut(folder, pszPath);
  return S_OK;
}

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  (void)hWnd;
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_messageBoxes.push_back({lpText ? lpText : "", lpCaption ? lpCaption : "Error", uType});
  if (g_messageBoxes.size() > 1000) g_messageBoxes.erase(g_messageBoxes.begin());
  return IDOK;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  if (!lpVersionInformation || (lpVersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                                lpVersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(g_stateLock);
  if (g_versionFailure) {
    SetLastError(g_versionFailure);
    return FALSE;
  }
  lpVersionInformation->dwMajorVersion = g_version.major;
  lpVersionInformation->dwMinorVersion = g_version.minor;
  lpVersionInformation->dwBuildNumber = g_version.build;
  lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
  if (g_version.servicePackMajor) {
    std::string sp = "Service Pack " + std::to_string(g_version.servicePackMajor);
    for (size_t i = 0; i < sp.size(); ++i) lpVersionInformation->szCSDVersion[i] = static_cast<WCHAR>(sp[i]);
  }
  if (lpVersionInformation->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(lpVersionInformation);
    ex->wServicePackMajor = g_version.servicePackMajor;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = g_version.suiteMask;
    ex->wProductType = g_version.productType;
    ex->wReserved = 0;
  }
  return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  lpPerformanceCount->QuadPart = static_cast<LONGLONG>(now.tv_sec) * 10000000LL + now.tv_nsec / 100;
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  lpFrequency->QuadPart = 10000000LL;
  return TRUE;
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  *lpSystemTimeAsFileTime = ToFileTime(NowAsFileTime());
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  FILETIME ft = ToFileTime(NowAsFileTime());
  FileTimeToSystemTime(&ft, lpSystemTime);
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  FILETIME utc = ToFileTime(NowAsFileTime());
  FILETIME local{};
  FileTimeToLocalFileTime(&utc, &local);
  FileTimeToSystemTime(&local, lpSystemTime);
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  ULONGLONG v = ToValue(*lpFileTime);
  if (v > 0x7FFFFFFFFFFFFFFFULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG ms = v / 10000;
  int64_t days = static_cast<int64_t>(ms / 86400000ULL);
  ULONGLONG rest = ms % 86400000ULL;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days - kDays1601To1970, &y, &m, &d);
  lpSystemTime->wYear = static_cast<WORD>(y);
  lpSystemTime->wMonth = static_cast<WORD>(m);
  lpSystemTime->wDay = static_cast<WORD>(d);
  lpSystemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  lpSystemTime->wHour = static_cast<WORD>(rest / 3600000);
  lpSystemTime->wMinute = static_cast<WORD>(rest / 60000 % 60);
  lpSystemTime->wSecond = static_cast<WORD>(rest / 1000 % 60);
  lpSystemTime->wMilliseconds = static_cast<WORD>(rest % 1000);
  return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  const SYSTEMTIME& st = *lpSystemTime;
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > kDays[st.wMonth - 1] + (st.wMonth == 2 && leap ? 1 : 0) || st.wHour > 23 || st.wMinute > 59 ||
      st.wSecond > 59 || st.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDays1601To1970;
  ULONGLONG ms = static_cast<ULONGLONG>(days) * 86400000ULL + st.wHour * 3600000ULL + st.wMinute * 60000ULL +
                 st.wSecond * 1000ULL + st.wMilliseconds;
  *lpFileTime = ToFileTime(ms * 10000);
  return TRUE;
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  ULONGLONG utc = ToValue(*lpFileTime);
  LONGLONG local = static_cast<LONGLONG>(utc) + LocalOffset100ns(utc);
  if (local < 0) local = 0;
  *lpLocalFileTime = ToFileTime(static_cast<ULONGLONG>(local));
  return TRUE;
}

BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
  if (!nSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string name;
  {
    std::lock_guard<std::mutex> hold(g_stateLock);
    name = g_computerName;
  }
  if (name.empty()) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string h(host);
    h = h.substr(0, h.find('.'));
    if (h.size() > MAX_COMPUTERNAME_LENGTH) h.resize(MAX_COMPUTERNAME_LENGTH);
    for (char c : h) name += static_cast<char16_t>(toupper(static_cast<unsigned char>(c)));
  }
  if (!lpBuffer || *nSize < name.size() + 1) {
    *nSize = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  CopyOut(name, lpBuffer);
  *nSize = static_cast<DWORD>(name.size());
  return TRUE;
}

namespace {

// The environment entry whose name equals `name` without regard to ASCII case.
const char* FindEnvironment(const std::string& name, std::string* actualName) {
  if (const char* exact = getenv(name.c_str())) {
    *actualName = name;
    return exact;
  }
  for (char** e = environ; e && *e; ++e) {
    const char* eq = strchr(*e, '=');
    if (!eq || static_cast<size_t>(eq - *e) != name.size()) continue;
    if (strncasecmp(*e, name.c_str(), name.size()) == 0) {
      actualName->assign(*e, name.size());
      return eq + 1;
    }
  }
  return nullptr;
}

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
  if (!lpBuffer || nSize < value.size() + 1) return static_cast<DWORD>(value.size() + 1);
  CopyOut(value, lpBuffer);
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
  std::string actual = name;
  FindEnvironment(name, &actual);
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

BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                              PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                              PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                              PMINIDUMP_CALLBACK_INFORMATION CallbackParam) {
  (void)hProcess;
  (void)UserStreamParam;
  (void)CallbackParam;
  {
    std::lock_guard<std::mutex> hold(g_stateLock);
    if (g_dumpFailure) {
      SetLastError(g_dumpFailure);
      return FALSE;
    }
  }
  char text[1024];
  int n = snprintf(text, sizeof text, "TARVOLE-MINIDUMP 1\r\nProcessId: %u\r\nDumpType: 0x%X\r\n",
                   static_cast<unsigned>(ProcessId), static_cast<unsigned>(DumpType));
  if (ExceptionParam) {
    n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "ThreadId: %u\r\n",
                  static_cast<unsigned>(ExceptionParam->ThreadId));
    const EXCEPTION_POINTERS* pointers = ExceptionParam->ExceptionPointers;
    if (pointers && pointers->ExceptionRecord) {
      const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
      n += snprintf(text + n, sizeof text - static_cast<size_t>(n),
                    "ExceptionCode: 0x%08X\r\nExceptionFlags: 0x%X\r\nExceptionAddress: 0x%016llX\r\n",
                    static_cast<unsigned>(record->ExceptionCode), static_cast<unsigned>(record->ExceptionFlags),
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record->ExceptionAddress)));
      for (DWORD i = 0; i < record->NumberParameters && i < EXCEPTION_MAXIMUM_PARAMETERS; ++i)
        n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "ExceptionInformation[%u]: 0x%016llX\r\n",
                      static_cast<unsigned>(i), static_cast<unsigned long long>(record->ExceptionInformation[i]));
    }
    if (pointers && pointers->ContextRecord)
      n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "Rip: 0x%016llX\r\nRsp: 0x%016llX\r\n",
                    static_cast<unsigned long long>(pointers->ContextRecord->Rip),
                    static_cast<unsigned long long>(pointers->ContextRecord->Rsp));
  }
  DWORD written = 0;
  if (!WriteFile(hFile, text, static_cast<DWORD>(n), &written, nullptr)) return FALSE;
  g_dumpCount.fetch_add(1);
  return TRUE;
}

namespace tarvole_testing {

void SetVersion(const VersionInfo& version) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_version = version;
}

void FailGetVersion(DWORD error) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_versionFailure = error;
}

void ResetVersion() {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_version = VersionInfo();
  g_versionFailure = 0;
}

void SetSystemTime(const SYSTEMTIME& utc) {
  FILETIME ft{};
  if (!SystemTimeToFileTime(&utc, &ft)) return;
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_clockFrozen = true;
  g_frozenTime = ToValue(ft);
  g_clockOffset = 0;
}

void MoveSystemTime(LONGLONG milliseconds) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_clockOffset += milliseconds;
}

void SetLocalTimeBias(LONG minutes) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_biasSet = true;
  g_bias = minutes;
}

void ResetSystemTime() {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_clockFrozen = false;
  g_clockOffset = 0;
  g_biasSet = false;
}

void SetComputerName(const std::u16string& name) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_computerName = name;
}

std::vector<MessageBoxRecord> MessageBoxes() {
  std::lock_guard<std::mutex> hold(g_stateLock);
  return g_messageBoxes;
}

void ClearMessageBoxes() {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_messageBoxes.clear();
}

void SetCommonAppDataFolder(const std::u16string& path) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_commonAppData = path;
}

void FailShellFolders(HRESULT result) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_shellFailure = result;
}

void ResetShellFolders() {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_commonAppData = u"C:\\ProgramData";
  g_shellFailure = S_OK;
}

void FailMiniDump(DWORD error) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_dumpFailure = error;
}

size_t MiniDumpCount() { return g_dumpCount.load(); }

}  // namespace tarvole_testing
