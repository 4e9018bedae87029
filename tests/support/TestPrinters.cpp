/*
 * Installs drivers and adds or deletes printers through the spooler, with names that tests running
 * side by side do not share. A test installs its driver first, then adds a printer naming that
 * driver, and deletes the printer at the end. The spooler structures hold plain pointers, so each
 * function keeps local copies of the strings and the device mode alive until its call returns.
 * Errors come back as Win32 codes, with 0 for success.
 */
#include "tests/support/TestPrinters.h"

#include <atomic>
#include <cstring>
#include <string>

TestWString TestW(const char* text) {
  TestWString out;
  while (*text) out += WCHAR((unsigned char)*text++);
  return out;
}

TestWString UniqueTestName(const char* base) {
  // The process number separates programs and the atomic counter separates calls, also across
  // threads. In process 1234 the first call with base "P" gives "P 1234-1".
  static std::atomic<unsigned> counter{0};
  std::string name =
      std::string(base) + " " + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1) + 1);
  return TestW(name.c_str());
}

bool RunningUnderWine() {
#ifdef _WIN32
  // Wine's ntdll exports this function and the one of Windows does not.
  return GetProcAddress(GetModuleHandleW(TEXT("ntdll.dll")), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

namespace {

bool WriteSmallFile(const TestWString& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const char content[] = "MZ tarvole test driver file";
  DWORD written = 0;
  BOOL ok = WriteFile(file, content, sizeof content, &written, nullptr);
  CloseHandle(file);
  return ok && written == sizeof content;
}

// Turns an empty string into null, the spooler's form of a field not given. The pointer goes into
// s itself, so s must outlive the call and stay unchanged.
LPWSTR Or(TestWString& s) { return s.empty() ? nullptr : &s[0]; }

}  // namespace

namespace {

DWORD InstallTestDriverOnce(const TestDriverSpec& setup) {
  WCHAR directory[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory), sizeof directory, &needed))
    return GetLastError();
  // A copy, because the structure takes non-const string pointers and setup is const.
  TestDriverSpec d = setup;
  std::vector<TestWString> files = {d.driverFile, d.dataFile, d.configFile, d.helpFile};
  files.insert(files.end(), d.dependentFiles.begin(), d.dependentFiles.end());
  for (const auto& f : files) {
    if (f.empty()) continue;
    if (!WriteSmallFile(TestWString(directory) + TestW("\\") + f)) return GetLastError();
  }
  TestWString dependent;
  // Builds a list of strings that each end in a null, closed by one more null: A.DLL and B.DLL
  // become "A.DLL\0B.DLL\0\0".
  for (const auto& f : d.dependentFiles) dependent += f + WCHAR(0);
  dependent += WCHAR(0);
  DRIVER_INFO_6W info = {};
  info.cVersion = d.version;
  info.pName = Or(d.name);
  info.pEnvironment = nullptr;
  info.pDriverPath = Or(d.driverFile);
  info.pDataFile = Or(d.dataFile);
  info.pConfigFile = Or(d.configFile);
  info.pHelpFile = Or(d.helpFile);
  info.pDependentFiles = d.dependentFiles.empty() ? nullptr : &dependent[0];
  info.pMonitorName = Or(d.monitorName);
  info.pDefaultDataType = Or(d.defaultDataType);
  info.dwlDriverVersion = d.driverVersion;
  info.ftDriverDate.dwLowDateTime = 0x12345678;
  info.ftDriverDate.dwHighDateTime = 0x01D00000;
  info.pszMfgName = Or(d.manufacturer);
  info.pszHardwareID = Or(d.hardwareId);
  info.pszProvider = Or(d.provider);
  if (!AddPrinterDriverExW(nullptr, 6, reinterpret_cast<LPBYTE>(&info), APD_COPY_NEW_FILES)) return GetLastError();
  return 0;
}

}  // namespace

DWORD InstallTestDriver(const TestDriverSpec& setup) {
  // Test programs run side by side share one driver directory (under Wine, one prefix): a
  // program writing or copying the same driver file at that moment holds it for a short while.
  DWORD error = 0;
  // Only a sharing violation is tried again, for about five seconds of waiting (50 times 100 ms);
  // success or a different error ends the loop at once.
  for (int attempt = 0; attempt < 50; ++attempt) {
    error = InstallTestDriverOnce(setup);
    if (error != ERROR_SHARING_VIOLATION) break;
    Sleep(100);
  }
  return error;
}

std::vector<BYTE> TestDevMode() {
  // The vector starts zeroed, so fields not set below are 0. The 16 driver bytes follow the public
  // part directly and hold 0xA0 to 0xAF; dmSize leaves them out and dmDriverExtra counts them.
  std::vector<BYTE> bytes(sizeof(DEVMODEW) + 16);
  DEVMODEW* dm = reinterpret_cast<DEVMODEW*>(bytes.data());
  dm->dmSpecVersion = DM_SPECVERSION;
  dm->dmDriverVersion = 0x0301;
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmDriverExtra = 16;
  dm->dmFields = DM_ORIENTATION | DM_COPIES;
  dm->dmOrientation = DMORIENT_LANDSCAPE;
  dm->dmCopies = 3;
  for (int i = 0; i < 16; ++i) bytes[sizeof(DEVMODEW) + i] = BYTE(0xA0 + i);
  return bytes;
}

DWORD AddTestPrinter(const TestPrinterSpec& setup) {
  TestPrinterSpec p = setup;
  TestWString processor = TestW("WinPrint"), datatype = TestW("RAW");
  std::vector<BYTE> devMode = TestDevMode();
  PRINTER_INFO_2W info = {};
  info.pPrinterName = Or(p.name);
  info.pShareName = Or(p.shareName);
  info.pPortName = Or(p.portName);
  info.pDriverName = Or(p.driverName);
  info.pComment = Or(p.comment);
  info.pLocation = Or(p.location);
  info.pDevMode = p.withDevMode ? reinterpret_cast<DEVMODEW*>(devMode.data()) : nullptr;
  info.pPrintProcessor = &processor[0];
  info.pDatatype = &datatype[0];
  // A share name alone is enough to share the printer; the caller need not set the attribute.
  info.Attributes = p.attributes | (p.shareName.empty() ? 0 : PRINTER_ATTRIBUTE_SHARED);
  info.Priority = 1;
  HANDLE handle = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!handle) return GetLastError();
  ClosePrinter(handle);
  return 0;
}

bool DeleteTestPrinter(const TestWString& name) {
  // DeletePrinter needs administer access, which a handle opened without defaults may lack.
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE handle = nullptr;
  TestWString n = name;
  if (!OpenPrinterW(&n[0], &handle, &defaults)) return false;
  BOOL ok = DeletePrinter(handle);
  ClosePrinter(handle);
  return ok;
}
