// Linux stand-in: MiniDumpWriteDump, which writes a small text dump of its own layout.
#include "platform/posix/sysinfo.h"

#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/files.h"

#include <cstdio>
#include <mutex>

// Writes a crash report as a few lines of plain text to an open file handle. It first checks the
// shared system state for a configured failure, then builds the text in a stack buffer: process
// and dump type, then thread, exception record and registers as far as the caller supplied them.
// One WriteFile call sends the result, and a success is counted in the same shared state.
BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                              PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                              PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                              PMINIDUMP_CALLBACK_INFORMATION CallbackParam) {
  (void)hProcess;
  (void)UserStreamParam;
  (void)CallbackParam;
  tarvole_posix::SystemState& state = tarvole_posix::System();
  {
    std::lock_guard<std::mutex> hold(state.lock);
    // A nonzero dumpFailure makes the call fail with that value as the last error, before anything
    // is written. The lock covers only this check, so it is not held during the file write.
    if (state.dumpFailure) {
      SetLastError(state.dumpFailure);
      return FALSE;
    }
  }
  // With the Windows limit of 15 exception parameters, the longest text is 910 characters, so n
  // stays below the buffer size. Recount before adding a field, because each append relies on
  // that.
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
  // Reached only after WriteFile succeeds, so failed dumps are not counted.
  state.dumpCount.fetch_add(1);
  return TRUE;
}
