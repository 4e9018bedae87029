// Test helper: printers whose driver brings the fixture driver modules (tests/fixtures), the
// fixtures' scripts and logs, and a connection for the modules' callbacks.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/OString.h"
#include "monitor/status/DriverModuleSupport.h"
#include "platform/win32.h"

// The built fixture module of that file name ("TarvoleFixtureConfig.dll"...), as a Win32 path.
OString FixtureModuleSource(const char* fileName);

// Copies a file (Win32 paths); false on failure.
bool CopyTestFile(const OString& from, const OString& to);

// Sets the fixture module's script through its control export: loads the module, calls
// FixtureControl and unloads it again.
bool ScriptFixture(const OString& modulePath, const std::string& script);
// The module's log, one entry per line; it survives the module's unloading.
std::vector<std::string> FixtureLog(const OString& modulePath);
// The log lines that begin with the prefix.
std::vector<std::string> FixtureLogLines(const OString& modulePath, const std::string& prefix);
void ClearFixtureLog(const OString& modulePath);

// Deletes its printer when it goes (the module files stay: a module may still be loaded).
struct ModuleTestPrinter {
  ModuleTestPrinter() = default;
  ~ModuleTestPrinter();
  ModuleTestPrinter(const ModuleTestPrinter&) = delete;
  ModuleTestPrinter& operator=(const ModuleTestPrinter&) = delete;

  OString name;
  OString configModule;  // the path the library loads the config module from
  OString statusModule;  // empty for a printer without a driver package
  OString packageDirectory;
};

struct ModuleTestPrinterSpec {
  // A driver package: the modules are "Tarvole_ConfigModule_<CODE>.dll" and
  // "Tarvole_V3_Status.dll" in a package folder; otherwise the config module is the driver's
  // own configuration file.
  bool driverPackage = true;
  const char* configFixture = "TarvoleFixtureConfig.dll";
  const char* statusFixture = "TarvoleFixtureStatus.dll";
  // The driver's data file: its first three letters are the model code (the rest of the name is
  // made unique).
  const char* dataFile = "ABCDE.DAT";
};

// Installs a driver and a printer of a unique name with the fixture modules in place. The
// printer's modules are files of their own, so no two printers of a run share a module.
bool AddModuleTestPrinter(const ModuleTestPrinterSpec& setup, ModuleTestPrinter& printer);

// A connection the modules reach through their record's callbacks. Records what they write,
// answers reads from a queue, and can hold a module call on the calling thread (command 7778)
// or run a hook inside it (command 7777).
class TestModuleConnection : public DriverModuleConnection {
 public:
  explicit TestModuleConnection(WORD typeCode = 8) : m_typeCode(typeCode) {}

  WORD GetTypeCode() const override { return m_typeCode; }
  bool Write(const void* data, DWORD size, DWORD* written) override;
  bool Read(void* buffer, DWORD size, DWORD* read) override;
  DWORD Command(DWORD id, const void* in, void* out, DWORD outSize) override;
  DWORD QueryState(DWORD mask) override;
  DWORD CommandEx(DWORD id, UINT64 extra1, const void* in, UINT64 extra2, void* out, DWORD outSize) override;

  void SetTypeCode(WORD code) { m_typeCode = code; }
  void QueueRead(const std::string& bytes);
  std::string Written();
  std::vector<std::string> Calls();

  std::function<void()> insideModule;  // run by command 7777
  std::function<void()> afterHold;     // run by command 7778 once released, still inside the module
  // Command 7778 holds the caller until Release; WaitUntilHeld waits for a caller to be held.
  void WaitUntilHeld();
  void Release();

 private:
  WORD m_typeCode;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_written;
  std::vector<std::string> m_reads;
  std::vector<std::string> m_calls;
  bool m_held = false;
  bool m_released = false;
};
