// The job log state of a port: the values of the job being printed and, side by side, the job
// logs its printer's settings define (definition, field values of the next record, writer),
// rebuilt at every job start.
//
// Locking: the record has one lock of its own, Lock. The rebuild (BeginJobLog, ReloadLogs,
// BuildLogs), every LogEvent, FillLogData together with the formatter's Write (WriteLog,
// WriteLogs), and the page and job paths below take it for their whole run, so the status
// thread's event records never walk logs that a job start is deleting. Code that reads or sets
// the members directly holds it too (OSynchronizerLock on Lock); it is recursive for its thread,
// so the operations may be called while it is held. While holding it a caller may take the
// machine-wide settings mutex (the rebuild and the formatters' saves do), never the other way
// round: nothing that holds the settings mutex may wait for this lock.
#pragma once

#include "core/OArray.h"
#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "platform/win32.h"
#include "printer/Log.h"
#include "printer/LogFormatter.h"

class JobLogRecord {
 public:
  JobLogRecord();
  ~JobLogRecord();
  JobLogRecord(const JobLogRecord&) = delete;
  JobLogRecord& operator=(const JobLogRecord&) = delete;

  // The job start: counters cleared, the job read from the spooler ("Unknown" names when it
  // cannot be), the logs rebuilt.
  void BeginJobLog(const OString& printerName, const OString& portName, DWORD jobId, const OString& printFileName);
  // Deletes every log and builds them again from the settings.
  void ReloadLogs();
  // Appends the logs of "Settings:Logging" (sorted by name) with their data and formatters.
  void BuildLogs();
  // Records the event and writes it to the enabled event logs whose EventsFilter takes it.
  void LogEvent(DWORD id, const OString& description);
  // Puts the record's values into the data of log `index` for the keys the log defines.
  void FillLogData(int index);

  // What the port context and the elements write through; each takes Lock for its whole run.
  // FillLogData of log `index`, then its formatter's Write (when it has one).
  void WriteLog(int index);
  // WriteLog for every enabled log of the type.
  void WriteLogs(DWORD logType);
  // Bytes that went to the printer count for the job and the page.
  void AddSentBytes(DWORD count);
  // A page element announced `quantity` pages: the page is open, PageCount grows, and a positive
  // quantity is logged as event 102 "Page Start".
  void StartPages(INT32 quantity);
  // `pages` pages ended: the page is closed; unless the RFID log writes the page records, a page
  // that carried bytes writes the per-page logs once per page (PageIndex counted up before each)
  // and its byte count starts again.
  void EndPages(DWORD pages);
  // The job end: EndTime and Status set, the per-job logs written when the job carried bytes,
  // then event 101 "Job End".
  void EndJobLog(const OString& status);

  // Which EventsFilter bit takes the event; -1 for ids that every event log records.
  static int EventFilterBit(DWORD id);

  OCriticalSection Lock;

  OString PrinterName;
  OString ModelName;
  OString Port;
  OString JobName;
  OString UserName;
  OString ClientName;
  OString RecordFileName;
  OString Type;
  OString Description;
  OString Status;
  DWORD JobSize;
  DWORD PageSize;
  DWORD EventID;
  DWORD Category;
  DWORD Warnings;
  DWORD Errors;
  DWORD PageCount;
  DWORD PageIndex;
  SYSTEMTIME StartTime;
  SYSTEMTIME EndTime;
  SYSTEMTIME SubmittedTime;
  SYSTEMTIME Time;
  bool PageOpen;
  bool RfidPageLogging;
  OPointerArray<Log*> Logs;
  OPointerArray<LogData*> Datas;
  OPointerArray<LogFormatter*> Formatters;

 private:
  void DeleteLogs();
  // Reads the job with GetJobW level 2; false when the printer or the job cannot be read.
  bool ReadJob(DWORD jobId);
};
