// Linux stand-in: the spooler's monitors. Port monitors and language monitors are installed with
// AddMonitorW into the registry's Monitors key and loaded by the DLL name kept there, as the
// spooler loads them; a printer-data value the spooler does not hold goes on to the language
// monitor that the printer's driver names, which opens the printer's port over the port monitor
// that lists it (see winspool.h).
//
// No lock of the spooler is held while a monitor runs: the monitors call the spooler back.
#include "platform/posix/winspool.h"

#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/kernel.h"
#include "platform/posix/registry.h"
#include "platform/posix/sysinfo.h"
#include "platform/posix/text.h"
#include "platform/posix/winsplp.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using U16 = std::u16string;

const char16_t kMonitorsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors";
// A routed call that has not come back by then is given up: the caller hears ERROR_TIMEOUT and
// the call's thread finishes on its own, into a buffer of its own.
const DWORD kRouteWait = 180000;

U16 Fold(U16 s) {
  if (!s.empty()) CharUpperW(s.data());
  return s;
}

struct LoadedMonitor {
  U16 name;  // folded
  HMODULE module = nullptr;
  MONITOR2* table = nullptr;
  HANDLE handle = nullptr;  // the hMonitor its InitializePrintMonitor2 gave
};

struct OpenedPort {
  enum State { kOpening, kOpen, kFailed };
  U16 port;      // folded
  U16 printer;   // folded full name of the printer it was opened for
  U16 language;  // folded name of the language monitor
  State state = kOpening;
  HANDLE handle = nullptr;
  std::shared_ptr<LoadedMonitor> monitor;  // the language monitor
};

struct Monitors {
  std::mutex lock;
  std::condition_variable changed;  // a port's opening ended
  std::vector<std::shared_ptr<LoadedMonitor>> loaded;
  std::vector<std::shared_ptr<OpenedPort>> ports;
};

Monitors& M() {
  static Monitors* monitors = new Monitors;  // never destroyed: routed calls may outlive main
  return *monitors;
}

// Set while a thread of the spooler's is inside a monitor call.
thread_local bool t_insideMonitor = false;

struct InsideMonitor {
  InsideMonitor() : outer(t_insideMonitor) { t_insideMonitor = true; }
  ~InsideMonitor() { t_insideMonitor = outer; }
  const bool outer;
};

void DeleteSubkeys(HKEY key) {
  for (;;) {
    WCHAR child[256];
    DWORD size = 256;
    if (RegEnumKeyExW(key, 0, child, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return;
    HKEY sub = nullptr;
    if (RegOpenKeyExW(key, child, 0, KEY_ALL_ACCESS, &sub) == ERROR_SUCCESS) {
      DeleteSubkeys(sub);
      RegCloseKey(sub);
    }
    if (RegDeleteKeyW(key, child) != ERROR_SUCCESS) return;
  }
}

U16 MonitorKeyPath(const U16& name) { return U16(kMonitorsKey) + u"\\" + name; }

// The "Driver" value of an installed monitor; empty when it is not installed.
U16 MonitorDll(const U16& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorKeyPath(name).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return U16();
  WCHAR buffer[1024] = {};
  DWORD size = sizeof buffer - sizeof(WCHAR);
  DWORD type = 0;
  LONG rc = RegQueryValueExW(key, u"Driver", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return U16();
  return U16(buffer);
}

// The names of the installed monitors, in the registry's order.
std::vector<U16> InstalledMonitors() {
  std::vector<U16> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMonitorsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD size = 256;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  RegCloseKey(key);
  return names;
}

// The monitor loaded and initialised once; null when it is not installed or does not load.
std::shared_ptr<LoadedMonitor> LoadMonitor(const U16& name) {
  Monitors& m = M();
  U16 folded = Fold(name);
  {
    std::lock_guard<std::mutex> hold(m.lock);
    for (const auto& loaded : m.loaded)
      if (loaded->name == folded) return loaded;
  }
  U16 dll = MonitorDll(name);
  if (dll.empty()) return nullptr;
  auto loaded = std::make_shared<LoadedMonitor>();
  loaded->name = folded;
  loaded->module = LoadLibraryW(dll.c_str());
  if (loaded->module == nullptr) return nullptr;
  auto initialize = reinterpret_cast<PFN_INITIALIZEPRINTMONITOR2>(
      reinterpret_cast<void (*)()>(GetProcAddress(loaded->module, "InitializePrintMonitor2")));
  if (initialize == nullptr) return nullptr;
  MONITORINIT init = {};
  init.cbSize = sizeof init;
  init.hSpooler = reinterpret_cast<HANDLE>(&m);
  init.bLocal = TRUE;
  {
    InsideMonitor inside;
    loaded->table = initialize(&init, &loaded->handle);
  }
  if (loaded->table == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(m.lock);
  for (const auto& other : m.loaded)
    if (other->name == folded) return other;  // loaded meanwhile by another thread
  m.loaded.push_back(loaded);
  return loaded;
}

bool ListsPort(const LoadedMonitor& monitor, const U16& foldedPort) {
  if (monitor.table->pfnEnumPorts == nullptr) return false;
  InsideMonitor inside;
  DWORD needed = 0, returned = 0;
  monitor.table->pfnEnumPorts(monitor.handle, nullptr, 1, nullptr, 0, &needed, &returned);
  if (needed == 0) return false;
  std::vector<BYTE> buffer(needed);
  if (!monitor.table->pfnEnumPorts(monitor.handle, nullptr, 1, buffer.data(), needed, &needed, &returned)) return false;
  const PORT_INFO_1W* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i)
    if (ports[i].pName != nullptr && Fold(ports[i].pName) == foldedPort) return true;
  return false;
}

// The port monitor whose EnumPorts lists the port.
std::shared_ptr<LoadedMonitor> PortMonitorOf(const U16& port) {
  U16 folded = Fold(port);
  for (const U16& name : InstalledMonitors()) {
    auto monitor = LoadMonitor(name);
    if (monitor && ListsPort(*monitor, folded)) return monitor;
  }
  return nullptr;
}

// The port opened through the language monitor, once; null when it cannot be opened.
std::shared_ptr<OpenedPort> OpenPort(const tarvole_posix::RoutedPrinterData& request) {
  Monitors& m = M();
  const U16 port = Fold(request.port), language = Fold(request.languageMonitor);
  std::shared_ptr<OpenedPort> entry;
  {
    std::unique_lock<std::mutex> hold(m.lock);
    auto find = [&]() -> std::shared_ptr<OpenedPort> {
      for (const auto& p : m.ports)
        if (p->port == port && p->language == language && p->state != OpenedPort::kFailed) return p;
      return nullptr;
    };
    entry = find();
    if (entry && entry->state == OpenedPort::kOpening) {
      m.changed.wait_for(hold, std::chrono::milliseconds(kRouteWait),
                         [&] { return entry->state != OpenedPort::kOpening; });
      if (entry->state != OpenedPort::kOpen) return nullptr;
    }
    if (entry) return entry;
    entry = std::make_shared<OpenedPort>();
    entry->port = port;
    entry->printer = Fold(request.printer);
    entry->language = language;
    m.ports.push_back(entry);
  }
  HANDLE handle = nullptr;
  bool opened = false;
  auto languageMonitor = LoadMonitor(request.languageMonitor);
  auto portMonitor = languageMonitor ? PortMonitorOf(request.port) : nullptr;
  if (portMonitor && languageMonitor->table->pfnOpenPortEx != nullptr) {
    U16 portName = request.port, printerName = request.printer;
    InsideMonitor inside;
    opened = languageMonitor->table->pfnOpenPortEx(languageMonitor->handle, portMonitor->handle, portName.data(),
                                                   printerName.data(), &handle, portMonitor->table) != FALSE;
  }
  std::lock_guard<std::mutex> hold(m.lock);
  entry->state = opened ? OpenedPort::kOpen : OpenedPort::kFailed;
  entry->handle = opened ? handle : nullptr;
  entry->monitor = languageMonitor;
  if (!opened) {
    for (auto it = m.ports.begin(); it != m.ports.end(); ++it) {
      if (*it != entry) continue;
      m.ports.erase(it);
      break;
    }
  }
  m.changed.notify_all();
  return opened ? entry : nullptr;
}

// One routed call, shared by the caller and the thread that makes it.
struct RoutedCall {
  tarvole_posix::RoutedPrinterData request;
  BOOL result = FALSE;
  DWORD returned = 0;
  std::vector<BYTE> answer;
};

unsigned __stdcall RouteThread(void* parameter) {
  std::unique_ptr<std::shared_ptr<RoutedCall>> owned(static_cast<std::shared_ptr<RoutedCall>*>(parameter));
  RoutedCall& call = **owned;
  if (auto port = OpenPort(call.request)) {
    if (port->monitor->table->pfnGetPrinterDataFromPort != nullptr) {
      call.answer.assign(call.request.size, 0);
      U16 name = call.request.valueName;
      DWORD returned = 0;
      InsideMonitor inside;
      call.result = port->monitor->table->pfnGetPrinterDataFromPort(
          port->handle, 0, name.data(), nullptr, 0,
          call.answer.empty() ? nullptr : reinterpret_cast<LPWSTR>(call.answer.data()), call.request.size, &returned);
      call.returned = returned;
    }
  }
  return 0;
}

void ClosePorts(std::vector<std::shared_ptr<OpenedPort>> ports) {
  for (const auto& p : ports) {
    if (p->state != OpenedPort::kOpen || !p->monitor || p->monitor->table->pfnClosePort == nullptr) continue;
    InsideMonitor inside;
    p->monitor->table->pfnClosePort(p->handle);
  }
}

}  // namespace

namespace tarvole_posix {

bool InsideSpoolerMonitorCall() { return t_insideMonitor; }

DWORD RoutePrinterData(const RoutedPrinterData& request, LPDWORD pType, LPBYTE pData, LPDWORD pcbNeeded) {
  auto call = std::make_shared<RoutedCall>();
  call->request = request;
  auto* parameter = new std::shared_ptr<RoutedCall>(call);
  uintptr_t thread = _beginthreadex(nullptr, 0, &RouteThread, parameter, 0, nullptr);
  if (thread == 0) {
    delete parameter;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // The thread's end, not only its answer: the monitors' thread detach has run by then too.
  DWORD waited = WaitForSingleObject(reinterpret_cast<HANDLE>(thread), kRouteWait);
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  if (waited != WAIT_OBJECT_0) return ERROR_TIMEOUT;
  if (call->returned > request.size) {
    *pcbNeeded = call->returned;
    if (pType) *pType = REG_BINARY;
    return ERROR_MORE_DATA;
  }
  if (!call->result) return ERROR_FILE_NOT_FOUND;
  *pcbNeeded = call->returned;
  if (pType) *pType = REG_BINARY;
  if (call->returned > 0 && pData != nullptr) memcpy(pData, call->answer.data(), call->returned);
  return ERROR_SUCCESS;
}

void CloseSpoolerPorts(const std::u16string& printer) {
  Monitors& m = M();
  std::vector<std::shared_ptr<OpenedPort>> closing;
  {
    std::lock_guard<std::mutex> hold(m.lock);
    U16 folded = Fold(printer);
    for (auto it = m.ports.begin(); it != m.ports.end();) {
      if ((printer.empty() || (*it)->printer == folded) && (*it)->state == OpenedPort::kOpen) {
        closing.push_back(*it);
        it = m.ports.erase(it);
      } else {
        ++it;
      }
    }
    if (printer.empty()) m.loaded.clear();
  }
  ClosePorts(closing);
}

}  // namespace tarvole_posix

BOOL WINAPI AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors) {
  if (pName != nullptr && *pName != 0) {
    // Only this machine's spooler takes monitors.
    U16 server(pName);
    WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(computer, &size);
    if (server.rfind(u"\\\\", 0) != 0 || Fold(server.substr(2)) != Fold(U16(computer, size))) {
      SetLastError(ERROR_INVALID_NAME);
      return FALSE;
    }
  }
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  const MONITOR_INFO_2W* info = reinterpret_cast<const MONITOR_INFO_2W*>(pMonitors);
  if (info == nullptr || info->pName == nullptr || *info->pName == 0 || info->pDLLName == nullptr ||
      *info->pDLLName == 0 || U16(info->pName).find(u'\\') != U16::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (info->pEnvironment != nullptr && *info->pEnvironment != 0 && Fold(info->pEnvironment) != Fold(u"Windows x64")) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  if (!MonitorDll(info->pName).empty()) {
    SetLastError(ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
    return FALSE;
  }
  HMODULE module = LoadLibraryW(info->pDLLName);
  if (module == nullptr) return FALSE;
  bool exports = GetProcAddress(module, "InitializePrintMonitor2") != nullptr;
  FreeLibrary(module);
  if (!exports) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, MonitorKeyPath(info->pName).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    U16 dll(info->pDLLName);
    rc = RegSetValueExW(key, u"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                        DWORD((dll.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS) {
    SetLastError(DWORD(rc));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName) {
  (void)pName;
  (void)pEnvironment;
  if (pMonitorName == nullptr || *pMonitorName == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (MonitorDll(pMonitorName).empty()) {
    SetLastError(ERROR_UNKNOWN_PRINT_MONITOR);
    return FALSE;
  }
  U16 folded = Fold(pMonitorName);
  {
    Monitors& m = M();
    std::lock_guard<std::mutex> hold(m.lock);
    for (const auto& p : m.ports) {
      if (p->language == folded) {
        SetLastError(ERROR_PRINT_MONITOR_IN_USE);
        return FALSE;
      }
    }
    for (auto it = m.loaded.begin(); it != m.loaded.end(); ++it) {
      if ((*it)->name != folded) continue;
      m.loaded.erase(it);
      break;
    }
  }
  HKEY monitors = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMonitorsKey, 0, KEY_ALL_ACCESS, &monitors);
  if (rc == ERROR_SUCCESS) {
    // The monitor's own keys below it (its ports) go with it.
    HKEY key = nullptr;
    if (RegOpenKeyExW(monitors, pMonitorName, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      DeleteSubkeys(key);
      RegCloseKey(key);
    }
    rc = RegDeleteKeyW(monitors, pMonitorName);
    RegCloseKey(monitors);
  }
  if (rc != ERROR_SUCCESS) {
    SetLastError(DWORD(rc));
    return FALSE;
  }
  return TRUE;
}
