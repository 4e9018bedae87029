// Network helpers shared by the TCP connection, the TLS client and the "/macaddress" element:
// IPv4 resolution, a connect with a receive time-out and retries, a graceful close with one
// deadline, and the hardware addresses of the machine's adapters. They keep no state, report
// through their result and the thread's last error, and never throw.
#pragma once

#include <vector>

#include "platform/win32.h"

// What a graceful close waits at most when no disconnect time-out is set (INFINITE): a printer
// that never answers our FIN must not hold the port.
constexpr DWORD kGracefulCloseDefaultTimeoutMs = 5000;

// The receive time-out ConnectSocket gives a socket.
constexpr DWORD kConnectReceiveTimeoutMs = 1000;

// Resolves host (a name or a dotted IPv4 text) to its first IPv4 address, with port in network
// order, into *out (family AF_INET; address 0 when the resolution fails). Takes a Winsock reference
// for the call and gives it back on every road: a caller that goes on to use sockets holds its own.
// An empty host is no address (WSAHOST_NOT_FOUND), never this machine's. False with the last error
// set (ERROR_NO_NETWORK when Winsock cannot start, else the resolver's).
bool ResolveHostIPv4(const char* host, USHORT port, sockaddr_in* out);

// Connects *socket (made when it is INVALID_SOCKET) to an IPv4 address with a receive time-out of
// 1000 ms, in up to 3 attempts 100 ms apart while the printer refuses or the attempt was cut short.
// A zero address or port answers false at once (WSAEADDRNOTAVAIL) without a socket. On failure the socket is closed,
// *socket is INVALID_SOCKET and the last error is the connect's.
bool ConnectSocket(SOCKET* socket, const sockaddr_in* address);

// Shuts the sending side down and discards what the printer still sends until it closes its side,
// within one deadline of timeoutMs from the call (INFINITE: kGracefulCloseDefaultTimeoutMs), then
// closes the socket in every case and sets *socket to INVALID_SOCKET. True when the printer closed
// in time (or there was no socket); false with the last error set (WSAETIMEDOUT at the deadline).
bool GracefulCloseSocket(SOCKET* socket, DWORD timeoutMs);

// Appends the first 6 bytes of each adapter's hardware address, in the system's order; nothing
// when the adapters cannot be listed.
void GetLocalMacAddresses(std::vector<std::vector<BYTE>>* out);
