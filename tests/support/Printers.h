// Test helper: drivers and printers arranged through the spooler's own API, as an installer does.
#pragma once

#include <string>
#include <vector>

#include "core/OString.h"
#include "platform/win32.h"

struct TestDriver {
  OString name = "Tarvole Test Driver";
  OString driverFile = "TVDRV.DLL";
  OString dataFile = "ABCDE.DAT";
  OString configFile = "TVUI.DLL";
  OString helpFile = "TVHELP.HLP";
  std::vector<OString> dependentFiles;
  OString manufacturer = "Tarvolix";
  OString hardwareId = "tarvolix_test";
  OString provider = "Tarvolix Provider";
};

// AddPrinterDriverExW level 6 with the files under GetPrinterDriverDirectoryW's folder; false on
// failure (GetLastError tells why).
bool InstallTestDriver(const TestDriver& driver, const OString& server = OString());
// AddPrinterW level 2 on the "WinPrint" print processor; false on failure.
bool AddTestPrinter(const OString& name, const OString& driver, const OString& port, const OString& share = OString(),
                    DWORD attributes = 0, const OString& server = OString());
// Opens, deletes and closes the printer; true when it is gone.
bool DeleteTestPrinter(const OString& name);
// The printer driver directory (GetPrinterDriverDirectoryW).
OString TestDriverDirectory(const OString& server = OString());

// Printer data through an administrator's handle.
DWORD SetTestPrinterData(const OString& printer, const OString& value, DWORD type, const void* data, DWORD size);
DWORD SetTestPrinterDataEx(const OString& printer, const OString& key, const OString& value, DWORD type,
                           const void* data, DWORD size);
DWORD SetTestPrinterText(const OString& printer, const OString& value, const OString& text);

// A printer handle with the given access, closed with the object.
class TestPrinterHandle {
 public:
  TestPrinterHandle(const OString& name, DWORD access);
  ~TestPrinterHandle();
  TestPrinterHandle(const TestPrinterHandle&) = delete;
  TestPrinterHandle& operator=(const TestPrinterHandle&) = delete;
  HANDLE get() const { return m_handle; }

 private:
  HANDLE m_handle = nullptr;
};
