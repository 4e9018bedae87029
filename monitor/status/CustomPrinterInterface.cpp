/*
 * Loads the driver's module for one printer, has it fill a table of function pointers, and
 * forwards calls through that table with a context record as the first argument. The record is
 * made only for a table of version 1, and most forwarding methods need table, version and record
 * together. They hold a use of m_use while they read the table and run module code. Initialize and
 * Uninitialize take m_use exclusively and then m_stateLock, in that order, before they replace the
 * table or the library.
 */
#include "monitor/status/CustomPrinterInterface.h"

#include <cstdlib>

#include "core/OEventLogBase.h"
#include "printer/PrinterInfo.h"

namespace {

const char kInitialize[] = "CustomPrinterInterface::Initialize";

}  // namespace

CustomPrinterInterface::CustomPrinterInterface() : m_table(nullptr), m_library(nullptr), m_connection(nullptr) {}

CustomPrinterInterface::~CustomPrinterInterface() {
  // The owner calls Uninitialize first; the module is not called here, nor the table freed.
  DriverModuleExclusive exclusive(m_use);
  FreeDriverModule(m_library);
  m_library = nullptr;
  // What Uninitialize would have freed is not left behind either.
  free(m_table);
  m_record.Free();
}

int CustomPrinterInterface::Initialize(const OString& printerName, const OString& portName,
                                       DriverModuleConnection* connection) {
  if (IsDriverModulesProcessEnding()) return kProtocolInitialized;
  {
    // This first look takes only m_stateLock, so a repeated call for the same printer need not
    // wait for threads inside the module. The event log is replaced even then. The lock is
    // released before m_use is taken, which keeps the lock order.
    OSynchronizerLock state(m_stateLock);
    m_eventLog = CreatePrinterPortEventLog(portName);
    m_eventLog->SetPrinter(printerName);
    if (m_table != nullptr && m_printerName.Compare(printerName) == 0) return kProtocolInitialized;
  }
  DriverModuleExclusive exclusive(m_use);
  if (!exclusive) return kProtocolInitialized;  // called back from inside the module: it stays as it is
  OSynchronizerLock state(m_stateLock);
  // Another thread may have finished the same setup while this one waited for m_use, so the test
  // is made again.
  if (m_table != nullptr && m_printerName.Compare(printerName) == 0) return kProtocolInitialized;
  if (m_table != nullptr) UninitializeLocked();
  // A failed attempt leaves the name set but m_table null. Both tests above need a table as well
  // as the name, so the next call starts over.
  m_printerName = printerName;
  m_portName = portName;
  m_connection = connection;
  SetModuleConnection(connection);

  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE printer = nullptr;
  // The handle serves only to test that the printer can be opened; each later return closes it.
  if (!OpenPrinterW(const_cast<LPWSTR>(printerName.GetWide()), &printer, &defaults)) return kProtocolPrinterNotOpened;

  PrinterInfo info(printerName);
  OString path;
  const bool pathAccepted = BuildDriverModulePath(info.GetModuleDirectory(), info.GetConfigModuleName(), path);
  // A path that was not accepted is never loaded; it is put together here for the log message.
  if (!pathAccepted) path = info.GetModuleDirectory() + "\\" + info.GetConfigModuleName();
  // An earlier attempt that found no export, or was refused, leaves its module loaded without a
  // table.
  if (m_library != nullptr) {
    FreeDriverModule(m_library);
    m_library = nullptr;
  }
  if (pathAccepted) m_library = LoadLibraryW(path.GetWide());
  if (m_library == nullptr) {
    LogDriverModuleMessage(m_eventLog.get(), kLogErrors, kInitialize, OString("LoadLibrary failed loading: ") + path);
    ClosePrinter(printer);
    return kProtocolLoadFailed;
  }
  ProtocolInterfaceEntry entry =
      ModuleFunction<ProtocolInterfaceEntry>(GetProcAddress(m_library, "InitializeProtocolInterface"));
  if (entry == nullptr) {
    LogDriverModuleMessage(m_eventLog.get(), kLogErrors, kInitialize,
                           OString("GetProcAddress failed for InitializeProtocolInterface in: ") + path);
    ClosePrinter(printer);
    // A module without the export has no protocol of its own: asking again changes nothing.
    return kProtocolInitialized;
  }
  // Zero-filled, so an entry the module does not set stays null and the forwarding methods can
  // test for it.
  m_table = static_cast<ProtocolInterfaceTable*>(calloc(1, sizeof(ProtocolInterfaceTable)));
  if (m_table == nullptr || entry(1, m_table) == 0) {
    LogDriverModuleMessage(m_eventLog.get(), kLogErrors, kInitialize,
                           OString("InitializeProtocolInterface in: ") + path + " returned failure");
    ClosePrinter(printer);
    free(m_table);
    m_table = nullptr;
    return kProtocolRefused;
  }
  ClosePrinter(printer);
  LogDriverModuleMessage(m_eventLog.get(), kLogDetailInfo, kInitialize,
                         OString("InitializeProtocolInterface succeeded for: ") + path);
  // A table of another version is kept and GetVersion reports it, but it gets no record, so Usable
  // stays false.
  if (m_table->Version == 1) {
    const WORD type = connection != nullptr ? connection->GetTypeCode() : 0;
    if (m_record.Make(printerName, portName, type, this) && m_table->Notify != nullptr)
      m_table->Notify(m_record.Get(), 1);
  }
  return kProtocolInitialized;
}

void CustomPrinterInterface::Uninitialize() {
  if (IsDriverModulesProcessEnding()) return;
  DriverModuleExclusive exclusive(m_use);
  if (!exclusive) return;  // called back from inside the module: it stays loaded
  OSynchronizerLock state(m_stateLock);
  UninitializeLocked();
}

// The caller holds m_use exclusively and m_stateLock. Notify runs first because it needs the
// record, the table and the loaded code; the library goes last because the table's pointers lead
// into it.
void CustomPrinterInterface::UninitializeLocked() {
  if (m_table != nullptr) {
    if (m_table->Version == 1 && m_record.Get() != nullptr && m_table->Notify != nullptr)
      m_table->Notify(m_record.Get(), 2);
    m_record.Free();
    free(m_table);
    m_table = nullptr;
  }
  m_printerName.Release();
  m_portName.Release();
  m_connection = nullptr;
  SetModuleConnection(nullptr);
  FreeDriverModule(m_library);
  m_library = nullptr;
}

bool CustomPrinterInterface::IsInUse() {
  DriverModuleCall call(m_use);
  return call && Usable();
}

// Does not ask Usable, so a version other than 1 is reported too; 0 means no table or no use
// granted.
DWORD CustomPrinterInterface::GetVersion() {
  DriverModuleCall call(m_use);
  return call && m_table != nullptr ? m_table->Version : 0;
}

bool CustomPrinterInterface::GetCapabilities(UINT64* caps) {
  DriverModuleCall call(m_use);
  if (!call || !Usable() || m_table->GetCapabilities == nullptr) return false;
  m_table->GetCapabilities(m_record.Get(), caps);
  return true;
}

bool CustomPrinterInterface::Notify(DWORD code) {
  DriverModuleCall call(m_use);
  if (!call || !Usable() || m_table->Notify == nullptr) return false;
  m_table->Notify(m_record.Get(), code);
  return true;
}

// False with *called true is the module's own failure; false with *called false means the module
// was not asked.
bool CustomPrinterInterface::WriteData(const void* data, DWORD size, DWORD* written, bool* called) {
  if (called != nullptr) *called = false;
  DriverModuleCall call(m_use);
  if (!call || !Usable() || m_table->WriteData == nullptr) return false;
  if (called != nullptr) *called = true;
  return m_table->WriteData(m_record.Get(), data, size, written) != 0;
}

bool CustomPrinterInterface::ReadData(void* buffer, DWORD size, DWORD* read, bool* called) {
  if (called != nullptr) *called = false;
  DriverModuleCall call(m_use);
  if (!call || !Usable() || m_table->ReadData == nullptr) return false;
  if (called != nullptr) *called = true;
  return m_table->ReadData(m_record.Get(), buffer, size, read) != 0;
}

// The module may itself answer 0, so only `called` tells that from a call that was not made.
DWORD CustomPrinterInterface::SmartCardCommand(const WCHAR* a, const WCHAR* b, DWORD number, void* buffer, DWORD size,
                                               bool* called) {
  if (called != nullptr) *called = false;
  DriverModuleCall call(m_use);
  if (!call || !Usable() || m_table->SmartCardCommand == nullptr) return 0;
  if (called != nullptr) *called = true;
  return m_table->SmartCardCommand(m_record.Get(), a, b, number, buffer, size);
}

DWORD CustomPrinterInterface::ExecuteCommand(const char* text, const void* data, DWORD size, void* out, bool* called) {
  if (called != nullptr) *called = false;
  DriverModuleCall call(m_use);
  if (!call || !Usable() || m_table->ExecuteCommand == nullptr) return 0;
  if (called != nullptr) *called = true;
  return m_table->ExecuteCommand(m_record.Get(), text, data, size, out);
}
