#include "tests/support/Printers.h"

#include <vector>

namespace {

LPWSTR W(const OString& text) { return const_cast<LPWSTR>(text.GetWide()); }

// Windows' spooler takes a driver only when its files are there to be copied.
void TouchFile(const OString& path) {
  HANDLE file = CreateFileW(path.GetWide(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

OString TestDriverDirectory(const OString& server) {
  LPWSTR serverName = server.IsEmpty() ? nullptr : W(server);
  DWORD needed = 0;
  GetPrinterDriverDirectoryW(serverName, nullptr, 1, nullptr, 0, &needed);
  if (needed == 0) return OString();
  std::vector<BYTE> buffer(needed + 2, 0);
  if (!GetPrinterDriverDirectoryW(serverName, nullptr, 1, buffer.data(), needed, &needed)) return OString();
  return OString(reinterpret_cast<const WCHAR*>(buffer.data()));
}

bool InstallTestDriver(const TestDriver& driver, const OString& server) {
  const OString directory = TestDriverDirectory(server) + "\\";
  const OString driverPath = directory + driver.driverFile;
  const OString dataPath = directory + driver.dataFile;
  const OString configPath = directory + driver.configFile;
  const OString helpPath = directory + driver.helpFile;
  for (const OString* path : {&driverPath, &dataPath, &configPath, &helpPath}) TouchFile(*path);
  std::vector<WCHAR> dependent;
  for (const OString& file : driver.dependentFiles) {
    const OString path = directory + file;
    TouchFile(path);
    dependent.insert(dependent.end(), path.GetWide(), path.GetWide() + path.GetLength());
    dependent.push_back(0);
  }
  dependent.push_back(0);
  OString environment("Windows x64");
  DRIVER_INFO_6W info = {};
  info.cVersion = 3;
  info.pName = W(driver.name);
  info.pEnvironment = W(environment);
  info.pDriverPath = W(driverPath);
  info.pDataFile = W(dataPath);
  info.pConfigFile = W(configPath);
  info.pHelpFile = W(helpPath);
  info.pDependentFiles = dependent.data();
  info.pszMfgName = W(driver.manufacturer);
  info.pszHardwareID = W(driver.hardwareId);
  info.pszProvider = W(driver.provider);
  return AddPrinterDriverExW(server.IsEmpty() ? nullptr : W(server), 6, reinterpret_cast<LPBYTE>(&info),
                             APD_COPY_NEW_FILES) != FALSE;
}

bool AddTestPrinter(const OString& name, const OString& driver, const OString& port, const OString& share,
                    DWORD attributes, const OString& server) {
  OString processor("WinPrint");
  OString datatype("RAW");
  PRINTER_INFO_2W info = {};
  info.pPrinterName = W(name);
  info.pShareName = share.IsEmpty() ? nullptr : W(share);
  info.pPortName = W(port);
  info.pDriverName = W(driver);
  info.pPrintProcessor = W(processor);
  info.pDatatype = W(datatype);
  info.Attributes = attributes | (share.IsEmpty() ? 0 : PRINTER_ATTRIBUTE_SHARED);
  HANDLE printer = AddPrinterW(server.IsEmpty() ? nullptr : W(server), 2, reinterpret_cast<LPBYTE>(&info));
  if (printer == nullptr) return false;
  ClosePrinter(printer);
  return true;
}

bool DeleteTestPrinter(const OString& name) {
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(W(name), &printer, &defaults)) return false;
  const BOOL deleted = DeletePrinter(printer);
  ClosePrinter(printer);
  return deleted != FALSE;
}

TestPrinterHandle::TestPrinterHandle(const OString& name, DWORD access) {
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, access};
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
