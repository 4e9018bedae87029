#include "monitor/PortEntryPoints.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "monitor/PortClassification.h"
#include "monitor/connections/ConnectionCOM.h"
#include "monitor/status/DriverModuleSupport.h"
#include "monitor/status/LocaleInterface.h"
#include "printer/PrinterInfo.h"
#include "xpml/web/XpmlThroughSpooler.h"

namespace {

const DWORD kDetailInfoB = 0x2;
const DWORD kDetailInfoC = 0x4;
const DWORD kErrors = 0x80000000;

PortContextRegistry* g_registry = nullptr;

// The port and job of the last exception logged: the same failure repeated for every block of a
// job is logged once.
OCriticalSection* LastReportedLock() {
  static OCriticalSection lock;
  return &lock;
}
const PortContext* g_lastReportedContext = nullptr;
DWORD g_lastReportedJobId = 0xFFFFFFFF;

std::shared_ptr<OEventLog>& ZandrelEventLogSlot() {
  static std::shared_ptr<OEventLog> log;
  return log;
}
std::mutex& ZandrelEventLogMutex() {
  static std::mutex mutex;
  return mutex;
}

bool IsNetworkPortName(PortContext* context) {
  if (context->connection != nullptr) return context->connection->IsNetworkType();
  // Before the one-time set-up the choice is made from the name, as the set-up will make it.
  ConnectionChoice choice = ChooseConnection(context->portName, context->thirdPartyAccess != 0, nullptr);
  return IsNetworkConnectionType(choice.typeCode);
}

// The host's name of the call an entry point serves, as the API log writes it.
const char* HostCallName(const char* entry) {
  static const struct {
    const char* entry;
    const char* host;
  } kNames[] = {
      {"PMIE_OpenPortEx", "lmOpenPortEx2W"},
      {"PMIE_ClosePort", "lmClosePortW"},
      {"PMIE_StartDocPort", "lmStartDocPortW"},
      {"PMIE_EndDocPort", "lmEndDocPortW"},
      {"PMIE_WritePort", "lmWritePortW"},
      {"PMIE_ReadPort", "lmReadPortW"},
      {"PMIE_GetPrinterDataFromPort", "lmGetPrinterDataFromPortW"},
  };
  for (const auto& name : kNames) {
    if (std::strcmp(name.entry, entry) == 0) return name.host;
  }
  return entry;
}

// The shared frame of the port entry points: the scope, the trace, the body, and the catch ladder.
// No exception leaves it; every failure answers FALSE.
template <class Body>
BOOL RunPortEntry(const char* name, DWORD level, PortContext* context, Body body) {
  ZandrelExceptionHandler scope(name, context);
  try {
    if (context != nullptr) {
      scope.SetEventLog(context->GetEventLog());
      context->Log(level, name, OString("Enter"));
      if (context->devLogApiCalls.load() != 0) context->LogApiCall(HostCallName(name));
    }
    return body(scope) ? TRUE : FALSE;
  } catch (...) {
    scope.ReportCurrentException();
  }
  scope.ResetEventLog();
  return FALSE;
}

// A port handle the host hands in: a hold when it is an open port of this library.
PortContextHold HoldPort(HANDLE port) {
  PortContextRegistry* registry = GetPortContextRegistry();
  if (registry == nullptr || port == nullptr) return PortContextHold();
  return registry->Acquire(static_cast<PortContext*>(port));
}

// Gives up the underlying port of a port that failed on its way: its handle is cleared first, so
// it is never closed twice, and a failure inside the underlying monitor stays in the library. The
// last error of the failure that led here is kept.
void CloseUnderlyingAfterFailure(const char* name, PortContext* context) {
  HANDLE handle = context->GetUnderlyingHandle();
  context->underlyingHandle = nullptr;
  if (handle == nullptr || context->underlyingClosePort == nullptr) return;
  DWORD error = GetLastError();
  {
    ZandrelExceptionHandler scope(name, nullptr);
    scope.SetEventLog(context->GetEventLog());
    try {
      context->underlyingClosePort(handle);
    } catch (OException& e) {
      scope.Report(e);
    } catch (...) {
    }
    scope.ResetEventLog();
  }
  SetLastError(error);
}

// An entry point on a port handle the host hands in: a hold on the port for the whole call, or
// ERROR_INVALID_HANDLE when it is no open port of this library.
template <typename Body>
BOOL RunOnHeldPort(HANDLE hPort, const char* name, DWORD level, Body body) {
  PortContextHold port = HoldPort(hPort);
  if (!port) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  PortContext* context = port.Get();
  return RunPortEntry(name, level, context, [&](ZandrelExceptionHandler&) { return body(context); });
}

}  // namespace

// ---- Port list ----

PortContextHold::~PortContextHold() { Reset(); }

void PortContextHold::Reset() {
  PortContextRegistry* registry = GetPortContextRegistry();
  if (m_context != nullptr && registry != nullptr) registry->Release(m_context);
  m_context = nullptr;
}

PortContextHold& PortContextHold::operator=(PortContextHold&& other) noexcept {
  if (this != &other) {
    Reset();
    m_context = other.m_context;
    other.m_context = nullptr;
  }
  return *this;
}

PortContextRegistry::PortContextRegistry() : m_released(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

PortContextRegistry::~PortContextRegistry() {
  if (m_released != nullptr) CloseHandle(m_released);
}

void PortContextRegistry::Add(PortContext* context) {
  OSynchronizerLock hold(m_lock);
  m_entries.push_back(Entry{context, 0});
}

PortContextHold PortContextRegistry::Acquire(PortContext* context) {
  OSynchronizerLock hold(m_lock);
  for (Entry& entry : m_entries) {
    if (entry.context == context) {
      // A closing port takes no new users.
      if (context->closing.load()) return PortContextHold();
      ++entry.users;
      return PortContextHold(context);
    }
  }
  return PortContextHold();
}

void PortContextRegistry::Release(PortContext* context) {
  OSynchronizerLock hold(m_lock);
  for (Entry& entry : m_entries) {
    if (entry.context == context) {
      --entry.users;
      SetEvent(m_released);
      return;
    }
  }
  for (size_t i = 0; i < m_abandoned.size(); ++i) {
    if (m_abandoned[i].context != context) continue;
    // The last user of a context its close had to leave behind frees it.
    if (--m_abandoned[i].users <= 0) {
      m_abandoned.erase(m_abandoned.begin() + static_cast<std::ptrdiff_t>(i));
      m_lock.Unlock();
      delete context;
      m_lock.Lock();
    }
    return;
  }
}

PortContextRegistry::UnlinkResult PortContextRegistry::Unlink(PortContext* context, DWORD wait) {
  UINT64 start = GetTickCount64();
  for (;;) {
    {
      OSynchronizerLock hold(m_lock);
      size_t index = m_entries.size();
      for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].context == context) index = i;
      }
      if (index == m_entries.size()) return kNotListed;
      Entry entry = m_entries[index];
      if (entry.users <= 0) {
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
        return kIdle;
      }
      if (GetTickCount64() - start >= wait) {
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
        m_abandoned.push_back(entry);
        return kStillInUse;
      }
      ResetEvent(m_released);
    }
    WaitForSingleObject(m_released, 100);
  }
}

void PortContextRegistry::Remove(PortContext* context) {
  if (Unlink(context, 0) == kIdle) delete context;
}

PortContextHold PortContextRegistry::FindLocked(const OString& name) {
  for (Entry& entry : m_entries) {
    if (entry.context->closing.load()) continue;
    if (name.Compare(OString("*")) == 0 || entry.context->portName.CompareNoCase(name) == 0) {
      ++entry.users;
      return PortContextHold(entry.context);
    }
  }
  return PortContextHold();
}

PortContextHold PortContextRegistry::FindByPortName(const OString& name) {
  OSynchronizerLock hold(m_lock);
  return FindLocked(name);
}

PortContextHold PortContextRegistry::FindForPrinter(const OString& printerName) {
  if (printerName.Compare(OString("*")) == 0) return FindByPortName(printerName);
  // The printer's information and the spooler's start of the port are asked without the list
  // lock: the spooler's thread that opens the port needs it.
  PrinterInfo info(printerName);
  PortContextHold found = FindByPortName(info.PortName);
  if (!found) {
    // The spooler opens the port on a thread of its own, which adds it to this list; the answer
    // itself is not needed.
    RunXpmlThroughSpooler(printerName);
    found = FindByPortName(info.PortName);
  }
  if (found) found.Get()->ChangePrinterName(printerName);
  return found;
}

PortContextHold PortContextRegistry::FindForShareName(const OString& shareName) {
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_SHARED;
  DWORD needed = 0;
  DWORD returned = 0;
  EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &returned);
  if (needed == 0) return PortContextHold();
  std::vector<BYTE> buffer(needed);
  if (!EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &returned)) return PortContextHold();
  const PRINTER_INFO_2W* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) {
    if (printers[i].pShareName == nullptr || OString(printers[i].pShareName).CompareNoCase(shareName) != 0) continue;
    if (printers[i].pPrinterName == nullptr || printers[i].pPrinterName[0] == 0) return PortContextHold();
    return FindForPrinter(OString(printers[i].pPrinterName));
  }
  return PortContextHold();
}

INT32 PortContextRegistry::GetCount() {
  OSynchronizerLock hold(m_lock);
  return static_cast<INT32>(m_entries.size());
}

void PortContextRegistry::DeleteAll() {
  std::vector<Entry> entries;
  {
    OSynchronizerLock hold(m_lock);
    entries.swap(m_entries);
  }
  // Every status thread is told to stop first, then each is waited for, with a bound: a context
  // whose thread did not end is left to it rather than freed under it.
  for (Entry& entry : entries) {
    entry.context->SetClosing();
    entry.context->statusMonitor.running.store(false);
    if (entry.context->wakeEvent != nullptr) SetEvent(entry.context->wakeEvent);
  }
  for (Entry& entry : entries) {
    if (entry.context->statusMonitor.Stop(kUnloadThreadWait, true)) delete entry.context;
  }
}

PortContextRegistry* GetPortContextRegistry() { return g_registry; }

// ---- Exception scope ----

ZandrelExceptionHandler::ZandrelExceptionHandler(const char* name, PortContext* context)
    : OExceptionHandler(name), m_context(context) {}

ZandrelExceptionHandler::~ZandrelExceptionHandler() = default;

void ZandrelExceptionHandler::SetContext(PortContext* context) { m_context = context; }

void ZandrelExceptionHandler::ReportCurrentException() {
  try {
    throw;
  } catch (OException& e) {
    Report(e);
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
  } catch (OStdException& e) {
    ReportStdException(e);
  } catch (...) {
    OException e(1359, nullptr, nullptr);
    Report(e);
  }
}

void ZandrelExceptionHandler::Report(OException& e) {
  if (m_context == nullptr) {
    OExceptionHandler::Report(e);
    return;
  }
  bool log = false;
  {
    OSynchronizerLock hold(LastReportedLock());
    DWORD job = m_context->jobId.load();
    if (job != g_lastReportedJobId || m_context != g_lastReportedContext) {
      g_lastReportedJobId = job;
      g_lastReportedContext = m_context;
      log = true;
    }
  }
  if (log) OExceptionHandler::Report(e);
  // The caller learns of every failure, logged or not.
  SetLastError(static_cast<DWORD>(e.GetCode()));
}

std::shared_ptr<OEventLog> GetZandrelEventLog() {
  std::lock_guard<std::mutex> hold(ZandrelEventLogMutex());
  std::shared_ptr<OEventLog>& log = ZandrelEventLogSlot();
  if (!log) log = std::make_shared<OEventLog>(OString("Tarvole_V3_Zandrel"));
  return log;
}

// ---- DllMain ----

BOOL ZandrelDllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      if (g_registry == nullptr) g_registry = new PortContextRegistry();
      SetDriverModulesUnloading(false);
      CreateLocaleInterfaceStorage();
      break;
    case DLL_THREAD_DETACH:
      ReleaseThreadPrinterInfoCache();
      break;
    case DLL_PROCESS_DETACH:
      // At process exit the other threads are gone and may have left locks held: nothing is
      // cleaned up. At a dynamic unload no status thread runs any more once the ports are gone.
      if (reserved != nullptr) break;
      // The loader lock is held: no driver module is unloaded from here on, neither by the status
      // threads' stop steps nor by the ports' and status texts' clean-up. Unloading a library
      // under that lock can deadlock the spooler; the modules stay mapped instead.
      SetDriverModulesUnloading(true);
      // The unloading thread gets no thread detach of its own.
      ReleaseThreadPrinterInfoCache();
      if (g_registry != nullptr) {
        g_registry->DeleteAll();
        delete g_registry;
        g_registry = nullptr;
      }
      DeleteLocaleInterfaceStorage(false);
      break;
    default:
      break;
  }
  return TRUE;
}

// ---- Entry points ----

extern "C" {

BOOL WINAPI PMIE_TarvolePrintMonitorInitialize() { return TRUE; }

VOID WINAPI PMIE_Shutdown(HANDLE) {}

BOOL WINAPI PMIE_OpenPortEx(HANDLE, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle,
                            MONITOR2* pMonitor2) {
  ZandrelExceptionHandler scope("PMIE_OpenPortEx", nullptr);
  PortContextRegistry* registry = GetPortContextRegistry();
  PortContext* context = nullptr;
  bool added = false;
  bool underlyingOpened = false;
  try {
    if (registry == nullptr || pPortName == nullptr || pHandle == nullptr || pMonitor2 == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    context = new PortContext(OString(pPortName));
    registry->Add(context);
    added = true;
    scope.SetContext(context);
    scope.SetEventLog(context->GetEventLog());
    OString printer = pPrinterName != nullptr ? OString(pPrinterName) : OString();
    OString trace("PortName: ");
    trace += OString(pPortName);
    trace += " PrinterName: ";
    trace += printer;
    context->Log(kDetailInfoB, "PMIE_OpenPortEx", trace);
    if (context->devLogApiCalls.load() != 0) context->LogApiCall(HostCallName("PMIE_OpenPortEx"));
    context->SetPrinterName(printer);
    context->CopyUnderlyingEntries(pMonitor2);
    HANDLE handle = INVALID_HANDLE_VALUE;
    BOOL opened = pMonitor2->pfnOpenPort != nullptr && pMonitor2->pfnOpenPort(hMonitorPort, pPortName, &handle);
    if (!opened && !IsNetworkPortName(context)) {
      added = false;
      registry->Remove(context);
      SetLastError(ERROR_INVALID_PRINT_MONITOR);
      return FALSE;
    }
    context->underlyingHandle = opened ? handle : nullptr;
    underlyingOpened = opened;
    // The handle goes out before the status thread starts: a failure to store it must not find a
    // thread running on the context it then deletes.
    *pHandle = context;
    // A port with a back channel (the underlying ReadPort) or of a network type gets its status
    // thread; an open whose thread cannot start still succeeds, unmonitored.
    if (pMonitor2->pfnReadPort != nullptr || IsNetworkPortName(context)) {
      if (!context->statusMonitor.Start())
        context->Log(kErrors, "PMIE_OpenPortEx", OString("the status thread could not be started"));
    }
    return TRUE;
  } catch (...) {
    scope.ReportCurrentException();
  }
  DWORD error = GetLastError();
  scope.SetContext(nullptr);
  scope.ResetEventLog();
  // A context added before the failure does not outlive the failed open, nor does the underlying
  // port it opened: the host never got a handle to close it with.
  if (added) {
    if (underlyingOpened) CloseUnderlyingAfterFailure("PMIE_OpenPortEx", context);
    registry->Remove(context);
  }
  SetLastError(error);
  return FALSE;
}

BOOL WINAPI PMIE_StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo) {
  return RunOnHeldPort(hPort, "PMIE_StartDocPort", kDetailInfoB, [&](PortContext* context) {
    context->EnsureInitialized();
    if (pPrinterName != nullptr) context->ChangePrinterName(OString(pPrinterName));
    OSynchronizerLock hold(context->documentLock);
    DOC_INFO_1* docInfo = reinterpret_cast<DOC_INFO_1*>(pDocInfo);
    bool started = context->StartDocW(JobId, Level, docInfo);
    context->statusMonitor.SetPollRequested(!started);
    if (started && docInfo != nullptr) {
      context->documentName = docInfo->pDocName != nullptr ? OString(docInfo->pDocName) : OString();
      context->StartJob();
    }
    if (!started && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_GEN_FAILURE);
    return started;
  });
}

BOOL WINAPI PMIE_WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
  return RunOnHeldPort(hPort, "PMIE_WritePort", kDetailInfoC, [&](PortContext* context) {
    context->EnsureInitialized();
    bool passes = context->GetUnderlyingHandle() != nullptr && context->underlyingWritePort != nullptr;
    if (context->connection == nullptr || (!passes && !context->connection->IsNetworkType())) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return false;
    }
    if (pcbWritten == nullptr || (pBuffer == nullptr && cbBuf != 0)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    SetLastError(ERROR_SUCCESS);
    bool written = context->Write(pBuffer != nullptr ? pBuffer : reinterpret_cast<const BYTE*>(""), cbBuf, pcbWritten);
    // A write refused for the printer's error status has its status in the spooler; the caller
    // still learns that the device did not take the data.
    if (!written && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_IO_DEVICE);
    return written;
  });
}

BOOL WINAPI PMIE_ReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead) {
  return RunOnHeldPort(hPort, "PMIE_ReadPort", kDetailInfoC, [&](PortContext* context) {
    context->EnsureInitialized();
    if (context->connection == nullptr || pcbRead == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    SetLastError(ERROR_SUCCESS);
    context->connection->Lock();
    bool read = false;
    try {
      read = context->connection->Read(pBuffer, cbBuffer, pcbRead);
    } catch (...) {
      context->connection->Unlock();
      throw;
    }
    context->connection->Unlock();
    if (!read && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_READ_FAULT);
    if (context->devSaveReadData.load() != 0) {
      // The capture holds what the read brought, never more than the caller's buffer, and leaves
      // the read's last error as it was.
      DWORD error = GetLastError();
      DWORD count = read ? *pcbRead : 0;
      context->SaveReadData(pBuffer, count < cbBuffer ? count : cbBuffer);
      SetLastError(error);
    }
    return read;
  });
}

BOOL WINAPI PMIE_EndDocPort(HANDLE hPort) {
  return RunOnHeldPort(hPort, "PMIE_EndDocPort", kDetailInfoB, [&](PortContext* context) {
    OSynchronizerLock hold(context->documentLock);
    context->EnsureInitialized();
    context->EndJob();
    context->EndDoc(true);
    return true;
  });
}

BOOL WINAPI PMIE_GetPrinterDataFromPort(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                                        DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer, LPDWORD lpcbReturned) {
  PortContextHold port = HoldPort(hPort);
  if (!port) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  PortContext* context = port.Get();
  BOOL result = RunPortEntry("PMIE_GetPrinterDataFromPort", kDetailInfoC, context, [&](ZandrelExceptionHandler&) {
    bool answered = false;
    if (ControlID == 0) {
      // A name the channel does not serve (the spooler passes on every value it does not hold,
      // the library's own reads of absent printer data among them) is refused without the
      // port's set-up, which may itself be waiting on the spooler.
      if (pValueName != nullptr) {
        const OString name(pValueName);
        if (PortContext::IsPrinterDataChannelName(name.GetNarrow())) {
          context->EnsureInitialized();
          answered = context->HandleGetPrinterData(name.GetNarrow(), lpOutBuffer, cbOutBuffer, lpcbReturned) != FALSE;
        }
      }
    } else {
      context->EnsureInitialized();
      if (context->GetUnderlyingHandle() != nullptr && context->underlyingGetPrinterDataFromPort != nullptr) {
        answered =
            context->underlyingGetPrinterDataFromPort(context->GetUnderlyingHandle(), ControlID, pValueName, lpInBuffer,
                                                      cbInBuffer, lpOutBuffer, cbOutBuffer, lpcbReturned) != FALSE;
      }
    }
    if (!answered) SetLastError(ERROR_INVALID_PARAMETER);
    return answered;
  });
  return result;
}

BOOL WINAPI PMIE_ClosePort(HANDLE hPort) {
  PortContextRegistry* registry = GetPortContextRegistry();
  PortContextHold port = HoldPort(hPort);
  if (!port) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  PortContext* context = port.Get();
  // From here the port takes no new users and the waits of its set-up end early.
  context->SetClosing();
  // Stop order of the status thread: cleared first, then woken, so the wake is never lost.
  context->statusMonitor.running.store(false);
  if (context->wakeEvent != nullptr) SetEvent(context->wakeEvent);
  port.Reset();
  // The status thread holds the context until it ends: a thread that does not end in time keeps
  // the context (freed never rather than under it).
  if (!context->statusMonitor.Stop(PortContextRegistry::kCloseWait)) {
    context->Log(kErrors, "PMIE_ClosePort", OString("the status thread did not end; the port stays listed, closing"));
    return TRUE;
  }
  // Spooler threads still inside the port (a write on another thread) finish first: the
  // underlying handle is closed only once nobody uses it.
  PortContextRegistry::UnlinkResult unlinked = registry->Unlink(context, PortContextRegistry::kCloseWait);
  if (unlinked == PortContextRegistry::kNotListed) {
    SetLastError(ERROR_INVALID_HANDLE);  // closed meanwhile by another thread
    return FALSE;
  }
  if (unlinked == PortContextRegistry::kStillInUse) {
    context->Log(kErrors, "PMIE_ClosePort", OString("the port is still in use; it is freed by its last user"));
    return TRUE;
  }
  BOOL closed = RunPortEntry("PMIE_ClosePort", kDetailInfoB, context, [&](ZandrelExceptionHandler&) {
    {
      OSynchronizerLock hold(context->protocolModuleLock);
      if (context->protocolModuleInitialized.load()) {
        context->protocolModule.Uninitialize();
        context->protocolModuleInitialized.store(false);
        context->protocolModuleActive.store(false);
      }
    }
    bool network = context->connection != nullptr && context->connection->IsNetworkType();
    HANDLE underlying = context->GetUnderlyingHandle();
    if (!network) {
      if (context->connection != nullptr && context->connection->GetTypeCode() == kConnectionCom) {
        // A pending delayed close happens now, so the underlying monitor sees its EndDocPort
        // before its ClosePort.
        if (auto* serial = dynamic_cast<Connection_COM*>(context->connection)) {
          serial->FinishDelayedClose();
        } else {
          context->connection->SetDelayedClose(false);
        }
      }
      while (context->openDocuments.load() != 0) {
        // Counted down first: a document whose end fails inside the monitor is not ended again.
        context->openDocuments.fetch_sub(1);
        if (underlying != nullptr && context->underlyingEndDocPort != nullptr)
          context->underlyingEndDocPort(underlying);
      }
    }
    context->underlyingHandle = nullptr;
    if (underlying != nullptr && context->underlyingClosePort != nullptr) context->underlyingClosePort(underlying);
    return true;
  });
  // A close that failed on its way still gives the underlying port up: the host has let go of
  // the handle and nobody else could.
  if (!closed) CloseUnderlyingAfterFailure("PMIE_ClosePort", context);
  delete context;
  // A failure inside the close still ends the port: the host has let go of its handle.
  return closed;
}

}  // extern "C"
