// Test helper: a printer whose printer data the spooler routes to the library, as on Windows. The
// library's host (tests/fixtures/ZandrelLanguageMonitor) is installed as a language monitor and the
// fake port monitor as the monitor of the printer's port (both with AddMonitorW, under names of
// this process), the printer's driver names the language monitor, and the printer is ready for its
// port's set-up. A GetPrinterData value the printer lacks then reaches PMIE_GetPrinterDataFromPort
// of its port, which the spooler opens first. Everything is removed again at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/OString.h"
#include "platform/win32.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/support/Printers.h"

class RoutedPrinter {
 public:
  // `monitor` is the test's fake port monitor: it is reset with every entry and lists the port.
  RoutedPrinter(FakePortMonitor& monitor, const char* printerBase, const std::string& portName)
      : printer(TextOf(UniqueTestName(printerBase))), port(portName) {
    EXPECT_TRUE(monitor.Loaded());
    monitor.Reset(kFakeAllEntries);
    monitor.SetPorts({Wide(port)});
    EXPECT_TRUE(Install(languageMonitor, TARVOLE_LANGUAGE_MONITOR)) << GetLastError();
    EXPECT_TRUE(Install(portMonitor, TARVOLE_FAKE_MONITOR)) << GetLastError();
    driver.monitorName = languageMonitor;
    EXPECT_EQ(InstallTestDriver(driver), 0u) << GetLastError();
    ready = AddPrinterOnPort(printer, driver, OString(port.c_str()));
    EXPECT_TRUE(ready) << GetLastError();
    PrinterRegistry registry(printer);
    BYTE one = 1;
    EXPECT_EQ(registry.SetValue(OString("DATA:Driver Data Initialized"), &one, 1, REG_BINARY), 1);
  }
  ~RoutedPrinter() {
    ReleaseThreadPrinterInfoCache();
    DeleteTestPrinter(printer);  // closes the port the spooler opened
    EXPECT_TRUE(DeleteMonitorW(nullptr, nullptr, &languageMonitor[0])) << GetLastError();
    EXPECT_TRUE(DeleteMonitorW(nullptr, nullptr, &portMonitor[0])) << GetLastError();
  }
  RoutedPrinter(const RoutedPrinter&) = delete;
  RoutedPrinter& operator=(const RoutedPrinter&) = delete;

  static TestWString Wide(const std::string& text) { return TestWString(text.begin(), text.end()); }

  TestWString languageMonitor = UniqueTestName("Tarvole Test Language Monitor");
  TestWString portMonitor = UniqueTestName("Tarvole Test Port Monitor");
  TestDriverSpec driver = DefaultPrinterTestDriver();
  const OString printer;
  const std::string port;
  bool ready = false;

 private:
  static bool Install(TestWString& name, const char* dll) {
    TestWString path = Wide(dll);
    MONITOR_INFO_2W info = {&name[0], nullptr, &path[0]};
    return AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)) != FALSE;
  }
};
