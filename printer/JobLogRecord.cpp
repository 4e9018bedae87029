/*
 * Collects the facts of the current print job and turns them into log records. A job start fills
 * the job values from the spooler and builds three parallel arrays, where one index stands for a
 * log's definition, its data and its writer. Byte counts, page starts and ends, and events then
 * update shared members, and writing a log copies those members into its data just before the
 * formatter runs. A record therefore shows the members as they stand at that moment, so counters
 * and descriptive fields must be set before the write that should report them.
 */
#include "printer/JobLogRecord.h"

#include <vector>

#include "core/ORegistry.h"
#include "printer/PrinterRegistry.h"

namespace {

// Upper limit on the filling calls in ReadJob; the first call that only asks for the size is not
// counted.
const int kSizeRetries = 5;

// A null string from the spooler becomes an empty one, so a job without a document or user name
// still reads as valid.
OString Text(LPCWSTR text) { return text ? OString(text) : OString(); }

SYSTEMTIME LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return now;
}

// The spooler's submission time (UTC) as local time; false when it does not convert.
bool UtcToLocal(const SYSTEMTIME& utc, SYSTEMTIME& local) {
  // The conversion goes through FILETIME because the shift to local time works on that form. The
  // result is written by the last call, so a failure in the first two leaves `local` untouched.
  FILETIME universal, localFile;
  if (!SystemTimeToFileTime(&utc, &universal)) return false;
  if (!FileTimeToLocalFileTime(&universal, &localFile)) return false;
  return FileTimeToSystemTime(&localFile, &local) != FALSE;
}

// The record's values by key, in the order they are put into a log's data.
enum class Value {
  StartTime,
  EndTime,
  SubmittedTime,
  PrinterName,
  ModelName,
  Port,
  JobName,
  UserName,
  ClientName,
  Size,
  RecordFileName,
  Type,
  EventID,
  Category,
  Time,
  Description,
  PageIndex,
  PageCount,
  Warnings,
  Errors,
  Status
};

struct KeyedValue {
  const char* key;
  Value value;
};

// FillLogData walks this table, so a new value needs an enumerator, a row here and a case in its
// switch. A log field whose key has no row is never filled from the record.
const KeyedValue kValues[] = {
    {"StartTime", Value::StartTime},
    {"EndTime", Value::EndTime},
    {"SubmittedTime", Value::SubmittedTime},
    {"PrinterName", Value::PrinterName},
    {"ModelName", Value::ModelName},
    {"Port", Value::Port},
    {"JobName", Value::JobName},
    {"UserName", Value::UserName},
    {"ClientName", Value::ClientName},
    {"Size", Value::Size},
    {"RecordFileName", Value::RecordFileName},
    {"Type", Value::Type},
    {"EventID", Value::EventID},
    {"Category", Value::Category},
    {"Time", Value::Time},
    {"Description", Value::Description},
    {"PageIndex", Value::PageIndex},
    {"PageCount", Value::PageCount},
    {"Warnings", Value::Warnings},
    {"Errors", Value::Errors},
    {"Status", Value::Status},
};

// Returns the first field with the key, so a second field with the same key gets no value; null
// means the log does not define it.
const logField* FindField(const Log* log, const char* key) {
  const OString wanted(key);
  for (int i = 0; i < log->Fields.GetSize(); ++i)
    if (log->Fields[i]->Key.Compare(wanted) == 0) return log->Fields[i];
  return nullptr;
}

// Counters are handed to the log data as signed numbers. Anything above 2147483647 turns negative:
// 3000000000 becomes -1294967296.
INT32 Signed(DWORD value) { return static_cast<INT32>(value); }

}  // namespace

JobLogRecord::JobLogRecord()
    : JobSize(0),
      PageSize(0),
      EventID(200),
      Category(0),
      Warnings(0),
      Errors(0),
      PageCount(0),
      PageIndex(0),
      PageOpen(false),
      RfidPageLogging(false) {
  // One clock reading serves all four times, so they are equal until a job or an event sets them.
  StartTime = LocalNow();
  EndTime = StartTime;
  SubmittedTime = StartTime;
  Time = StartTime;
}

// Takes no lock, so no other thread may still be using the record when it is destroyed.
JobLogRecord::~JobLogRecord() { DeleteLogs(); }

// Takes no lock itself; ReloadLogs holds it around the call. The arrays own their objects, and
// emptying them afterwards keeps a second call from deleting anything twice. A null formatter is
// harmless to delete.
void JobLogRecord::DeleteLogs() {
  for (int i = 0; i < Logs.GetSize(); ++i) delete Logs[i];
  for (int i = 0; i < Datas.GetSize(); ++i) delete Datas[i];
  for (int i = 0; i < Formatters.GetSize(); ++i) delete Formatters[i];
  Logs.RemoveAll();
  Datas.RemoveAll();
  Formatters.RemoveAll();
}

// Changes the job members only on success, so after a false return they still hold the previous
// job's values and the caller has to replace them. PrinterName and StartTime must be set
// beforehand.
bool JobLogRecord::ReadJob(DWORD jobId) {
  if (PrinterName.IsEmpty()) return false;
  PRINTER_DEFAULTSW defaults;
  defaults.pDatatype = nullptr;
  defaults.pDevMode = nullptr;
  defaults.DesiredAccess = PRINTER_READ;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(PrinterName.GetWide()), &printer, &defaults)) return false;

  // Aligned for the record the spooler lays out with pointers into the same block.
  std::vector<ULONGLONG> block;
  bool read = false;
  DWORD needed = 0;
  // With no buffer this call is expected to fail and report the needed size. Should it succeed,
  // there is nothing to read and the result stays false.
  if (!GetJobW(printer, jobId, 2, nullptr, 0, &needed)) {
    // A job changed between the two calls is asked for again at its new size.
    for (int attempt = 0; attempt < kSizeRetries && !read; ++attempt) {
      // Tests the error of the most recent GetJobW call, so no other API call may come between.
      // Any error but a short buffer, such as a job that is gone, ends the attempts.
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) break;
      // Rounds up to whole 8-byte units: 1001 needed bytes give 126 units, which is 1008 bytes.
      block.assign((needed + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG), 0);
      read = GetJobW(printer, jobId, 2, reinterpret_cast<BYTE*>(block.data()),
                     static_cast<DWORD>(block.size() * sizeof(ULONGLONG)), &needed) != FALSE;
    }
  }
  if (read) {
    const JOB_INFO_2W* job = reinterpret_cast<const JOB_INFO_2W*>(block.data());
    JobName = Text(job->pDocument);
    // Cuts at the last dot only: "report.v2.pdf" becomes "report.v2", and a name whose only dot
    // comes first becomes empty.
    const int dot = JobName.ReverseFind('.');
    if (dot >= 0) JobName = JobName.Left(dot);
    UserName = Text(job->pUserName);
    ClientName = Text(job->pMachineName);
    ModelName = Text(job->pDriverName);
    if (!UtcToLocal(job->Submitted, SubmittedTime)) SubmittedTime = StartTime;
  }
  ClosePrinter(printer);
  return read;
}

void JobLogRecord::BeginJobLog(const OString& printerName, const OString& portName, DWORD jobId,
                               const OString& printFileName) {
  OSynchronizerLock hold(Lock);
  JobSize = 0;
  PageSize = 0;
  Warnings = 0;
  Errors = 0;
  PageCount = 0;
  PageIndex = 0;
  PageOpen = false;
  PrinterName = printerName;
  Port = portName;
  RecordFileName = printFileName;
  // Set before ReadJob, which falls back to it when the submission time does not convert.
  StartTime = LocalNow();
  if (!ReadJob(jobId)) {
    const OString unknown("Unknown");
    JobName = unknown;
    UserName = unknown;
    ClientName = unknown;
    ModelName = unknown;
    SubmittedTime = StartTime;
  }
  // Comes last because the build uses PrinterName to find the settings and JobName for the
  // document name of the logs.
  ReloadLogs();
}

// BuildLogs only appends, so the old logs must go first. Holding the lock across both steps hides
// the empty arrays from other threads.
void JobLogRecord::ReloadLogs() {
  OSynchronizerLock hold(Lock);
  DeleteLogs();
  BuildLogs();
}

void JobLogRecord::BuildLogs() {
  OSynchronizerLock hold(Lock);
  PrinterRegistry registry(PrinterName);
  // The list and every definition in it are read as one, between the saves of other threads
  // and processes.
  OSynchronizerLock settings(registry.Lock);
  OStringArray names;
  // A failed listing adds nothing; after ReloadLogs the job then runs without logs.
  if (registry.ListKeys(OString("Settings:Logging"), names) < 0) return;
  names.Sort();
  for (int i = 0; i < names.GetSize(); ++i) {
    Log* log = new Log(PrinterName, names[i]);
    // The document name is any printing user's text: it names a file only in its safe form.
    log->DocumentName = MakeSafeFileName(JobName);
    // Stays null for a format the switch does not know. Such a log is kept, and WriteLog fills its
    // data but writes nothing.
    LogFormatter* formatter = nullptr;
    switch (log->Format) {
      case kLogFormatCsv:
        formatter = new LogFormatterCSV(log->IncludeHeaderRecord);
        break;
      case kLogFormatText:
      case 3:
        formatter = new LogFormatterLinear(log->DataOffset, log->DisplayEmptyFields);
        break;
      case kLogFormatEventLog:
        formatter = new LogFormatterSystemEvent(CreatePrinterEventLog());
        break;
      default:
        break;
    }
    // The cast yields null for a missing formatter or one that does not write to a file, so those
    // get no path.
    if (LogFormatterFile* file = dynamic_cast<LogFormatterFile*>(formatter)) file->SetPath(log->GetFilePath());
    const int index = Logs.Add(log);
    if (index < 0) {
      delete log;
      delete formatter;
      continue;
    }
    LogData* data = new LogData;
    // The three arrays stay the same length: a slot that cannot be had takes the log out again.
    if (Datas.Add(data) != index) {
      delete data;
      Logs.RemoveAt(index);
      delete log;
      delete formatter;
      continue;
    }
    if (Formatters.Add(formatter) != index) {
      Datas.RemoveAt(index);
      delete data;
      Logs.RemoveAt(index);
      delete log;
      delete formatter;
    }
  }
}

// For example, 302 gives bit 1, tested as mask 2, and 904 gives bit 2, mask 4. Id 305 matches no
// range and gives -1. No id maps to bit 3.
int JobLogRecord::EventFilterBit(DWORD id) {
  if (id == 1 || id == 2 || id == 200) return 0;
  if (id >= 301 && id <= 304) return 1;
  if (id >= 901 && id <= 908) return 2;
  if (id == 100) return 4;
  if (id == 101) return 5;
  if (id == 102) return 6;
  if (id == 103) return 7;
  return -1;
}

// Event 302 sets Category 300 and Type "Warning" and raises Warnings. The counters move before the
// logs are written, so the record of a warning already includes itself. Type, Category,
// Description and Time stay set afterwards and show up in later page and job records.
void JobLogRecord::LogEvent(DWORD id, const OString& description) {
  OSynchronizerLock hold(Lock);
  Time = LocalNow();
  EventID = id;
  if (id < 300) {
    Category = 0;
    Type = "Information";
  } else if (id < 900) {
    Category = 300;
    Type = "Warning";
  } else {
    Category = 900;
    Type = "Error";
  }
  Description = description;
  if (id >= 301 && id <= 899) ++Warnings;
  if (id > 900) ++Errors;

  const int bit = EventFilterBit(id);
  for (int i = 0; i < Logs.GetSize(); ++i) {
    const Log* log = Logs[i];
    if (!log->Enabled || log->LogType != kLogTypeEvents) continue;
    // A bit of -1 skips the filter, so the event reaches each enabled event log whatever its mask.
    if (bit >= 0 && (log->EventsFilter & (1u << bit)) == 0) continue;
    WriteLog(i);
  }
}

void JobLogRecord::FillLogData(int index) {
  OSynchronizerLock hold(Lock);
  // An index outside either array is ignored, as is an empty slot.
  if (index < 0 || index >= Logs.GetSize() || index >= Datas.GetSize()) return;
  const Log* log = Logs[index];
  LogData* data = Datas[index];
  if (log == nullptr || data == nullptr) return;
  for (const KeyedValue& keyed : kValues) {
    const logField* field = FindField(log, keyed.key);
    if (field == nullptr) continue;
    switch (keyed.value) {
      case Value::StartTime:
        data->SetFieldValue(field, StartTime);
        break;
      case Value::EndTime:
        data->SetFieldValue(field, EndTime);
        break;
      case Value::SubmittedTime:
        data->SetFieldValue(field, SubmittedTime);
        break;
      case Value::PrinterName:
        data->SetFieldValue(field, PrinterName);
        break;
      case Value::ModelName:
        data->SetFieldValue(field, ModelName);
        break;
      case Value::Port:
        data->SetFieldValue(field, Port);
        break;
      case Value::JobName:
        data->SetFieldValue(field, JobName);
        break;
      case Value::UserName:
        data->SetFieldValue(field, UserName);
        break;
      case Value::ClientName:
        data->SetFieldValue(field, ClientName);
        break;
      case Value::Size:
        // Per-job logs get the job's total; page and event logs get the bytes of the current page.
        data->SetFieldValue(field, Signed(log->LogType == kLogTypePerJob ? JobSize : PageSize));
        break;
      case Value::RecordFileName:
        data->SetFieldValue(field, RecordFileName);
        break;
      case Value::Type:
        data->SetFieldValue(field, Type);
        break;
      case Value::EventID:
        data->SetFieldValue(field, Signed(EventID));
        break;
      case Value::Category:
        data->SetFieldValue(field, Signed(Category));
        break;
      case Value::Time:
        data->SetFieldValue(field, Time);
        break;
      case Value::Description:
        data->SetFieldValue(field, Description);
        break;
      // The meaning depends on the log type: the running page number in a page log, the pages
      // announced so far in an event log, 0 in a job log.
      case Value::PageIndex: {
        DWORD page = 0;
        if (log->LogType == kLogTypePerPage) page = PageIndex;
        if (log->LogType == kLogTypeEvents) page = PageCount;
        data->SetFieldValue(field, Signed(page));
        break;
      }
      case Value::PageCount:
        data->SetFieldValue(field, Signed(PageCount));
        break;
      case Value::Warnings:
        data->SetFieldValue(field, Signed(Warnings));
        break;
      case Value::Errors:
        data->SetFieldValue(field, Signed(Errors));
        break;
      case Value::Status:
        data->SetFieldValue(field, Status);
        break;
    }
  }
}

void JobLogRecord::WriteLog(int index) {
  OSynchronizerLock hold(Lock);
  if (index < 0 || index >= Logs.GetSize()) return;
  FillLogData(index);
  if (index < Formatters.GetSize() && Formatters[index] != nullptr) Formatters[index]->Write(Logs[index], Datas[index]);
}

void JobLogRecord::WriteLogs(DWORD logType) {
  OSynchronizerLock hold(Lock);
  for (int i = 0; i < Logs.GetSize(); ++i)
    if (Logs[i]->Enabled && Logs[i]->LogType == logType) WriteLog(i);
}

// Both totals grow together but are cleared at different points: PageSize also in EndPages,
// JobSize only at the next job start.
void JobLogRecord::AddSentBytes(DWORD count) {
  OSynchronizerLock hold(Lock);
  JobSize += count;
  PageSize += count;
}

void JobLogRecord::StartPages(INT32 quantity) {
  OSynchronizerLock hold(Lock);
  PageOpen = true;
  // Raised before the event, so the "Page Start" record already counts these pages. A negative
  // quantity lowers the count through unsigned wraparound: 5 with -2 gives 3.
  PageCount += static_cast<DWORD>(quantity);
  if (quantity > 0) LogEvent(102, OString("Page Start"));
}

void JobLogRecord::EndPages(DWORD pages) {
  OSynchronizerLock hold(Lock);
  PageOpen = false;
  // Leaves before the loop and the reset, so PageIndex and PageSize keep their values.
  if (RfidPageLogging) return;
  if (PageSize > 0 && pages > 0) {
    // Page bytes are not divided among the pages: 900 bytes and 3 pages give three records of size
    // 900, with PageIndex 1, 2 and 3 when it started at 0.
    for (DWORD i = 0; i < pages; ++i) {
      ++PageIndex;
      WriteLogs(kLogTypePerPage);
    }
  }
  PageSize = 0;
}

// Status and EndTime are set first so that the job records carry them. Those records come before
// event 101 and thus show the preceding event's values; the event itself is logged even for a job
// without bytes.
void JobLogRecord::EndJobLog(const OString& status) {
  OSynchronizerLock hold(Lock);
  Status = status;
  EndTime = LocalNow();
  if (JobSize > 0) WriteLogs(kLogTypePerJob);
  LogEvent(101, OString("Job End"));
}
