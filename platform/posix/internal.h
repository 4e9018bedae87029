// Linux stand-in, internal: what the stand-in's areas share with each other and nothing else sees.
//
// Only platform/posix/*.cpp include this header; platform/win32.h never does, so no system file
// can come to depend on it, and the tests reach the stand-in only through platform/testing.h.
// The handle table and the wait engine, which every kind of kernel object builds on, have a header
// of their own (handles.h); an area whose files share more than the other areas see keeps that in
// a header of its own as well (kernel_internal.h, registry_internal.h, text_internal.h).
#pragma once

#include "platform/posix/testing/sysinfo.h"
#include "platform/posix/types.h"

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace tarvole_posix {

// ---- text: the UTF-8 codec (utf8.cpp) ---------------------------------------------------------

// What the codec does with text that has no well-formed form in the other encoding.
enum class Utf8Errors {
  // Code page 65001 without flags: each ill-formed part of the bytes (the longest start of a valid
  // sequence, or one byte) and each unpaired surrogate becomes U+FFFD.
  kReplace,
  // MB_ERR_INVALID_CHARS and WC_ERR_INVALID_CHARS: the conversion fails instead.
  kFail,
  // Names and texts crossing to Linux: an unpaired surrogate has its own three-byte form both ways,
  // so that every UTF-16 name survives the trip; other ill-formed bytes become U+FFFD.
  kKeepSurrogates,
};
// Appends the conversion to *out; false (kFail only) at the first ill-formed part.
bool DecodeUtf8(const char* text, size_t length, Utf8Errors errors, std::u16string* out);
bool EncodeUtf8(const char16_t* text, size_t length, Utf8Errors errors, std::string* out);
// One code point as one unit or a surrogate pair.
void AppendCodePoint(std::u16string* out, char32_t codePoint);
// The conversions of names and texts crossing to Linux (kKeepSurrogates).
std::string Utf16ToUtf8(const char16_t* text, size_t length);
std::string Utf16ToUtf8(const char16_t* text);
std::u16string Utf8ToUtf16(const std::string& text);

// ---- text: case (casemap.cpp) -----------------------------------------------------------------

// The unit in upper and in lower case by the stand-in's one case table (text_case.inc): the Unicode
// simple case mappings of the Basic Multilingual Plane that map back, as LCMapStringW, CharUpperW and
// CharLowerW apply them. A unit without a mapping answers itself.
char16_t UpperCaseUnit(char16_t unit);
char16_t LowerCaseUnit(char16_t unit);

// ---- files (files.cpp) -----------------------------------------------------------------------

// The Linux path of a Win32 path (the rules are in files.h). False with the Win32 error when there
// is none.
bool MapPath(LPCWSTR path, std::string* native, DWORD* error);
// The drive-letter form of a Linux path: under the drive root as that drive, else on Z:.
std::u16string WindowsPath(const std::string& native);
// The Win32 error for an errno of a call on `native` (ENOENT tells a missing file from a missing
// folder by looking at the folder).
DWORD ErrorFromErrno(int error, const std::string& native);

// ---- security (security.cpp) -----------------------------------------------------------------

// The SDDL text a descriptor of ConvertStringSecurityDescriptorToSecurityDescriptorW was made from;
// false for anything that is not such a descriptor.
bool ReadSecurityDescriptorSddl(PSECURITY_DESCRIPTOR descriptor, std::u16string* sddl);

// ---- modules (modules.cpp) -------------------------------------------------------------------

// Adds a function to one of the stand-in's own modules, for GetProcAddress to find.
void AddBuiltinProc(const char* moduleName, const char* procName, FARPROC proc);

// ---- sockets (sockets_bsd.cpp, for sockets.cpp) ----------------------------------------------

// The BSD socket layer under the Winsock stand-in. The Winsock declarations and the C library's
// socket headers cannot meet in one translation unit (same names, other types), so the calls on
// descriptors live in sockets_bsd.cpp behind these plain signatures. Every call answers -1 (or
// false) on failure with the Winsock error code in *error; addresses are the 16-byte IPv4 form,
// which Winsock and Linux lay out alike.
namespace bsd {

// Socket options the Winsock side asks for, by meaning.
enum class Option {
  ReceiveTimeout,
  SendTimeout,
  ReuseAddress,
  Linger,
  ReceiveBuffer,
  SendBuffer,
  Error,
  Type,
  NoDelay,
  KeepAlive
};

int Socket(int type, int protocol, int* error);  // an IPv4 socket
int Close(int fd);
int Bind(int fd, const void* address16, int* error);
int Listen(int fd, int backlog, int* error);
int Accept(int fd, void* address16, int* error);
int Connect(int fd, const void* address16, int* error);
// Flags: 1 out-of-band, 2 peek, 8 wait for all.
long Send(int fd, const void* data, size_t size, int flags, int* error);
long Receive(int fd, void* data, size_t size, int flags, int* error);
int Shutdown(int fd, int how, int* error);  // 0 receive, 1 send, 2 both
// Integer-valued options; the time-outs in milliseconds; Linger as (on ? 1 : 0) | seconds << 16.
int SetOption(int fd, Option option, int value, int* error);
int GetOption(int fd, Option option, int* value, int* error);
int LocalAddress(int fd, void* address16, int* error);
int PeerAddress(int fd, void* address16, int* error);
int SetNonBlocking(int fd, bool on, int* error);
bool IsNonBlocking(int fd);
int BytesReadable(int fd, int* count, int* error);
bool IsSocket(int fd);
bool IsListening(int fd);

// Readiness, as poll answers it.
enum : int { kReadable = 1, kWritable = 2, kPeerClosed = 4, kError = 8, kHangUp = 16 };
struct PollEntry {
  int fd;
  int wanted;  // kReadable | kWritable | kPeerClosed
  int ready;   // out
};
// Waits up to timeoutMs (-1: without limit); answers the number of entries with a readiness.
int Poll(std::vector<PollEntry>& entries, int timeoutMs, int* error);

// One result of the resolver.
struct ResolvedAddress {
  int family;  // AF_INET 2 or AF_INET6 (Winsock's 23)
  int socketType;
  int protocol;
  std::vector<unsigned char> address;  // 16 bytes (IPv4) or 28 bytes (IPv6, Winsock's layout)
  std::string canonicalName;
};
// family, socketType, protocol and flags in Winsock's numbers; answers 0 or a Winsock error code.
int Resolve(const char* node, const char* service, int family, int socketType, int protocol, int flags,
            std::vector<ResolvedAddress>* results);
// Dotted IPv4 text to the address in network order; false when it is not one.
bool ParseIPv4(const char* text, uint32_t* address);

// One ICMP echo to an IPv4 address (network order). Answers 0 with the reply's address and data,
// or an IP_STATUS code (11010 timed out, 11050 general failure).
int IcmpEcho(uint32_t address, const void* data, size_t size, int ttl, int timeoutMs, uint32_t* replyFrom,
             uint32_t* roundTripMs, std::vector<unsigned char>* replyData);

// The machine's network interfaces with a hardware address, in the kernel's order.
struct Interface {
  std::string name;
  unsigned char hardware[8];
  unsigned hardwareLength;
  unsigned index;
  bool loopback;
  std::string ipv4;
  std::string mask;
};
std::vector<Interface> Interfaces();

}  // namespace bsd
// ---- the machine as the test controls of testing/sysinfo.h set it (sysinfo_controls.cpp) -------

// Read by sysinfo.cpp, time.cpp and minidump.cpp.
struct SystemState {
  std::mutex lock;  // guards every member but dumpCount
  tarvole_testing::VersionInfo version;
  DWORD versionFailure = 0;
  bool clockFrozen = false;
  ULONGLONG frozenTime = 0;  // FILETIME units
  LONGLONG clockOffset = 0;  // milliseconds
  bool biasSet = false;
  LONG bias = 0;  // minutes, local = UTC - bias
  std::u16string computerName;
  std::vector<tarvole_testing::MessageBoxRecord> messageBoxes;
  std::u16string commonAppData = u"C:\\ProgramData";
  HRESULT shellFailure = S_OK;
  DWORD dumpFailure = 0;
  std::atomic<size_t> dumpCount{0};
};
SystemState& System();

// ---- spooler: the monitors (spooler_monitors.cpp) ---------------------------------------------

// A printer-data value a local printer does not hold, on its way to the printer's port.
struct RoutedPrinterData {
  std::u16string printer;          // the printer's full name
  std::u16string port;             // the printer's (first) port
  std::u16string languageMonitor;  // its driver's pMonitorName
  std::u16string valueName;
  DWORD size = 0;  // the caller's buffer
};
// Asks the port's GetPrinterDataFromPort on a thread of its own, opening the port first; answers
// as GetPrinterData does. The spooler's lock must not be held.
DWORD RoutePrinterData(const RoutedPrinterData& request, LPDWORD pType, LPBYTE pData, LPDWORD pcbNeeded);
// True on a thread of the spooler's while it is inside a monitor.
bool InsideSpoolerMonitorCall();
// Closes the ports opened for the printer (every port, and forgets the monitors loaded, when the
// name is empty). The spooler's lock must not be held.
void CloseSpoolerPorts(const std::u16string& printer);

// ---- buffers ---------------------------------------------------------------------------------

// Copies the text and its terminator to a caller's buffer that has room for both.
inline void CopyWithTerminator(const std::u16string& text, LPWSTR buffer) {
  memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

}  // namespace tarvole_posix
