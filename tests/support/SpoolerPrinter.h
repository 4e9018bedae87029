// Test helper: a printer of the spooler, installed as an installer would (a driver with files of
// its own, then the printer), and jobs on it. Valid Windows code: it uses only spooler calls.
#pragma once

#include <string>
#include <vector>

#include "core/OString.h"
#include "platform/win32.h"

class SpoolerPrinter {
 public:
  explicit SpoolerPrinter(const char* name, const char* port = "LPT1:");
  ~SpoolerPrinter();
  SpoolerPrinter(const SpoolerPrinter&) = delete;
  SpoolerPrinter& operator=(const SpoolerPrinter&) = delete;

  OString Name() const;

  // A job that stays in the queue, spooling until Finish.
  DWORD Start(const char* document);
  void Finish();
  // The job's JOB_INFO_1 (its strings live in `buffer`).
  JOB_INFO_1W Info(DWORD jobId, std::vector<BYTE>& buffer);
  // SetJobW level 1 with the document name and the job's own status bits.
  void ChangeJob(DWORD jobId, const OString& document, DWORD status);
  // SetJobW with a command (JOB_CONTROL_...).
  void Command(DWORD jobId, DWORD command);

 private:
  std::basic_string<WCHAR> name_;
  std::basic_string<WCHAR> file_;
  HANDLE handle_ = nullptr;
};
