/*
 * Keeps one port's monitor module loaded and turns its replies into status codes. Initialize loads
 * the library, lets the module fill a version 2 or version 1 table of functions, and opens the
 * module for the printer. ParseStatus or GetDirectStatus then fills a result block, which
 * GetStatusCodes, GetBufferFields and GetResultFirstField read afterwards. Entries hold a shared
 * use of the module, while loading and unloading need it exclusively and take the state lock
 * second. Uninitialize has to run before destruction if the module is to be told that it is being
 * closed.
 */
#include "monitor/status/MonitorInterface.h"

#include <cstdlib>
#include <cstring>

#include "core/OEventLogBase.h"
#include "core/OTextUtilities.h"
#include "printer/PrinterInfo.h"

namespace {

const char kInitialize[] = "MonitorInterface::Initialize";

// The narrow text of a fixed-size field: up to its first zero byte, never past the field.
OString BoundedUtf8(const char* field, size_t size) {
  // The size test comes before the byte is read, so a field without a zero byte is taken whole: in
  // an 8-byte field, "AB" gives length 2 and eight non-zero bytes give 8.
  size_t length = 0;
  while (length < size && field[length] != 0) ++length;
  OString text;
  if (length == 0) return text;
  text.SetCodePage(OSTRING_CP_UTF8);
  text.Assign(field, length);
  return text;
}

}  // namespace

// With no table the version reads as 0, so the entries answer without calling until Initialize
// succeeds. The two result blocks are made later, by EnsureResults.
MonitorInterface::MonitorInterface()
    : m_moduleHandle(0),
      m_reserved(0),
      m_library(nullptr),
      m_table(nullptr),
      m_capabilities{0, 0},
      m_resultV1(nullptr),
      m_statusRecord(nullptr),
      m_connection(nullptr) {}

MonitorInterface::~MonitorInterface() {
  // The owner calls Uninitialize first; the module is not called here.
  DriverModuleExclusive exclusive(m_use);
  free(m_resultV1);
  free(m_statusRecord);
  free(m_table);
  m_record.Free();
  // A library can still be held here after an Initialize that loaded it but got no table from it.
  if (m_library != nullptr && !IsDriverModulesProcessEnding()) FreeLibrary(m_library);
}

// The first check needs only the state lock, so a repeated call for the same printer returns
// without waiting for threads inside the module. It still replaces the event log, but keeps the
// port name and connection given at the load.
int MonitorInterface::Initialize(const OString& printerName, const OString& portName,
                                 DriverModuleConnection* connection) {
  if (IsDriverModulesProcessEnding()) return 1;
  {
    OSynchronizerLock state(m_stateLock);
    m_eventLog = CreatePrinterPortEventLog(portName);
    m_eventLog->SetPrinter(printerName);
    if (m_table != nullptr && m_printerName.Compare(printerName) == 0) return 1;
  }
  // The threads inside the module leave first; only then is the state taken. A thread inside the
  // module may itself wait for the state (a callback that asks for the capability words).
  DriverModuleExclusive exclusive(m_use);
  if (!exclusive) return 1;  // called back from inside the module: it stays as it is
  OSynchronizerLock state(m_stateLock);
  // Another thread may have loaded this printer's module between the first check and the exclusive
  // hold, so the question is asked again.
  if (m_table != nullptr && m_printerName.Compare(printerName) == 0) return 1;
  // The locked form is used because both locks are already held. It also clears the names and the
  // connection, so the new ones are stored after it.
  if (m_table != nullptr) UninitializeLocked();
  m_printerName = printerName;
  m_portName = portName;
  m_connection = connection;
  SetModuleConnection(connection);

  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  // The handle serves only to find out whether the printer can be opened; nothing below reads
  // through it, and each later return closes it. After a 2 the new name is already stored, but the
  // table is null, so the next call for this printer tries again.
  if (!OpenPrinterW(const_cast<LPWSTR>(printerName.GetWide()), &printer, &defaults)) return 2;

  PrinterInfo info(printerName);
  m_modelCode = info.ModelCode;
  m_mapper = ::GetEventCodeMapper(m_modelCode);

  OString path;
  const bool pathAccepted = BuildDriverModulePath(info.GetModuleDirectory(), info.GetConfigModuleName(), path);
  // A refused path is joined only to be shown in the log. It is not loaded, and the logged error
  // stays ERROR_BAD_PATHNAME, which is 161 or 0xA1.
  if (!pathAccepted) path = info.GetModuleDirectory() + "\\" + info.GetConfigModuleName();
  // A library kept from an earlier failed attempt is not loaded twice.
  if (m_library != nullptr) {
    FreeLibrary(m_library);
    m_library = nullptr;
  }
  DWORD error = ERROR_BAD_PATHNAME;
  if (pathAccepted) {
    m_library = LoadLibraryW(path.GetWide());
    // The error is read at once, before the logging calls can replace it.
    if (m_library == nullptr) error = GetLastError();
  }
  if (m_library == nullptr) {
    LogDriverModuleMessage(m_eventLog.get(), kLogErrors, kInitialize,
                           OString("LoadLibrary failed loading: ") + path + " GetLastError:" + Hex8Upper(error));
    ClosePrinter(printer);
    return 1;
  }
  MonitorInterfaceEntry entry = ModuleFunction<MonitorInterfaceEntry>(GetProcAddress(m_library, "MonitorInterface"));
  // From here on a failure leaves the library loaded without a table. The next Initialize that
  // gets past the printer check, Uninitialize or the destructor frees it.
  if (entry == nullptr) {
    error = GetLastError();
    LogDriverModuleMessage(
        m_eventLog.get(), kLogErrors, kInitialize,
        OString("GetProcAddress failed for MonitorInterface in: ") + path + " GetLastError:" + Hex8Upper(error));
    ClosePrinter(printer);
    return 1;
  }

  // The table starts zeroed, so a function the module does not fill in stays null and is caught by
  // the null tests before each call.
  m_table = calloc(1, sizeof(MonitorInterfaceTableV2));
  if (m_table != nullptr && entry(2, m_table) != 0) {
    LogDriverModuleMessage(m_eventLog.get(), kLogDetailInfo, kInitialize,
                           OString("Succesfully loaded MonitorInterface in: ") + path);
  } else {
    free(m_table);
    // Version 1 gets a fresh zeroed block of its own size, so nothing a refused version 2 attempt
    // wrote is carried over.
    m_table = calloc(1, sizeof(MonitorInterfaceTableV1));
    if (m_table != nullptr && entry(1, m_table) != 0) {
      LogDriverModuleMessage(
          m_eventLog.get(), kLogWarnings, kInitialize,
          OString("MonitorInterface in: ") + path + " using V2 failed, fell back to V1 successfully");
    } else {
      error = GetLastError();
      LogDriverModuleMessage(
          m_eventLog.get(), kLogErrors, kInitialize,
          OString("MonitorInterface in: ") + path + " returned failure" + " GetLastError:" + Hex8Upper(error));
      free(m_table);
      m_table = nullptr;
      ClosePrinter(printer);
      return 1;
    }
  }
  ClosePrinter(printer);

  // The version is what the module wrote in the table's first DWORD, not the number it was asked
  // for. With any value other than 1 or 2 the module is neither opened nor asked for capabilities.
  const DWORD version = VersionLocked();
  if (version == 1) {
    const WCHAR* name = printerName.GetWide();
    // The copy is writable and zero-terminated, and lasts until UninitializeLocked clears it,
    // after the handle has been closed.
    m_v1PrinterName.assign(name, name + printerName.GetLength());
    m_v1PrinterName.push_back(0);
    m_moduleHandle = TableV1()->OpenStatusHandle != nullptr ? TableV1()->OpenStatusHandle(m_v1PrinterName.data()) : 0;
  } else if (version == 2) {
    const WORD type = connection != nullptr ? connection->GetTypeCode() : 0;
    // Code 1 is sent once the record exists and is matched by code 2 in UninitializeLocked.
    // Without a record the version 2 entries are skipped.
    if (m_record.Make(printerName, portName, type, this) && TableV2()->Notify != nullptr)
      TableV2()->Notify(m_record.Get(), 1);
  }
  // Zeroed first, so a module that offers no GetCapabilities supports no connection type. The
  // question comes after the opening step because it needs the handle or the record made there.
  m_capabilities[0] = m_capabilities[1] = 0;
  if (version == 1 && TableV1()->GetCapabilities != nullptr)
    TableV1()->GetCapabilities(m_moduleHandle, m_capabilities);
  else if (version == 2 && m_record.Get() != nullptr && TableV2()->GetCapabilities != nullptr)
    TableV2()->GetCapabilities(m_record.Get(), m_capabilities);
  return 1;
}

void MonitorInterface::Uninitialize() {
  if (IsDriverModulesProcessEnding()) return;
  // The module's users leave before the state lock is taken, as in Initialize. In the reverse
  // order a callback waiting for the state lock would never leave the module, and both threads
  // would hang.
  DriverModuleExclusive exclusive(m_use);
  if (!exclusive) return;  // called back from inside the module: it stays loaded
  OSynchronizerLock state(m_stateLock);
  UninitializeLocked();
}

// The caller holds the module exclusively and the state lock. The module is told first, while its
// record and table still exist, and the library goes last because the table's functions lie in it.
// The result blocks are kept for the next load.
void MonitorInterface::UninitializeLocked() {
  if (IsDriverModulesProcessEnding()) return;
  if (m_table != nullptr) {
    const DWORD version = VersionLocked();
    if (version == 1) {
      if (TableV1()->CloseStatusHandle != nullptr) TableV1()->CloseStatusHandle(m_moduleHandle);
      m_moduleHandle = 0;
    } else if (version == 2) {
      if (TableV2()->Notify != nullptr && m_record.Get() != nullptr) TableV2()->Notify(m_record.Get(), 2);
    }
    m_record.Free();
    free(m_table);
    m_table = nullptr;
  }
  m_v1PrinterName.clear();
  m_capabilities[0] = m_capabilities[1] = 0;
  m_printerName.Release();
  m_portName.Release();
  m_connection = nullptr;
  SetModuleConnection(nullptr);
  if (m_library != nullptr) FreeLibrary(m_library);
  m_library = nullptr;
  // A caller that got the mapper from GetEventCodeMapper keeps its own share, so it stays usable
  // after this.
  m_mapper.reset();
}

bool MonitorInterface::SupportsConnectionType() {
  OSynchronizerLock state(m_stateLock);
  if (m_connection == nullptr) return false;
  // Types 1, 2 and 4 have a bit each, while 8 to 64 share bit 0x8. With a word of 0x9, types 1 and
  // 32 are supported and type 2 is not; a combined code such as 3 is refused.
  const DWORD word = m_capabilities[1];
  switch (m_connection->GetTypeCode()) {
    case 1:
      return (word & 0x1) != 0;
    case 2:
      return (word & 0x2) != 0;
    case 4:
      return (word & 0x4) != 0;
    case 8:
    case 16:
    case 32:
    case 64:
      return (word & 0x8) != 0;
    default:
      return false;
  }
}

void MonitorInterface::SetPrinterName(const OString& printerName) {
  OSynchronizerLock state(m_stateLock);
  if (m_printerName.Compare(printerName) == 0) return;
  // Keeping the new name here means a later Initialize with it finds the loaded table and does not
  // reload. A version 1 module stays open under the name it was given.
  m_printerName = printerName;
  m_record.SetPrinterName(printerName);
  if (m_eventLog) m_eventLog->SetPrinter(printerName);
}

OString MonitorInterface::GetPrinterName() {
  OSynchronizerLock state(m_stateLock);
  return m_printerName;
}

DWORD MonitorInterface::GetVersion() {
  DriverModuleCall call(m_use);
  // A 0 can also mean that the module is just being changed, not only that there is no table.
  return call ? VersionLocked() : 0;
}

DWORD MonitorInterface::GetFeatureWord() {
  OSynchronizerLock state(m_stateLock);
  return m_capabilities[0];
}

DWORD MonitorInterface::GetConnectionWord() {
  OSynchronizerLock state(m_stateLock);
  return m_capabilities[1];
}

WORD MonitorInterface::GetConnectionTypeCode() {
  OSynchronizerLock state(m_stateLock);
  return m_connection != nullptr ? m_connection->GetTypeCode() : 0;
}

// Both blocks are made whatever the version, and stay until the destructor, so a reload for
// another printer reuses them.
bool MonitorInterface::EnsureResults() {
  if (m_resultV1 == nullptr) m_resultV1 = static_cast<MonitorResultV1*>(calloc(1, sizeof(MonitorResultV1)));
  if (m_statusRecord == nullptr)
    m_statusRecord = static_cast<MonitorStatusRecord*>(calloc(1, sizeof(MonitorStatusRecord)));
  return m_resultV1 != nullptr && m_statusRecord != nullptr;
}

bool MonitorInterface::Notify(DWORD code) {
  DriverModuleCall call(m_use);
  // The use is tested first because the table and record may be freed at any moment without it.
  // The version is tested before TableV2 is read, since a version 1 table has another layout.
  if (!call || VersionLocked() != 2 || TableV2()->Notify == nullptr || m_record.Get() == nullptr) return false;
  TableV2()->Notify(m_record.Get(), code);
  return true;
}

DWORD MonitorInterface::GetStatusCommand(void* buffer, DWORD size, bool* called) {
  // Cleared before any return, so the caller can tell a 0 answered by the module from a 0 given
  // because nothing was called.
  if (called != nullptr) *called = false;
  DriverModuleCall call(m_use);
  if (!call) return 0;
  const DWORD version = VersionLocked();
  if (version == 2 && TableV2()->GetStatusCommand != nullptr && m_record.Get() != nullptr) {
    if (called != nullptr) *called = true;
    return TableV2()->GetStatusCommand(m_record.Get(), buffer, size);
  }
  if (version == 1 && TableV1()->GetStatusCommand != nullptr) {
    if (called != nullptr) *called = true;
    return TableV1()->GetStatusCommand(m_moduleHandle, m_reserved, buffer, size);
  }
  return 0;
}

DWORD MonitorInterface::ParseStatus(const void* data, DWORD length, bool* called) {
  if (called != nullptr) *called = false;
  DriverModuleCall call(m_use);
  if (!call || !EnsureResults()) return 0;
  const DWORD version = VersionLocked();
  if (version == 2 && TableV2()->ParseStatus != nullptr && m_record.Get() != nullptr) {
    if (called != nullptr) *called = true;
    // Only the mask is reset; the other fields keep their earlier bytes, so readers must go by the
    // mask bits. If the module does not write the mask, 0x7FF stands and the fields it covers
    // count as present.
    m_statusRecord->fieldMask = kStatusRecordParsePreset;
    return TableV2()->ParseStatus(m_record.Get(), data, length, m_statusRecord);
  }
  if (version == 1 && TableV1()->ParseStatus != nullptr) {
    if (called != nullptr) *called = true;
    m_resultV1->flags = 0;
    return TableV1()->ParseStatus(m_moduleHandle, m_reserved, data, length, m_resultV1);
  }
  return 0;
}

DWORD MonitorInterface::CheckQueryReply(const void* data, DWORD length, bool* called) {
  if (called != nullptr) *called = false;
  DriverModuleCall call(m_use);
  if (!call || VersionLocked() != 2 || TableV2()->CheckQueryReply == nullptr || m_record.Get() == nullptr) return 0;
  if (called != nullptr) *called = true;
  return TableV2()->CheckQueryReply(m_record.Get(), data, length);
}

bool MonitorInterface::GetDirectStatus() {
  DriverModuleCall call(m_use);
  if (!call || VersionLocked() != 2 || TableV2()->GetDirectStatus == nullptr || m_record.Get() == nullptr ||
      !EnsureResults())
    return false;
  // This is the same record ParseStatus fills, so the last parsed result is replaced. Starting
  // from 0, only fields the module marks count as present.
  m_statusRecord->fieldMask = 0;
  return TableV2()->GetDirectStatus(m_record.Get(), m_statusRecord) != 0;
}

DWORD MonitorInterface::SmartCardCommand(const WCHAR* a, const WCHAR* b, DWORD number, void* buffer, DWORD size,
                                         bool* called) {
  if (called != nullptr) *called = false;
  DriverModuleCall call(m_use);
  if (!call || VersionLocked() != 2 || TableV2()->SmartCardCommand == nullptr || m_record.Get() == nullptr) return 0;
  if (called != nullptr) *called = true;
  return TableV2()->SmartCardCommand(m_record.Get(), a, b, number, buffer, size);
}

DWORD MonitorInterface::ExecuteCommand(const char* text, const void* data, DWORD size, void* out, bool* called) {
  if (called != nullptr) *called = false;
  DriverModuleCall call(m_use);
  if (!call || VersionLocked() != 2 || TableV2()->ExecuteCommand == nullptr || m_record.Get() == nullptr) return 0;
  if (called != nullptr) *called = true;
  return TableV2()->ExecuteCommand(m_record.Get(), text, data, size, out);
}

DWORD MonitorInterface::GetStatusPort(DWORD printPort, bool* called) {
  if (called != nullptr) *called = false;
  DriverModuleCall call(m_use);
  if (!call || VersionLocked() != 2 || TableV2()->GetStatusPort == nullptr || m_record.Get() == nullptr) return 0;
  if (called != nullptr) *called = true;
  return TableV2()->GetStatusPort(m_record.Get(), printPort);
}

bool MonitorInterface::SetLastCommand(const void* data, DWORD length) {
  DriverModuleCall call(m_use);
  // The use keeps the record from being freed by an unload while the command is copied into it.
  if (!call || VersionLocked() != 2) return false;
  return m_record.SetLastCommand(data, length);
}

void MonitorInterface::FreeLastCommand() {
  DriverModuleCall call(m_use);
  if (call) m_record.FreeLastCommand();
}

void MonitorInterface::SetQueryText(const char* text) {
  // Under the state lock alone, so that clearing is never skipped while a change of the module
  // is waiting for its users: the record must not keep pointing at a text that changes.
  OSynchronizerLock state(m_stateLock);
  if (text == nullptr) {
    // The record lets go of the text before the text is cleared.
    m_record.SetQueryText(nullptr);
    m_queryText.clear();
    return;
  }
  if (VersionLocked() != 2) return;
  m_queryText = text;
  // The pointer is taken after the copy because c_str is valid only until the string changes.
  m_record.SetQueryText(m_queryText.c_str());
}

DWORD MonitorInterface::GetBufferFields(INT32* bufferSize, DWORD* freeSpace) {
  DriverModuleCall call(m_use);
  if (!call) return 0;
  const DWORD version = VersionLocked();
  DWORD flags = 0;
  if (version == 2 && m_statusRecord != nullptr) {
    // The values are handed out even when their bits are missing, so the caller must check the
    // returned flags. A mask of 0x7FF gives 0xC, both present; 0x5 gives 0x4, only the buffer
    // size. Without a result the outputs are left untouched.
    flags = m_statusRecord->fieldMask & (kStatusRecordBufferSize | kStatusRecordFreeSpace);
    if (bufferSize != nullptr) *bufferSize = m_statusRecord->bufferSize;
    if (freeSpace != nullptr) *freeSpace = m_statusRecord->freeSpace;
  } else if (version == 1 && m_resultV1 != nullptr) {
    flags = m_resultV1->flags & (kMonitorResultBufferSize | kMonitorResultFreeSpace);
    if (bufferSize != nullptr) *bufferSize = m_resultV1->bufferSize;
    if (freeSpace != nullptr) *freeSpace = m_resultV1->freeSpace;
  }
  return flags;
}

DWORD MonitorInterface::GetResultFirstField() {
  DriverModuleCall call(m_use);
  if (!call) return 0;
  const DWORD version = VersionLocked();
  if (version == 2 && m_statusRecord != nullptr) return m_statusRecord->fieldMask;
  if (version == 1 && m_resultV1 != nullptr) return m_resultV1->flags;
  return 0;
}

bool MonitorInterface::GetStatusCodes(StatusCodeSet& set) {
  DriverModuleCall call(m_use);
  if (!call || m_table == nullptr) return false;
  const DWORD version = VersionLocked();
  if (version == 1) {
    // A false return leaves the set as it was, here and below.
    if (m_resultV1 == nullptr || (m_resultV1->flags & kMonitorResultStatus) == 0) return false;
    OSynchronizerLock hold(set.lock);
    // Earlier codes are dropped, and the size is checked before writing in case the set could not
    // be resized. Version 1 supplies a single code; the set's counters and names are not touched.
    set.SetSize(1);
    if (set.GetSize() == 1) set[0] = m_resultV1->statusCode;
    return true;
  }
  if (version != 2 || m_statusRecord == nullptr) return false;
  const MonitorStatusRecord& record = *m_statusRecord;
  const DWORD mask = record.fieldMask;
  if ((mask & kStatusRecordStatus) == 0) return false;

  // Everything is read and converted first, then the set is written in one hold of its lock.
  OString eventName;
  DWORD eventMessageId = 0;
  if (mask & kStatusRecordEventName) {
    eventName = BoundedUtf8(record.eventName, sizeof record.eventName);
    const OString blanks(" \t\r\n");
    eventName.TrimLeft(blanks);
    eventName.TrimRight(blanks);
    DWORD id = 0;
    // The id stays 0 when there is no mapper or it does not know the name.
    if (m_mapper && m_mapper->Map(eventName, &id)) eventMessageId = id;
  }
  OString selectedJob;
  if (mask & kStatusRecordSelectedJob) selectedJob = BoundedUtf8(record.selectedJob, sizeof record.selectedJob);

  OSynchronizerLock hold(set.lock);
  set.SetSize(1);
  if (set.GetSize() == 1) set[0] = record.statusCode;
  // Each further code has its own bit, counted up from kStatusRecordCode1. With the bits for k = 0
  // and k = 2 set, moreCodes[0] and moreCodes[2] are added after the main code.
  for (int k = 0; k < 5; ++k)
    if (mask & (kStatusRecordCode1 << k)) set.Add(record.moreCodes[k]);
  // A counter the module did not report becomes -1, so that 0 remains a real count. Values above
  // 0x7FFFFFFF turn negative in the cast, and 0xFFFFFFFF looks the same as absent.
  set.firstCounter = (mask & kStatusRecordFirstCounter) ? static_cast<INT32>(record.firstCounter) : -1;
  set.secondCounter = (mask & kStatusRecordSecondCounter) ? static_cast<INT32>(record.secondCounter) : -1;
  set.batchCount = (mask & kStatusRecordBatchCount) ? static_cast<INT32>(record.batchCount) : -1;
  set.totalCount = (mask & kStatusRecordTotalCount) ? static_cast<INT32>(record.totalCount) : -1;
  set.eventName = eventName;
  set.eventMessageId = eventMessageId;
  set.selectedJob = selectedJob;
  return true;
}
