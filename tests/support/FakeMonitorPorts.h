// Test helper: a printer that is ready for its port's set-up, and a port context over the fake
// underlying port monitor, removed again after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "monitor/PortContext.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/support/Printers.h"

class FakeMonitorPortTest : public ::testing::Test {
 protected:
  explicit FakeMonitorPortTest(const char* printerName) : printer(TextOf(UniqueTestName(printerName))) {}

  void SetUp() override {
    ASSERT_TRUE(monitor.Loaded());
    ASSERT_EQ(InstallTestDriver(driver), 0u) << GetLastError();
    ASSERT_TRUE(AddPrinterOnPort(printer, driver, OString("LPT1:"))) << GetLastError();
    PrinterRegistry registry(printer);
    BYTE one = 1;
    ASSERT_EQ(registry.SetValue(OString("DATA:Driver Data Initialized"), &one, 1, REG_BINARY), 1);
  }
  void TearDown() override {
    context.reset();
    ReleaseThreadPrinterInfoCache();
    DeleteTestPrinter(printer);
  }

  // The port's context over the table, opened as the port's open does: the underlying entries
  // copied, then the underlying open with the handle preset to INVALID_HANDLE_VALUE.
  void OpenContext(const char* port, MONITOR2* table) {
    context.reset(new PortContext(OString(port)));
    context->SetPrinterName(printer);
    context->CopyUnderlyingEntries(table);
    HANDLE handle = INVALID_HANDLE_VALUE;
    WCHAR name[64] = {0};
    for (int i = 0; port[i] != 0 && i < 63; ++i) name[i] = port[i];
    if (table->pfnOpenPort(nullptr, name, &handle)) context->underlyingHandle = handle;
  }

  FakePortMonitor monitor;
  TestDriverSpec driver = DefaultPrinterTestDriver();
  const OString printer;
  std::unique_ptr<PortContext> context;
};
