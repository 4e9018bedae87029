// The state of one open port: made by the port's open, set up once by its first I/O (the
// connection chosen from the port's name, the port monitors' keys and the printer's settings),
// and the frame of every spooler document and job.
//
// Lock order (a thread holding a lock may take only those to its right):
//   documentLock -> the connection's use lock (the status thread only ever TryLocks it);
//   statusLock -> the status set's lock -> the job-record lock; statusLock -> the job log record's lock;
//   statusLock -> the settings-core lock (the settings are read before it where they may wait);
//   the settings-core lock -> the PrinterRegistry mutex.
// The job log record has its own lock. Of the context's other locks:
//   the job log record's lock -> printerNameLock;
//   initLock -> printerNameLock, initLock -> the PrinterRegistry mutex (the one-time set-up);
//   protocolModuleLock -> printerNameLock; settingsLock -> printerNameLock;
//   serialGeneratorLock -> the generator's own lock -> the PrinterRegistry mutex;
//   printerNameLock -> the port log's name lock.
// No spooler call and no wait is made while printerNameLock or the job-record lock is held.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "core/OEventLog.h"
#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "monitor/connections/Connection.h"
#include "monitor/status/CustomPrinterInterface.h"
#include "monitor/status/DailySerialGenerator.h"
#include "monitor/status/JobRecordTable.h"
#include "monitor/status/MonitorInterface.h"
#include "monitor/status/RecordFNNode.h"
#include "monitor/status/StatusCodeSet.h"
#include "monitor/status/StatusMonitor.h"
#include "platform/win32.h"
#include "printer/DriverSettings.h"
#include "printer/JobLogRecord.h"
#include "printer/OdometerRecord.h"
#include "printer/PrinterEventLog.h"
#include "printer/PrinterRegistry.h"
#include "xpml/XPML_Document.h"

class PortContext;
class Connection_TCP;

// The port's connection as the driver's modules reach it through their record's callbacks: each
// call goes to the port's connection of the moment (none before the one-time set-up).
class PortModuleConnection : public DriverModuleConnection {
 public:
  explicit PortModuleConnection(PortContext* owner) : m_owner(owner) {}
  WORD GetTypeCode() const override;
  bool Write(const void* data, DWORD size, DWORD* written) override;
  bool Read(void* buffer, DWORD size, DWORD* read) override;
  DWORD Command(DWORD id, const void* in, void* out, DWORD outSize) override;
  DWORD QueryState(DWORD mask) override;
  DWORD CommandEx(DWORD id, UINT64 extra1, const void* in, UINT64 extra2, void* out, DWORD outSize) override;

 private:
  Connection* Current() const;
  PortContext* m_owner;
};

// Whether the current spooler job is being deleted, asked of the spooler at most once per tick.
struct JobDeletionCheck {
  explicit JobDeletionCheck(PortContext* owner_) : owner(owner_), lastCheckTick(0), cachedJobId(0), deleting(false) {}

  // Once true, it stays true for that job.
  bool IsJobBeingDeleted();
  // The spooler's answer now: JOB_STATUS_DELETING or JOB_STATUS_DELETED; false for job 0.
  bool QuerySpooler();

  PortContext* owner;
  UINT64 lastCheckTick;
  DWORD cachedJobId;
  bool deleting;
};

// A growable block of bytes from malloc, as a temporary document's output is collected into.
struct ByteBlock {
  BYTE* data = nullptr;
  INT64 size = 0;
};

// The connection a port gets: its type code, and whether it is the dummy of a printer that a
// third party's software drives.
struct ConnectionChoice {
  WORD typeCode;
  bool dummy;
};

// Whether the port works when the underlying monitor gave no handle (its open failed): only its
// own TCP socket and the dummy do; the other vendors' network monitors pass data through and need
// the handle like any other pass-through port.
inline bool WorksWithoutUnderlyingHandle(const ConnectionChoice& choice) {
  return choice.dummy || choice.typeCode == kConnectionTcp;
}

// The choice of the port's set-up: the first rule that holds decides. The port's log (may be null)
// takes what completing another vendor's port settings wrote.
ConnectionChoice ChooseConnection(const OString& portName, bool thirdPartyAccess, OEventLog* log);

// Registration point of the port's 20 element handlers, in this order: "/packet", "/page", "end",
// "/input_buffer", "/job", "/network", "/port", "/query", "/request", "/settings", "/state",
// "/smart_card", "/clock", "/cleaning", "/log", "/serial", "/macaddress", "/transactid",
// "/rfid_log", "/monitormode" (XPML_Element_<Name>::Handle each, the context as their context).
// Each element handler is added here as it is built.
void RegisterXpmlHandlers(PortContext* context, XPML_Document* document);

class PortContext {
 public:
  explicit PortContext(const OString& portName);
  // Neither stops the status thread nor calls the underlying monitor: the port's close does that.
  ~PortContext();
  PortContext(const PortContext&) = delete;
  PortContext& operator=(const PortContext&) = delete;

  std::shared_ptr<PrinterPortEventLog> GetEventLog() const { return eventLog; }
  // Logs "name: text" to the port's log when it takes the level.
  void Log(DWORD level, const char* name, const OString& text);

  // The underlying monitor's entry points, as the port's open copies them (null ones stay null).
  void CopyUnderlyingEntries(const MONITOR2* monitor);
  // The underlying handle, or null when there is none (-1 is none too).
  HANDLE GetUnderlyingHandle() const;

  // The one-time set-up, run by the first of start of document, write, read, printer data and
  // the status thread; later calls return at once.
  void EnsureInitialized();
  bool IsInitialized() const { return initialized.load(std::memory_order_acquire); }
  // The two waits of the set-up, each ending early when the port is closing.
  void WaitForDriverData();
  void InitializeConnectionHelper();
  void InitializeCustomPrinterInterface();
  DWORD GetDefaultTcpIpStatusPort();

  // Development capture (its own source file): the switches under "Global:Development", a line
  // of the host's call in the API log, and a capture of the bytes a read brought.
  void ReadDevelopmentSettings();
  void LogApiCall(const char* name);
  void SaveReadData(const void* data, DWORD size);
  // The RFID field's text from the driver's module into the per-page job logs; with writeRecords
  // each such log also writes a record.
  void LogRfidData(const OString& field, DWORD size, bool writeRecords);

  // Printer name and its change.
  OString GetPrinterName();
  // Sets the name as the port's open does: the name, the log's printer tag, the job log's printer.
  void SetPrinterName(const OString& name);
  // The job log record's printer, from the printer name.
  void SyncJobLogPrinter();
  // Renames to the spooler's own spelling of the printer, when the spooler knows it and the
  // spelling differs: the printer registry, the serial generator and the protocol module's
  // initialisation are dropped (the next job start makes them again).
  void ChangePrinterName(const OString& name);

  // Documents and jobs.
  void RefreshSettings(bool force);
  bool StartDocW(DWORD jobId, DWORD level, DOC_INFO_1* docInfo);
  void StartJob();
  void EndJob();
  void EndDoc(bool endOfJob);
  void DeleteJob();
  void RestartJob();
  void CreateJobRecord();
  // The printer's queue length (PRINTER_INFO_2 cJobs); 0 when it cannot be read.
  DWORD JobsInQueue();

  // Status into the spooler (its own source file): the job's status bits and text, the printer's
  // status bits and comment, the job log's status events, and the thread's last error from the
  // set's first code. A set equal to the last one written for the same job is not written again.
  void UpdateJobStatus(const StatusCodeSet& status);
  // The job log's events for a change from lastSpoolerStatus to status (under statusLock).
  void LogStatusChange(const StatusCodeSet& status);
  // The set's text in the system's default language, as StatusCodeSet::FormatStatusText gives it.
  OString GetStatusText(const StatusCodeSet& status, DWORD flags);
  // The smart-card element's command through the driver's module that serves the port now; a
  // non-zero answer aborts the document's data and, while monitoring, becomes the port's status.
  void SmartCardCommand(const OString& first, const OString& second, DWORD number, void* buffer, DWORD size);

  // Settings of the current job: the forced-off switches of a job start hold until the next one.
  INT32 GetStatusMonitoringMode();
  bool GetVerifyJobComplete();
  bool GetVerifyPageComplete();

  // Runs an XPML request on a temporary document with this port's element handlers; the
  // document's output is appended to out.
  void RunXpmlRequest(const char* text, ByteBlock* out, XPML_RequestRoad road = kRoadPrintData);
  void RunXpmlBytes(const BYTE* data, INT32 length, XPML_RequestRoad road, ByteBlock* out);

  // The printer-data channel (its own source file): a value name of the spooler's, answered into
  // out; FALSE for a name it does not serve, or with the size needed in *returned.
  BOOL HandleGetPrinterData(const char* valueName, void* out, DWORD outSize, DWORD* returned);
  // Whether the channel serves the name at all: "XPML:", "<" and "Monitoring Enabled" names.
  static bool IsPrinterDataChannelName(const char* valueName);
  // Drops the first count bytes of the input buffer; -1 (or any count it does not hold) empties it.
  void ConsumeInputBuffer(INT32 count);
  // The answer of a "<" request that did not fit the caller's buffer, kept for its retry.
  struct KeptPrinterDataAnswer {
    OCriticalSection lock;
    bool present = false;
    OString name;
    std::vector<BYTE> answer;
    UINT64 tick = 0;
  } keptAnswer;
  // Output handler of temporary documents: appends the document's current text to the block.
  static bool CollectOutput(XPML_Document* document, void* block);
  // Output handler of the port's own document; the print-data path sends from here.
  static bool HandleOutput(XPML_Document* document, void* context);

  // The print-data path (its own source file): the body of the port's write, the send of one
  // block within the send time-out, and the waits on the status thread.
  bool Write(const BYTE* data, DWORD length, DWORD* written);
  bool SendWithTimeout(const BYTE* data, DWORD length, DWORD* sent);
  bool WaitForPrinterBufferSpace(DWORD length, DWORD* sent);
  bool WaitForStatusResponse();
  bool CheckPagePrinted();
  void GetJobStatusXml(OString& out, DWORD job, bool jobStatus, bool jobIdentity, bool pages, bool events);
  DWORD GetSendTimeout();
  // The pages of the pending page element, 0 for a quantity of 0 or below, capped.
  DWORD PendingPageCount() const;

  // The serial generator under its lock; null when none was made. The holder keeps the lock.
  class SerialGeneratorHold {
   public:
    explicit SerialGeneratorHold(PortContext& context) : m_hold(context.serialGeneratorLock), m_context(context) {}
    ISerialGenerator* Get() const { return m_context.serialGenerator; }
    // Makes the printer's daily generator when there is none yet.
    ISerialGenerator* GetOrCreate();

   private:
    OSynchronizerLock m_hold;
    PortContext& m_context;
  };

  HANDLE wakeEvent;
  OString documentName;
  std::atomic<DWORD> jobId;
  JobDeletionCheck jobDeletionCheck;
  DWORD tcpWriteWaitMicroseconds;
  HANDLE underlyingHandle;
  const OString portName;
  OString printerName;  // under printerNameLock
  OString moduleVersion;
  Connection* connection;        // owned; made by the one-time set-up
  Connection* statusConnection;  // owned; the status thread's own connection, if it makes one
  OCriticalSection printerNameLock;

  BOOL(WINAPI* underlyingReadPort)(HANDLE, LPBYTE, DWORD, LPDWORD);
  BOOL(WINAPI* underlyingWritePort)(HANDLE, LPBYTE, DWORD, LPDWORD);
  BOOL(WINAPI* underlyingStartDocPort)(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE);
  BOOL(WINAPI* underlyingEndDocPort)(HANDLE);
  BOOL(WINAPI* underlyingClosePort)(HANDLE);
  BOOL(WINAPI* underlyingSetPortTimeOuts)(HANDLE, LPCOMMTIMEOUTS, DWORD);
  BOOL(WINAPI* underlyingGetPrinterDataFromPort)(HANDLE, DWORD, LPWSTR, LPWSTR, DWORD, LPWSTR, DWORD, LPDWORD);

  std::shared_ptr<PrinterPortEventLog> eventLog;
  OString printFileDirectory;  // without a closing backslash
  OString printFilePath;
  OString printFileBaseName;
  BYTE printCodeRecording;
  BYTE printFileFresh;
  BYTE overwritePrintFiles;
  PrintFileList printFiles;
  JobLogRecord jobLog;  // its own lock; taken before printerNameLock, never while holding it
  std::shared_ptr<OEventLog> statusWindowLog;
  OCriticalSection documentLock;
  OCriticalSection inputBufferLock;
  // Spooler threads change it under documentLock; the status thread's own documents without it.
  std::atomic<DWORD> openDocuments;
  std::atomic<BYTE> xpmlDisabled;       // read by the status thread's pacing
  std::atomic<BYTE> statusWaitPending;  // read by the status thread's pacing
  BYTE pageElementsUsed;
  BYTE jobCountedActive;
  UINT64 settingsRefreshTick;  // under settingsLock
  std::atomic<bool> jobAborted;
  BYTE thirdPartyAccess;
  std::atomic<bool> defaultStatusPortLoaded;
  std::atomic<DWORD> defaultStatusPort;
  std::atomic<bool> dataSent;
  std::atomic<bool> initialized;
  OCriticalSection initLock;
  DriverSettings settings;
  PrinterRegistry* printerRegistry;  // owned; under settingsLock
  OCriticalSection settingsLock;
  struct {
    BYTE* data;
    DWORD capacity;
    DWORD length;
  } inputBuffer;
  COMMTIMEOUTS timeouts;
  OCriticalSection statusLock;
  OCriticalSection bufferSpaceLock;
  XPML_Document xpmlDocument;
  DWORD* writtenCountOut;
  DWORD skipCount;
  // The status last written into the spooler and the job it was written for; both only under
  // statusLock. A status equal to it for the same job is not written again.
  StatusCodeSet lastSpoolerStatus;
  DWORD lastSpoolerStatusJobId;
  DWORD pagePitch;
  DWORD pageQuantity;
  BYTE pagePending;
  OdometerRecord odometer;
  JobRecordTable jobRecords;
  BYTE jobEndSeen;
  CustomPrinterInterface protocolModule;
  std::atomic<bool> protocolModuleActive;
  std::atomic<bool> protocolModuleInitialized;
  OCriticalSection protocolModuleLock;
  DWORD protocolModuleCapabilities;
  StatusMonitor statusMonitor;
  MonitorInterface monitorModule;
  PortModuleConnection moduleConnection;  // what both modules are given as the port's connection
  // Lets a TCP connection ask the monitor module for the printer's status port.
  void HookStatusPortSource(Connection_TCP* tcp);
  HANDLE pollRequestEvent;
  HANDLE statusRequestEvent;
  HANDLE statusAnsweredEvent;
  BYTE writeFailed;
  BYTE printerErrorSeen;
  BYTE printerNotReady;
  DWORD printerBufferSpace;  // under bufferSpaceLock
  DWORD bufferSpaceLimit;
  // Development switches and their running numbers: spooler threads of a port call at once.
  std::atomic<BYTE> devLogApiCalls;
  std::atomic<BYTE> devSaveReadData;
  std::atomic<DWORD> devApiCallCounter;
  std::atomic<DWORD> devReadCounter;
  ISerialGenerator* serialGenerator;  // owned; under serialGeneratorLock
  OCriticalSection serialGeneratorLock;

  // The forced-off switches of the current job (module not ready, or not for this connection
  // type): a settings reload does not undo them; the next job start decides again.
  std::atomic<bool> jobMonitoringForcedOff;
  // Set when the port is closing: the set-up's waits end early.
  std::atomic<bool> closing;
  HANDLE closingEvent;  // manual-reset, set with `closing`

  static const DWORD kInputBufferCapacity = 16384;
  static const DWORD kPrinterWait = 30000;
  static const DWORD kDriverDataWait = 30000;

  // Marks the port as closing: waits of the set-up end early.
  void SetClosing();

 private:
  // Sleeps up to ms; false when the port began closing meanwhile.
  bool SleepUnlessClosing(DWORD ms);
  // Steps of the print-data path.
  bool WriteAfterEnd(DWORD length, DWORD take, DWORD* written);
  bool NoAnswerRoad();
  bool MayRestartFailedJob();
  INT32 PushCurrentStatus();
  void SetNoResponseStatus();
};
