// Port classification against port keys laid out as the port monitors keep them under
// HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Print\Monitors. Runs against the Linux
// stand-in and, cross-built, against Wine's registry: every key a case makes is removed again, and
// port names carry the process id so that they never meet a real port.
#include "monitor/PortClassification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/MonitorKeys.h"

namespace {

using WString = std::basic_string<WCHAR>;

const WCHAR kMonitors[] = TEXT("System\\CurrentControlSet\\Control\\Print\\Monitors");

WString W(const std::string& text) { return WString(text.begin(), text.end()); }

std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; *text; ++text) out += *text < 0x80 ? char(*text) : '?';
  return out;
}

std::string Pid() { return std::to_string(GetCurrentProcessId()); }

bool KeyExists(const WString& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool ReadDword(const WString& key, const char* name, DWORD* value) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  DWORD size = sizeof *value;
  DWORD type = 0;
  const LSTATUS rc = RegQueryValueExW(handle, W(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(handle);
  return rc == ERROR_SUCCESS && type == REG_DWORD;
}

std::string ReadString(const WString& key, const char* name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return "<no key>";
  WCHAR text[260] = {};
  DWORD size = sizeof text - sizeof(WCHAR);
  DWORD type = 0;
  const LSTATUS rc = RegQueryValueExW(handle, W(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(handle);
  if (rc != ERROR_SUCCESS) return "<missing>";
  return (type == REG_SZ ? "" : "<type>") + Narrow(text);
}

const char kMakerTcp[] = "Tarvolix TCP/IP Port";
const char kMaker[] = "Tarvolix Port";
const char kStandardTcp[] = "Standard TCP/IP Port";
const char kHpTcp[] = "HP Standard TCP/IP Port";
const char kCnus[] = "CNUS Network Port";
const char kCidc[] = "CIDC TCPIP PortMonitor";
const char kTtn[] = "TTN Network Port";

std::string Foreign(const char* tag) { return "SATO " + std::string(tag) + " " + Pid() + " Advanced Port Monitor"; }

// A TCP/IP port as the standard monitor keeps it.
void StandardTcpValues(MonitorKeys& keys, const WString& port, DWORD protocol) {
  keys.SetString(port, "HostName", "printer.example");
  keys.SetString(port, "IPAddress", "10.0.0.5");
  keys.SetDword(port, "PortNumber", 9100);
  keys.SetDword(port, "Protocol", protocol);
}

// ---- Names ----

TEST(PortNames, PatternTable) {
  const struct {
    const char* name;
    bool com, lpt, usb;
  } cases[] = {
      {"COM3:", true, false, false},  {"com12", true, false, false},  {"COM1::", true, false, false},
      {"COM", false, false, false},   {"COMX1", false, false, false}, {"COM1a", false, false, false},
      {"LPT1", false, true, false},   {"lpt2:", false, true, false},  {"USB001", false, false, true},
      {"USB1a", false, false, false}, {"USB", false, false, false},   {":", false, false, false},
      {"", false, false, false},      {"XCOM1", false, false, false}, {"COM 1", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsComPortName(OString(c.name)), c.com) << c.name;
    EXPECT_EQ(IsLptPortName(OString(c.name)), c.lpt) << c.name;
    EXPECT_EQ(IsUsbPortName(OString(c.name)), c.usb) << c.name;
  }
  EXPECT_TRUE(IsPortOfKind(OString("Com"), OString("cOM7")));
}

// ---- Classification, row by row ----

TEST(PortKind, EachMonitorAndPatternGivesItsKind) {
  MonitorKeys keys;
  const std::string p = Pid();
  const struct {
    const char* monitor;  // null: listed under no monitor
    std::string port;
    INT32 kind;
  } rows[] = {
      {kMakerTcp, "TvMakerTcp_" + p, 4},
      {kMaker, "TvMaker_" + p, 5},
      {kStandardTcp, "IP_10.0.0.5_" + p, 6},
      {kHpTcp, "TvHp_" + p, 7},
      {kCnus, "TvCnus_" + p, 12},
      {kCidc, "TvCidc_" + p, 13},
      {kTtn, "TvTtn_" + p, 14},
      {nullptr, "USB" + p, 3},
      {nullptr, "LPT" + p + ":", 1},
      {nullptr, "COM" + p + ":", 0},
      {nullptr, "FILE:", 10},
      {nullptr, "TvNowhere_" + p, 10},
      // A name of the COM pattern that a TCP/IP monitor lists is that monitor's port.
      {kStandardTcp, "COM" + p, 6},
  };
  for (const auto& row : rows) {
    if (row.monitor) keys.Port(row.monitor, row.port);
  }
  for (const auto& row : rows) EXPECT_EQ(GetPortKind(OString(row.port.c_str())), row.kind) << row.port;

  const WString foreign = keys.Port(Foreign("A"), "TvForeign_" + p);
  keys.SetDword(foreign, "PortType", kForeignPortTypeTcp);
  EXPECT_EQ(GetPortKind(OString(("TvForeign_" + p).c_str())), 11);
  EXPECT_TRUE(IsCnusNetworkPort(OString(("TvCnus_" + p).c_str())));
  EXPECT_TRUE(IsCidcTcpipPort(OString(("TvCidc_" + p).c_str())));
  EXPECT_TRUE(IsTtnNetworkPort(OString(("TvTtn_" + p).c_str())));
  EXPECT_FALSE(IsTtnNetworkPort(OString(("TvCnus_" + p).c_str())));
}

TEST(PortKind, FirstMonitorInOrderWins) {
  MonitorKeys keys;
  const std::string p = Pid();
  const struct {
    std::vector<const char*> monitors;
    INT32 kind;
  } rows[] = {
      {{kStandardTcp, kMakerTcp}, 4}, {{kHpTcp, kMaker}, 5}, {{kTtn, kStandardTcp}, 6},
      {{kCnus, kHpTcp}, 7},           {{kTtn, kCidc}, 13},   {{kTtn, kCnus, kCidc}, 12},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string port = "TvBoth" + std::to_string(++n) + "_" + p;
    for (const char* monitor : row.monitors) keys.Port(monitor, port);
    EXPECT_EQ(GetPortKind(OString(port.c_str())), row.kind) << port;
  }
  // The foreign TCP/IP port comes after the four TCP/IP monitors and before the other three.
  const std::string port = "TvBothForeign_" + p;
  keys.SetDword(keys.Port(Foreign("A"), port), "PortType", kForeignPortTypeTcp);
  keys.Port(kCnus, port);
  EXPECT_EQ(GetPortKind(OString(port.c_str())), 11);
  keys.Port(kHpTcp, port);
  EXPECT_EQ(GetPortKind(OString(port.c_str())), 7);
}

TEST(PortKind, NamesAreEscapedInTheKeyPaths) {
  MonitorKeys keys;
  const std::string p = Pid();
  // ':' '/' and '%' are ordinary characters of a key name; '\' never is.
  const std::string colon = "IP_10.0.0.9:9100_" + p;
  const std::string slash = "LAN/1_" + p;
  keys.Port(kStandardTcp, colon);
  keys.Port(kStandardTcp, slash);
  keys.Port(kStandardTcp, "TvA_" + p);
  EXPECT_EQ(GetPortKind(OString(colon.c_str())), 6);
  EXPECT_EQ(GetPortKind(OString(slash.c_str())), 6);
  // "%41" is not a way to spell "A".
  EXPECT_EQ(GetPortKind(OString(("Tv%41_" + p).c_str())), 10);
  // "Ports\TvA_<pid>" exists, but a name with '\' never reaches below the Ports key.
  EXPECT_EQ(GetPortKind(OString(("x\\..\\TvA_" + p).c_str())), 10);
  // A monitor name holding '/' is escaped too: the foreign monitors are found by enumeration.
  const std::string port = "TvSlashMonitor_" + p;
  const std::string monitor = "SATO/" + p + " Advanced Port Monitor";
  keys.SetDword(keys.Port(monitor, port), "PortType", kForeignPortTypeTcp);
  EXPECT_EQ(Narrow(FindForeignPortMonitor(OString(port.c_str()), kPortKindForeignTcp).GetWide()), monitor);
}

// ---- Foreign advanced monitors ----

TEST(ForeignMonitor, PortTypeAndNameDecide) {
  MonitorKeys keys;
  const std::string p = Pid();
  const std::string port = "TvPortType_" + p;
  keys.SetDword(keys.Port(Foreign("B"), port), "PortType", kForeignPortTypeSerial);
  keys.SetDword(keys.Port(Foreign("C"), port), "PortType", kForeignPortTypeParallel);
  keys.SetDword(keys.Port(Foreign("E"), port), "PortType", kForeignPortTypeTcp);
  keys.SetDword(keys.Port(Foreign("D"), port), "PortType", kForeignPortTypeTcp);
  // Not of the family: case differs, or the name does not end as it must.
  keys.SetDword(keys.Port("sato A " + p + " Advanced Port Monitor", port), "PortType", kForeignPortTypeTcp);
  keys.SetDword(keys.Port("SATO A " + p + " Advanced Port Monitor2", port), "PortType", kForeignPortTypeTcp);
  keys.Port("SATO A " + p + " No PortType Advanced Port Monitor", port);

  const OString name(port.c_str());
  EXPECT_EQ(Narrow(FindForeignPortMonitor(name, kPortKindSerial).GetWide()), Foreign("B"));
  EXPECT_EQ(Narrow(FindForeignPortMonitor(name, kPortKindParallel).GetWide()), Foreign("C"));
  // Two TCP/IP monitors: the first by sorted name.
  EXPECT_EQ(Narrow(FindForeignPortMonitor(name, kPortKindForeignTcp).GetWide()), Foreign("D"));
  EXPECT_TRUE(FindForeignPortMonitor(name, 3).IsEmpty());
  EXPECT_TRUE(FindForeignPortMonitor(OString(("TvUnlisted_" + p).c_str()), kPortKindForeignTcp).IsEmpty());
  EXPECT_EQ(Narrow(GetPortMonitorKey(name).GetWide()), Narrow(kMonitors) + "\\" + Foreign("D") + "\\Ports\\" + port);
}

TEST(ForeignMonitor, IsRegisteredTcpPortCompletesMissingValuesOnly) {
  MonitorKeys keys;
  const std::string p = Pid();
  const std::string fresh = "TvFresh_" + p;
  const WString freshKey = keys.Port(Foreign("A"), fresh);
  keys.SetDword(freshKey, "PortType", kForeignPortTypeTcp);
  keys.SetString(freshKey, "IPAddress", "192.168.7.7");
  EXPECT_TRUE(IsRegisteredTcpPort(OString(fresh.c_str()), true));
  DWORD protocol = 0;
  EXPECT_TRUE(ReadDword(freshKey, "Protocol", &protocol));
  EXPECT_EQ(protocol, 1u);
  EXPECT_EQ(ReadString(freshKey, "HostName"), "192.168.7.7");

  const std::string kept = "TvKept_" + p;
  const WString keptKey = keys.Port(Foreign("A"), kept);
  keys.SetDword(keptKey, "PortType", kForeignPortTypeTcp);
  keys.SetString(keptKey, "IPAddress", "192.168.7.8");
  keys.SetString(keptKey, "HostName", "lpr.example");
  keys.SetDword(keptKey, "Protocol", 2);
  EXPECT_FALSE(IsRegisteredTcpPort(OString(kept.c_str()), true));
  EXPECT_TRUE(IsRegisteredTcpPort(OString(kept.c_str()), false));
  EXPECT_TRUE(ReadDword(keptKey, "Protocol", &protocol));
  EXPECT_EQ(protocol, 2u);
  EXPECT_EQ(ReadString(keptKey, "HostName"), "lpr.example");

  // An address that is not a string is not copied as a host name.
  const std::string binary = "TvBinaryAddress_" + p;
  const WString binaryKey = keys.Port(Foreign("A"), binary);
  keys.SetDword(binaryKey, "PortType", kForeignPortTypeTcp);
  const BYTE bytes[] = {'1', 0, '2', 0, 0, 0};
  keys.Set(binaryKey, "IPAddress", REG_BINARY, bytes, sizeof bytes);
  IsRegisteredTcpPort(OString(binary.c_str()), false);
  EXPECT_EQ(ReadString(binaryKey, "HostName"), "<missing>");
}

TEST(ForeignMonitor, CompleteWithoutMonitorWritesNothing) {
  const std::string port = "TvNoMonitor_" + Pid();
  CompleteForeignPortSettings(OString(port.c_str()), OString(), nullptr);
  // Not the junk key "Monitors\Ports\<port>" that an empty monitor name would give.
  EXPECT_FALSE(KeyExists(WString(kMonitors) + TEXT("\\Ports\\") + W(port)));
  EXPECT_FALSE(KeyExists(WString(kMonitors) + TEXT("\\Ports")));
  // A monitor that does not list the port gets no key either.
  CompleteForeignPortSettings(OString(port.c_str()), OString(Foreign("Z").c_str()), nullptr);
  EXPECT_FALSE(KeyExists(WString(kMonitors) + TEXT("\\") + W(Foreign("Z"))));
}

// ---- Registered TCP/IP ports and the values of their keys ----

TEST(RegisteredTcpPort, KindsProtocolAndReader) {
  MonitorKeys keys;
  const std::string p = Pid();
  const std::string raw = "TvRaw_" + p;
  const std::string lpr = "TvLpr_" + p;
  const std::string bare = "TvNoProtocol_" + p;
  StandardTcpValues(keys, keys.Port(kStandardTcp, raw), 1);
  StandardTcpValues(keys, keys.Port(kStandardTcp, lpr), 2);
  keys.Port(kMakerTcp, bare);
  keys.Port(kCnus, "TvCnus_" + p);
  EXPECT_TRUE(IsRegisteredTcpPort(OString(raw.c_str()), true));
  EXPECT_FALSE(IsRegisteredTcpPort(OString(lpr.c_str()), true));
  EXPECT_TRUE(IsRegisteredTcpPort(OString(lpr.c_str()), false));
  EXPECT_FALSE(IsRegisteredTcpPort(OString(bare.c_str()), true));
  EXPECT_TRUE(IsRegisteredTcpPort(OString(bare.c_str()), false));
  EXPECT_FALSE(IsRegisteredTcpPort(OString(("TvCnus_" + p).c_str()), false));
  EXPECT_FALSE(IsRegisteredTcpPort(OString("LPT1"), false));

  // The port context's reader answers the protocol in place of the key's value.
  int calls = 0;
  EXPECT_TRUE(IsRegisteredTcpPort(OString(lpr.c_str()), true, nullptr, [&] {
    ++calls;
    return DWORD(1);
  }));
  EXPECT_TRUE(IsRegisteredTcpPort(OString(lpr.c_str()), false, nullptr, [&] {
    ++calls;
    return DWORD(2);
  }));
  EXPECT_EQ(calls, 1);
}

TEST(PortValues, AddressAndProtocol) {
  MonitorKeys keys;
  const std::string p = Pid();
  const std::string port = "TvValues_" + p;
  const WString key = keys.Port(kStandardTcp, port);
  StandardTcpValues(keys, key, 1);
  const OString name(port.c_str());

  WCHAR buffer[64];
  DWORD size = sizeof buffer;
  ASSERT_TRUE(GetPortAddressValue(name, buffer, &size));
  EXPECT_EQ(Narrow(buffer), "10.0.0.5");
  EXPECT_EQ(size, 9 * sizeof(WCHAR));
  size = sizeof buffer;
  ASSERT_TRUE(GetPortStringValue(name, TEXT("HostName"), buffer, &size));
  EXPECT_EQ(Narrow(buffer), "printer.example");
  DWORD protocol = 7;
  size = sizeof protocol;
  ASSERT_TRUE(GetPortProtocol(name, &protocol, &size));
  EXPECT_EQ(protocol, 1u);

  // Missing values and ports leave the outputs alone.
  protocol = 7;
  size = sizeof protocol;
  EXPECT_FALSE(GetPortProtocol(OString(("TvNone_" + p).c_str()), &protocol, &size));
  EXPECT_EQ(protocol, 7u);
  EXPECT_EQ(size, sizeof protocol);
  EXPECT_EQ(Narrow(GetPortMonitorKey(OString("USB001")).GetWide()), Narrow(kMonitors) + "\\Ports\\USB001");
}

TEST(PortValues, AddressMustBeATerminatedString) {
  MonitorKeys keys;
  const std::string p = Pid();
  const std::string port = "TvOddValues_" + p;
  const WString key = keys.Port(kStandardTcp, port);
  const OString name(port.c_str());
  const WCHAR sentinel = 'S';

  // Eight characters without a terminator: a 16-byte buffer has no room for one.
  const WString eight = TEXT("10.0.0.1");
  keys.Set(key, "IPAddress", REG_SZ, reinterpret_cast<const BYTE*>(eight.data()), DWORD(eight.size() * sizeof(WCHAR)));
  WCHAR buffer[16];
  for (WCHAR& c : buffer) c = sentinel;
  DWORD size = 8 * sizeof(WCHAR);
  EXPECT_FALSE(GetPortAddressValue(name, buffer, &size));
  EXPECT_EQ(size, 8 * sizeof(WCHAR));
  EXPECT_EQ(buffer[0], sentinel);
  // With room the text comes back terminated, whatever the buffer held after it.
  size = sizeof buffer;
  ASSERT_TRUE(GetPortAddressValue(name, buffer, &size));
  EXPECT_EQ(Narrow(buffer), "10.0.0.1");
  EXPECT_EQ(size, 9 * sizeof(WCHAR));

  // Other types are no address.
  const BYTE binary[] = {'1', 0, 0, 0};
  keys.Set(key, "IPAddress", REG_BINARY, binary, sizeof binary);
  size = sizeof buffer;
  EXPECT_FALSE(GetPortAddressValue(name, buffer, &size));
  keys.SetDword(key, "HostName", 5);
  EXPECT_FALSE(GetPortStringValue(name, TEXT("HostName"), buffer, &size));
  // A value larger than the buffer is not read in part.
  keys.SetString(key, "IPAddress", std::string(40, '9'));
  for (WCHAR& c : buffer) c = sentinel;
  size = sizeof buffer;
  EXPECT_FALSE(GetPortAddressValue(name, buffer, &size));
  EXPECT_EQ(buffer[0], sentinel);
  // A protocol that is not four bytes is none.
  const BYTE two[] = {1, 0};
  keys.Set(key, "Protocol", REG_BINARY, two, sizeof two);
  DWORD protocol = 9;
  size = sizeof protocol;
  EXPECT_FALSE(GetPortProtocol(name, &protocol, &size));
  EXPECT_EQ(protocol, 9u);
}

}  // namespace
