// Test helper: a printer on a device port, its port context over the fake underlying port monitor
// (the port opened, its handle kept) and the connection of a type code owned by that context, as
// the port's set-up makes it. Printers through the spooler's own calls, so it serves portable tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "monitor/PortContext.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/support/Printers.h"

class DevicePort {
 public:
  DevicePort(FakePortMonitor& monitor, const char* base, const OString& portName, WORD typeCode,
             DWORD entries = kFakeAllEntries, const FakeMonitorScript* script = nullptr)
      : printer(TextOf(UniqueTestName(base))) {
    EXPECT_EQ(InstallTestDriver(m_driver), 0u) << GetLastError();
    m_added = AddPrinterOnPort(printer, m_driver, portName);
    EXPECT_TRUE(m_added) << GetLastError();
    MONITOR2* table = monitor.Reset(entries | kFakeOpenPort, script);
    context.reset(new PortContext(portName));
    context->SetPrinterName(printer);
    context->CopyUnderlyingEntries(table);
    HANDLE handle = INVALID_HANDLE_VALUE;
    WCHAR name[64] = {0};
    const WCHAR* wide = portName.GetWide();
    for (int i = 0; wide != nullptr && wide[i] != 0 && i < 63; ++i) name[i] = wide[i];
    if (table->pfnOpenPort(nullptr, name, &handle)) context->underlyingHandle = handle;
    context->connection = CreateConnection(typeCode, false);
    context->connection->SetOwner(context.get());
    monitor.Reset(entries, script);  // the record only: the handle stays valid for the fake
  }
  ~DevicePort() {
    context.reset();
    ReleaseThreadPrinterInfoCache();
    if (m_added) DeleteTestPrinter(printer);
  }
  DevicePort(const DevicePort&) = delete;
  DevicePort& operator=(const DevicePort&) = delete;

  Connection* connection() const { return context->connection; }

  // A printer setting, as the driver's installer writes it.
  void SetSetting(const char* path, const void* data, DWORD size, DWORD type) {
    PrinterRegistry registry(printer);
    EXPECT_EQ(registry.SetValue(OString(path), data, size, type), static_cast<int>(size)) << path;
  }

  // Drops a connection made before the context goes (the context deletes its own).
  void DeleteConnection() {
    delete context->connection;
    context->connection = nullptr;
  }

 private:
  TestDriverSpec m_driver = DefaultPrinterTestDriver();
  bool m_added = false;

 public:
  const OString printer;
  std::unique_ptr<PortContext> context;
};

// Scripts for one device request of the fake monitor: an answer of these bytes, or a failure.
inline FakeControlScript Answer(const void* bytes, DWORD length) {
  FakeControlScript script = {};
  std::memcpy(script.answer, bytes, length);
  script.answerLength = length;
  return script;
}

inline FakeControlScript Failure(DWORD error) {
  FakeControlScript script = {};
  script.fails = TRUE;
  script.error = error;
  return script;
}
