// Linux stand-in, internal: what the stand-in's areas share with each other and nothing else sees.
//
// Only platform/posix/*.cpp include this header; platform/win32.h never does, so no system file
// can come to depend on it, and the tests reach the stand-in only through platform/testing.h.
// The handle table and the wait engine, which every kind of kernel object builds on, have a header
// of their own (handles.h).
#pragma once

#include "platform/posix/types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvole_posix {

// ---- text (files.cpp) ------------------------------------------------------------------------

// UTF-16 to UTF-8; an unpaired surrogate is kept as its own three-byte form so that no name is lost.
std::string Utf16ToUtf8(const char16_t* text, size_t length);
std::string Utf16ToUtf8(const char16_t* text);
// UTF-8 to UTF-16; a byte that begins no valid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);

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

// ---- modules (sysinfo.cpp) -------------------------------------------------------------------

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

}  // namespace tarvole_posix
