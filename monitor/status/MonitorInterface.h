// The driver's monitor module: it knows the printer's status language. MonitorInterface loads it
// for one port, agrees on an interface version (2, else 1), hands it the context record through
// which it reaches the port's connection, and keeps its table, capability words and results.
//
// Every call into the module goes through the operations below: each holds a use of the module,
// so Uninitialize (and a reload for another printer) waits until no thread is inside it, and a
// call made meanwhile is skipped as if the module had nothing to say.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/OString.h"
#include "monitor/status/DriverModuleRecords.h"
#include "monitor/status/DriverModuleSupport.h"
#include "monitor/status/PrinterEventCodeMapper.h"
#include "monitor/status/StatusCodeSet.h"
#include "platform/win32.h"
#include "printer/PrinterEventLog.h"

class MonitorInterface : public DriverModuleOwner {
 public:
  MonitorInterface();
  ~MonitorInterface();
  MonitorInterface(const MonitorInterface&) = delete;
  MonitorInterface& operator=(const MonitorInterface&) = delete;

  // 2 when the printer cannot be opened, 1 otherwise (whether a module was loaded or not).
  int Initialize(const OString& printerName, const OString& portName, DriverModuleConnection* connection);
  void Uninitialize();
  bool SupportsConnectionType();
  // Copies the last parsed result into the set, in one hold of the set's lock.
  bool GetStatusCodes(StatusCodeSet& set);

  // A rename of the port's printer: the name kept and the copy the module reads.
  void SetPrinterName(const OString& printerName);
  OString GetPrinterName();

  // The table's version (1 or 2), 0 without a table.
  DWORD GetVersion();
  DWORD GetFeatureWord();
  DWORD GetConnectionWord();
  // The type code of the connection the module was handed; 0 while it holds none.
  WORD GetConnectionTypeCode();
  const OString& GetModelCode() const { return m_modelCode; }
  std::shared_ptr<PrinterEventCodeMapper> GetEventCodeMapper() const { return m_mapper; }

  // The module's entries. Each answers false (or 0) without calling when the module, its version
  // or the entry is missing, or the module is being changed; `called` tells which.
  bool Notify(DWORD code);
  DWORD GetStatusCommand(void* buffer, DWORD size, bool* called = nullptr);
  // Presets the result (field mask 0x7FF, or the version-1 flags 0) and parses into it.
  DWORD ParseStatus(const void* data, DWORD length, bool* called = nullptr);
  DWORD CheckQueryReply(const void* data, DWORD length, bool* called = nullptr);
  // Presets the field mask to 0; true when the module answered true.
  bool GetDirectStatus();
  DWORD SmartCardCommand(const WCHAR* a, const WCHAR* b, DWORD number, void* buffer, DWORD size,
                         bool* called = nullptr);
  DWORD ExecuteCommand(const char* text, const void* data, DWORD size, void* out, bool* called = nullptr);
  DWORD GetStatusPort(DWORD printPort, bool* called = nullptr);

  // The record's copy of the last command sent (version 2 only).
  bool SetLastCommand(const void* data, DWORD length);
  void FreeLastCommand();
  // The record's query text (version 2 only): a copy kept here until it is cleared (null).
  void SetQueryText(const char* text);

  // The flow-control fields of the last result: the flags of the fields present (0x4 buffer
  // size, 0x8 free space) and their values.
  DWORD GetBufferFields(INT32* bufferSize, DWORD* freeSpace);

  // The first field (mask or flags) of the last result, 0 when there is none.
  DWORD GetResultFirstField();

  // For tests and the callers that must see the raw bytes.
  DriverModuleContext* GetContextRecord() const { return m_record.Get(); }

 private:
  void UninitializeLocked();
  MonitorInterfaceTableV1* TableV1() const { return reinterpret_cast<MonitorInterfaceTableV1*>(m_table); }
  MonitorInterfaceTableV2* TableV2() const { return reinterpret_cast<MonitorInterfaceTableV2*>(m_table); }
  DWORD VersionLocked() const { return m_table != nullptr ? *reinterpret_cast<const DWORD*>(m_table) : 0; }
  bool EnsureResults();

  std::shared_ptr<PrinterPortEventLog> m_eventLog;
  UINT_PTR m_moduleHandle;
  UINT_PTR m_reserved;
  HMODULE m_library;
  void* m_table;
  DWORD m_capabilities[2];
  MonitorResultV1* m_resultV1;
  MonitorStatusRecord* m_statusRecord;
  DriverModuleContextHolder m_record;
  OString m_printerName;
  OString m_portName;
  OString m_modelCode;
  DriverModuleConnection* m_connection;
  std::shared_ptr<PrinterEventCodeMapper> m_mapper;

  // The printer name a version-1 module was opened with; it may keep the pointer.
  std::vector<WCHAR> m_v1PrinterName;
  // What the record's query text points at while a query is exchanged.
  std::string m_queryText;

  // Serialises loading, unloading and renames, and guards the names and capability words.
  OCriticalSection m_stateLock;
  DriverModuleUseLock m_use;
};
