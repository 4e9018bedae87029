/*
 * Runs a printer port from its first document to its release: it owns the connection, opens and
 * closes documents on it, and wraps jobs in settings, recording, logging and status monitoring.
 * EnsureInitialized does the slow set-up once, waiting for the printer and its driver data before
 * ChooseConnection picks the connection. Separate locks guard the printer name, the settings
 * registry, the protocol module and the serial generator; a rename stores the new name first and
 * then drops what was built from the old one. SetClosing ends the waits of SleepUnlessClosing
 * early.
 */
#include "monitor/PortContext.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/OException.h"
#include "monitor/PortClassification.h"
#include "monitor/connections/ConnectionTCP.h"
#include "printer/PrinterInfo.h"

namespace {

const DWORD kDetailInfo = 0x10000000;
const DWORD kErrors = 0x80000000;
// Milliseconds between unforced reloads in RefreshSettings.
const UINT64 kSettingsRefreshInterval = 1000;

// "ProductVersion" of the library's own module file; empty when the library is not loaded as its
// own module (a test program linking the system statically) or the file has no version data.
OString ReadOwnModuleVersion() {
  HMODULE module = GetModuleHandleW(TEXT("Tarvole_V3_Zandrel.dll"));
  if (module == nullptr) return OString();
  WCHAR path[MAX_PATH + 1] = {0};
  DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  // GetModuleFileNameW returns the buffer size when it had to cut the path, so a length of
  // MAX_PATH means an unusable path, not a long one.
  if (length == 0 || length >= MAX_PATH) return OString();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return OString();
  ModuleVersionData data;
  data.FileName = OString(path);
  try {
    data.VersionBlock.resize(size);
  } catch (const std::bad_alloc&) {
    throw OException(14, "Internal STOP() issued.", nullptr);
  }
  // A file without version data gave an empty result above; data that is announced but cannot be
  // read throws instead, and so fails the construction of the context.
  if (!GetFileVersionInfoW(path, 0, size, data.VersionBlock.data())) {
    throw OException(static_cast<INT32>(GetLastError()), "Internal STOP() issued.", nullptr);
  }
  return GetVersionInfoString(data, OString("ProductVersion"));
}

// An access of 0 passes no defaults and leaves the rights to the spooler. Returns null on failure;
// a handle that is not null must be closed by the caller.
HANDLE OpenPrinterWithAccess(const OString& name, DWORD access) {
  if (name.IsEmpty()) return nullptr;
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, access};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.GetWide()), &printer, access == 0 ? nullptr : &defaults)) return nullptr;
  return printer;
}

// Works on a copy of the name, so the name's lock is not held during the spooler calls. When the
// printer does not open, the command is dropped silently.
void SendJobCommand(PortContext& context, DWORD command) {
  OString name = context.GetPrinterName();
  HANDLE printer = OpenPrinterWithAccess(name, 0);
  if (printer == nullptr) return;
  // Level 0 with no job data makes SetJobW carry out the command and change nothing else.
  SetJobW(printer, context.jobId.load(), 0, nullptr, command);
  ClosePrinter(printer);
}

}  // namespace

// ---- Job deletion check ----

bool JobDeletionCheck::IsJobBeingDeleted() {
  UINT64 now = GetTickCount64();
  DWORD current = owner->jobId.load();
  if (current != cachedJobId) {
    // A new job must not inherit the answer for the previous one, so the spooler is asked at once,
    // whatever the tick.
    cachedJobId = current;
    deleting = false;
  } else if (now <= lastCheckTick) {
    return deleting;
  }
  lastCheckTick = now;
  // Only ever sets the flag: once a job was seen being deleted, a later failed or empty query does
  // not take that back until the job id changes.
  if (QuerySpooler()) deleting = true;
  return deleting;
}

// Leaves the cached answer alone, so EndDoc can call it for a fresh one. False also stands for no
// job, a printer that does not open and a job that cannot be read.
bool JobDeletionCheck::QuerySpooler() {
  DWORD job = owner->jobId.load();
  if (job == 0) return false;
  HANDLE printer = OpenPrinterWithAccess(owner->GetPrinterName(), 0);
  if (printer == nullptr) return false;
  bool deletingNow = false;
  DWORD needed = 0;
  // The first call has no buffer and just reports the size needed; the second fills a block of
  // that size. The size test between them keeps the cast to JOB_INFO_1W within the block.
  GetJobW(printer, job, 1, nullptr, 0, &needed);
  if (needed >= sizeof(JOB_INFO_1W)) {
    std::vector<BYTE> buffer(needed);
    if (GetJobW(printer, job, 1, buffer.data(), needed, &needed)) {
      const JOB_INFO_1W* info = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
      deletingNow = (info->Status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0;
    }
  }
  ClosePrinter(printer);
  return deletingNow;
}

// ---- Connection choice ----

ConnectionChoice ChooseConnection(const OString& portName, bool thirdPartyAccess, OEventLog* log) {
  // Third-party access takes a TCP port of whatever protocol and does not reach the tests below.
  // Except for USB, the choice is marked dummy, which also keeps InitializeConnectionHelper from
  // hooking a status port source.
  if (thirdPartyAccess) {
    if (IsRegisteredTcpPort(portName, false, log)) return {kConnectionTcp, true};
    if (IsUsbPortName(portName)) return {kConnectionUsb, false};
    return {kConnectionGeneric, true};
  }
  // Tested before the names, so a port called "LPT1" that a TCP monitor lists with protocol 1
  // becomes a TCP connection. A listed port of another protocol goes on through the tests below
  // and may end as generic.
  if (IsRegisteredTcpPort(portName, true, log)) return {kConnectionTcp, false};
  if (IsLptPortName(portName)) return {kConnectionParallel, false};
  if (IsUsbPortName(portName)) return {kConnectionUsb, false};
  if (IsComPortName(portName)) return {kConnectionCom, false};
  // Foreign ports need not follow the name patterns, so they are found by their "PortType":
  // parallel ones get the generic connection, serial ones the COM connection.
  if (!FindForeignPortMonitor(portName, kPortKindParallel).IsEmpty()) return {kConnectionGeneric, false};
  if (!FindForeignPortMonitor(portName, kPortKindSerial).IsEmpty()) return {kConnectionCom, false};
  if (IsCnusNetworkPort(portName)) return {kConnectionCnus, false};
  if (IsCidcTcpipPort(portName)) return {kConnectionCidc, false};
  if (IsTtnNetworkPort(portName)) return {kConnectionTtn, false};
  return {kConnectionGeneric, false};
}

void RegisterXpmlHandlers(PortContext* context, XPML_Document* document) {
  // Registration point of the 20 element handlers (see the header for their paths and order):
  // each is appended here, with the context as its context, as its element is built.
  (void)context;
  (void)document;
}

// ---- Construction ----

PortContext::PortContext(const OString& name)
    : wakeEvent(nullptr),
      jobId(0),
      jobDeletionCheck(this),
      tcpWriteWaitMicroseconds(1000000),
      underlyingHandle(nullptr),
      portName(name),
      connection(nullptr),
      statusConnection(nullptr),
      underlyingReadPort(nullptr),
      underlyingWritePort(nullptr),
      underlyingStartDocPort(nullptr),
      underlyingEndDocPort(nullptr),
      underlyingClosePort(nullptr),
      underlyingSetPortTimeOuts(nullptr),
      underlyingGetPrinterDataFromPort(nullptr),
      printCodeRecording(0),
      printFileFresh(0),
      overwritePrintFiles(0),
      openDocuments(0),
      xpmlDisabled(0),
      statusWaitPending(1),
      pageElementsUsed(0),
      jobCountedActive(0),
      settingsRefreshTick(0),
      jobAborted(false),
      thirdPartyAccess(0),
      defaultStatusPortLoaded(false),
      defaultStatusPort(0),
      dataSent(false),
      initialized(false),
      settings(0),
      printerRegistry(nullptr),
      inputBuffer{nullptr, kInputBufferCapacity, 0},
      timeouts{0, 0, 0, 0, 0},
      writtenCountOut(nullptr),
      skipCount(0),
      lastSpoolerStatus(0),
      lastSpoolerStatusJobId(0),
      pagePitch(0),
      pageQuantity(0),
      pagePending(0),
      jobEndSeen(0),
      protocolModuleActive(false),
      protocolModuleInitialized(false),
      protocolModuleCapabilities(0),
      moduleConnection(this),
      pollRequestEvent(nullptr),
      statusRequestEvent(nullptr),
      statusAnsweredEvent(nullptr),
      writeFailed(0),
      printerErrorSeen(0),
      printerNotReady(0),
      printerBufferSpace(0),
      bufferSpaceLimit(0xFFFFFFFF),
      devLogApiCalls(0),
      devSaveReadData(0),
      devApiCallCounter(0),
      devReadCounter(0),
      serialGenerator(nullptr),
      jobMonitoringForcedOff(false),
      closing(false),
      closingEvent(nullptr) {
  // First, so that a module file whose version cannot be read leaves nothing allocated behind.
  moduleVersion = ReadOwnModuleVersion();
  // Allocated with calloc because the destructor releases it with free.
  inputBuffer.data = static_cast<BYTE*>(std::calloc(kInputBufferCapacity, 1));
  if (inputBuffer.data == nullptr) throw std::bad_alloc();
  // These three reset themselves: one signal releases one waiter and is used up by it.
  pollRequestEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  statusRequestEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  statusAnsweredEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The status thread waits on the wake event and the port's close sets it: it lives as long as
  // the context, so neither side can meet it released.
  wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Manual-reset, so one SetClosing releases all waits in SleepUnlessClosing, present and later
  // ones, not just a single thread.
  closingEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  lastSpoolerStatus.Clear();
  statusMonitor.owner = this;
  eventLog = CreatePrinterPortEventLog(portName);
  statusWindowLog = CreateEventLog(OString("Tarvole Print Status Window V3"));
  xpmlDocument.SetOutputHandler(&PortContext::HandleOutput, this);
  RegisterXpmlHandlers(this, &xpmlDocument);
  ReadDevelopmentSettings();
  Log(kDetailInfo, "PortContext::PortContext", OString());
}

PortContext::~PortContext() {
  Log(kDetailInfo, "PortContext::~PortContext", OString());
  {
    // Waits for a thread that is still inside a call on the generator before the generator is
    // deleted.
    OSynchronizerLock hold(serialGeneratorLock);
    delete serialGenerator;
    serialGenerator = nullptr;
  }
  std::free(inputBuffer.data);
  inputBuffer.data = nullptr;
  delete connection;
  connection = nullptr;
  delete statusConnection;
  statusConnection = nullptr;
  // Iterates over the addresses of the members, so that each can be set to null after it is
  // closed.
  for (HANDLE* event : {&pollRequestEvent, &statusRequestEvent, &statusAnsweredEvent, &wakeEvent, &closingEvent}) {
    if (*event != nullptr) CloseHandle(*event);
    *event = nullptr;
  }
  {
    OSynchronizerLock hold(settingsLock);
    delete printerRegistry;
    printerRegistry = nullptr;
  }
  eventLog.reset();
  statusWindowLog.reset();
}

void PortContext::Log(DWORD level, const char* name, const OString& text) {
  // The local copy keeps the log alive until this call returns, even if the context lets go of its
  // own reference.
  std::shared_ptr<PrinterPortEventLog> log = eventLog;
  if (!log || !log->IsEnabled(level)) return;
  log->Log(OString(name) + ": " + text, level);
}

// Without a monitor the entries stay as they are, null from construction; StartDocW tests the
// timeout entry before it applies timeouts.
void PortContext::CopyUnderlyingEntries(const MONITOR2* monitor) {
  if (monitor == nullptr) return;
  underlyingReadPort = monitor->pfnReadPort;
  underlyingWritePort = monitor->pfnWritePort;
  underlyingStartDocPort = monitor->pfnStartDocPort;
  underlyingEndDocPort = monitor->pfnEndDocPort;
  underlyingClosePort = monitor->pfnClosePort;
  underlyingSetPortTimeOuts = monitor->pfnSetPortTimeOuts;
  underlyingGetPrinterDataFromPort = monitor->pfnGetPrinterDataFromPort;
}

// Folds both forms of "no handle" into null, so callers need one test.
HANDLE PortContext::GetUnderlyingHandle() const {
  return underlyingHandle == INVALID_HANDLE_VALUE ? nullptr : underlyingHandle;
}

void PortContext::SetClosing() {
  // Flag first, event second: a thread woken by the event already finds the flag set.
  closing.store(true);
  if (closingEvent != nullptr) SetEvent(closingEvent);
}

// True only when the wait ran its full time and the port is still open. The last look at the flag
// covers a close during the plain Sleep, which no event can interrupt.
bool PortContext::SleepUnlessClosing(DWORD ms) {
  if (closing.load()) return false;
  if (closingEvent == nullptr) {
    Sleep(ms);
  } else if (WaitForSingleObject(closingEvent, ms) == WAIT_OBJECT_0) {
    return false;
  }
  return !closing.load();
}

// ---- One-time set-up ----

void PortContext::EnsureInitialized() {
  // The acquire load pairs with the release store at the end: a thread that sees true here also
  // sees the finished connection, timeouts and access mode without taking the lock. The test is
  // repeated under the lock because another thread may have finished the set-up meanwhile.
  if (initialized.load(std::memory_order_acquire)) return;
  OSynchronizerLock hold(initLock);
  if (initialized.load(std::memory_order_acquire)) return;
  // Comes first because the settings read below belong to the printer, which may not be ready yet.
  // If a later step throws, the flag stays false and the next call starts over.
  WaitForDriverData();
  OString name = GetPrinterName();
  BYTE access = 0;
  PrinterRegistry registry(name);
  // Anything but a value of exactly one byte counts as no third-party access.
  thirdPartyAccess = registry.GetValue(OString("Settings:Third Party Printer Access"), &access, 1) == 1 ? access : 0;
  InitializeConnectionHelper();
  initialized.store(true, std::memory_order_release);
}

// Two bounded waits in a row: until the printer opens, then until the driver has flagged its data
// as initialised. Running out of time is no error; set-up goes on with what is there.
void PortContext::WaitForDriverData() {
  OString name = GetPrinterName();
  UINT64 start = GetTickCount64();
  bool opened = false;
  for (;;) {
    HANDLE printer = OpenPrinterWithAccess(name, PRINTER_ACCESS_USE);
    if (printer != nullptr) {
      ClosePrinter(printer);
      opened = true;
      break;
    }
    // The time is tested after the attempt, so even a late call tries once. A closing port ends
    // the wait at once.
    if (GetTickCount64() - start >= kPrinterWait || !SleepUnlessClosing(1000)) break;
  }
  if (!opened) return;
  PrinterRegistry registry(name);
  start = GetTickCount64();
  for (;;) {
    BYTE value = 0;
    if (registry.GetValue(OString("DATA:Driver Data Initialized"), &value, 1) == 1 && value != 0) return;
    if (GetTickCount64() - start >= kDriverDataWait || !SleepUnlessClosing(500)) return;
  }
}

void PortContext::InitializeConnectionHelper() {
  Log(kDetailInfo, "PortContext::InitializeConnectionHelper", OString());
  // Relies on thirdPartyAccess, which EnsureInitialized has set just before.
  ConnectionChoice choice = ChooseConnection(portName, thirdPartyAccess != 0, eventLog.get());
  Connection* made = CreateConnection(choice.typeCode, choice.dummy);
  made->SetOwner(this);
  // Owner and status port source are in place before the configuration is read. The cast gives
  // null for a connection of another class, which HookStatusPortSource ignores.
  if (!choice.dummy && choice.typeCode == kConnectionTcp) HookStatusPortSource(dynamic_cast<Connection_TCP*>(made));
  made->ReadConfiguration(false);
  made->GetTimeouts(&timeouts);
  // Stored last: until then PortModuleConnection finds null and answers as unconnected instead of
  // reaching a half-configured connection.
  connection = made;
}

// Only a result of 1 marks the module as initialised; after another result the next StartJob tries
// again.
void PortContext::InitializeCustomPrinterInterface() {
  if (protocolModuleInitialized.load()) return;
  OSynchronizerLock hold(protocolModuleLock);
  if (protocolModuleInitialized.load()) return;
  // Taken under the module's lock: a rename clears the initialisation only after it, so a module
  // never stays initialised for the name it had before.
  OString name = GetPrinterName();
  Log(kDetailInfo, "PortContext::InitializeCustomPrinterInterface", OString("Initializing"));
  INT32 result = protocolModule.Initialize(name, portName, &moduleConnection);
  if (result == 1) {
    DWORD capabilities = 0;
    UINT64 word = 0;
    // Just the low 32 bits of the word are kept, and a module that is not in use counts as having
    // no capabilities.
    if (protocolModule.IsInUse() && protocolModule.GetCapabilities(&word)) capabilities = static_cast<DWORD>(word);
    protocolModuleCapabilities = capabilities;
    // Bit 0 decides whether the module is notified of jobs: capabilities of 5 turn it on, 4 leaves
    // it off.
    protocolModuleActive.store((capabilities & 1) != 0);
    // Set after the two values above, so a thread that sees it does not meet the old ones.
    protocolModuleInitialized.store(true);
  } else {
    OString text;
    text.Format("Unable to initialize! result: %d", result);
    Log(kErrors, "PortContext::InitializeCustomPrinterInterface", text);
  }
}

DWORD PortContext::GetDefaultTcpIpStatusPort() {
  if (defaultStatusPortLoaded.load()) return defaultStatusPort.load();
  PrinterRegistry registry(GetPrinterName());
  DWORD value = 0;
  // A missing value, or one that is not four bytes, is remembered as 0 too, so later calls do not
  // go back to the registry for it.
  if (registry.GetValue(OString("Settings:Default TcpIp Status Port"), &value, sizeof value) != sizeof value) value = 0;
  // Value before flag: a thread that finds the flag set must not return a number that was not
  // stored yet.
  defaultStatusPort.store(value);
  defaultStatusPortLoaded.store(true);
  return value;
}

// ---- Printer name ----

OString PortContext::GetPrinterName() {
  // Hands out a copy, so that callers can make slow spooler and registry calls without holding the
  // lock.
  OSynchronizerLock hold(printerNameLock);
  return printerName;
}

void PortContext::SetPrinterName(const OString& name) {
  {
    OSynchronizerLock hold(printerNameLock);
    printerName = name;
    // Done under the name's lock, so that two renames reach the name and the log in the same
    // order.
    if (eventLog) eventLog->SetPrinter(name);
  }
  // Called after the name's lock is released: it takes the job log's lock and then the name's, and
  // calling it from inside would take the two in the opposite order and could deadlock.
  SyncJobLogPrinter();
}

void PortContext::SyncJobLogPrinter() {
  // The record's lock may be held through a long rebuild: it is taken first, and the name read
  // under it, so the last rename always wins.
  OSynchronizerLock hold(jobLog.Lock);
  jobLog.PrinterName = GetPrinterName();
}

void PortContext::ChangePrinterName(const OString& name) {
  Log(kDetailInfo, "PortContext::ChangePrinterName", OString("new name = ") + name);
  // Only a printer the spooler knows, under its own spelling: "*" or a name in another case would
  // otherwise become the name every later setting and spooler call of the port uses.
  if (name.IsEmpty() || name.Compare(OString("*")) == 0) return;
  PrinterInfo info(name);
  // Either test means that the lookup brought no printer; the port then keeps its present name.
  if (info.ReadTick == 0 || info.PrinterName.IsEmpty()) return;
  const OString spelled = info.PrinterName;
  {
    OSynchronizerLock hold(printerNameLock);
    // Compared in the spooler's spelling: with the port on "Label", a request for "LABEL" is
    // looked up as "Label" and ends here, before anything built for the name is dropped.
    if (spelled.Compare(printerName) == 0) return;
    printerName = spelled;
    if (eventLog) eventLog->SetPrinter(spelled);
  }
  monitorModule.SetPrinterName(spelled);
  SyncJobLogPrinter();
  {
    // Makes the next StartJob initialise the module again, this time with the new name.
    OSynchronizerLock hold(protocolModuleLock);
    protocolModuleInitialized.store(false);
  }
  {
    // The next RefreshSettings finds null and builds a registry for the new name.
    OSynchronizerLock hold(settingsLock);
    delete printerRegistry;
    printerRegistry = nullptr;
  }
  {
    // Users of the generator hold this lock for their whole call: none is inside it now.
    OSynchronizerLock hold(serialGeneratorLock);
    delete serialGenerator;
    serialGenerator = nullptr;
  }
}

ISerialGenerator* PortContext::SerialGeneratorHold::GetOrCreate() {
  if (m_context.serialGenerator == nullptr) {
    PortContext* context = &m_context;
    OString name = context->GetPrinterName();
    // The name is captured by value, so the generator stays with the printer it was made for; that
    // is why a rename deletes it instead of updating it.
    m_context.serialGenerator = new DailySerialGenerator([name]() -> ORegistry* { return new PrinterRegistry(name); });
    // A generator made in the middle of a job has missed the load in StartJob, so it is loaded for
    // the current job here.
    m_context.serialGenerator->Load(context->jobId.load());
  }
  return m_context.serialGenerator;
}

// ---- Settings ----

void PortContext::RefreshSettings(bool force) {
  OSynchronizerLock hold(settingsLock);
  // The name is read under the settings lock, so a rename (which drops the registry after storing
  // the name) never leaves a registry of the old name behind.
  OString name = GetPrinterName();
  UINT64 now = GetTickCount64();
  if (printerRegistry == nullptr) {
    // A new registry skips the interval test, so a rename reaches the settings with the next
    // refresh. Otherwise, after a refresh at tick 10000, an unforced call at 10600 returns early
    // and one at 11000 reloads.
    printerRegistry = new PrinterRegistry(name);
    force = true;
  } else if (!force && settingsRefreshTick != 0 && now - settingsRefreshTick < kSettingsRefreshInterval) {
    return;
  }
  // Copied under the lock and used after it: a rename may delete the original while SetRegistry is
  // still at work.
  PrinterRegistry copy(*printerRegistry);
  settingsRefreshTick = now;
  hold.Unlock();
  settings.GetCore()->SetRegistry(copy);
}

INT32 PortContext::GetStatusMonitoringMode() {
  // Outranks the setting: StartJob raises the flag for a job that cannot be monitored and lowers
  // it again at the next job.
  if (jobMonitoringForcedOff.load()) return 0;
  return settings.GetStatusMonitoringMode();
}

// Returns 0 for an empty queue and for a failed query alike, so callers treat a failure as no jobs
// waiting.
DWORD PortContext::JobsInQueue() {
  HANDLE printer = OpenPrinterWithAccess(GetPrinterName(), PRINTER_ALL_ACCESS);
  if (printer == nullptr) return 0;
  DWORD jobs = 0;
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  if (needed >= sizeof(PRINTER_INFO_2W)) {
    std::vector<BYTE> buffer(needed);
    if (GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
      jobs = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->cJobs;
    }
  }
  ClosePrinter(printer);
  return jobs;
}

// ---- Documents ----

bool PortContext::StartDocW(DWORD job, DWORD level, DOC_INFO_1* docInfo) {
  Log(kDetailInfo, "PortContext::StartDocW", OString("Enter: JobId: 0x") + OString::Hex32(job));
  EnsureInitialized();
  // A pseudo-document that the status thread opens inside a spooler document (job id 0 with a
  // document open) leaves the document's abort and data-sent flags to that document.
  if (job != 0 || openDocuments.load() == 0) {
    jobAborted.store(false);
    dataSent.store(false);
  }
  // A pseudo-document with id 0 keeps the id of the running job.
  if (job != 0) jobId.store(job);
  // Only the outermost document is started on the connection, and only with an underlying handle;
  // a network connection under third-party access is left alone.
  if (openDocuments.load() == 0 && GetUnderlyingHandle() != nullptr &&
      !(thirdPartyAccess != 0 && connection->IsNetworkType())) {
    // Leaves before the count is raised, so a document that failed to start does not count as
    // open.
    if (!connection->StartDoc(job, level, docInfo)) return false;
    if (underlyingSetPortTimeOuts != nullptr) connection->SetTimeouts(&timeouts);
  }
  openDocuments.fetch_add(1);
  return true;
}

void PortContext::EndDoc(bool endOfJob) {
  Log(kDetailInfo, "PortContext::EndDoc", OString());
  EnsureInitialized();
  // Stays true when no document was open, so an unpaired call still ends the document on the
  // connection.
  bool last = true;
  DWORD open = openDocuments.load();
  if (open != 0) {
    openDocuments.store(open - 1);
    last = open - 1 == 0;
  }
  if (last) {
    if (endOfJob) {
      // The job is kept in the queue when sending failed after data had gone out, the connection
      // does not retry by itself and the spooler is not already deleting the job. The spooler
      // query stands last because it is the costliest test.
      bool failedOut = (writeFailed != 0 || printerNotReady != 0) && !connection->RetryOnSendFailure() &&
                       jobId.load() != 0 && dataSent.load() && !jobDeletionCheck.QuerySpooler();
      if (!failedOut) DeleteJob();
    }
    if (!(thirdPartyAccess != 0 && connection->IsNetworkType())) {
      if (connection->IsDelayedCloseEnabled()) {
        bool delayed = true;
        if (connection->GetTypeCode() != kConnectionCom) {
          // With one job in the queue the close is delayed when the job goes on (1 > 0) but not at
          // its end (1 > 1 is false). COM connections skip this test and are always delayed.
          delayed = GetStatusMonitoringMode() != 0 && JobsInQueue() > (endOfJob ? 1u : 0u);
        }
        // Set before EndDoc, so that it already holds when the document ends.
        connection->SetDelayedClose(delayed);
      }
      connection->EndDoc();
    }
  }
  // Cleared last, because DeleteJob and the spooler query above still read the id.
  if (endOfJob) jobId.store(0);
}

void PortContext::DeleteJob() {
  Log(kDetailInfo, "PortContext::DeleteJob", OString());
  // Without a connection the port counts as local, and the job is reported as sent to the printer
  // instead of deleted.
  bool network = connection != nullptr && connection->IsNetworkType();
  SendJobCommand(*this, network ? JOB_CONTROL_DELETE : JOB_CONTROL_SENT_TO_PRINTER);
}

void PortContext::RestartJob() {
  Log(kDetailInfo, "PortContext::RestartJob", OString());
  SendJobCommand(*this, JOB_CONTROL_RESTART);
}

// ---- Jobs ----

void PortContext::StartJob() {
  Log(kDetailInfo, "PortContext::StartJob", OString());
  EnsureInitialized();
  // Cleared at once, so that EndJob lowers the open-job count only if this very job raised it.
  jobCountedActive = 0;
  if (!protocolModuleInitialized.load()) InitializeCustomPrinterInterface();
  RefreshSettings(false);

  // A job without a ready module, or with one that does not serve this connection, runs unmonitored.
  bool moduleReady = statusMonitor.WaitForMonitorInterfaceInitialization();
  // Asked only of a module that is ready.
  bool supportsConnection = moduleReady && monitorModule.SupportsConnectionType();
  // Lowered before the verdict for this job, so that the previous job's verdict does not carry
  // over.
  jobMonitoringForcedOff.store(false);
  if (!(moduleReady && supportsConnection)) {
    settings.ForceIntOff(OString("Status/Status Monitoring Mode"));
    settings.ForceBoolOff(OString("Status/Verify Job Complete"));
    settings.ForceBoolOff(OString("Status/Verify Page Complete"));
    jobMonitoringForcedOff.store(true);
  }

  ReadDevelopmentSettings();
  pageElementsUsed = 0;

  // Print-code recording.
  printFileBaseName = PrintFileList::MakeSafeFileName(documentName);
  overwritePrintFiles = settings.GetBool(OString("Logging/Overwrite Files")) ? 1 : 0;
  printCodeRecording = settings.IsPrintCodeRecordingEnabled() ? 1 : 0;
  OString directory = settings.GetString(OString("Logging/Directory"), OString());
  // Without this, the same directory written with and without a final backslash would compare as
  // different and clear the file list for nothing.
  directory.TrimRight(OString("\\"));
  // The list describes files of the old directory and is of no use for another one.
  if (directory.Compare(printFileDirectory) != 0) printFiles.Clear();
  printFileDirectory = directory;
  printFilePath.Release();
  if (printCodeRecording != 0) {
    OString path;
    if (ChoosePrintFilePath(printFiles, printFileDirectory, printFileBaseName, overwritePrintFiles != 0, path,
                            eventLog.get())) {
      printFilePath = path;
      printFileFresh = 1;
    } else {
      // No file to record into: the job is not recorded rather than written to a stale path.
      printCodeRecording = 0;
    }
  }

  OString name = GetPrinterName();
  jobLog.BeginJobLog(name, portName, jobId.load(), printFilePath);
  jobLog.LogEvent(100, OString("Job Start"));

  HANDLE printer = OpenPrinterWithAccess(name, PRINTER_ALL_ACCESS);
  if (printer != nullptr) {
    odometer.Load(printer);
    ClosePrinter(printer);
  }

  {
    // The block limits the generator's lock to this load. Get is used, not GetOrCreate, so a job
    // without serial numbers does not build a generator.
    SerialGeneratorHold serial(*this);
    if (serial.Get() != nullptr) serial.Get()->Load(jobId.load());
  }

  // Comes after the monitoring verdict above, because no record is made while monitoring is off.
  CreateJobRecord();

  xpmlDocument.Reset();
  skipCount = 0;
  xpmlDisabled = 0;
  pagePitch = 0;
  pageQuantity = 0;
  pagePending = 0;

  connection->Lock();
  statusMonitor.sequenceRequested.store(false);
  connection->Unlock();
  statusMonitor.ClearQuerySequence();

  if (GetStatusMonitoringMode() != 0) {
    statusWaitPending = 1;
    // A connection that reports no back channel cannot bring status back, so the job runs
    // unmonitored even if the module was ready.
    if (connection->QueryState(kStateNoBackChannel) == 0) {
      statusMonitor.openJobs.fetch_add(1);
      statusMonitor.jobState.store(1);
      statusMonitor.pollsAllowed.store(false);
      // Remembers that this job was counted in openJobs; EndJob undoes exactly that.
      jobCountedActive = 1;
    } else {
      settings.ForceIntOff(OString("Status/Status Monitoring Mode"));
      jobMonitoringForcedOff.store(true);
    }
  }
  if (protocolModuleActive.load()) protocolModule.Notify(11);
}

void PortContext::CreateJobRecord() {
  // Reset even when monitoring is off, because EndJob judges unmonitored jobs by it as well.
  jobEndSeen = 0;
  if (GetStatusMonitoringMode() == 0) return;
  StatusRecord_Job* record = new StatusRecord_Job();
  if (!record->LoadFromSpooler(jobId.load(), GetPrinterName())) {
    delete record;
    return;
  }
  // The record is handed over here and no longer deleted by this method.
  jobRecords.Replace(jobId.load(), record);
}

void PortContext::EndJob() {
  Log(kDetailInfo, "PortContext::EndJob", OString());
  if (protocolModuleActive.load()) protocolModule.Notify(12);
  INT32 state = kJobStateUnknown;
  if (GetStatusMonitoringMode() == 0) {
    // Unmonitored, the job counts as completed if its end was seen; otherwise nothing is known
    // about it.
    state = jobEndSeen != 0 ? kJobStateCompleted : kJobStateUnknown;
  } else {
    // Settings are read before the record is locked: nothing waits under the job-record lock.
    bool verify = GetVerifyJobComplete() || GetVerifyPageComplete();
    JobRecordLock record = jobRecords.LockAndFind(jobId.load());
    if (record) {
      if (jobEndSeen == 0) {
        state = kJobStateFailed;
      } else if (!verify) {
        state = kJobStateCompleted;
      } else {
        state = kJobStateVerified;
        // Raises the count and does not lower it: with 5 pages sent and 3 verified it becomes 5,
        // matching the verified state.
        if (record->pagesVerified < record->pagesSent) record->pagesVerified = record->pagesSent;
      }
      record->state = state;
      record->updateTick = GetTickCount64();
    }
  }
  if (GetStatusMonitoringMode() != 0 && statusMonitor.jobState.load() == 1) {
    monitorModule.Notify(12);
    // Fewer than 2 rather than none, since the job that is ending may still be in the queue.
    if (JobsInQueue() < 2) monitorModule.Notify(13);
  }

  if (jobCountedActive != 0) {
    INT32 open = statusMonitor.openJobs.load();
    INT32 next = 0;
    // On a lost race the exchange reloads open and the loop computes again. The count goes from 2
    // to 1 or from 1 to 0 and does not drop below 0.
    do {
      next = open > 0 ? open - 1 : 0;
    } while (!statusMonitor.openJobs.compare_exchange_weak(open, next));
    // Other counted jobs keep the state at 1 until the last one has ended.
    if (next == 0) statusMonitor.jobState.store(0);
    jobCountedActive = 0;
  }
  statusMonitor.pollsAllowed.store(true);
  {
    SerialGeneratorHold serial(*this);
    // Saves a generator that was used during the job; none is created just to be saved.
    if (serial.Get() != nullptr) serial.Get()->Save();
  }
  printCodeRecording = 0;
  // The state's text, the end time, the per-job records when the job carried bytes, then the
  // "Job End" event.
  jobLog.EndJobLog(JobStateText(state));
}

// ---- XPML requests ----

void PortContext::RunXpmlRequest(const char* text, ByteBlock* out, XPML_RequestRoad road) {
  // The length comes from strlen, so text ends at its first zero byte. Null text is passed on as
  // zero bytes.
  RunXpmlBytes(reinterpret_cast<const BYTE*>(text), text != nullptr ? static_cast<INT32>(std::strlen(text)) : 0, road,
               out);
}

bool PortContext::CollectOutput(XPML_Document* document, void* block) {
  ByteBlock* out = static_cast<ByteBlock*>(block);
  const XPML_Buffer& text = document->rootText;
  if (out == nullptr || text.length <= 0) return true;
  // Appends to what earlier calls collected; a null block with size 0 works as a start. If realloc
  // fails, the old block is still intact and stays with its owner, because out is changed only
  // after the copy.
  BYTE* grown = static_cast<BYTE*>(std::realloc(out->data, static_cast<size_t>(out->size + text.length)));
  if (grown == nullptr) throw std::bad_alloc();
  std::memcpy(grown + out->size, text.data, static_cast<size_t>(text.length));
  out->data = grown;
  out->size += text.length;
  return true;
}

// ---- The driver's modules ----

Connection* PortModuleConnection::Current() const { return m_owner != nullptr ? m_owner->connection : nullptr; }

WORD PortModuleConnection::GetTypeCode() const {
  // The connection is looked up for each call, so a module may hold this object from before the
  // connection exists. One local pointer serves both the test and the call.
  Connection* connection = Current();
  return connection != nullptr ? connection->GetTypeCode() : 0;
}

bool PortModuleConnection::Write(const void* data, DWORD size, DWORD* written) {
  Connection* connection = Current();
  // Zeroed first, so that a call without a connection does not leave an old count behind. A null
  // count pointer is refused, not passed on.
  if (written != nullptr) *written = 0;
  return connection != nullptr && written != nullptr && connection->Write(data, size, written);
}

bool PortModuleConnection::Read(void* buffer, DWORD size, DWORD* read) {
  Connection* connection = Current();
  if (read != nullptr) *read = 0;
  return connection != nullptr && read != nullptr && connection->Read(buffer, size, read);
}

DWORD PortModuleConnection::Command(DWORD id, const void* in, void* out, DWORD outSize) {
  Connection* connection = Current();
  // The 0 for a missing connection cannot be told from a 0 that the connection returns itself.
  return connection != nullptr ? connection->Command(id, in, out, outSize) : 0;
}

DWORD PortModuleConnection::QueryState(DWORD mask) {
  Connection* connection = Current();
  return connection != nullptr ? connection->QueryState(mask) : 0;
}

DWORD PortModuleConnection::CommandEx(DWORD id, UINT64 extra1, const void* in, UINT64 extra2, void* out,
                                      DWORD outSize) {
  Connection* connection = Current();
  return connection != nullptr ? connection->CommandEx(id, extra1, in, extra2, out, outSize) : 0;
}

void PortContext::HookStatusPortSource(Connection_TCP* tcp) {
  if (tcp == nullptr) return;
  Connection_TCP::StatusPortSource source;
  // Both functions ask the module when they are called, not now, so a module that becomes ready
  // after the connection was made is still consulted. They hold a bare pointer to the context,
  // which owns the connection and deletes it in its destructor.
  source.features = [this]() { return monitorModule.GetFeatureWord(); };
  source.getStatusPort = [this](DWORD printPort) { return monitorModule.GetStatusPort(printPort); };
  tcp->SetStatusPortSource(source);
}
