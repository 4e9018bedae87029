// Which port monitor owns a port, and where that monitor keeps the port's settings.
//
// The spooler keeps each port monitor under HKEY_LOCAL_MACHINE
// "System\CurrentControlSet\Control\Print\Monitors\" with one subkey per port below its "Ports"
// key. A port is classified by the monitors the system knows, by the name patterns "COM", "LPT"
// and "USB", and by one other vendor's family of advanced monitors. Every call reads the registry
// afresh; nothing is cached.
#pragma once

#include <functional>

#include "core/OEventLog.h"
#include "core/OString.h"
#include "platform/win32.h"

// Port kinds: the numbers are what callers compare.
enum : INT32 {
  kPortKindSerial = 0,
  kPortKindParallel = 1,
  kPortKindUsb = 3,
  kPortKindMakerTcp = 4,       // "Tarvolix TCP/IP Port"
  kPortKindMaker = 5,          // "Tarvolix Port"
  kPortKindStandardTcp = 6,    // "Standard TCP/IP Port"
  kPortKindHpStandardTcp = 7,  // "HP Standard TCP/IP Port"
  kPortKindOther = 10,
  kPortKindForeignTcp = 11,  // a TCP/IP port of a "SATO" ... "Advanced Port Monitor"
  kPortKindCnus = 12,        // "CNUS Network Port"
  kPortKindCidc = 13,        // "CIDC TCPIP PortMonitor"
  kPortKindTtn = 14,         // "TTN Network Port"
};

// "PortType" of a port key of the foreign advanced monitors.
enum : DWORD {
  kForeignPortTypeSerial = 1,
  kForeignPortTypeTcp = 2,
  kForeignPortTypeParallel = 3,
};

// The first of the kinds 4, 5, 6, 7, 11, 12, 13, 14 whose monitor lists the port, else USB 3,
// LPT 1, COM 0 by the name, else 10.
INT32 GetPortKind(const OString& portName);

// The name without its trailing ':' characters is the prefix (letter case ignored) followed by at
// least one decimal digit and nothing else: "COM3:", "com12", "LPT1"; not "COM", "COMX1", "USB1a".
bool IsPortOfKind(const OString& prefix, const OString& portName);
bool IsComPortName(const OString& portName);
bool IsLptPortName(const OString& portName);
bool IsUsbPortName(const OString& portName);

bool IsCnusNetworkPort(const OString& portName);
bool IsCidcTcpipPort(const OString& portName);
bool IsTtnNetworkPort(const OString& portName);

// The key name of the first foreign advanced monitor (by sorted name) that lists the port with the
// "PortType" of the kind (0 serial, 1 parallel, 11 TCP/IP); empty when none does.
OString FindForeignPortMonitor(const OString& portName, INT32 kind);

// The Win32 key path of the port's key under HKEY_LOCAL_MACHINE, by the port's kind. For kinds
// without a monitor of their own it is "...\Monitors\Ports\" + port, which normally does not exist.
OString GetPortMonitorKey(const OString& portName);

// A REG_SZ value of the port's key into `buffer` (*size bytes at most). True when the value is a
// string that fits with its terminator: the buffer then holds it zero-terminated and *size the
// bytes written, the terminator included. Otherwise false, buffer and *size unchanged.
bool GetPortStringValue(const OString& portName, LPCWSTR valueName, WCHAR* buffer, DWORD* size);
// "IPAddress" of the port's key, as GetPortStringValue.
bool GetPortAddressValue(const OString& portName, WCHAR* buffer, DWORD* size);
// "Protocol" of the port's key (1 RAW): true when it reads as exactly four bytes; *protocol and
// *size are then the value and 4. Otherwise false, both unchanged.
bool GetPortProtocol(const OString& portName, DWORD* protocol, DWORD* size);

// The protocol that the port's TCP connection would use after reading its configuration; the
// port context answers it through a temporary connection of its own.
typedef std::function<DWORD()> PortProtocolReader;

// A port of the kinds 4 to 7 or 11 whose key opens; with `requireRaw` also of protocol 1 (RAW).
// A port of kind 11 first gets its settings completed (CompleteForeignPortSettings), logged to
// `log` (may be null). Without a reader the protocol is the port key's "Protocol" (0 when it cannot
// be read), which is what the TCP connection reads too.
bool IsRegisteredTcpPort(const OString& portName, bool requireRaw, OEventLog* log = nullptr,
                         const PortProtocolReader& readProtocol = PortProtocolReader());

// For the port's key under the foreign monitor `monitorName` (as FindForeignPortMonitor found it):
// writes "Protocol" = 1 when that value is missing, and "HostName" (the text of "IPAddress") when
// that value is missing. Existing values are never changed; nothing happens when the monitor name
// is empty or the port's key does not open. What it writes is logged once per port and process.
void CompleteForeignPortSettings(const OString& portName, const OString& monitorName, OEventLog* log);
