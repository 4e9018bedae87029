/*
 * Adds and deletes test printers and writes their data through the spooler's wide functions,
 * converting from OString on the way. AddPrinterOnPort returns a bool and leaves the error code in
 * GetLastError, while the data setters return the code itself. Each setter call opens a handle of
 * its own, which TestPrinterHandle closes on return.
 */
#include "tests/support/Printers.h"

#include <string>
#include <vector>

namespace {

// Drops const for parameters declared LPWSTR; the pointer belongs to text and must not outlive it.
LPWSTR W(const OString& text) { return const_cast<LPWSTR>(text.GetWide()); }

}  // namespace

TestDriverSpec DefaultPrinterTestDriver() {
  // Names of this process: test programs run side by side and share Windows' driver directory.
  // The data file keeps the model "abc" and the OEM code "de" in front.
  const std::string tag = std::to_string(GetCurrentProcessId());
  TestDriverSpec driver;
  driver.name = UniqueTestName("Tarvole Test Driver");
  driver.driverFile = TestW(("TVDRV" + tag + ".DLL").c_str());
  driver.dataFile = TestW(("ABCDE" + tag + ".DAT").c_str());
  driver.configFile = TestW(("TVUI" + tag + ".DLL").c_str());
  driver.helpFile = TestW(("TVHLP" + tag + ".HLP").c_str());
  return driver;
}

bool AddPrinterOnPort(const OString& name, const TestDriverSpec& driver, const OString& port, const OString& share) {
  TestPrinterSpec printer;
  printer.name = WideOf(name);
  printer.driverName = driver.name;
  printer.portName = WideOf(port);
  if (!share.IsEmpty()) printer.shareName = WideOf(share);
  const DWORD error = AddTestPrinter(printer);
  // Restores the returned error as the last error, which callers print when this fails.
  if (error != 0) SetLastError(error);
  return error == 0;
}

// WideOf yields a TestWString, which selects the other overload, so this does not call itself.
bool DeleteTestPrinter(const OString& name) { return DeleteTestPrinter(WideOf(name)); }

OString TestDriverDirectory(const OString& server) {
  LPWSTR serverName = server.IsEmpty() ? nullptr : W(server);
  DWORD needed = 0;
  // This call passes no buffer and only asks for the size in bytes; if that stays 0, there is
  // nothing to fetch.
  GetPrinterDriverDirectoryW(serverName, nullptr, 1, nullptr, 0, &needed);
  if (needed == 0) return OString();
  // The two extra zero bytes keep a terminator behind the text.
  std::vector<BYTE> buffer(needed + 2, 0);
  if (!GetPrinterDriverDirectoryW(serverName, nullptr, 1, buffer.data(), needed, &needed)) return OString();
  return OString(reinterpret_cast<const WCHAR*>(buffer.data()));
}

TestPrinterHandle::TestPrinterHandle(const OString& name, DWORD access) {
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, access};
  // A failed open leaves null, which the setters test for and the destructor skips.
  if (!OpenPrinterW(W(name), &m_handle, &defaults)) m_handle = nullptr;
}

TestPrinterHandle::~TestPrinterHandle() {
  if (m_handle) ClosePrinter(m_handle);
}

DWORD SetTestPrinterData(const OString& printer, const OString& value, DWORD type, const void* data, DWORD size) {
  TestPrinterHandle handle(printer, PRINTER_ALL_ACCESS);
  if (!handle.get()) return GetLastError();
  return SetPrinterDataW(handle.get(), W(value), type, static_cast<LPBYTE>(const_cast<void*>(data)), size);
}

DWORD SetTestPrinterDataEx(const OString& printer, const OString& key, const OString& value, DWORD type,
                           const void* data, DWORD size) {
  TestPrinterHandle handle(printer, PRINTER_ALL_ACCESS);
  if (!handle.get()) return GetLastError();
  return SetPrinterDataExW(handle.get(), key.GetWide(), value.GetWide(), type,
                           static_cast<LPBYTE>(const_cast<void*>(data)), size);
}

DWORD SetTestPrinterText(const OString& printer, const OString& value, const OString& text) {
  return SetTestPrinterData(printer, value, REG_SZ, text.GetWide(),
                            static_cast<DWORD>((text.GetLength() + 1) * sizeof(WCHAR)));
}
