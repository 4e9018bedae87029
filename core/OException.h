// The one exception type of the system (a Win32 error code with its text, and the exception
// pointers of the structured exception it was made from), and the exception scope that every
// entry point and thread procedure runs its body in.
#pragma once

#include "core/OStructuredException.h"
#include "platform/win32.h"

#include <memory>

class OEventLog;

class OException {
 public:
  // Without a text, the system's message for the code (1359 for a code below 1), or none.
  OException(INT32 code, const char* text, EXCEPTION_POINTERS* pointers);
  OException(const OException& other) noexcept;
  OException& operator=(const OException& other) noexcept;
  virtual ~OException();

  INT32 GetCode() const { return m_code; }
  // Null when the exception has no text.
  const char* GetText() const { return m_text; }
  EXCEPTION_POINTERS* GetExceptionPointers() const { return m_pointers; }

 private:
  INT32 m_code;
  char* m_text;
  EXCEPTION_POINTERS* m_pointers;
};

// A text-only exception that the scopes catch.
class OStdException {
 public:
  explicit OStdException(const char* text = nullptr) : m_text(text) {}
  const char* GetText() const { return m_text; }

 private:
  const char* m_text;
};

// Report channels of an exception scope.
enum : DWORD {
  kReportEventLog = 0x1,
  kReportMessageBox = 0x2,
  kReportStdError = 0x4,
  kReportLastError = 0x8,
};

class OExceptionHandler {
 public:
  // `name` is not copied: a literal such as the entry point's name.
  explicit OExceptionHandler(const char* name);
  virtual ~OExceptionHandler();
  OExceptionHandler(const OExceptionHandler&) = delete;
  OExceptionHandler& operator=(const OExceptionHandler&) = delete;

  // Reports through the channels of the flags; never throws.
  virtual void Report(OException& e);
  void ReportOutOfMemory();
  void ReportStdException(OStdException& e);
  void ResetEventLog();

  const char* GetName() const { return m_name; }
  DWORD GetFlags() const { return m_flags; }
  void SetFlags(DWORD flags) { m_flags = flags; }
  const std::shared_ptr<OEventLog>& GetEventLog() const { return m_eventLog; }
  void SetEventLog(const std::shared_ptr<OEventLog>& log) { m_eventLog = log; }

 protected:
  OStructuredTranslator m_previousTranslator;
  const char* m_name;
  DWORD m_flags;
  std::shared_ptr<OEventLog> m_eventLog;
};

// Throws the OException of the structured exception `code`.
[[noreturn]] void TranslateStructuredException(DWORD code, EXCEPTION_POINTERS* pointers);
