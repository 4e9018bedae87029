/*
 * Carries an IPv4 printer connection from name to close: ResolveHostIPv4 fills the address that
 * ConnectSocket checks and connects to, and GracefulCloseSocket ends the connection. The socket is
 * passed by pointer, so a failed connect or any close leaves the caller with INVALID_SOCKET
 * instead of a stale handle. Errors are captured before cleanup calls and set as the thread's last
 * error afterwards, because cleanup may overwrite it. Adapter address listing stands apart and
 * uses no socket.
 */
#include "monitor/connections/NetworkHelpers.h"

#include <cstdlib>
#include <cstring>

#include "core/OString.h"

namespace {

// Winsock's errors on which another connect attempt may succeed.
bool IsRetryableConnectError(int error) {
  // A connect that ends in WSAETIMEDOUT is not in this list, so a silent host costs one long wait,
  // not three.
  return error == WSAEINTR || error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAECONNABORTED ||
         error == WSAECONNREFUSED;
}

void CloseAndForget(SOCKET* socket) {
  closesocket(*socket);
  *socket = INVALID_SOCKET;
}

}  // namespace

bool ResolveHostIPv4(const char* host, USHORT port, sockaddr_in* out) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    // No WSACleanup here: a failed WSAStartup takes no reference to give back.
    SetLastError(ERROR_NO_NETWORK);
    return false;
  }
  // Cleared first so that a failed lookup leaves address 0, which ConnectSocket refuses.
  memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (!host || !*host) {
    // Winsock resolves an empty name to the machine's own addresses: a port without an address
    // must not print to this computer.
    WSACleanup();
    SetLastError(static_cast<DWORD>(WSAHOST_NOT_FOUND));
    return false;
  }

  bool resolved = false;
  using GetAddrInfoWProc = decltype(&GetAddrInfoW);
  using FreeAddrInfoWProc = decltype(&FreeAddrInfoW);
  GetAddrInfoWProc getAddrInfo = nullptr;
  FreeAddrInfoWProc freeAddrInfo = nullptr;
  // GetModuleHandleW adds no reference, so there is nothing to free. If either entry is missing,
  // the narrow getaddrinfo below does the lookup.
  if (HMODULE winsock = GetModuleHandleW(TEXT("Ws2_32.dll"))) {
    getAddrInfo = reinterpret_cast<GetAddrInfoWProc>(reinterpret_cast<void*>(GetProcAddress(winsock, "GetAddrInfoW")));
    freeAddrInfo =
        reinterpret_cast<FreeAddrInfoWProc>(reinterpret_cast<void*>(GetProcAddress(winsock, "FreeAddrInfoW")));
  }
  if (getAddrInfo && freeAddrInfo) {
    ADDRINFOW hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_protocol = IPPROTO_TCP;
    OString wideHost(host);
    PADDRINFOW results = nullptr;
    if (getAddrInfo(wideHost.GetWide(), nullptr, &hints, &results) == 0 && results) {
      for (PADDRINFOW r = results; r; r = r->ai_next) {
        // Entries of another family or with too short an address are skipped, which keeps the cast
        // below within the entry.
        if (r->ai_family != AF_INET || !r->ai_addr || r->ai_addrlen < sizeof(sockaddr_in)) continue;
        out->sin_addr = reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr;
        resolved = true;
        break;
      }
      freeAddrInfo(results);
      if (!resolved) SetLastError(static_cast<DWORD>(WSAHOST_NOT_FOUND));
    }
  } else {
    ADDRINFOA hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_protocol = IPPROTO_TCP;
    PADDRINFOA results = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &results);
    // getaddrinfo returns its error code; storing it here lets the shared exit below pick it up
    // with GetLastError.
    WSASetLastError(rc);
    if (rc == 0 && results) {
      for (PADDRINFOA r = results; r; r = r->ai_next) {
        if (r->ai_family != AF_INET || !r->ai_addr || r->ai_addrlen < sizeof(sockaddr_in)) continue;
        out->sin_addr = reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr;
        resolved = true;
        break;
      }
      freeaddrinfo(results);
      if (!resolved) SetLastError(static_cast<DWORD>(WSAHOST_NOT_FOUND));
    }
  }

  // Read before WSACleanup, which can change the last error.
  DWORD error = GetLastError();
  WSACleanup();
  SetLastError(resolved ? 0 : error);
  return resolved;
}

bool ConnectSocket(SOCKET* socket, const sockaddr_in* address) {
  if (!address || address->sin_family != AF_INET || address->sin_port == 0 || address->sin_addr.s_addr == 0) {
    SetLastError(static_cast<DWORD>(WSAEADDRNOTAVAIL));
    return false;
  }
  // A socket the caller already made is kept and gets the same time-out, but it is also closed if
  // connecting fails.
  if (*socket == INVALID_SOCKET) {
    *socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (*socket == INVALID_SOCKET) {
      SetLastError(static_cast<DWORD>(WSAGetLastError()));
      return false;
    }
  }
  DWORD receiveTimeout = kConnectReceiveTimeoutMs;
  if (setsockopt(*socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receiveTimeout),
                 sizeof receiveTimeout) == SOCKET_ERROR) {
    // Taken before closesocket can replace it.
    int error = WSAGetLastError();
    CloseAndForget(socket);
    SetLastError(static_cast<DWORD>(error));
    return false;
  }
  int error = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Three refusals cost two pauses, 200 ms in all, besides the time spent in connect itself.
    if (attempt > 0) Sleep(100);
    if (connect(*socket, reinterpret_cast<const sockaddr*>(address), sizeof *address) == 0) return true;
    error = WSAGetLastError();
    if (!IsRetryableConnectError(error)) break;
  }
  CloseAndForget(socket);
  SetLastError(static_cast<DWORD>(error));
  return false;
}

bool GracefulCloseSocket(SOCKET* socket, DWORD timeoutMs) {
  if (*socket == INVALID_SOCKET) return true;
  // INFINITE becomes 5000 ms here; the 64-bit sum with the tick count cannot wrap as a 32-bit one
  // would.
  const ULONGLONG budget = timeoutMs == INFINITE ? kGracefulCloseDefaultTimeoutMs : timeoutMs;
  const ULONGLONG deadline = GetTickCount64() + budget;
  bool closed = false;
  DWORD error = 0;
  WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) {
    // WSAEventSelect also makes the socket non-blocking, which the inner recv loop relies on to
    // stop once the buffer is drained.
    error = static_cast<DWORD>(WSAGetLastError());
  } else if (WSAEventSelect(*socket, event, FD_READ | FD_CLOSE) == SOCKET_ERROR ||
             shutdown(*socket, SD_SEND) == SOCKET_ERROR) {
    error = static_cast<DWORD>(WSAGetLastError());
  } else {
    // One deadline for the whole close: data the printer keeps sending never extends it.
    for (;;) {
      ULONGLONG now = GetTickCount64();
      // With a budget of 5000 ms and 1200 ms gone, 3800 ms are left. Past the deadline the wait is
      // 0, which still notices an event that is already signalled.
      DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
      DWORD wait = WSAWaitForMultipleEvents(1, &event, FALSE, left, FALSE);
      if (wait == WSA_WAIT_TIMEOUT) {
        error = WSAETIMEDOUT;
        break;
      }
      if (wait != WSA_WAIT_EVENT_0) {
        error = static_cast<DWORD>(WSAGetLastError());
        break;
      }
      WSANETWORKEVENTS events;
      // This call also resets the event; without it the next wait would return at once.
      if (WSAEnumNetworkEvents(*socket, event, &events) == SOCKET_ERROR) {
        error = static_cast<DWORD>(WSAGetLastError());
        break;
      }
      if (events.lNetworkEvents & FD_READ) {
        char discard[1024];
        for (;;) {
          int n = recv(*socket, discard, sizeof discard, 0);
          if (n == 0) {
            closed = true;  // the printer's FIN: nothing more will come
            break;
          }
          // Falls through to the FD_CLOSE test, since both events can arrive in the same report.
          if (n < 0) break;  // nothing more for now, or the connection is gone
        }
        if (closed) break;
      }
      if (events.lNetworkEvents & FD_CLOSE) {
        closed = true;
        break;
      }
    }
  }
  if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
  CloseAndForget(socket);
  // Set last, since closing the event and the socket may change the last error.
  SetLastError(closed ? 0 : error);
  return closed;
}

void GetLocalMacAddresses(std::vector<std::vector<BYTE>>* out) {
  ULONG size = sizeof(IP_ADAPTER_INFO);
  auto* buffer = static_cast<IP_ADAPTER_INFO*>(malloc(size));
  if (!buffer) return;
  // The first try has room for one adapter; on overflow the call stores the needed size in size,
  // and the buffer is made anew. Should the list outgrow that too, nothing is appended.
  if (GetAdaptersInfo(buffer, &size) == ERROR_BUFFER_OVERFLOW) {
    free(buffer);
    buffer = static_cast<IP_ADAPTER_INFO*>(malloc(size));
    if (!buffer) return;
  }
  if (GetAdaptersInfo(buffer, &size) == ERROR_SUCCESS) {
    for (IP_ADAPTER_INFO* adapter = buffer; adapter; adapter = adapter->Next)
      out->push_back(std::vector<BYTE>(adapter->Address, adapter->Address + 6));
  }
  free(buffer);
}
