// Test helper: a printer with the fixture driver modules, on a standard TCP/IP port whose key
// points at a printer on loopback that answers the status command, and the port context whose
// status thread the tests run. Uses the stand-in's clock (platform/testing.h).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "monitor/PortContext.h"
#include "platform/testing.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePrinter.h"
#include "tests/support/DriverModules.h"
#include "tests/support/Printers.h"

namespace status_port {

using WString = std::basic_string<WCHAR>;
inline WString W(const std::string& text) { return WString(text.begin(), text.end()); }

// The fixture module's status command.
const char kCommand[] = "STATUS?";

inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace status_port

class StatusPortTest : public ::testing::Test {
 protected:
  using WString = status_port::WString;

  // The printer made with `setup`, its driver data ready, and the port's key (named from
  // `prefix`) pointing at 127.0.0.1 over raw TCP.
  void MakeStatusPort(const ModuleTestPrinterSpec& setup, const std::string& prefix) {
    ASSERT_TRUE(AddModuleTestPrinter(setup, module));
    PrinterRegistry registry(module.name);
    BYTE one = 1;
    ASSERT_EQ(registry.SetValue(OString("DATA:Driver Data Initialized"), &one, 1, REG_BINARY), 1);
    static int serial = 0;
    port = prefix + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++serial) + ":";
    key = status_port::W("System\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\" + port);
    HKEY handle = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(handle);
    SetPortString("IPAddress", "127.0.0.1");
    SetPortDword("Protocol", 1);
    Setting("Status/Response Timeout", 3000);
  }
  // After the port's thread was stopped and its context dropped.
  void RemoveStatusPort() {
    fake.reset();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
    ReleaseThreadPrinterInfoCache();
    DeleteTestPrinter(module.name);
  }

  void SetPortString(const char* name, const std::string& value) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &handle), ERROR_SUCCESS);
    WString text = status_port::W(value);
    RegSetValueExW(handle, status_port::W(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(handle);
  }
  void SetPortDword(const char* name, DWORD value) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &handle), ERROR_SUCCESS);
    RegSetValueExW(handle, status_port::W(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(handle);
  }
  void Setting(const char* path, DWORD value) {
    PrinterRegistry registry(module.name);
    ASSERT_EQ(registry.SetValue(OString("Settings:") + path, &value, 4, REG_DWORD), 4);
  }

  // A printer on loopback answering the status command, the port pointed at it.
  void StartPrinter(const std::string& answer = "READY", FakePrinter::Options options = {}) {
    fake = std::make_unique<FakePrinter>(options);
    ASSERT_TRUE(fake->IsRunning());
    SetPortDword("PortNumber", fake->PrintPort());
    if (!answer.empty()) fake->SetStatusAnswer(status_port::kCommand, answer);
  }
  // The module serves network ports; `extra` adds to its script. A module with its own channel
  // is pointed at the fake printer's status port.
  void Script(DWORD features, const std::string& extra = std::string()) {
    std::string script = "connections=0x8\ndirect=0\nfeatures=" + std::to_string(features) + "\n";
    if (fake) script += "status_port=" + std::to_string(fake->StatusPort()) + "\n";
    ASSERT_TRUE(ScriptFixture(module.configModule, script + extra));
  }
  StatusMonitor& Monitor() { return context->statusMonitor; }

  // Waits (bounded) for the condition, letting the stand-in's clock run on by `step` ms between
  // looks, so that the thread's timed waits pass.
  bool Eventually(const std::function<bool()>& condition, LONGLONG step = 0, int looks = 1000) {
    for (int i = 0; i < looks; ++i) {
      if (condition()) return true;
      if (step != 0) tarvole_testing::MoveClock(step);
      Sleep(10);
    }
    return condition();
  }
  // Lets the thread run `cycles` more cycles, moving the clock by `step` before each.
  bool RunCycles(int cycles, LONGLONG step) {
    for (int i = 0; i < cycles; ++i) {
      UINT64 before = Monitor().GetCycleCount();
      if (!Eventually([&] { return Monitor().GetCycleCount() > before; }, step)) return false;
    }
    return true;
  }

  ModuleTestPrinter module;
  std::string port;
  WString key;
  std::unique_ptr<FakePrinter> fake;
  std::unique_ptr<PortContext> context;
};
