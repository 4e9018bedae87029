/*
 * Finds out which port monitor owns a printer port and reads that monitor's settings for it.
 * Classify asks the registry about the known monitors in a fixed order and falls back on the
 * port's name; MonitorKeyOf turns its result into the key path that the value readers open. Two
 * notations run side by side: '/' paths for ORegistry and backslash paths for the Win32 calls.
 * CompleteForeignPortSettings is the part that writes to the registry, and a locked list of key
 * paths limits its logging.
 */
#include "monitor/PortClassification.h"

#include <cstring>
#include <vector>

#include "core/ORegistry.h"
#include "core/OStringArray.h"
#include "core/OSynchronizer.h"

namespace {

// Settings paths of the spooler's monitor keys ("PRINT" is the spooler's key; "//" a literal '/').
const char kMonitorsPath[] = "LOCAL_MACHINE:System/CurrentControlSet/Control/Print/Monitors";
const WCHAR kMonitorsKey[] = TEXT("System\\CurrentControlSet\\Control\\Print\\Monitors\\");

// Path and key name the same monitor in two notations, so a changed name has to be changed in
// both.
struct KnownMonitor {
  INT32 kind;
  const char* path;  // settings path of the monitor's "Ports" key
  const WCHAR* key;  // the monitor's key name, for Win32 key paths; null: none of its own
};

// The doubled '/' in the path stands for one, so both texts name "Tarvolix TCP/IP Port"; the Win32
// form keeps a single '/' because only '\' separates keys there.
const KnownMonitor kMakerTcp = {kPortKindMakerTcp, "PRINT:Monitors/Tarvolix TCP//IP Port/Ports/",
                                TEXT("Tarvolix TCP/IP Port\\")};
const KnownMonitor kMaker = {kPortKindMaker, "PRINT:Monitors/Tarvolix Port/Ports/", TEXT("Tarvolix Port\\")};
const KnownMonitor kStandardTcp = {kPortKindStandardTcp, "PRINT:Monitors/Standard TCP//IP Port/Ports/",
                                   TEXT("Standard TCP/IP Port\\")};
const KnownMonitor kHpStandardTcp = {kPortKindHpStandardTcp, "PRINT:Monitors/HP Standard TCP//IP Port/Ports/",
                                     TEXT("HP Standard TCP/IP Port\\")};
// These three are looked up through Lists; MonitorKeyOf has no case for their kinds, so the null
// key is not appended to a path.
const KnownMonitor kCnus = {kPortKindCnus, "PRINT:Monitors/CNUS Network Port/Ports/", nullptr};
const KnownMonitor kCidc = {kPortKindCidc, "PRINT:Monitors/CIDC TCPIP PortMonitor/Ports/", nullptr};
const KnownMonitor kTtn = {kPortKindTtn, "PRINT:Monitors/TTN Network Port/Ports/", nullptr};

const WCHAR kForeignPrefix[] = TEXT("SATO");
const WCHAR kForeignSuffix[] = TEXT("Advanced Port Monitor");

// A registry key name cannot hold '\': a port name with one is listed by no monitor, and must not
// reach a key path where it would read as a separator.
bool CanBeKeyName(const OString& name) { return !name.IsEmpty() && name.Find('\\') < 0; }

// A port is listed when its subkey exists below the monitor's "Ports" key; no value is read. The
// name is escaped because a plain '/' would separate keys in this notation.
bool Lists(const KnownMonitor& monitor, const OString& portName) {
  if (!CanBeKeyName(portName)) return false;
  ORegistry registry;
  return registry.KeyExists(OString(monitor.path) + EscapeKeyName(portName));
}

bool IsForeignMonitorName(const OString& name) {
  const int length = name.GetLength();
  const int prefix = lstrlenW(kForeignPrefix);
  const int suffix = lstrlenW(kForeignSuffix);
  // Tested before indexing, so length - suffix below cannot go negative. The suffix has 21
  // characters and cannot overlap the prefix, so the shortest name that passes has 25.
  if (length < prefix || length < suffix) return false;
  const WCHAR* text = name.GetWide();
  for (int i = 0; i < prefix; ++i) {
    if (text[i] != kForeignPrefix[i]) return false;
  }
  for (int i = 0; i < suffix; ++i) {
    if (text[length - suffix + i] != kForeignSuffix[i]) return false;
  }
  return true;
}

// Kind and monitor name travel together, so later steps work on the very monitor that was found,
// without a second search.
struct Classification {
  INT32 kind = kPortKindOther;
  OString foreignMonitor;  // kind 11 only
};

// The first match wins, and the name patterns come last: a port called "COM3" that the standard
// TCP/IP monitor lists is kind 6, and becomes kind 0 only when no monitor tested here claims it.
Classification Classify(const OString& portName) {
  Classification result;
  for (const KnownMonitor* monitor : {&kMakerTcp, &kMaker, &kStandardTcp, &kHpStandardTcp}) {
    if (Lists(*monitor, portName)) {
      result.kind = monitor->kind;
      return result;
    }
  }
  // Only the TCP/IP type is asked for. A foreign serial or parallel port falls through to the
  // tests below and may end as kPortKindOther.
  result.foreignMonitor = FindForeignPortMonitor(portName, kPortKindForeignTcp);
  if (!result.foreignMonitor.IsEmpty()) {
    result.kind = kPortKindForeignTcp;
    return result;
  }
  for (const KnownMonitor* monitor : {&kCnus, &kCidc, &kTtn}) {
    if (Lists(*monitor, portName)) {
      result.kind = monitor->kind;
      return result;
    }
  }
  if (IsUsbPortName(portName)) {
    result.kind = kPortKindUsb;
  } else if (IsLptPortName(portName)) {
    result.kind = kPortKindParallel;
  } else if (IsComPortName(portName)) {
    result.kind = kPortKindSerial;
  }
  return result;
}

// Builds the path without checking that it exists. Kind 6 and port "P1" give
// "System\CurrentControlSet\Control\Print\Monitors\Standard TCP/IP Port\Ports\P1".
OString MonitorKeyOf(const Classification& classification, const OString& portName) {
  OString key(kMonitorsKey);
  switch (classification.kind) {
    case kPortKindMakerTcp:
      key += kMakerTcp.key;
      break;
    case kPortKindMaker:
      key += kMaker.key;
      break;
    case kPortKindStandardTcp:
      key += kStandardTcp.key;
      break;
    case kPortKindHpStandardTcp:
      key += kHpStandardTcp.key;
      break;
    case kPortKindForeignTcp:
      if (!classification.foreignMonitor.IsEmpty()) {
        key += classification.foreignMonitor;
        key += TEXT("\\");
      }
      break;
    default:
      break;
  }
  key += TEXT("Ports\\");
  key += portName;
  return key;
}

// Reads one value of the port's key into a block of `capacity` bytes; false when the key or the
// value cannot be read.
bool QueryPortValue(const OString& portName, LPCWSTR valueName, DWORD capacity, std::vector<BYTE>& data, DWORD& type) {
  if (!CanBeKeyName(portName)) return false;
  HKEY key = nullptr;
  if (RegOpenKeyW(HKEY_LOCAL_MACHINE, GetPortMonitorKey(portName).GetWide(), &key) != ERROR_SUCCESS) return false;
  data.assign(capacity, 0);
  DWORD size = capacity;
  const LSTATUS rc = RegQueryValueExW(key, valueName, nullptr, &type, capacity ? data.data() : nullptr, &size);
  RegCloseKey(key);
  // With a capacity of 0 the query gets no buffer and still succeeds, reporting just the size; the
  // size test then rejects a value that is not empty.
  if (rc != ERROR_SUCCESS || size > capacity) return false;
  data.resize(size);
  return true;
}

// A REG_SZ value held in `data`, made zero-terminated within `capacity` bytes; false when it is
// another type or has no room for its terminator.
bool TerminatedString(std::vector<BYTE>& data, DWORD type, DWORD capacity) {
  if (type != REG_SZ) return false;
  // Whole characters only: a value of 7 bytes counts as 3 units and loses its odd byte.
  size_t units = data.size() / sizeof(WCHAR);
  data.resize(units * sizeof(WCHAR));
  const WCHAR* text = reinterpret_cast<const WCHAR*>(data.data());
  size_t length = 0;
  while (length < units && text[length] != 0) ++length;
  // The registry may hold a string without its terminator. Three such characters take 6 bytes and
  // need 8, so a capacity of 6 fails and one of 8 gets the zero added.
  if (length == units) {
    if ((units + 1) * sizeof(WCHAR) > capacity) return false;
    data.resize((units + 1) * sizeof(WCHAR), 0);
  }
  // Drops what follows the first zero, so the size is the text plus exactly one terminator.
  data.resize((length + 1) * sizeof(WCHAR));
  return true;
}

// Ports of the foreign monitors whose settings were completed, so that each is logged once.
OCriticalSection& CompletedPortsLock() {
  static OCriticalSection lock;
  return lock;
}

OStringArray& CompletedPorts() {
  static OStringArray ports;
  return ports;
}

// Search and entry happen under one hold of the lock, so two threads completing the same port
// cannot both get true. Case is ignored because registry key names ignore it.
bool FirstCompletionOf(const OString& keyPath) {
  OSynchronizerLock hold(CompletedPortsLock());
  OStringArray& ports = CompletedPorts();
  for (int i = 0; i < ports.GetSize(); ++i) {
    if (ports[i].CompareNoCase(keyPath) == 0) return false;
  }
  ports.Add(keyPath);
  return true;
}

// Only "not found" counts as missing. Another error, such as denied access, reads as present, so
// the caller does not write over a value it could not see.
bool ValueMissing(HKEY key, LPCWSTR valueName) {
  DWORD size = 0;
  return RegQueryValueExW(key, valueName, nullptr, nullptr, nullptr, &size) == ERROR_FILE_NOT_FOUND;
}

}  // namespace

INT32 GetPortKind(const OString& portName) { return Classify(portName).kind; }

// Traced for "COM12:": the colon is dropped, leaving 5 characters, the prefix takes 3 and "12"
// passes as digits. "COM:" shrinks to 3, below the required 4, and fails.
bool IsPortOfKind(const OString& prefix, const OString& portName) {
  OString lowerPrefix(prefix);
  OString lowerName(portName);
  lowerPrefix.MakeLower();
  lowerName.MakeLower();
  int length = lowerName.GetLength();
  const WCHAR* name = lowerName.GetWide();
  while (length > 0 && name[length - 1] == ':') --length;
  const int prefixLength = lowerPrefix.GetLength();
  if (length < prefixLength + 1) return false;
  const WCHAR* expected = lowerPrefix.GetWide();
  for (int i = 0; i < prefixLength; ++i) {
    if (name[i] != expected[i]) return false;
  }
  for (int i = prefixLength; i < length; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

bool IsComPortName(const OString& portName) { return IsPortOfKind(OString("COM"), portName); }
bool IsLptPortName(const OString& portName) { return IsPortOfKind(OString("LPT"), portName); }
bool IsUsbPortName(const OString& portName) { return IsPortOfKind(OString("USB"), portName); }

// These three ask one monitor directly and ignore the order in Classify, so a port that the
// standard TCP/IP monitor lists too has kind 6 and still gets true here.
bool IsCnusNetworkPort(const OString& portName) { return Lists(kCnus, portName); }
bool IsCidcTcpipPort(const OString& portName) { return Lists(kCidc, portName); }
bool IsTtnNetworkPort(const OString& portName) { return Lists(kTtn, portName); }

OString FindForeignPortMonitor(const OString& portName, INT32 kind) {
  DWORD wanted = 0;
  if (kind == kPortKindSerial) {
    wanted = kForeignPortTypeSerial;
  } else if (kind == kPortKindParallel) {
    wanted = kForeignPortTypeParallel;
  } else if (kind == kPortKindForeignTcp) {
    wanted = kForeignPortTypeTcp;
  } else {
    return OString();
  }
  if (!CanBeKeyName(portName)) return OString();
  ORegistry registry;
  OStringArray monitors;
  if (registry.EnumKeys(OString(kMonitorsPath), monitors) <= 0) return OString();
  const OString port = EscapeKeyName(portName);
  for (int i = 0; i < monitors.GetSize(); ++i) {
    if (!IsForeignMonitorName(monitors[i])) continue;
    const OString portKey = OString(kMonitorsPath) + "/" + EscapeKeyName(monitors[i]) + "/Ports/" + port;
    if (!registry.KeyExists(portKey)) continue;
    DWORD portType = 0;
    // A missing "PortType", or one that is not four bytes, rules out this monitor but does not end
    // the search; neither does a type other than the wanted one.
    if (registry.GetValue(portKey + "/PortType", &portType, sizeof portType) != static_cast<int>(sizeof portType)) {
      continue;
    }
    if (portType == wanted) return monitors[i];
  }
  return OString();
}

OString GetPortMonitorKey(const OString& portName) { return MonitorKeyOf(Classify(portName), portName); }

// The value is read and checked in a separate block and copied at the very end, which is what
// keeps the caller's buffer and size untouched on failure.
bool GetPortStringValue(const OString& portName, LPCWSTR valueName, WCHAR* buffer, DWORD* size) {
  if (buffer == nullptr || size == nullptr) return false;
  std::vector<BYTE> data;
  DWORD type = REG_NONE;
  if (!QueryPortValue(portName, valueName, *size, data, type)) return false;
  if (!TerminatedString(data, type, *size)) return false;
  memcpy(buffer, data.data(), data.size());
  *size = static_cast<DWORD>(data.size());
  return true;
}

bool GetPortAddressValue(const OString& portName, WCHAR* buffer, DWORD* size) {
  return GetPortStringValue(portName, TEXT("IPAddress"), buffer, size);
}

bool GetPortProtocol(const OString& portName, DWORD* protocol, DWORD* size) {
  if (protocol == nullptr || size == nullptr || *size < sizeof(DWORD)) return false;
  std::vector<BYTE> data;
  DWORD type = REG_NONE;
  if (!QueryPortValue(portName, TEXT("Protocol"), *size, data, type)) return false;
  if (data.size() != sizeof(DWORD)) return false;
  memcpy(protocol, data.data(), sizeof(DWORD));
  *size = sizeof(DWORD);
  return true;
}

bool IsRegisteredTcpPort(const OString& portName, bool requireRaw, OEventLog* log,
                         const PortProtocolReader& readProtocol) {
  const Classification classification = Classify(portName);
  switch (classification.kind) {
    case kPortKindMakerTcp:
    case kPortKindMaker:
    case kPortKindStandardTcp:
    case kPortKindHpStandardTcp:
      break;
    case kPortKindForeignTcp:
      // Has to run before the protocol is read: a foreign port without "Protocol" may get the
      // value 1 here and then pass the RAW test below.
      CompleteForeignPortSettings(portName, classification.foreignMonitor, log);
      break;
    default:
      return false;
  }
  HKEY key = nullptr;
  // Opened just to prove that the key can be opened; no value is read through this handle.
  if (RegOpenKeyW(HKEY_LOCAL_MACHINE, MonitorKeyOf(classification, portName).GetWide(), &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  if (!requireRaw) return true;
  DWORD protocol = 0;
  if (readProtocol) {
    protocol = readProtocol();
  } else {
    DWORD size = sizeof protocol;
    if (!GetPortProtocol(portName, &protocol, &size)) protocol = 0;
  }
  return protocol == 1;
}

void CompleteForeignPortSettings(const OString& portName, const OString& monitorName, OEventLog* log) {
  // Only a monitor that was found, and only its existing key of this port: no key is made here.
  if (monitorName.IsEmpty() || !CanBeKeyName(monitorName) || !CanBeKeyName(portName)) return;
  OString keyPath(kMonitorsKey);
  keyPath += monitorName;
  keyPath += TEXT("\\Ports\\");
  keyPath += portName;
  HKEY key = nullptr;
  // RegOpenKeyExW opens but does not create, and the rights asked for cover reading and setting
  // values, no more.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.GetWide(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  OString done;
  bool failed = false;
  if (ValueMissing(key, TEXT("Protocol"))) {
    const DWORD raw = 1;
    if (RegSetValueExW(key, TEXT("Protocol"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&raw), sizeof raw) ==
        ERROR_SUCCESS) {
      done += "\"Protocol\" = 1";
    } else {
      failed = true;
    }
  }
  // Independent of the step above, so a failed "Protocol" does not stop it. An absent, non-string
  // or overlong "IPAddress" leaves "HostName" missing and is not counted as a failure.
  if (ValueMissing(key, TEXT("HostName"))) {
    // 260 characters, as the TCP connection reads the address.
    WCHAR address[260] = {};
    DWORD size = sizeof address;
    DWORD type = REG_NONE;
    const LSTATUS rc =
        RegQueryValueExW(key, TEXT("IPAddress"), nullptr, &type, reinterpret_cast<BYTE*>(address), &size);
    if (rc == ERROR_SUCCESS && type == REG_SZ) {
      std::vector<BYTE> data(reinterpret_cast<BYTE*>(address), reinterpret_cast<BYTE*>(address) + size);
      if (TerminatedString(data, type, sizeof address)) {
        if (RegSetValueExW(key, TEXT("HostName"), 0, REG_SZ, data.data(), static_cast<DWORD>(data.size())) ==
            ERROR_SUCCESS) {
          if (!done.IsEmpty()) done += ", ";
          done += "\"HostName\" = \"";
          done += reinterpret_cast<const WCHAR*>(data.data());
          done += "\"";
        } else {
          failed = true;
        }
      }
    }
  }
  RegCloseKey(key);
  // FirstCompletionOf stands last because asking it also enters the key path: a call with nothing
  // to report, or without a log, must not use up the port's single log entry.
  if ((done.IsEmpty() && !failed) || log == nullptr || !FirstCompletionOf(keyPath)) return;
  OString text("CompleteForeignPortSettings: ");
  if (!done.IsEmpty()) {
    text += "Wrote ";
    text += done;
    text += " into the port's key of \"";
  } else {
    text += "Could not complete the port's key of \"";
  }
  text += monitorName;
  text += "\"";
  if (failed && !done.IsEmpty()) text += "; some values could not be written";
  log->Log(text, failed ? 0x40000000 : 0x20000000);
}
