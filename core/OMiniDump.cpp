/*
 * Writes numbered crash dumps of the running process and logs the outcome. Initialize prepares a
 * mutex and a folder and keeps them in process-wide state; MiniDumpGenerate works from a copy of
 * that state, picks a free file name, tries the mutex without waiting and hands over to
 * DumpUnderMutex, which applies the time limit, creates the file and calls dbghelp.dll. Until
 * Initialize has succeeded with the folder, MiniDumpGenerate only logs that there is no path.
 */
#include "core/OMiniDump.h"

#include "core/OEventLog.h"
#include "core/OFile.h"
#include "core/ORegistry.h"
#include "core/OSynchronizer.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// The types of two functions looked up by name at run time. They must match the real signatures
// and calling convention, because the casts of GetProcAddress results check nothing.
typedef BOOL(WINAPI* MiniDumpWriteDumpProc)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                            PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
typedef HRESULT(WINAPI* SHGetFolderPathWProc)(HWND, int, HANDLE, DWORD, LPWSTR);

constexpr DWORD kErrors = 0x80000000u;
// In milliseconds, the unit of GetTickCount64.
constexpr ULONGLONG kDumpInterval = 60000;
constexpr DWORD kDefaultDumpType = 0x41;  // data segments and indirectly referenced memory
// Dumps hold the memory of the spooler: only SYSTEM and the administrators may reach them, and no
// one else can plant files or links in the folder they are written to.
const WCHAR* const kDumpFolderSddl = TEXT("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");

std::mutex g_stateLock;  // over the three below
HANDLE g_dumpMutex = nullptr;
OString g_dumpFolder;
OString g_fileNamePrefix;
// Tick count of the last attempt; it is used under the dump mutex and not under g_stateLock, hence
// atomic.
std::atomic<ULONGLONG> g_lastDumpTime{0};

void LogError(const std::shared_ptr<OEventLog>& log, const OString& text) {
  if (!log || !log->IsEnabled(kErrors)) return;
  OString line("OMiniDump::MiniDumpGenerate: ");
  line += text;
  log->Log(line, kErrors);
}

OString Decimal(DWORD value) {
  char digits[16];
  snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
  return OString(digits);
}

// At least four digits: number 7 gives prefix0007.dmp, and 12345 keeps all its five digits.
OString DumpFileName(const OString& prefix, int number) {
  OString digits;
  digits.Format(TEXT("%4.4d"), number);
  OString name(prefix);
  name += digits;
  name += ".dmp";
  return name;
}

// The chain above the folder as it comes; the folder itself with the protected descriptor.
bool CreateDumpFolder(const OString& folder) {
  // Trailing separators come off first, so that the parent is cut from the folder's own name and
  // not from an empty last part.
  OString withoutSeparator = folder;
  while (withoutSeparator.GetLength() > 0 && withoutSeparator.Right(1).Compare(OString("\\")) == 0)
    withoutSeparator = withoutSeparator.Left(withoutSeparator.GetLength() - 1);
  const OString parent = GetDirectoryPart(withoutSeparator);
  if (parent.IsEmpty() || !CreateDirectoryRecursive(parent)) return false;
  OSecurityAttributes security{OString(kDumpFolderSddl)};
  if (!security.Build()) return false;
  if (CreateDirectoryW(withoutSeparator.GetWide(), security.Get())) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS;
}

void ReleaseMutexOf(HANDLE handle) { ReleaseMutex(handle); }
void CloseHandleOf(HANDLE handle) { CloseHandle(handle); }

// The mutex and the file are given back on every road out, a thrown one included.
struct ScopedRelease {
  HANDLE handle;
  void (*release)(HANDLE);
  ~ScopedRelease() { release(handle); }
};

// The process-wide state as one snapshot, taken under its lock.
struct DumpState {
  HANDLE mutex;
  OString folder;
  OString prefix;
};

// The strings are copied so that the lock is free again before the slow work on files starts.
DumpState TakeDumpState() {
  std::lock_guard<std::mutex> hold(g_stateLock);
  return DumpState{g_dumpMutex, g_dumpFolder, g_fileNamePrefix};
}

// The first number whose file does not exist.
OString FirstFreeDumpName(const OString& prefix, int& number) {
  // The number is left at the one chosen, so that CreateNewDumpFile can count on from it: with
  // 0000 and 0001 present, the name ends in 0002 and number is 2.
  OString fileName = DumpFileName(prefix, number);
  while (PathFileExistsW(fileName.GetWide())) fileName = DumpFileName(prefix, ++number);
  return fileName;
}

OString ExceptionSummary(const EXCEPTION_POINTERS* pointers) {
  OString summary("Unrecoverable Error:");
  // Without an exception record the summary is just its first line, and a dump can still be
  // written.
  if (pointers == nullptr || pointers->ExceptionRecord == nullptr) return summary;
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  OString code, flags;
  code.Format("%x", static_cast<UINT>(record->ExceptionCode));
  flags.Format("%x", static_cast<UINT>(record->ExceptionFlags));
  summary += "\n    At Address: ";
  summary += OString::Hex64(static_cast<UINT64>(reinterpret_cast<UINT_PTR>(record->ExceptionAddress)));
  summary += " \n    Error: ";
  summary += code;
  summary += "\n    Flags: ";
  summary += flags;
  return summary;
}

// A new file only: an existing dump (or anything planted under its name) is never overwritten;
// a number taken since it was chosen moves on to the next, and fileName follows.
HANDLE CreateNewDumpFile(const OString& prefix, int number, OString& fileName) {
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    file = CreateFileW(fileName.GetWide(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name already in use is worth another number; a different failure, such as a missing
    // folder, would repeat and ends the loop at once.
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) break;
    fileName = DumpFileName(prefix, ++number);
  }
  return file;
}

DWORD ReadDumpType() {
  DWORD value = 0;
  // The CRASHDUMP alias leads to the driver's debug key under the local machine root. GetValue
  // answers the number of bytes copied, so a value that is missing or not exactly four bytes long
  // falls back to the default.
  ORegistry registry;
  if (registry.GetValue(OString("CRASHDUMP:Type"), &value, sizeof value) == static_cast<int>(sizeof value))
    return value;
  return kDefaultDumpType;
}

// MiniDumpWriteDump from dbghelp.dll into the file; on failure *error holds why.
bool WriteDump(HANDLE file, EXCEPTION_POINTERS* pointers, DWORD dumpType, DWORD* error) {
  HMODULE dbghelp = LoadLibraryW(TEXT("dbghelp.dll"));
  if (dbghelp == nullptr) {
    *error = GetLastError();
    return false;
  }
  BOOL written = FALSE;
  auto writeDump = reinterpret_cast<MiniDumpWriteDumpProc>(
      reinterpret_cast<void (*)()>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  if (writeDump == nullptr) {
    *error = GetLastError();
  } else {
    MINIDUMP_EXCEPTION_INFORMATION information;
    // The exception is tied to the current thread, so the dump has to be made on the thread that
    // raised it.
    information.ThreadId = GetCurrentThreadId();
    information.ExceptionPointers = pointers;
    information.ClientPointers = TRUE;
    // With null pointers no exception information is passed, and the dump shows the process
    // without a faulting context.
    written = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, static_cast<MINIDUMP_TYPE>(dumpType),
                        pointers != nullptr ? &information : nullptr, nullptr, nullptr);
    if (!written) *error = GetLastError();
  }
  FreeLibrary(dbghelp);
  return written != FALSE;
}

// With the dump mutex held: at most one dump a minute, into a new file.
void DumpUnderMutex(const std::shared_ptr<OEventLog>& log, EXCEPTION_POINTERS* pointers, const OString& summary,
                    const OString& prefix, int number, OString fileName) {
  const ULONGLONG now = GetTickCount64();
  // With the last attempt at 100000, a call at 160000 is still refused and one at 160001 goes
  // through.
  if (now <= g_lastDumpTime.load() + kDumpInterval) {
    LogError(log, summary + OString("\n    Not creating dump file due to time proximity to prior dump."));
    return;
  }
  // Stored before the file is created, so a failed attempt also starts the one-minute wait.
  g_lastDumpTime.store(now);
  LogError(log, summary + OString("\n    Attempting to create dump file:\n    ") + fileName);
  HANDLE file = CreateNewDumpFile(prefix, number, fileName);
  if (file == INVALID_HANDLE_VALUE) {
    LogError(log, summary + OString("\n    Dump file creation failed with error ") + Decimal(GetLastError()) +
                      OString(".  No dump file created."));
    return;
  }
  // Declared inside this function, so the file is closed before the caller's ScopedRelease gives
  // up the mutex.
  ScopedRelease closeFile{file, &CloseHandleOf};
  const DWORD dumpType = ReadDumpType();
  DWORD error = ERROR_PROC_NOT_FOUND;
  if (WriteDump(file, pointers, dumpType, &error)) {
    LogError(log, summary + OString("\n    Successfully created dump file:\n    ") + fileName);
  } else {
    LogError(log, summary + OString("\n    Dump file write failed with error ") + Decimal(error) + OString(":\n    ") +
                      fileName);
  }
}

}  // namespace

// On failure the answer is false and folder keeps what it held.
bool GetCommonAppDataFolder(OString& folder) {
  HMODULE shell = LoadLibraryW(TEXT("Shell32.dll"));
  if (shell == nullptr) return false;
  bool found = false;
  auto getFolderPath =
      reinterpret_cast<SHGetFolderPathWProc>(reinterpret_cast<void (*)()>(GetProcAddress(shell, "SHGetFolderPathW")));
  if (getFolderPath != nullptr) {
    WCHAR path[MAX_PATH] = {};
    if (SUCCEEDED(
            getFolderPath(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path))) {
      folder = path;
      found = true;
    }
  }
  FreeLibrary(shell);
  return found;
}

// The two halves are independent: an existing mutex is kept, while the folder is tried again on
// each call until the prefix has been set.
void OMiniDump::Initialize() {
  std::lock_guard<std::mutex> hold(g_stateLock);
  if (g_dumpMutex == nullptr) {
    // The process id in the name gives each process its own mutex, for example
    // Tarvole_MiniDump_Mutex_1234, so dumps of different processes do not hold each other up.
    OString name("Tarvole_MiniDump_Mutex_");
    name += Decimal(GetCurrentProcessId());
    g_dumpMutex = CreateMutexW(nullptr, FALSE, name.GetWide());
  }
  if (!g_fileNamePrefix.IsEmpty()) return;
  OString folder;
  if (!GetCommonAppDataFolder(folder)) return;
  folder += "\\Tarvole\\Drivers\\Dump\\";
  if (!CreateDumpFolder(folder)) return;
  OString prefix(folder);
  prefix += "tvcrash_";
  // Set only once the folder is there; a failed attempt leaves both strings empty, which is what
  // MiniDumpGenerate tests for the folder.
  g_dumpFolder = folder;
  g_fileNamePrefix = prefix;
}

void OMiniDump::MiniDumpGenerate(std::shared_ptr<OEventLog> log, EXCEPTION_POINTERS* pointers) {
  try {
    const DumpState state = TakeDumpState();
    if (state.folder.IsEmpty() || !PathFileExistsW(state.folder.GetWide())) {
      OString text("\n     Path [");
      text += state.folder;
      text += "] is invalid or does not exist, unable to create a dump file.\n";
      LogError(log, text);
      return;
    }
    // Chosen before the mutex is held, so this name is only a first guess; CreateNewDumpFile
    // settles it.
    int number = 0;
    const OString fileName = FirstFreeDumpName(state.prefix, number);
    const OString summary = ExceptionSummary(pointers);

    // A timeout of zero: a second failing thread logs and goes on instead of waiting for the first
    // one's dump.
    const DWORD wait = WaitForSingleObject(state.mutex, 0);
    // An abandoned mutex also belongs to this thread now and has to be released like any other.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
      ScopedRelease release{state.mutex, &ReleaseMutexOf};
      DumpUnderMutex(log, pointers, summary, state.prefix, number, fileName);
    } else if (wait == WAIT_TIMEOUT) {
      LogError(
          log,
          summary + OString("\n    Not creating dump file on this thread.  Another thread is already creating it."));
    } else {
      LogError(log, summary + OString("\n     WaitForSingleObject Encountered error ") + Decimal(GetLastError()) +
                        OString(", Not creating dump file."));
    }
  } catch (...) {
    // A dump is a courtesy of the report; running out of memory here ends it quietly.
  }
}
