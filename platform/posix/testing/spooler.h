// Test controls of the Linux stand-in: the print spooler.
//
// Printers, drivers, printer data and jobs are arranged through the spooler's own calls
// (AddPrinterDriverExW, AddPrinterW, SetPrinterDataW, StartDocPrinterW...). These controls add what
// no spooler call does: failures on demand, call counts, a reset, and reading back what the system
// wrote. A printer is named as OpenPrinterW names it: "Name" for a printer of this machine,
// "\\Server\Name" for one of another server; nullptr (or "") stands for every printer. Names compare
// without regard to case.
#pragma once
#include "platform/posix/types.h"

#include <functional>
#include <string>
#include <vector>

namespace tarvole_testing {

enum class SpoolerCall {
  OpenPrinter,
  ClosePrinter,
  AddPrinter,
  DeletePrinter,
  GetPrinter,
  SetPrinter,
  EnumPrinters,
  AddPrinterDriver,
  GetPrinterDriver,
  GetPrinterDriverDirectory,
  GetPrinterData,    // GetPrinterDataW
  GetPrinterDataA,   // GetPrinterDataA
  GetPrinterDataEx,  // GetPrinterDataExW
  SetPrinterData,    // SetPrinterDataW
  SetPrinterDataEx,  // SetPrinterDataExW
  DeletePrinterData,
  StartDocPrinter,
  WritePrinter,
  EndDocPrinter,
  AddJob,
  ScheduleJob,
  GetJob,
  SetJob,
  EnumJobs,
};

// Deletes every printer (with its registry key), driver and job, closes every printer handle
// (later calls on them give ERROR_INVALID_HANDLE), drops injected failures and size growth, and
// sets the call counts to zero. The ports the spooler opened through monitors are closed and the
// monitors loaded are forgotten (their DLLs stay loaded). Driver files already copied stay on disk.
void ResetSpooler();

constexpr DWORD kSpoolerAlways = 0xFFFFFFFFu;

// After `after` more calls of `call` for `printer` have passed, the next `times` ones fail with
// `error` before doing anything: BOOL calls answer FALSE with that last error (OpenPrinterW and
// AddPrinterW also give no handle), the printer-data calls answer the error itself. For
// OpenPrinterW the printer is the name asked for.
void FailSpoolerCall(SpoolerCall call, LPCWSTR printer, DWORD error, DWORD times = kSpoolerAlways, DWORD after = 0);

// The record that `call` answers for `printer` grows by `extraBytes` just after its next answer of
// a size (ERROR_INSUFFICIENT_BUFFER, or ERROR_MORE_DATA for printer data), as when the printer's
// comment changed between the two calls of the size protocol: a second call with the size first
// answered fails again with the larger size. The growth stays until ClearSpoolerFailures.
void GrowSpoolerAnswer(SpoolerCall call, LPCWSTR printer, DWORD extraBytes);

// Runs `action` once, on the caller's thread just after the next successful answer of `call` for
// `printer` and outside the spooler's lock, as when another program changes the printer between
// two of the system's calls; the caller's last error is kept across it. Only GetPrinter takes one.
void AfterSpoolerCall(SpoolerCall call, LPCWSTR printer, std::function<void()> action);

// Drops every injected failure, growth and pending action.
void ClearSpoolerFailures();

// Calls of `call` for `printer` since the last reset, failed ones included. Calls on a handle count
// for the handle's printer; OpenPrinterW counts for the printer opened, or for the name asked for
// when there is no such printer.
DWORD SpoolerCallCount(SpoolerCall call, LPCWSTR printer = nullptr);
void ResetSpoolerCallCounts();

// Printer handles open (leak checks).
size_t OpenPrinterHandleCount();

// What the spooler holds of a printer.
struct SpoolerPrinterState {
  std::u16string name;     // as OpenPrinterW names it
  DWORD status = 0;        // last PRINTER_CONTROL_SET_STATUS value (without PRINTER_STATUS_PAUSED)
  bool paused = false;     // PRINTER_CONTROL_PAUSE / RESUME
  std::u16string comment;  // pComment
  DWORD attributes = 0;
  DWORD jobCount = 0;
  DWORD purges = 0;                      // PRINTER_CONTROL_PURGE commands taken
  std::vector<DWORD> statusHistory;      // every PRINTER_CONTROL_SET_STATUS value, in order
  std::vector<std::u16string> comments;  // every comment set through SetPrinterW level 2, in order
};
bool GetSpoolerPrinter(LPCWSTR printer, SpoolerPrinterState* state);

// What the spooler holds of a job, also of one that has left the queue (then `gone` is set).
struct SpoolerJobState {
  DWORD jobId = 0;
  std::u16string printer;
  std::u16string document;
  DWORD status = 0;            // JOB_INFO Status
  bool hasStatusText = false;  // pStatus was set (not NULL)
  std::u16string statusText;   // pStatus
  std::string data;            // the bytes spooled (WritePrinter, or the file of AddJobW)
  DWORD totalPages = 0;
  std::vector<DWORD> commands;  // every SetJobW command taken, in order
  DWORD statusWrites = 0;       // SetJobW level 1 calls taken
  bool gone = false;            // deleted, purged, aborted or sent to the printer
};
bool GetSpoolerJob(LPCWSTR printer, DWORD jobId, SpoolerJobState* state);

}  // namespace tarvole_testing
