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

  FakePortMonitor monitor;
  TestDriverSpec driver = DefaultPrinterTestDriver();
  const OString printer;
  std::unique_ptr<PortContext> context;
};
