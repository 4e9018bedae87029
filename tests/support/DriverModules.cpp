/*
 * Sets up printers whose driver modules are fixture DLLs, and provides a recording connection for
 * tests of such modules. AddModuleTestPrinter installs a driver and printer under names of their
 * own, then copies fixtures over the installed configuration file or into a package folder that
 * the printer's data points to. Tests steer a fixture through ScriptFixture and read what it did
 * from the log file beside the module. TestModuleConnection answers from canned data and keeps its
 * record under one mutex, so a test can inspect it while another thread is calling.
 */
#include "tests/support/DriverModules.h"

#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include "printer/PrinterInfo.h"
#include "tests/support/Printers.h"
#include "tests/support/TestPrinters.h"

namespace {

// The main thread's printer-information cache goes when its thread would end in a real host.
class ReleasePrinterInfoCache : public ::testing::Environment {
 public:
  void TearDown() override { ReleaseThreadPrinterInfoCache(); }
};
// Registered during static initialization, before the tests run. GoogleTest owns the environment
// and deletes it, and calls its TearDown after the last test.
[[maybe_unused]] ::testing::Environment* const g_releaseCache =
    ::testing::AddGlobalTestEnvironment(new ReleasePrinterInfoCache());

typedef int(TARVOLE_MODULE_CALL* FixtureControlFunction)(const char* script);

// Shares the file for reading, writing and deleting, so a log can be read while a module still has
// it open. When the file can't be opened, content is left as it was.
bool ReadWholeFile(const OString& path, std::string& content) {
  HANDLE file = CreateFileW(path.GetWide(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  content.clear();
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) content.append(buffer, read);
  CloseHandle(file);
  return true;
}

// Replaces the file, and shares it with nobody while writing, so it fails if another handle is
// open. Empty content skips WriteFile and leaves an empty file, with 0 bytes written matching size
// 0.
bool WriteWholeFile(const OString& path, const std::string& content) {
  HANDLE file = CreateFileW(path.GetWide(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok =
      content.empty() || WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == content.size();
}

}  // namespace

// Fixtures lie in a folder beside the test program: for C:\t\tests.exe, Fix.dll gives
// C:\t\fixtures\Fix.dll.
OString FixtureModuleSource(const char* fileName) {
  WCHAR exe[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  OString path;
  path.Assign(exe, n);
  const int slash = path.ReverseFindOneOf(OString("\\/"));
  path = path.Left(slash + 1);
  path += "fixtures\\";
  path += fileName;
  return path;
}

bool CopyTestFile(const OString& from, const OString& to) {
  std::string content;
  return ReadWholeFile(from, content) && WriteWholeFile(to, content);
}

// If the module is already loaded in this process, LoadLibrary returns that same instance, so the
// script reaches the one in use and FreeLibrary drops only the reference taken here.
bool ScriptFixture(const OString& modulePath, const std::string& script) {
  HMODULE module = LoadLibraryW(modulePath.GetWide());
  if (module == nullptr) return false;
  auto control =
      reinterpret_cast<FixtureControlFunction>(reinterpret_cast<void*>(GetProcAddress(module, "FixtureControl")));
  const bool ok = control != nullptr && control(script.c_str()) != 0;
  FreeLibrary(module);
  return ok;
}

// Text after the last line break still counts as a line, but a closing line break adds no empty
// one: "a\nb" and "a\nb\n" both give a and b. A log that can't be opened gives no lines.
std::vector<std::string> FixtureLog(const OString& modulePath) {
  std::string content;
  std::vector<std::string> lines;
  if (!ReadWholeFile(modulePath + ".log", content)) return lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> FixtureLogLines(const OString& modulePath, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : FixtureLog(modulePath))
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}

void ClearFixtureLog(const OString& modulePath) { WriteWholeFile(modulePath + ".log", std::string()); }

ModuleTestPrinter::~ModuleTestPrinter() {
  if (!name.IsEmpty()) DeleteTestPrinter(name);
}

// Stops with false at the first step that fails. The name is set before anything is installed, so
// the destructor of a half-made printer still tries to delete it.
bool AddModuleTestPrinter(const ModuleTestPrinterSpec& setup, ModuleTestPrinter& printer) {
  static std::atomic<int> counter{0};
  // Names of this run only: a Windows (or Wine) machine keeps printers, drivers and files of
  // earlier runs, whose process ids come again.
  static const unsigned long long run = GetTickCount64();
  char unique[96];
  snprintf(unique, sizeof unique, "%u_%llx_%d", static_cast<unsigned>(GetCurrentProcessId()), run, ++counter);
  printer.name = OString("Module Printer ") + unique;
  // Each printer gets a driver of its own, with its own configuration file name.
  TestDriverSpec driver;
  driver.name = TestW((std::string("Module Driver ") + unique).c_str());
  // Every file of the driver has a name of its own: test programs run side by side, and two
  // of them writing one file at once would meet a sharing violation.
  driver.configFile = TestW((std::string("TFXC") + unique + ".DLL").c_str());
  driver.driverFile = TestW((std::string("TFXD") + unique + ".DLL").c_str());
  driver.helpFile = TestW((std::string("TFXH") + unique + ".HLP").c_str());
  // The first three characters of the given data file name are kept, since they are the code that
  // also names the package's configuration module below.
  driver.dataFile = TestW((std::string(setup.dataFile).substr(0, 3) + unique + ".DAT").c_str());
  if (InstallTestDriver(driver) != 0) return false;
  if (!AddPrinterOnPort(printer.name, driver, OString("LPT1:"))) return false;

  // The spooler copies driver files to a directory of its own, so it is asked for the full path of
  // the configuration file.
  HANDLE handle = nullptr;
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ACCESS_USE};
  if (!OpenPrinterW(const_cast<LPWSTR>(printer.name.GetWide()), &handle, &defaults)) return false;
  // Must hold the structure and also the strings its pointers lead to, which the spooler places in
  // the same buffer.
  BYTE info[8192];
  DWORD needed = 0;
  const BOOL read = GetPrinterDriverW(handle, nullptr, 6, info, sizeof info, &needed);
  ClosePrinter(handle);
  if (!read) return false;
  OString configPath(reinterpret_cast<const DRIVER_INFO_6W*>(info)->pConfigFile);

  // Without a package the fixture takes the place of the configuration file the spooler installed,
  // and statusModule stays unset.
  if (!setup.driverPackage) {
    printer.configModule = configPath;
    ClearFixtureLog(printer.configModule);
    return CopyTestFile(FixtureModuleSource(setup.configFixture), printer.configModule);
  }
  char folder[128];
  snprintf(folder, sizeof folder, "\\pkg%s", unique);
  printer.packageDirectory = TestDriverDirectory() + folder;
  if (!CreateDirectoryW(printer.packageDirectory.GetWide(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  // A data file name starting with "abc" gives Tarvole_ConfigModule_ABC.dll.
  OString code = OString(setup.dataFile).Left(3);
  code.MakeUpper();
  printer.configModule = printer.packageDirectory + "\\Tarvole_ConfigModule_" + code + ".dll";
  printer.statusModule = printer.packageDirectory + "\\Tarvole_V3_Status.dll";
  ClearFixtureLog(printer.configModule);
  ClearFixtureLog(printer.statusModule);
  if (!CopyTestFile(FixtureModuleSource(setup.configFixture), printer.configModule)) return false;
  // The status fixture is optional; without one, statusModule still holds the path where it would
  // lie.
  if (setup.statusFixture != nullptr && !CopyTestFile(FixtureModuleSource(setup.statusFixture), printer.statusModule))
    return false;
  // Written last, so the printer points to the package only once its modules are in place.
  return SetTestPrinterText(printer.name, OString("DriverPackage"), printer.packageDirectory) == 0;
}

// ---- TestModuleConnection ----

bool TestModuleConnection::Write(const void* data, DWORD size, DWORD* written) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_written.append(static_cast<const char*>(data), size);
  m_calls.push_back("Write " + std::to_string(size));
  if (written) *written = size;
  return true;
}

// Hands out the queued chunks in order, one per call. A chunk longer than the buffer is cut and
// its rest dropped: "abcdef" read with size 4 gives "abcd", and the next call gets the next chunk.
// With nothing queued the call fails with 0 bytes read.
bool TestModuleConnection::Read(void* buffer, DWORD size, DWORD* read) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_calls.push_back("Read " + std::to_string(size));
  if (m_reads.empty()) {
    if (read) *read = 0;
    return false;
  }
  std::string next = m_reads.front();
  m_reads.erase(m_reads.begin());
  const DWORD n = next.size() < size ? static_cast<DWORD>(next.size()) : size;
  memcpy(buffer, next.data(), n);
  if (read) *read = n;
  return true;
}

DWORD TestModuleConnection::Command(DWORD id, const void* in, void* out, DWORD outSize) {
  (void)in;
  (void)out;
  (void)outSize;
  // Runs the test's callback without holding the mutex, so the callback may use this connection
  // again.
  if (id == 7777) {
    if (insideModule) insideModule();
    return 0;
  }
  // Parks the calling thread until Release. Waiting gives up the mutex, so other calls go on
  // meanwhile, and it is unlocked before afterHold so that this callback can use the connection
  // too.
  if (id == 7778) {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_held = true;
    m_changed.notify_all();
    m_changed.wait(hold, [this] { return m_released; });
    hold.unlock();
    if (afterHold) afterHold();
    return 0;
  }
  std::lock_guard<std::mutex> hold(m_mutex);
  m_calls.push_back("Command " + std::to_string(id));
  return id == 401 ? 30000 : 0;
}

DWORD TestModuleConnection::QueryState(DWORD mask) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_calls.push_back("QueryState " + std::to_string(mask));
  // Reports only the bit 0x2, and only if asked for it: mask 3 gives 2, mask 1 gives 0.
  return mask & 0x2;
}

DWORD TestModuleConnection::CommandEx(DWORD id, UINT64 extra1, const void* in, UINT64 extra2, void* out,
                                      DWORD outSize) {
  (void)in;
  (void)out;
  std::lock_guard<std::mutex> hold(m_mutex);
  m_calls.push_back("CommandEx " + std::to_string(id) + " " + std::to_string(extra1) + " " + std::to_string(extra2) +
                    " " + std::to_string(outSize));
  return 77;
}

void TestModuleConnection::QueueRead(const std::string& bytes) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_reads.push_back(bytes);
}

std::string TestModuleConnection::Written() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_written;
}

std::vector<std::string> TestModuleConnection::Calls() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_calls;
}

// Returns once a thread is parked in command 7778, so what the test does next surely happens
// during that call.
void TestModuleConnection::WaitUntilHeld() {
  std::unique_lock<std::mutex> hold(m_mutex);
  m_changed.wait(hold, [this] { return m_held; });
}

// Sets a flag as well as notifying, so a Release that comes before the wait isn't lost.
void TestModuleConnection::Release() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_released = true;
  m_changed.notify_all();
}
