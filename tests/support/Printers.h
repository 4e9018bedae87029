// Test helper: what the printer tests add to TestPrinters.h: OString names, a printer on a port of
// the test's choosing, printer data written through an administrator's handle, scoped handles.
#pragma once

#include "core/OString.h"
#include "platform/win32.h"
#include "tests/support/TestPrinters.h"

inline TestWString WideOf(const OString& text) { return TestWString(text.GetWide()); }
inline OString TextOf(const TestWString& text) { return OString(text.c_str()); }

// TestPrinters.h's driver with a name and file names of this process (data file "ABCDE...").
TestDriverSpec DefaultPrinterTestDriver();
// AddTestPrinter of a printer on the port (with a device mode); false on failure.
bool AddPrinterOnPort(const OString& name, const TestDriverSpec& driver, const OString& port,
                      const OString& share = OString());
bool DeleteTestPrinter(const OString& name);
// The printer driver directory (GetPrinterDriverDirectoryW) of this machine or of a server.
OString TestDriverDirectory(const OString& server = OString());

// Printer data through an administrator's handle: 0 or the error.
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
