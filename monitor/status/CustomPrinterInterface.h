// The driver's protocol module: for printers whose protocol the driver's own module carries. It
// is the same file as the monitor module, loaded for itself through "InitializeProtocolInterface"
// (version 1, a 120-byte table), and gets the same kind of context record.
//
// Calls into the module go through the operations below, which hold a use of the module so that
// Uninitialize waits until no thread is inside it.
#pragma once

#include <memory>

#include "core/OString.h"
#include "monitor/status/DriverModuleRecords.h"
#include "monitor/status/DriverModuleSupport.h"
#include "platform/win32.h"
#include "printer/PrinterEventLog.h"

// Capability bits of the protocol module.
enum : DWORD {
  kProtocolTakesPart = 0x1,
  kProtocolWritesData = 0x2,
  kProtocolCarriesStatus = 0x4,
};

// Results of CustomPrinterInterface::Initialize.
enum : int {
  kProtocolInitialized = 1,       // in use, or the driver's module offers no protocol interface
  kProtocolPrinterNotOpened = 2,  // try again later
  kProtocolLoadFailed = 3,        // the module file could not be loaded: try again later
  kProtocolRefused = 4,           // InitializeProtocolInterface answered failure: try again later
};

class CustomPrinterInterface : public DriverModuleOwner {
 public:
  CustomPrinterInterface();
  ~CustomPrinterInterface();
  CustomPrinterInterface(const CustomPrinterInterface&) = delete;
  CustomPrinterInterface& operator=(const CustomPrinterInterface&) = delete;

  // One of the results above. The caller tells whether a module is in use by IsInUse.
  int Initialize(const OString& printerName, const OString& portName, DriverModuleConnection* connection);
  void Uninitialize();

  // A table of version 1 is present (the record made).
  bool IsInUse();
  DWORD GetVersion();

  // The module's entries; each answers false (or 0) without calling when the module or entry is
  // missing, its version is not 1, or the module is being changed; `called` tells which.
  bool GetCapabilities(UINT64* caps);
  bool Notify(DWORD code);
  bool WriteData(const void* data, DWORD size, DWORD* written, bool* called = nullptr);
  bool ReadData(void* buffer, DWORD size, DWORD* read, bool* called = nullptr);
  DWORD SmartCardCommand(const WCHAR* a, const WCHAR* b, DWORD number, void* buffer, DWORD size,
                         bool* called = nullptr);
  DWORD ExecuteCommand(const char* text, const void* data, DWORD size, void* out, bool* called = nullptr);

  DriverModuleContext* GetContextRecord() const { return m_record.Get(); }

 private:
  void UninitializeLocked();
  ProtocolInterfaceTable* Table() const { return m_table; }
  bool Usable() const { return m_table != nullptr && m_table->Version == 1 && m_record.Get() != nullptr; }

  ProtocolInterfaceTable* m_table;
  HMODULE m_library;
  DriverModuleContextHolder m_record;
  OString m_printerName;
  OString m_portName;
  DriverModuleConnection* m_connection;
  std::shared_ptr<PrinterPortEventLog> m_eventLog;

  OCriticalSection m_stateLock;
  DriverModuleUseLock m_use;
};
