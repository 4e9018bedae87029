// Test controls of the Linux stand-in: Winsock, ICMP echo and the adapter list.
#pragma once
#include "platform/posix/types.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tarvole_testing {

// Winsock's reference count: WSAStartup calls not yet undone by a WSACleanup.
int WinsockStartupCount();
// WSACleanup calls made while no WSAStartup was in force (each failed with WSANOTINITIALISED),
// since the process started or the last ClearWinsockCounters.
size_t UnbalancedWinsockCleanups();
void ClearWinsockCounters();
// From now on WSAStartup answers this error (0: it succeeds again).
void FailWinsockStartup(int error);
// Sockets made by socket or accept and not yet closed with closesocket.
size_t OpenSocketCount();

// ICMP echo: each IcmpSendEcho takes the next scripted answer instead of sending; when none is
// left it sends a real echo. Status 0 (IP_SUCCESS) answers from the destination after the
// round-trip time; any other status (such as 11010, IP_REQ_TIMED_OUT) fails with that code.
struct IcmpAnswer {
  ULONG status = 0;
  ULONG roundTripMs = 1;
};
void ScriptIcmpAnswers(const std::vector<IcmpAnswer>& answers);
void ClearIcmpScript();
// IcmpSendEcho calls that got as far as sending (or taking a scripted answer), and the
// destination (network order) of the last one.
size_t IcmpEchoCount();
ULONG LastIcmpDestination();
// ICMP handles open (IcmpCreateFile not yet undone by IcmpCloseHandle).
size_t OpenIcmpHandleCount();

// The adapters GetAdaptersInfo answers, in this order, instead of the machine's.
struct Adapter {
  std::string name;
  std::string description;
  std::vector<BYTE> address;  // hardware address, at most 8 bytes
  std::string ipAddress = "0.0.0.0";
  std::string ipMask = "0.0.0.0";
  UINT type = 6;  // MIB_IF_TYPE_ETHERNET
};
void SetAdapters(const std::vector<Adapter>& adapters);
// Back to the machine's own adapters (loopback left out, as Windows lists none).
void ResetAdapters();
// From now on GetAdaptersInfo answers this error (0: it works again).
void FailGetAdaptersInfo(ULONG error);

}  // namespace tarvole_testing
