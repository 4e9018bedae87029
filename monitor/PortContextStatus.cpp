// Status into the spooler: the job's and the printer's status, the printer's comment, the job
// log's status events and the thread's last error.
#include <vector>

#include "monitor/PortContext.h"

namespace {

// Job-log events of a status change.
enum : DWORD {
  kEventBackToReady = 200,
  kEventWarning = 301,
  kEventIntervention = 303,
  kEventError = 901,
};

// Job bits that a status push owns; the others (paused, deleting, spooling...) stay as they are.
const DWORD kJobStatusKeptMask = 0xFFFFFF8Du;

// The comment's separator between the status text and the user's own comment.
const WCHAR kNoBreakSpace = 0x00A0;
// The pair is matched as a unit when the comment is read back, so a lone semicolon in the user's
// own text does not split it.
const WCHAR kCommentSeparator[] = {TEXT(';'), kNoBreakSpace, 0};

// The caller owns the handle and closes it with ClosePrinter; nullptr covers both an empty name
// and a refused open. The access asked for must allow the later SetPrinterW calls, not just reads.
HANDLE OpenPrinterForStatus(const OString& name) {
  if (name.IsEmpty()) return nullptr;
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.GetWide()), &printer, &defaults)) return nullptr;
  return printer;
}

// Status codes that stand for a printer at work (or paused by its user) rather than in trouble.
bool IsRoutineJobCode(DWORD code) {
  // 5, 9 and 20 are left out: 5 and 20 count as offline in JobBitOfCode, and 9 falls through to
  // its severity there.
  return (code >= 1 && code <= 4) || (code >= 6 && code <= 8) || (code >= 10 && code <= 19);
}

// The named codes are tested first, because severity alone could not tell paper-out or offline
// from a general error, and 0x10013, 0x1001A and 0x1001B must show as printing whatever their
// severity. A code that is neither named, routine nor an error adds no bit.
DWORD JobBitOfCode(DWORD code) {
  switch (code) {
    case 0x10001:
      return JOB_STATUS_PAPEROUT;
    case 5:
    case 20:
      return JOB_STATUS_OFFLINE;
    case 0x10013:
    case 0x1001A:
    case 0x1001B:
      return JOB_STATUS_PRINTING;
  }
  if (IsRoutineJobCode(code)) return JOB_STATUS_PRINTING;
  return StatusSeverity(code) == kSeverityError ? JOB_STATUS_ERROR : 0;
}

// Named codes win over the class rules at the end, so 0x10001 gives PAPER_OUT although its high
// word 1 alone would give USER_INTERVENTION. A return of 0 means that the code adds nothing to the
// printer's status.
DWORD PrinterBitOfCode(DWORD code) {
  switch (code) {
    case 0x10001:
      return PRINTER_STATUS_PAPER_OUT;
    case 2:
      return PRINTER_STATUS_PROCESSING;
    case 3:
    case 16:
    case 17:
    case 18:
      return PRINTER_STATUS_PRINTING;
    case 4:
      return PRINTER_STATUS_USER_INTERVENTION;
    case 5:
    case 20:
      return PRINTER_STATUS_OFFLINE;
    case 6:
      return PRINTER_STATUS_INITIALIZING;
    case 12:
      return PRINTER_STATUS_BUSY;
    case 1:
    case 7:
    case 8:
    case 10:
    case 11:
    case 13:
    case 14:
    case 15:
    case 19:
      return 0;
    case 0x10003:
      return PRINTER_STATUS_NO_TONER;
    case 0x10011:
      return PRINTER_STATUS_DOOR_OPEN;
    case 0x10013:
      return PRINTER_STATUS_WARMING_UP;
    case 0x10020:
      return PRINTER_STATUS_USER_INTERVENTION;
    case 0x10021:
      return PRINTER_STATUS_OUT_OF_MEMORY;
    case 0x10031:
    case 0x10059:
      return PRINTER_STATUS_PAPER_JAM;
    case 0x10042:
      return PRINTER_STATUS_OUTPUT_BIN_FULL;
    case 0x100A0:
    case 0x100A1:
    case 0x100A2:
      return PRINTER_STATUS_NOT_AVAILABLE;
    case 0x20002:
      return PRINTER_STATUS_TONER_LOW;
  }
  // The code's class decides: its high word, then its bits 24 to 27, then the high word again.
  const DWORD high = code >> 16;
  if (high == 0x0000) return 0;
  if (high == 0x0001) return PRINTER_STATUS_USER_INTERVENTION;
  if (high == 0x0002) return 0;
  // The group ignores the top four bits. 0x01000005 has high word 0x0100 and group 1, so it needs
  // intervention; 0x10000005 has group 0 and is decided only by the high word tests below.
  const DWORD group = (code >> 24) & 0xF;
  if (group == 1) return PRINTER_STATUS_USER_INTERVENTION;
  if (group == 2) return 0;
  if (high == 0x1000) return PRINTER_STATUS_USER_INTERVENTION;
  if (high == 0x2000) return 0;
  if (high == 0x2001) return PRINTER_STATUS_USER_INTERVENTION;
  return 0;
}

// The bits of all codes are combined, so a set may show several conditions at once. The set's lock
// is held for the whole loop, so that size and elements belong together. An empty set gives 0.
DWORD JobBitsOf(const StatusCodeSet& status) {
  OSynchronizerLock hold(status.lock);
  DWORD bits = 0;
  for (int i = 0; i < status.GetSize(); ++i) bits |= JobBitOfCode(status.GetAt(i));
  return bits;
}

DWORD PrinterBitsOf(const StatusCodeSet& status) {
  OSynchronizerLock hold(status.lock);
  DWORD bits = 0;
  for (int i = 0; i < status.GetSize(); ++i) bits |= PrinterBitOfCode(status.GetAt(i));
  return bits;
}

bool HasCode(const StatusCodeSet& status, DWORD code) {
  OSynchronizerLock hold(status.lock);
  for (int i = 0; i < status.GetSize(); ++i) {
    if (status.GetAt(i) == code) return true;
  }
  return false;
}

// The first code, or false for an empty set.
bool FirstCode(const StatusCodeSet& status, DWORD* code) {
  OSynchronizerLock hold(status.lock);
  // The output is left untouched for an empty set, so callers set their variable beforehand.
  if (status.GetSize() == 0) return false;
  *code = status.GetAt(0);
  return true;
}

// Only the first code counts: a set of 0x10001 followed by 0x100A1 gives ERROR_OUT_OF_PAPER, not
// ERROR_TIMEOUT. An empty set, or a first code that is neither listed nor an error, gives 0.
DWORD LastErrorOf(const StatusCodeSet& status) {
  DWORD code = 0;
  if (!FirstCode(status, &code)) return 0;
  switch (code) {
    case 0x100A1:
    case 0x100A2:
      return ERROR_TIMEOUT;
    case 0x10001:
      return ERROR_OUT_OF_PAPER;
    case 0x10011:
      return ERROR_DEVICE_DOOR_OPEN;
    case 0x10020:
      return ERROR_BAD_COMMAND;
    case 0x100A0:
      return ERROR_IO_DEVICE;
    case 0x40000:
    case 0x40001:
      return ERROR_INTERNAL_ERROR;
  }
  return StatusSeverity(code) == kSeverityError ? ERROR_NOT_READY : 0;
}

OString StatusTextFor(const OString& printer, const std::shared_ptr<PrinterPortEventLog>& log,
                      const StatusCodeSet& status, DWORD flags) {
  StatusLocale locale(printer, log, OString());
  return status.FormatStatusText(locale, flags);
}

// The user's own part of a comment that may carry a status text in front of it.
OString UserPartOfComment(const OString& comment) {
  const WCHAR* text = comment.GetWide();
  const int length = lstrlenW(text);
  if (length == 0) return OString();
  // The first separator decides, and everything after its two characters is the user's: "Offline",
  // separator, "Room 5" gives "Room 5". The bound keeps the look-ahead inside the text, so a
  // comment of one character skips the loop.
  for (int i = 0; i + 1 < length; ++i) {
    if (text[i] == kCommentSeparator[0] && text[i + 1] == kCommentSeparator[1]) return OString(text + i + 2);
  }
  // A trailing no-break space without a separator marks a comment that is status text alone, as
  // UpdateJobStatus writes it when the user has none.
  if (text[length - 1] == kNoBreakSpace) return OString();
  return comment;
}

// GetPrinterW level 2 by the size protocol; empty when the printer's record cannot be read.
std::vector<BYTE> ReadPrinterInfo2(HANDLE printer) {
  DWORD needed = 0;
  // The sizing call is expected to fail with ERROR_INSUFFICIENT_BUFFER; anything else means there
  // is no usable size.
  if (GetPrinterW(printer, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
      needed < sizeof(PRINTER_INFO_2W))
    return std::vector<BYTE>();
  std::vector<BYTE> buffer(needed);
  // If the record grew since the sizing call, this one fails and the caller gets an empty buffer.
  // The record's strings lie in the same buffer, so it must outlive every use of them.
  if (!GetPrinterW(printer, 2, buffer.data(), needed, &needed)) return std::vector<BYTE>();
  return buffer;
}

}  // namespace

OString PortContext::GetStatusText(const StatusCodeSet& status, DWORD flags) {
  return StatusTextFor(GetPrinterName(), eventLog, status, flags);
}

// Pushes the status when it differs from the last one pushed or belongs to another job. If the
// printer cannot be opened, nothing is remembered, so the next call tries again. The thread's last
// error is set from the status on every call, pushed or not.
void PortContext::UpdateJobStatus(const StatusCodeSet& status) {
  const OString printer = GetPrinterName();
  // Read before the push is serialised: a settings read may wait for the settings mutex.
  const bool advancedComment =
      GetStatusMonitoringMode() != 0 && settings.GetBool(OString("Status/Advanced Status Comment"));
  OSynchronizerLock hold(statusLock);
  // Read once, so that the comparison, the job calls and the remembered id all use the same job
  // even if jobId changes meanwhile.
  const DWORD job = jobId.load();
  if (status.IsDifferent(lastSpoolerStatus) || job != lastSpoolerStatusJobId) {
    HANDLE handle = OpenPrinterForStatus(printer);
    if (handle != nullptr) {
      if (job != 0) {
        DWORD needed = 0;
        // Only the size is wanted. If the job is gone, needed stays too small, the record stays
        // empty and the job part is skipped, while the printer's part still runs.
        GetJobW(handle, job, 1, nullptr, 0, &needed);
        std::vector<BYTE> record(needed >= sizeof(JOB_INFO_1W) ? needed : 0);
        if (!record.empty() && GetJobW(handle, job, 1, record.data(), needed, &needed)) {
          JOB_INFO_1W* info = reinterpret_cast<JOB_INFO_1W*>(record.data());
          DWORD bits = JobBitsOf(status);
          if (bits == 0) bits = JOB_STATUS_PRINTING;
          // The mask clears ERROR, PRINTING, OFFLINE and PAPEROUT (0x72) before the new bits go
          // in. A paused, printing job at 0x11 that goes offline becomes 0x01 | 0x20 = 0x21.
          info->Status = (info->Status & kJobStatusKeptMask) | bits;
          // The extra codes go into a copy: they belong to the job's text only and must not reach
          // the printer's bits or the status remembered for the next comparison.
          StatusCodeSet shown(status);
          if ((info->Status & JOB_STATUS_DELETING) && !HasCode(shown, 14)) shown.Add(14);
          if ((info->Status & JOB_STATUS_PAUSED) && !HasCode(shown, 4)) shown.Add(4);
          OString text = StatusTextFor(printer, eventLog, shown, kStatusTextDashSeparated);
          // The record only points into text, which therefore has to live until SetJobW returns.
          info->pStatus = const_cast<LPWSTR>(text.GetWide());
          SetJobW(handle, job, 1, record.data(), 0);
        }
        lastSpoolerStatusJobId = job;
      }

      // With this command at level 0 the pointer argument carries the status bits themselves, not
      // an address. A value of 0 clears the printer's earlier status.
      SetPrinterW(handle, 0, reinterpret_cast<LPBYTE>(static_cast<ULONG_PTR>(PrinterBitsOf(status))),
                  PRINTER_CONTROL_SET_STATUS);

      std::vector<BYTE> record = ReadPrinterInfo2(handle);
      if (!record.empty()) {
        PRINTER_INFO_2W* info = reinterpret_cast<PRINTER_INFO_2W*>(record.data());
        OString statusText;
        if (advancedComment)
          statusText = StatusTextFor(printer, eventLog, status, kStatusTextCommaSeparated | kStatusTextOmitRoutine);
        const OString current(info->pComment != nullptr ? info->pComment : TEXT(""));
        const OString user = UserPartOfComment(current);
        OString comment;
        // These three forms are what UserPartOfComment takes apart again; change them together.
        // With "Offline" and "Room 5" the comment is both joined by the separator, with no user
        // part it is "Offline" plus a no-break space, and with no status text an earlier prefix
        // disappears.
        if (statusText.IsEmpty()) {
          comment = user;
        } else if (user.IsEmpty()) {
          comment = statusText;
          const WCHAR space[] = {kNoBreakSpace, 0};
          comment += space;
        } else {
          comment = statusText;
          comment += kCommentSeparator;
          comment += user;
        }
        if (comment.Compare(current) != 0) {
          info->pComment = const_cast<LPWSTR>(comment.GetWide());
          // Only the comment is meant: the spooler keeps its own security descriptor and device
          // mode, which another program may have changed since they were read.
          info->pSecurityDescriptor = nullptr;
          info->pDevMode = nullptr;
          SetPrinterW(handle, 2, record.data(), 0);
        }
      }

      // Has to run before lastSpoolerStatus is overwritten, since it compares the new status with
      // that one.
      LogStatusChange(status);
      ClosePrinter(handle);
      lastSpoolerStatus = status;
    }
  }
  // Comes last because the spooler calls above change the thread's last error themselves.
  SetLastError(LastErrorOf(status));
}

// Writes at most one event per call, trying return to ready, then intervention, then severity. It
// expects lastSpoolerStatus to hold the previous status still.
void PortContext::LogStatusChange(const StatusCodeSet& status) {
  DWORD first = 0;
  const bool hasFirst = FirstCode(status, &first);
  // An empty set counts as ready, like code 1. Going from 5 to 1 logs the return; going from 3 to
  // 1 does not, because a working printer never left the ready state.
  if (!hasFirst || first == 1) {
    DWORD previous = 0;
    // Code 0 is the port before its first status: it was never out of the ready state.
    if (FirstCode(lastSpoolerStatus, &previous) && previous != 0 && previous != 1 &&
        !(previous == 2 || previous == 3 || (previous >= 12 && previous <= 18))) {
      jobLog.LogEvent(kEventBackToReady, GetStatusText(status, kStatusTextCommaSeparated));
      return;
    }
  }
  if (hasFirst && (first == 4 || first == 8)) {
    jobLog.LogEvent(kEventIntervention, GetStatusText(status, kStatusTextCommaSeparated));
    return;
  }
  const INT32 severity = status.GetOverallSeverity();
  if (severity != kSeverityWarning && severity != kSeverityError) return;
  jobLog.LogEvent(severity == kSeverityWarning ? kEventWarning : kEventError,
                  GetStatusText(status, kStatusTextCommaSeparated));
  // The event is logged in either mode, but the job's record is kept up only while monitoring is
  // on.
  if (GetStatusMonitoringMode() == 0) return;
  JobRecordLock record = jobRecords.LockAndFind(jobId.load());
  if (!record) return;
  if (severity == kSeverityWarning) {
    ++record->warningCount;
  } else {
    ++record->errorCount;
    record->state = kJobStateUserIntervention;
    record->updateTick = GetTickCount64();
  }
}

// Runs the command in the protocol module when that is active, otherwise in the monitor module. A
// nonzero result aborts the job, even with monitoring off, and serves as the status code to push.
void PortContext::SmartCardCommand(const OString& first, const OString& second, DWORD number, void* buffer,
                                   DWORD size) {
  DWORD result = 0x10070;
  bool called = false;
  DWORD answer = 0;
  if (!protocolModuleActive.load()) {
    answer = monitorModule.SmartCardCommand(first.GetWide(), second.GetWide(), number, buffer, size, &called);
  } else {
    answer = protocolModule.SmartCardCommand(first.GetWide(), second.GetWide(), number, buffer, size, &called);
  }
  // An answer counts only if the module was really called. Otherwise 0x10070 stands, so a 0 from a
  // call that never happened is not taken for success.
  if (called) result = answer;
  if (result == 0) return;
  jobAborted.store(true);
  if (GetStatusMonitoringMode() != 0) UpdateJobStatus(StatusCodeSet(result));
}
