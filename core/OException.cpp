/*
 * Turns structured exceptions into OException objects and reports the exceptions that a scope
 * catches. While an OExceptionHandler lives, its translator passes such an exception to
 * TranslateStructuredException, which throws an OException carrying the exception pointers. Report
 * then sends the text to the channels chosen by the flags, sets the last error and, when there are
 * pointers, requests a dump. Exceptions of other kinds are first wrapped in an OException, so they
 * take the same path.
 */
#include "core/OException.h"

#include "core/OEventLog.h"
#include "core/OFile.h"
#include "core/OMiniDump.h"
#include "core/OString.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Copies never throw: an exception object is copied while it is thrown.
char* DuplicateText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = strlen(text);
  // malloc signals a shortage with null where new would throw. The exception then merely lacks its
  // text, and free accepts the null later.
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

void TranslatorOfTheScopes(const EXCEPTION_POINTERS* pointers) {
  TranslateStructuredException(pointers->ExceptionRecord->ExceptionCode, const_cast<EXCEPTION_POINTERS*>(pointers));
}

std::once_flag g_miniDumpInitialized;

void InitializeMiniDumpOnce() {
  // An exception leaving the lambda would keep the flag unset and escape from the scope's
  // constructor. Because it is caught inside, the first attempt is also the last.
  std::call_once(g_miniDumpInitialized, [] {
    try {
      // Kept for the life of the process.
      static OMiniDump* miniDump = new OMiniDump;
      miniDump->Initialize();
    } catch (...) {
      // Without memory there is no dump folder; every later dump request then says so.
    }
  });
}

}  // namespace

OException::OException(INT32 code, const char* text, EXCEPTION_POINTERS* pointers)
    : m_code(code), m_text(nullptr), m_pointers(pointers) {
  if (text != nullptr) {
    m_text = DuplicateText(text);
    return;
  }
  char buffer[1024];
  // Only the lookup uses 1359: for a code of 0 or -5, m_code keeps the value given.
  const DWORD id = code < 1 ? 1359 : static_cast<DWORD>(code);
  // System messages may hold inserts such as %1. No arguments are passed, so they must be left
  // unexpanded.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, id,
                                      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
  if (length == 0) return;
  buffer[length < sizeof buffer ? length : sizeof buffer - 1] = 0;
  m_text = DuplicateText(buffer);
}

OException::OException(const OException& other) noexcept
    : m_code(other.m_code), m_text(DuplicateText(other.m_text)), m_pointers(other.m_pointers) {}

OException& OException::operator=(const OException& other) noexcept {
  if (this != &other) {
    // The copy is made before the old text is freed. If it fails, the text becomes null while the
    // code and pointers are still taken over. The pointers are copied as addresses only, and this
    // class never frees them.
    char* text = DuplicateText(other.m_text);
    free(m_text);
    m_text = text;
    m_code = other.m_code;
    m_pointers = other.m_pointers;
  }
  return *this;
}

OException::~OException() { free(m_text); }

// Each branch throws, passing the pointers on so that Report can request a dump. A null text makes
// the constructor fetch the system's message: 0xC0000095 becomes 534 with that message, while
// 0xC0000094 becomes 1359 with the literal "Division by zero.".
void TranslateStructuredException(DWORD code, EXCEPTION_POINTERS* pointers) {
  switch (code) {
    case 0xC0000005u:  // access violation
    case 0x80000002u:  // datatype misalignment
    case 0xC0000006u:  // in-page error
      throw OException(487, nullptr, pointers);
    case 0xC000008Du:
    case 0xC000008Eu:
    case 0xC000008Fu:
    case 0xC0000090u:
    case 0xC0000091u:
    case 0xC0000092u:
    case 0xC0000093u:
      throw OException(1359, "Floating point error.", pointers);
    case 0xC0000094u:
      throw OException(1359, "Division by zero.", pointers);
    case 0xC0000095u:
      throw OException(534, nullptr, pointers);
    case 0xC000001Du:
      throw OException(1359, "Illegal instruction.", pointers);
    case 0xC00000FDu:
      throw OException(1001, nullptr, pointers);
    default:
      throw OException(1287, nullptr, pointers);
  }
}

// By default neither the message box nor standard error is used. The event log flag is set, but
// that channel stays silent until SetEventLog supplies a log.
OExceptionHandler::OExceptionHandler(const char* name)
    : m_previousTranslator(nullptr), m_name(name), m_flags(kReportEventLog | kReportLastError) {
  m_previousTranslator = SetStructuredTranslator(TranslatorOfTheScopes);
  EnterStructuredScope();
  InitializeMiniDumpOnce();
}

// Nested scopes must end innermost first, because each puts back the translator it found when it
// was made.
OExceptionHandler::~OExceptionHandler() {
  LeaveStructuredScope();
  SetStructuredTranslator(m_previousTranslator);
  m_eventLog.reset();
}

void OExceptionHandler::ResetEventLog() { m_eventLog.reset(); }

void OExceptionHandler::Report(OException& e) {
  // Each channel stands alone: one that fails (even for want of memory) leaves the others.
  const char* name = m_name != nullptr ? m_name : "";
  OString processName;
  OString message;
  try {
    // The array has one element more than the size passed and starts zeroed, so even a truncated
    // path stays terminated.
    WCHAR path[261] = {};
    GetModuleFileNameW(GetModuleHandleW(nullptr), path, 260);
    processName = GetFileNamePart(OString(path));
    processName.SetCodePage(0);
    message = e.GetText() != nullptr ? e.GetText() : "";
    // System messages end in a line break, which would otherwise split the lines built below.
    const OString blanks(" \t\r\n");
    message.TrimLeft(blanks);
    message.TrimRight(blanks);
  } catch (...) {
  }
  if (m_flags & kReportStdError) {
    try {
      OString text("+++ ");
      text += processName;
      text += " exception: ";
      text += message;
      text += "\r\nCaught in [";
      text += name;
      text += "]\r\n";
      const char* narrow = text.GetNarrow();
      DWORD written = 0;
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), narrow, static_cast<DWORD>(strlen(narrow)), &written, nullptr);
    } catch (...) {
    }
  }
  if (m_flags & kReportMessageBox) {
    try {
      OString caption(processName);
      caption += " Error";
      OString text("An unrecoverable error occurred, and execution cannot continue.\r\n\r\nError: ");
      text += message;
      text += "\r\nCaught in [";
      text += name;
      text += "]\r\n";
      // This call waits until the user closes the box, so the event log entry, the last error and
      // the dump all come after that.
      MessageBoxA(nullptr, text.GetNarrow(), caption.GetNarrow(), MB_ICONHAND);
    } catch (...) {
    }
  }
  if ((m_flags & kReportEventLog) && m_eventLog) {
    try {
      OString text("Error: ");
      text += message;
      text += " \r\nCaught in [";
      text += name;
      text += "] \r\n";
      m_eventLog->Log(text, 0x80000000u);
    } catch (...) {
    }
  }
  // Set after the text channels, whose system calls may change the last error. A code below 1
  // becomes 1359, so the caller does not find 0, which means success.
  if (m_flags & kReportLastError) SetLastError(e.GetCode() > 0 ? static_cast<DWORD>(e.GetCode()) : 1359u);
  EXCEPTION_POINTERS* pointers = e.GetExceptionPointers();
  // The dump depends on the pointers alone, not on the flags, and m_eventLog may be empty here.
  if (pointers != nullptr) {
    RestoreStackGuard();
    // The dump's own calls must not replace the error just reported to the caller.
    const DWORD lastError = GetLastError();
    try {
      OMiniDump::MiniDumpGenerate(m_eventLog, pointers);
    } catch (...) {
    }
    SetLastError(lastError);
  }
}

void OExceptionHandler::ReportOutOfMemory() {
  try {
    OException e(14, nullptr, nullptr);
    Report(e);
  } catch (...) {
    // Out of memory while reporting it: nothing more can be said.
  }
}

void OExceptionHandler::ReportStdException(OStdException& e) {
  try {
    // A null text selects the system's message for 1359. Without pointers, Report requests no
    // dump.
    OException report(1359, e.GetText(), nullptr);
    Report(report);
  } catch (...) {
  }
}
