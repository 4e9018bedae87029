// Linux stand-in: Winsock 2 over BSD sockets, ICMP echo and the adapter list (see sockets.h).
#include "platform/posix/sockets.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/posix/base.h"
#include "platform/posix/handles.h"
#include "platform/posix/internal.h"
#include "platform/posix/kernel.h"
#include "platform/posix/testing/sockets.h"

namespace bsd = tarvole_posix::bsd;

namespace {

// Carries out Winsock calls on BSD sockets through the bsd layer and adds start-up counting,
// socket events and Winsock error codes. The descriptor number doubles as the SOCKET, and a table
// under g_lock holds the state of each socket, which Use checks before a call goes on. Events are
// found by polling: Wanted picks the conditions, Refresh records them and sets the event, and
// accept, recv or a blocked send allow the next record. ICMP echo and the adapter list have locks
// of their own and can be answered from test scripts.
struct SocketState {
  bool dead = false;  // reset by the last WSACleanup: every call but closesocket fails
  bool sendShut = false;
  bool receiveShut = false;
  bool connected = false;
  // WSAEventSelect: the event, the events asked for, those recorded and not yet enumerated, and
  // which of them may be recorded again (Winsock re-enables each after its re-enabling call).
  WSAEVENT event = nullptr;
  LONG mask = 0;
  LONG pending = 0;
  int errors[FD_MAX_EVENTS] = {};
  bool readEnabled = true;
  bool writeEnabled = true;
  bool acceptEnabled = true;
  bool closeReported = false;
};

// Guards the start-up counters and the socket table. It is released before calls that may block,
// such as accept or recv, so that other threads can go on and close or use sockets meanwhile.
std::mutex g_lock;
// Successful start-ups not yet matched by a clean-up. While it is 0, Use refuses every socket.
int g_startups = 0;
size_t g_unbalancedCleanups = 0;
int g_startupFailure = 0;
// The table is allocated once and never destroyed, so it can still be used while static objects
// are torn down at exit. Map entries keep their address, so the pointer from Use stays valid until
// the entry is erased.
std::map<int, SocketState>& Sockets() {
  static auto* sockets = new std::map<int, SocketState>;
  return *sockets;
}

// Returns SOCKET_ERROR so that callers can set the error and return in one statement. Functions
// with another failure value call it and then return their own.
int Fail(int error) {
  SetLastError(static_cast<DWORD>(error));
  return SOCKET_ERROR;
}

// Under g_lock: the state of a socket a call may use, or null with the last error set.
SocketState* Use(SOCKET s) {
  // The missing start-up is tested first, so it is the error reported even for a bad handle.
  if (g_startups == 0) {
    Fail(WSANOTINITIALISED);
    return nullptr;
  }
  // A value beyond the range of int cannot be a descriptor, and the cast below could turn it into
  // the number of another socket.
  if (s == INVALID_SOCKET || s > 0x7FFFFFFF) {
    Fail(WSAENOTSOCK);
    return nullptr;
  }
  auto it = Sockets().find(static_cast<int>(s));
  if (it == Sockets().end() || it->second.dead) {
    Fail(WSAENOTSOCK);
    return nullptr;
  }
  return &it->second;
}

// The socket's descriptor after the checks of Use, or -1 with the last error set.
int Descriptor(SOCKET s) {
  // The lock is gone when this returns, so the socket may be closed by another thread before the
  // number is used. Callers that need the state look the entry up again.
  std::lock_guard<std::mutex> hold(g_lock);
  return Use(s) ? static_cast<int>(s) : -1;
}

int TimedOutAs(int fd, int error) {
  // A blocking call that ran into SO_RCVTIMEO/SO_SNDTIMEO times out; a non-blocking one would block.
  if (error == WSAEWOULDBLOCK && !bsd::IsNonBlocking(fd)) return WSAETIMEDOUT;
  return error;
}

// ------------------------------------------------------------------------------------------
// WSAEventSelect.

// Under g_lock: the conditions that would record a new network event for the socket.
int Wanted(int fd, const SocketState& st, bool listening, int* readable) {
  *readable = 0;
  // Without a selection there is nothing to record, and Refresh can return without polling.
  if (!st.event || !st.mask) return 0;
  int wanted = 0;
  // A listening socket carries no data, so only FD_ACCEPT can come of it.
  if (listening) {
    if ((st.mask & FD_ACCEPT) && st.acceptEnabled) wanted |= bsd::kReadable;
    return wanted;
  }
  int error = 0;
  bsd::BytesReadable(fd, readable, &error);
  // Data is waiting that FD_READ may not report now. Polling for it would return at once, again
  // and again, with nothing to record. With 10 bytes unread after FD_READ was recorded, neither
  // reading nor closing is polled for until a receive.
  bool readBlocked = *readable > 0 && !((st.mask & FD_READ) && st.readEnabled);
  if (!readBlocked) {
    if ((st.mask & FD_READ) && st.readEnabled) wanted |= bsd::kReadable;
    // An orderly close shows as readable with no bytes, so the close needs both conditions.
    if ((st.mask & FD_CLOSE) && !st.closeReported) wanted |= bsd::kReadable | bsd::kPeerClosed;
  }
  // Write readiness counts only after a connect was begun or the socket came from accept.
  if ((st.mask & FD_WRITE) && st.writeEnabled && st.connected) wanted |= bsd::kWritable;
  return wanted;
}

// Under g_lock: records what has happened on the socket since it was last looked at.
void Refresh(int fd, SocketState& st) {
  bool listening = bsd::IsListening(fd);
  int readable = 0;
  int wanted = Wanted(fd, st, listening, &readable);
  if (!wanted) return;
  std::vector<bsd::PollEntry> entries{{fd, wanted, 0}};
  int error = 0;
  // A timeout of 0 only looks and does not wait, which is why this can run under g_lock.
  if (bsd::Poll(entries, 0, &error) <= 0) return;
  int ready = entries[0].ready;
  // Kept so that the event is set only when this look adds something new.
  LONG before = st.pending;
  if (listening) {
    if (ready & bsd::kReadable) {
      st.pending |= FD_ACCEPT;
      st.errors[FD_ACCEPT_BIT] = 0;
      // Stays off until the next accept, so a waiting connection is recorded once and not at every
      // look.
      st.acceptEnabled = false;
    }
  } else {
    // Counted again after the poll, because data may have arrived since Wanted counted. The old
    // number could make a close look due while bytes are still unread.
    bsd::BytesReadable(fd, &readable, &error);
    // A closed peer also counts here, since its last data may still be waiting to be read.
    if (readable > 0 && (st.mask & FD_READ) && st.readEnabled && (ready & (bsd::kReadable | bsd::kPeerClosed))) {
      st.pending |= FD_READ;
      st.errors[FD_READ_BIT] = 0;
      st.readEnabled = false;
    }
    // The close is told once, and only when no data is left to read.
    bool closed =
        (ready & (bsd::kPeerClosed | bsd::kHangUp | bsd::kError)) || ((ready & bsd::kReadable) && readable == 0);
    if (closed && readable == 0 && (st.mask & FD_CLOSE) && !st.closeReported) {
      int soError = 0;
      bsd::GetOption(fd, bsd::Option::Error, &soError, &error);
      st.pending |= FD_CLOSE;
      // The socket's own error comes first. Without one, an error condition from the poll is
      // reported as a reset, and an orderly close as 0.
      st.errors[FD_CLOSE_BIT] = soError ? soError : ((ready & bsd::kError) ? WSAECONNRESET : 0);
      // Only a new WSAEventSelect clears this; no other call makes FD_CLOSE reportable again.
      st.closeReported = true;
    }
    if ((ready & bsd::kWritable) && (st.mask & FD_WRITE) && st.writeEnabled && st.connected) {
      st.pending |= FD_WRITE;
      st.errors[FD_WRITE_BIT] = 0;
      // Stays off until a send would block, so a socket that remains writable does not report
      // FD_WRITE over and over.
      st.writeEnabled = false;
    }
  }
  // An event already recorded does not set the object a second time, so one that the program has
  // reset stays reset until something new happens.
  if (st.pending != before) SetEvent(st.event);
}

// ------------------------------------------------------------------------------------------
// ICMP handles and the scripted answers.

class IcmpObject : public tarvole_posix::HandleObject {
 public:
  // The kind does not single out ICMP handles, so the calls that take one recognise it with
  // dynamic_cast.
  IcmpObject() : HandleObject(tarvole_posix::HandleKind::Other) {}
  ~IcmpObject() override;
};
// Guards the ICMP counters and the script. It is not held during a real echo, which may wait for
// the whole timeout.
std::mutex g_icmpLock;
// Raised in IcmpCreateFile and lowered in the destructor, so a handle closed during a running echo
// counts until that echo lets go of the object.
size_t g_icmpHandles = 0;
// Answers are taken from the front, one per echo. When none is left, echoes go out on the network.
std::vector<tarvole_testing::IcmpAnswer> g_icmpScript;
size_t g_icmpCount = 0;
ULONG g_icmpLastDestination = 0;
IcmpObject::~IcmpObject() {
  std::lock_guard<std::mutex> hold(g_icmpLock);
  --g_icmpHandles;
}

// ------------------------------------------------------------------------------------------
// Adapters.

std::mutex g_adapterLock;
// Kept apart from the list, so that an empty scripted list means a machine without adapters and
// not a return to the real ones.
bool g_adaptersScripted = false;
std::vector<tarvole_testing::Adapter> g_adapters;
ULONG g_adapterFailure = 0;

std::vector<tarvole_testing::Adapter> CurrentAdapters() {
  {
    std::lock_guard<std::mutex> hold(g_adapterLock);
    // The copy is made while the lock is held; the interfaces of the system are read after it is
    // released.
    if (g_adaptersScripted) return g_adapters;
  }
  std::vector<tarvole_testing::Adapter> result;
  for (const bsd::Interface& i : bsd::Interfaces()) {
    if (i.loopback) continue;
    tarvole_testing::Adapter a;
    a.name = i.name;
    a.description = i.name;
    a.address.assign(i.hardware, i.hardware + i.hardwareLength);
    // An interface without an IPv4 address or mask keeps the default text of the Adapter.
    if (!i.ipv4.empty()) a.ipAddress = i.ipv4;
    if (!i.mask.empty()) a.ipMask = i.mask;
    result.push_back(a);
  }
  return result;
}

void CopyText(char* destination, size_t capacity, const std::string& text) {
  size_t n = std::min(capacity - 1, text.size());
  memcpy(destination, text.data(), n);
  destination[n] = '\0';
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Start and clean-up.

int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  std::lock_guard<std::mutex> hold(g_lock);
  // A failure set by a test comes before every check and leaves the start-up count alone. Errors
  // of this call are returned and not stored as the last error.
  if (g_startupFailure) return g_startupFailure;
  BYTE major = LOBYTE(wVersionRequested);
  BYTE minor = HIBYTE(wVersionRequested);
  // The major version is in the low byte. Anything below 1.1 is refused.
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  if (!lpWSAData) return WSAEFAULT;
  memset(lpWSAData, 0, sizeof *lpWSAData);
  // From 2.2 upward the answer is 2.2, so a request for 3.0 gets 2.2. Lower requests, such as 1.1
  // or 2.0, are answered with themselves.
  lpWSAData->wVersion = major > 2 || (major == 2 && minor >= 2) ? MAKEWORD(2, 2) : wVersionRequested;
  lpWSAData->wHighVersion = MAKEWORD(2, 2);
  strcpy(lpWSAData->szDescription, "WinSock 2.0");
  strcpy(lpWSAData->szSystemStatus, "Running");
  ++g_startups;
  return 0;
}

int WINAPI WSACleanup() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_startups == 0) {
    // Counted for the tests; the start-up count does not go below zero.
    ++g_unbalancedCleanups;
    return Fail(WSANOTINITIALISED);
  }
  if (--g_startups == 0) {
    // The last clean-up resets the sockets still open; their handles stay until closesocket.
    for (auto& [fd, st] : Sockets()) {
      if (st.dead) continue;
      int error = 0;
      // The value is packed as in setsockopt, with the switch in the lowest bit and the seconds
      // from bit 16 on. So 1 means linger for no time, which makes the later close reset the
      // connection.
      bsd::SetOption(fd, bsd::Option::Linger, 1, &error);
      // The descriptor stays open. Closing it here would let the system give its number to a new
      // socket while the program still holds the old handle.
      bsd::Shutdown(fd, 2, &error);
      st.dead = true;
    }
  }
  return 0;
}

// Socket errors live in the thread's ordinary last error, where Fail puts them, so GetLastError
// and this call read the same value.
int WINAPI WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WINAPI WSASetLastError(int iError) { SetLastError(static_cast<DWORD>(iError)); }

// ------------------------------------------------------------------------------------------
// Sockets.

SOCKET WINAPI socket(int af, int type, int protocol) {
  // The lock is held from the check to the entry in the table, so no clean-up can come between
  // them and miss the new socket.
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_startups == 0) {
    Fail(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  if (af != AF_INET) {
    Fail(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  if (type != SOCK_STREAM && type != SOCK_DGRAM) {
    Fail(WSAESOCKTNOSUPPORT);
    return INVALID_SOCKET;
  }
  int error = 0;
  int fd = bsd::Socket(type, protocol, &error);
  if (fd < 0) {
    Fail(error);
    return INVALID_SOCKET;
  }
  Sockets()[fd] = SocketState{};
  return static_cast<SOCKET>(fd);
}

int WINAPI closesocket(SOCKET s) {
  std::lock_guard<std::mutex> hold(g_lock);
  // The table is searched directly and not through Use, because a socket reset by the last
  // clean-up must still be released here.
  auto it = s <= 0x7FFFFFFF ? Sockets().find(static_cast<int>(s)) : Sockets().end();
  if (it == Sockets().end()) return Fail(g_startups == 0 ? WSANOTINITIALISED : WSAENOTSOCK);
  bool dead = it->second.dead;
  // The entry goes and the descriptor is closed under one hold of the lock. Otherwise a new socket
  // could receive the freed number and lose its own entry.
  Sockets().erase(it);
  bsd::Close(static_cast<int>(s));
  // The descriptor is already released at this point; the error only tells that the socket had
  // outlived its start-up or had been reset.
  if (g_startups == 0) return Fail(WSANOTINITIALISED);
  if (dead) return Fail(WSAENOTSOCK);
  return 0;
}

int WINAPI bind(SOCKET s, const struct sockaddr* name, int namelen) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!name || namelen < static_cast<int>(sizeof(sockaddr_in))) return Fail(WSAEFAULT);
  if (name->sa_family != AF_INET) return Fail(WSAEAFNOSUPPORT);
  int error = 0;
  if (bsd::Bind(fd, name, &error) != 0) return Fail(error);
  return 0;
}

int WINAPI listen(SOCKET s, int backlog) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  int error = 0;
  if (bsd::Listen(fd, backlog, &error) != 0) return Fail(error);
  return 0;
}

SOCKET WINAPI accept(SOCKET s, struct sockaddr* addr, int* addrlen) {
  int fd = Descriptor(s);
  if (fd < 0) return INVALID_SOCKET;
  // The caller may leave out the address, but an address without a large enough length is refused
  // before a connection is taken from the queue.
  if (addr && (!addrlen || *addrlen < static_cast<int>(sizeof(sockaddr_in)))) {
    Fail(WSAEFAULT);
    return INVALID_SOCKET;
  }
  sockaddr_in peer{};
  int error = 0;
  // Runs without the lock because it can wait for a client. The peer goes into a local, so the
  // caller's buffer is written only on success.
  int client = bsd::Accept(fd, &peer, &error);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = Sockets().find(fd);
    // Done for a failed accept too, so a call that found no connection still lets FD_ACCEPT be
    // recorded again.
    if (it != Sockets().end()) it->second.acceptEnabled = true;
    if (client >= 0) {
      SocketState st;
      // An accepted socket is connected from the start, which Wanted requires before it looks for
      // FD_WRITE.
      st.connected = true;
      Sockets()[client] = st;
    }
  }
  if (client < 0) {
    Fail(TimedOutAs(fd, error));
    return INVALID_SOCKET;
  }
  if (addr) {
    memcpy(addr, &peer, sizeof peer);
    *addrlen = sizeof peer;
  }
  return static_cast<SOCKET>(client);
}

int WINAPI connect(SOCKET s, const struct sockaddr* name, int namelen) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!name || namelen < static_cast<int>(sizeof(sockaddr_in))) return Fail(WSAEFAULT);
  if (name->sa_family != AF_INET) return Fail(WSAEAFNOSUPPORT);
  const auto* in = reinterpret_cast<const sockaddr_in*>(name);
  if (in->sin_addr.s_addr == INADDR_ANY || in->sin_port == 0) return Fail(WSAEADDRNOTAVAIL);
  int error = 0;
  int rc = bsd::Connect(fd, name, &error);
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = Sockets().find(fd);
  // A non-blocking connect still under way counts as well. FD_WRITE is then recorded once the
  // socket becomes writable.
  if (rc == 0 || error == WSAEWOULDBLOCK) {
    if (it != Sockets().end()) it->second.connected = true;
  }
  if (rc != 0) return Fail(error);
  return 0;
}

int WINAPI send(SOCKET s, const char* buf, int len, int flags) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = Sockets().find(fd);
    // The entry is looked up again, since another thread may have closed the socket after
    // Descriptor let go of the lock.
    if (it == Sockets().end()) return Fail(WSAENOTSOCK);
    if (it->second.sendShut) return Fail(WSAESHUTDOWN);
  }
  int error = 0;
  long n = bsd::Send(fd, buf, static_cast<size_t>(len), flags, &error);
  if (n < 0) {
    if (error == WSAEWOULDBLOCK) {
      std::lock_guard<std::mutex> hold(g_lock);
      auto it = Sockets().find(fd);
      // A send that would block is the re-enabling call for FD_WRITE: the buffer was full, so the
      // next writable moment is news.
      if (it != Sockets().end()) it->second.writeEnabled = true;
    }
    return Fail(TimedOutAs(fd, error));
  }
  return static_cast<int>(n);
}

int WINAPI recv(SOCKET s, char* buf, int len, int flags) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = Sockets().find(fd);
    if (it == Sockets().end()) return Fail(WSAENOTSOCK);
    if (it->second.receiveShut) return Fail(WSAESHUTDOWN);
    it->second.readEnabled = true;  // a receive lets FD_READ be recorded again
  }
  int error = 0;
  long n = bsd::Receive(fd, buf, static_cast<size_t>(len), flags, &error);
  // A result of 0 is not an error and is passed on; on a stream it means that the peer has closed.
  if (n < 0) return Fail(TimedOutAs(fd, error));
  return static_cast<int>(n);
}

int WINAPI shutdown(SOCKET s, int how) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (how < SD_RECEIVE || how > SD_BOTH) return Fail(WSAEINVAL);
  int error = 0;
  if (bsd::Shutdown(fd, how, &error) != 0) return Fail(error);
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = Sockets().find(fd);
  if (it == Sockets().end()) return 0;
  // The flags are set only after the system call has succeeded. SD_BOTH passes both tests and so
  // closes both directions for later calls.
  if (how != SD_SEND) it->second.receiveShut = true;
  if (how != SD_RECEIVE) it->second.sendShut = true;
  return 0;
}

namespace {

// Maps a Winsock option to that of the bsd layer. On false the output is not set, and the callers
// answer WSAENOPROTOOPT.
bool OptionOf(int level, int optname, bsd::Option* option) {
  if (level == SOL_SOCKET) {
    switch (optname) {
      case SO_RCVTIMEO:
        *option = bsd::Option::ReceiveTimeout;
        return true;
      case SO_SNDTIMEO:
        *option = bsd::Option::SendTimeout;
        return true;
      case SO_REUSEADDR:
        *option = bsd::Option::ReuseAddress;
        return true;
      case SO_LINGER:
        *option = bsd::Option::Linger;
        return true;
      case SO_RCVBUF:
        *option = bsd::Option::ReceiveBuffer;
        return true;
      case SO_SNDBUF:
        *option = bsd::Option::SendBuffer;
        return true;
      case SO_ERROR:
        *option = bsd::Option::Error;
        return true;
      case SO_TYPE:
        *option = bsd::Option::Type;
        return true;
      case SO_KEEPALIVE:
        *option = bsd::Option::KeepAlive;
        return true;
    }
    return false;
  }
  if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
    *option = bsd::Option::NoDelay;
    return true;
  }
  return false;
}

}  // namespace

int WINAPI setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  bsd::Option option;
  // The error and the type of a socket can be read but not set.
  if (!OptionOf(level, optname, &option) || option == bsd::Option::Error || option == bsd::Option::Type)
    return Fail(WSAENOPROTOOPT);
  int value = 0;
  if (option == bsd::Option::Linger) {
    if (!optval || optlen < static_cast<int>(sizeof(linger))) return Fail(WSAEFAULT);
    linger l{};
    memcpy(&l, optval, sizeof l);
    // Both fields travel in one int: switched on with 5 seconds gives 1 + 5 * 65536 = 327681.
    // getsockopt takes it apart in the same way.
    value = (l.l_onoff ? 1 : 0) | (l.l_linger << 16);
  } else {
    // Winsock takes a BOOL option from a single byte too.
    if (!optval || optlen < 1) return Fail(WSAEFAULT);
    // From four bytes on the value is read as an int; with one to three bytes only the first one
    // counts.
    if (optlen >= 4)
      memcpy(&value, optval, 4);
    else
      value = static_cast<unsigned char>(optval[0]);
  }
  int error = 0;
  if (bsd::SetOption(fd, option, value, &error) != 0) return Fail(error);
  return 0;
}

int WINAPI getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  bsd::Option option;
  if (!OptionOf(level, optname, &option)) return Fail(WSAENOPROTOOPT);
  // Four bytes are enough for every option, since the linger structure consists of two 16-bit
  // fields.
  if (!optval || !optlen || *optlen < 4) return Fail(WSAEFAULT);
  int value = 0;
  int error = 0;
  if (bsd::GetOption(fd, option, &value, &error) != 0) return Fail(error);
  if (option == bsd::Option::Linger) {
    linger l{static_cast<u_short>(value & 1), static_cast<u_short>(value >> 16)};
    memcpy(optval, &l, sizeof l);
    *optlen = sizeof l;
  } else {
    memcpy(optval, &value, 4);
    *optlen = 4;
  }
  return 0;
}

int WINAPI getsockname(SOCKET s, struct sockaddr* name, int* namelen) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!name || !namelen || *namelen < static_cast<int>(sizeof(sockaddr_in))) return Fail(WSAEFAULT);
  int error = 0;
  if (bsd::LocalAddress(fd, name, &error) != 0) return Fail(error);
  *namelen = sizeof(sockaddr_in);
  return 0;
}

int WINAPI getpeername(SOCKET s, struct sockaddr* name, int* namelen) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!name || !namelen || *namelen < static_cast<int>(sizeof(sockaddr_in))) return Fail(WSAEFAULT);
  int error = 0;
  if (bsd::PeerAddress(fd, name, &error) != 0) return Fail(error);
  *namelen = sizeof(sockaddr_in);
  return 0;
}

int WINAPI ioctlsocket(SOCKET s, LONG cmd, u_long* argp) {
  int fd = Descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!argp) return Fail(WSAEFAULT);
  int error = 0;
  if (cmd == FIONBIO) {
    {
      // A socket under WSAEventSelect stays non-blocking.
      std::lock_guard<std::mutex> hold(g_lock);
      auto it = Sockets().find(fd);
      if (it != Sockets().end() && *argp == 0 && it->second.event && it->second.mask) return Fail(WSAEINVAL);
    }
    if (bsd::SetNonBlocking(fd, *argp != 0, &error) != 0) return Fail(error);
    return 0;
  }
  if (cmd == FIONREAD) {
    int count = 0;
    if (bsd::BytesReadable(fd, &count, &error) != 0) return Fail(error);
    *argp = static_cast<u_long>(count);
    return 0;
  }
  return Fail(WSAEINVAL);
}

int WINAPI __WSAFDIsSet(SOCKET fd, fd_set* set) {
  for (u_int i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == fd) return 1;
  return 0;
}

int WINAPI select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const struct timeval* timeout) {
  (void)nfds;
  std::vector<bsd::PollEntry> entries;
  // Adds the sockets of one set to the poll list. It calls Use, so it must run under g_lock, and
  // when it answers false the last error is already set.
  auto add = [&](fd_set* set, int wanted) -> bool {
    if (!set) return true;
    for (u_int i = 0; i < set->fd_count; ++i) {
      SOCKET s = set->fd_array[i];
      if (!Use(s)) return false;
      int fd = static_cast<int>(s);
      // A socket in several sets gets one entry with the conditions joined, so it is polled once
      // and a single result serves all sets.
      auto it = std::find_if(entries.begin(), entries.end(), [fd](const bsd::PollEntry& e) { return e.fd == fd; });
      if (it == entries.end())
        entries.push_back({fd, wanted, 0});
      else
        it->wanted |= wanted;
    }
    return true;
  };
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_startups == 0) return Fail(WSANOTINITIALISED);
    // The third set asks for no condition, because poll reports errors without being asked.
    if (!add(readfds, bsd::kReadable | bsd::kPeerClosed) || !add(writefds, bsd::kWritable) || !add(exceptfds, 0))
      return SOCKET_ERROR;
  }
  // With no socket in any set the call fails at once and cannot be used as a plain sleep.
  if (entries.empty()) return Fail(WSAEINVAL);
  if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return Fail(WSAEINVAL);
  // Without a timeout the poll waits with no limit.
  int ms = -1;
  if (timeout) {
    // Microseconds are rounded up, so a wait of 1 microsecond becomes 1 ms and not a mere look.
    // One second and 500 microseconds give 1001 ms.
    long long total = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    ms = total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
  }
  int error = 0;
  if (bsd::Poll(entries, ms, &error) < 0) return Fail(error);
  auto ready = [&](SOCKET s) {
    for (const auto& e : entries)
      if (e.fd == static_cast<int>(s)) return e.ready;
    return 0;
  };
  int count = 0;
  auto keep = [&](fd_set* set, auto test) {
    if (!set) return;
    // The ready sockets are gathered in a new set that then replaces the caller's, so those that
    // are not ready drop out.
    fd_set out{};
    for (u_int i = 0; i < set->fd_count; ++i)
      if (test(ready(set->fd_array[i]))) out.fd_array[out.fd_count++] = set->fd_array[i];
    // The sum runs over the sets, so a socket ready in two of them counts twice.
    count += static_cast<int>(out.fd_count);
    *set = out;
  };
  // A hang-up or an error also counts as readable, since a receive would return at once instead of
  // waiting.
  keep(readfds, [](int r) { return (r & (bsd::kReadable | bsd::kPeerClosed | bsd::kHangUp | bsd::kError)) != 0; });
  // A socket with an error is kept out of the writable set and shows in the third one, which is
  // where a failed connect is reported.
  keep(writefds, [](int r) { return (r & bsd::kWritable) && !(r & bsd::kError); });
  keep(exceptfds, [](int r) { return (r & bsd::kError) != 0; });
  return count;
}

// Swaps always, which fits a little-endian host: port 80 is 0x0050 and becomes 0x5000. The
// functions in each pair do the same.
u_short WINAPI htons(u_short hostshort) { return __builtin_bswap16(hostshort); }
u_short WINAPI ntohs(u_short netshort) { return __builtin_bswap16(netshort); }
u_long WINAPI htonl(u_long hostlong) { return __builtin_bswap32(hostlong); }
u_long WINAPI ntohl(u_long netlong) { return __builtin_bswap32(netlong); }

ULONG WINAPI inet_addr(const char* cp) {
  uint32_t address = 0;
  // The parsed address is already in network order and can go straight into s_addr.
  if (!cp || !bsd::ParseIPv4(cp, &address)) return INADDR_NONE;
  return address;
}

// ------------------------------------------------------------------------------------------
// Resolution.

namespace {

// One body for the narrow and the wide call, which differ only in the result structure and in how
// the canonical name is copied. Errors are both returned and stored as the last error, and the
// result is null by then if there was a place for it.
template <class Info, class Char>
INT Resolve(const std::string& node, const std::string* service, const Info* hints, Info** result,
            Char* (*copyName)(const std::string&)) {
  if (!result) {
    Fail(WSA_INVALID_PARAMETER);
    return WSA_INVALID_PARAMETER;
  }
  *result = nullptr;
  {
    // Held for the check only, because the look-up further down may take long.
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_startups == 0) {
      Fail(WSANOTINITIALISED);
      return WSANOTINITIALISED;
    }
  }
  int family = hints ? hints->ai_family : AF_UNSPEC;
  if (family != AF_UNSPEC && family != AF_INET && family != AF_INET6) {
    Fail(WSAEAFNOSUPPORT);
    return WSAEAFNOSUPPORT;
  }
  std::vector<bsd::ResolvedAddress> found;
  if (service == nullptr && node.empty()) {
    // An empty name stands for this computer: its IPv4 addresses, loopback when it has no other.
    std::vector<std::string> addresses;
    for (const bsd::Interface& i : bsd::Interfaces())
      if (!i.loopback && !i.ipv4.empty()) addresses.push_back(i.ipv4);
    if (addresses.empty()) addresses.push_back("127.0.0.1");
    for (const std::string& text : addresses) {
      uint32_t address = 0;
      // When only IPv6 is wanted, nothing is added here and the request goes on to the resolver.
      if (family == AF_INET6 || !bsd::ParseIPv4(text.c_str(), &address)) continue;
      bsd::ResolvedAddress r{};
      r.family = AF_INET;
      // Without a hint the entry is given for a stream socket.
      r.socketType = hints && hints->ai_socktype ? hints->ai_socktype : SOCK_STREAM;
      r.protocol = hints ? hints->ai_protocol : 0;
      sockaddr_in in{};
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = address;
      r.address.assign(reinterpret_cast<unsigned char*>(&in), reinterpret_cast<unsigned char*>(&in) + sizeof in);
      found.push_back(r);
    }
  }
  int rc = !found.empty() ? 0
                          : bsd::Resolve(node.c_str(), service ? service->c_str() : nullptr, family,
                                         hints ? hints->ai_socktype : 0, hints ? hints->ai_protocol : 0,
                                         hints ? hints->ai_flags : 0, &found);
  if (rc != 0) {
    Fail(rc);
    return rc;
  }
  Info* head = nullptr;
  // Points at the link to fill next, so the list keeps the order in which the addresses were
  // found.
  Info** tail = &head;
  for (const auto& r : found) {
    // The structure and its address share one block, so FreeResults needs no separate step for the
    // address. The zeroed memory also ends the list after the last entry.
    auto* info = static_cast<Info*>(calloc(1, sizeof(Info) + r.address.size()));
    info->ai_family = r.family;
    info->ai_socktype = r.socketType;
    info->ai_protocol = r.protocol;
    info->ai_addrlen = r.address.size();
    info->ai_addr = reinterpret_cast<sockaddr*>(info + 1);
    memcpy(info->ai_addr, r.address.data(), r.address.size());
    // The head is still null only for the first entry, so no later one carries the name.
    if (!r.canonicalName.empty() && head == nullptr) info->ai_canonname = copyName(r.canonicalName);
    *tail = info;
    tail = &info->ai_next;
  }
  *result = head;
  SetLastError(0);
  return 0;
}

// This copy and the wide one come from the C heap, because FreeResults releases names with free.
char* NarrowName(const std::string& name) { return strdup(name.c_str()); }
WCHAR* WideName(const std::string& name) {
  std::u16string wide = tarvole_posix::Utf8ToUtf16(name);
  auto* copy = static_cast<WCHAR*>(malloc((wide.size() + 1) * sizeof(WCHAR)));
  memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return copy;
}

template <class Info>
void FreeResults(Info* info) {
  while (info) {
    // The link is read before the entry that holds it is freed.
    Info* next = info->ai_next;
    free(info->ai_canonname);
    free(info);
    info = next;
  }
}

}  // namespace

INT WINAPI getaddrinfo(PCSTR pNodeName, PCSTR pServiceName, const ADDRINFOA* pHints, PADDRINFOA* ppResult) {
  if (!pNodeName && !pServiceName) {
    Fail(WSAHOST_NOT_FOUND);
    return WSAHOST_NOT_FOUND;
  }
  std::string service = pServiceName ? pServiceName : "";
  // A missing service is passed as null and not as an empty string, since Resolve takes an empty
  // name as this computer only when there is no service.
  return Resolve<ADDRINFOA, char>(pNodeName ? pNodeName : "", pServiceName ? &service : nullptr, pHints, ppResult,
                                  NarrowName);
}

void WINAPI freeaddrinfo(PADDRINFOA pAddrInfo) { FreeResults(pAddrInfo); }

INT WINAPI GetAddrInfoW(PCWSTR pNodeName, PCWSTR pServiceName, const ADDRINFOW* pHints, PADDRINFOW* ppResult) {
  if (!pNodeName && !pServiceName) {
    Fail(WSAHOST_NOT_FOUND);
    return WSAHOST_NOT_FOUND;
  }
  // The names are converted to UTF-8 for the shared resolver; WideName turns the canonical name
  // back into UTF-16.
  std::string service = pServiceName ? tarvole_posix::Utf16ToUtf8(pServiceName) : "";
  return Resolve<ADDRINFOW, WCHAR>(pNodeName ? tarvole_posix::Utf16ToUtf8(pNodeName) : "",
                                   pServiceName ? &service : nullptr, pHints, ppResult, WideName);
}

void WINAPI FreeAddrInfoW(PADDRINFOW pAddrInfo) { FreeResults(pAddrInfo); }

// ------------------------------------------------------------------------------------------
// Event objects for sockets.

WSAEVENT WINAPI WSACreateEvent() {
  // A manual-reset event, not set at first. It stays set through a wait until WSAEnumNetworkEvents
  // or WSAResetEvent resets it.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event ? event : WSA_INVALID_EVENT;
}

BOOL WINAPI WSACloseEvent(WSAEVENT hEvent) { return CloseHandle(hEvent); }
BOOL WINAPI WSASetEvent(WSAEVENT hEvent) { return SetEvent(hEvent); }
BOOL WINAPI WSAResetEvent(WSAEVENT hEvent) { return ResetEvent(hEvent); }

int WINAPI WSAEventSelect(SOCKET s, WSAEVENT hEventObject, LONG lNetworkEvents) {
  std::lock_guard<std::mutex> hold(g_lock);
  SocketState* st = Use(s);
  if (!st) return SOCKET_ERROR;
  if (lNetworkEvents && !hEventObject) return Fail(WSAEINVAL);
  int fd = static_cast<int>(s);
  int error = 0;
  // A selection makes the socket non-blocking. Cancelling it with 0 does not undo that; the
  // program then has to use ioctlsocket.
  if (lNetworkEvents && bsd::SetNonBlocking(fd, true, &error) != 0) return Fail(error);
  // A new selection replaces the old one and clears what was recorded.
  st->event = lNetworkEvents ? hEventObject : nullptr;
  st->mask = lNetworkEvents;
  st->pending = 0;
  memset(st->errors, 0, sizeof st->errors);
  st->readEnabled = st->writeEnabled = st->acceptEnabled = true;
  st->closeReported = false;
  // Conditions that already hold, such as data that came before the selection, are recorded at
  // once and set the event.
  if (st->event) Refresh(fd, *st);
  return 0;
}

int WINAPI WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, LPWSANETWORKEVENTS lpNetworkEvents) {
  std::lock_guard<std::mutex> hold(g_lock);
  SocketState* st = Use(s);
  if (!st) return SOCKET_ERROR;
  if (!lpNetworkEvents) return Fail(WSAEFAULT);
  // Looks once more first, so that the answer includes what happened since the last wait.
  Refresh(static_cast<int>(s), *st);
  lpNetworkEvents->lNetworkEvents = st->pending;
  memcpy(lpNetworkEvents->iErrorCode, st->errors, sizeof st->errors);
  // Each record is handed out once. Whether it may be made again is decided by the enabled flags,
  // which stay as they are.
  st->pending = 0;
  memset(st->errors, 0, sizeof st->errors);
  // The event is reset last, because the look above may just have set it. If this fails, the
  // records have already been handed over and cleared.
  if (hEventObject && !ResetEvent(hEventObject)) return Fail(WSA_INVALID_HANDLE);
  return 0;
}

DWORD WINAPI WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT* lphEvents, BOOL fWaitAll, DWORD dwTimeout,
                                      BOOL fAlertable) {
  (void)fAlertable;
  if (!lphEvents || cEvents == 0 || cEvents > WSA_MAXIMUM_WAIT_EVENTS) {
    SetLastError(WSA_INVALID_PARAMETER);
    return WSA_WAIT_FAILED;
  }
  using Clock = std::chrono::steady_clock;
  // For an endless wait the deadline has no meaning and is not read, since remaining returns
  // before it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(dwTimeout == WSA_INFINITE ? 0 : dwTimeout);
  auto remaining = [&]() -> DWORD {
    if (dwTimeout == WSA_INFINITE) return WSA_INFINITE;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(left);
  };
  for (;;) {
    std::vector<bsd::PollEntry> entries;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      for (auto& [fd, st] : Sockets()) {
        if (st.dead || !st.event) continue;
        // Only sockets whose event is in the caller's list can end this wait.
        if (std::find(lphEvents, lphEvents + cEvents, st.event) == lphEvents + cEvents) continue;
        Refresh(fd, st);
        int readable = 0;
        // Asked again after Refresh, because recording an event removes its condition from those
        // still worth polling.
        int wanted = Wanted(fd, st, bsd::IsListening(fd), &readable);
        if (wanted) entries.push_back({fd, wanted, 0});
      }
    }
    // Only looks, now that the events are up to date. Any answer but a timeout, a failure
    // included, goes to the caller.
    DWORD r = WaitForMultipleObjects(cEvents, lphEvents, fWaitAll, 0);
    if (r != WAIT_TIMEOUT) return r;
    // Tested after the look, so a timeout of 0 still reports events that are already set.
    DWORD left = remaining();
    if (left == 0) return WSA_WAIT_TIMEOUT;
    if (entries.empty()) {
      // Nothing on the network can signal these events: only another thread can.
      r = WaitForMultipleObjects(cEvents, lphEvents, fWaitAll, left);
      return r;
    }
    // Wait for the sockets, in slices so that an event set by another thread is seen as well.
    DWORD slice = left == WSA_INFINITE || left > 100 ? 100 : left;
    auto before = Clock::now();
    int error = 0;
    // The readiness itself is not used here; the next round records it through Refresh.
    int n = bsd::Poll(entries, static_cast<int>(slice), &error);
    // The poll came back at once, so the loop could run without any pause if the readiness stays.
    if (n > 0 && Clock::now() - before < std::chrono::milliseconds(1)) {
      // A readiness that records nothing new (a hang-up already told) must not make this spin.
      bool anyNew = false;
      {
        std::lock_guard<std::mutex> hold(g_lock);
        for (const auto& e : entries) {
          auto it = Sockets().find(e.fd);
          if (it == Sockets().end()) continue;
          LONG before = it->second.pending;
          // Anything recorded here also sets its event, which the look at the top of the next
          // round will find.
          Refresh(e.fd, it->second);
          if (it->second.pending != before) anyNew = true;
        }
      }
      if (!anyNew) {
        // Waits on the events for this slice in place of the poll, so the loop pauses and still
        // notices an event set by another thread.
        r = WaitForMultipleObjects(cEvents, lphEvents, fWaitAll, slice);
        if (r != WAIT_TIMEOUT) return r;
      }
    }
  }
}

// ------------------------------------------------------------------------------------------
// IP Helper.

ULONG WINAPI GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer) {
  if (!SizePointer) return ERROR_INVALID_PARAMETER;
  {
    std::lock_guard<std::mutex> hold(g_adapterLock);
    if (g_adapterFailure) return g_adapterFailure;
  }
  std::vector<tarvole_testing::Adapter> adapters = CurrentAdapters();
  if (adapters.empty()) return ERROR_NO_DATA;
  ULONG needed = static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO));
  // A caller asks with a null or small buffer first, gets the size needed and calls again. Two
  // adapters need twice the size of the structure.
  if (!AdapterInfo || *SizePointer < needed) {
    *SizePointer = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  memset(AdapterInfo, 0, needed);
  for (size_t i = 0; i < adapters.size(); ++i) {
    IP_ADAPTER_INFO& out = AdapterInfo[i];
    const auto& a = adapters[i];
    // The entries are linked inside the caller's own array, so there is nothing else to free.
    out.Next = i + 1 < adapters.size() ? &AdapterInfo[i + 1] : nullptr;
    out.ComboIndex = static_cast<DWORD>(i + 1);
    out.Index = static_cast<DWORD>(i + 1);
    CopyText(out.AdapterName, sizeof out.AdapterName, a.name);
    CopyText(out.Description, sizeof out.Description, a.description);
    // A longer hardware address is cut to the size of the field.
    out.AddressLength = static_cast<UINT>(std::min<size_t>(a.address.size(), MAX_ADAPTER_ADDRESS_LENGTH));
    memcpy(out.Address, a.address.data(), out.AddressLength);
    out.Type = a.type;
    CopyText(out.IpAddressList.IpAddress.String, sizeof out.IpAddressList.IpAddress.String, a.ipAddress);
    CopyText(out.IpAddressList.IpMask.String, sizeof out.IpAddressList.IpMask.String, a.ipMask);
    // No gateway is looked up; the fields hold the text 0.0.0.0.
    CopyText(out.GatewayList.IpAddress.String, sizeof out.GatewayList.IpAddress.String, "0.0.0.0");
    CopyText(out.GatewayList.IpMask.String, sizeof out.GatewayList.IpMask.String, "0.0.0.0");
  }
  return ERROR_SUCCESS;
}

// ------------------------------------------------------------------------------------------
// ICMP.

HANDLE WINAPI IcmpCreateFile() {
  {
    std::lock_guard<std::mutex> hold(g_icmpLock);
    // Counted in a block of its own, because the destructor takes the same lock. It lowers the
    // count again whenever the object goes away.
    ++g_icmpHandles;
  }
  return tarvole_posix::InsertHandle(std::make_shared<IcmpObject>());
}

BOOL WINAPI IcmpCloseHandle(HANDLE IcmpHandle) {
  auto object = tarvole_posix::ReferenceHandle(IcmpHandle);
  if (!object || !dynamic_cast<IcmpObject*>(object.get())) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Gives up this function's own reference first, so that closing the table entry can release the
  // object at once, unless an echo still holds it.
  object.reset();
  return tarvole_posix::CloseTableHandle(IcmpHandle);
}

DWORD WINAPI IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData, WORD RequestSize,
                          PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer, DWORD ReplySize, DWORD Timeout) {
  auto object = tarvole_posix::ReferenceHandle(IcmpHandle);
  if (!object || !dynamic_cast<IcmpObject*>(object.get())) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!ReplyBuffer || (RequestSize && !RequestData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Room for one reply, the echoed data and the 8 bytes of an ICMP error message.
  if (ReplySize < sizeof(ICMP_ECHO_REPLY) + RequestSize + 8) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  bool scripted = false;
  tarvole_testing::IcmpAnswer answer;
  {
    std::lock_guard<std::mutex> hold(g_icmpLock);
    // Counts every echo that has passed the checks above, whether a script or the network answers
    // it.
    ++g_icmpCount;
    g_icmpLastDestination = DestinationAddress;
    if (!g_icmpScript.empty()) {
      answer = g_icmpScript.front();
      g_icmpScript.erase(g_icmpScript.begin());
      scripted = true;
    }
  }
  ULONG status;
  uint32_t from = DestinationAddress;
  uint32_t roundTrip = 0;
  std::vector<unsigned char> data;
  if (scripted) {
    status = answer.status;
    roundTrip = answer.roundTripMs;
    // A scripted success returns the request's own bytes, as a real echo would; a scripted failure
    // carries no data.
    if (status == IP_SUCCESS)
      data.assign(static_cast<BYTE*>(RequestData), static_cast<BYTE*>(RequestData) + RequestSize);
  } else {
    // Without options the packet starts with a time to live of 128.
    int ttl = RequestOptions ? RequestOptions->Ttl : 128;
    status = static_cast<ULONG>(bsd::IcmpEcho(DestinationAddress, RequestData, RequestSize, ttl,
                                              static_cast<int>(Timeout), &from, &roundTrip, &data));
  }
  auto* reply = static_cast<ICMP_ECHO_REPLY*>(ReplyBuffer);
  memset(reply, 0, sizeof *reply);
  reply->Address = from;
  // Address and status are filled in before the test below, so a caller can read them after a
  // failed echo as well.
  reply->Status = status;
  if (status != IP_SUCCESS) {
    SetLastError(status);
    return 0;
  }
  size_t room = ReplySize - sizeof(ICMP_ECHO_REPLY);
  // A reply may be longer than the request, so the copy is limited to the room behind the
  // structure.
  size_t n = std::min(room, data.size());
  // The data lies directly behind the structure in the caller's buffer, and the pointer in the
  // reply is valid only as long as that buffer.
  auto* payload = reinterpret_cast<BYTE*>(reply + 1);
  if (n) memcpy(payload, data.data(), n);
  reply->RoundTripTime = roundTrip;
  reply->DataSize = static_cast<USHORT>(n);
  reply->Data = payload;
  reply->Options.Ttl = RequestOptions ? RequestOptions->Ttl : 128;
  return 1;
}

// ------------------------------------------------------------------------------------------
// Test controls.

namespace tarvole_testing {

int WinsockStartupCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_startups;
}

size_t UnbalancedWinsockCleanups() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_unbalancedCleanups;
}

void ClearWinsockCounters() {
  std::lock_guard<std::mutex> hold(g_lock);
  // The start-up count is left alone, since it still has to match the program's own clean-ups.
  g_unbalancedCleanups = 0;
}

void FailWinsockStartup(int error) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Applies to every later start-up until it is set back to 0.
  g_startupFailure = error;
}

size_t OpenSocketCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  // Sockets reset by the last clean-up are included until closesocket removes them.
  return Sockets().size();
}

void ScriptIcmpAnswers(const std::vector<IcmpAnswer>& answers) {
  std::lock_guard<std::mutex> hold(g_icmpLock);
  // Replaces answers not yet used; the count and the last destination stay.
  g_icmpScript = answers;
}

void ClearIcmpScript() {
  std::lock_guard<std::mutex> hold(g_icmpLock);
  g_icmpScript.clear();
  g_icmpCount = 0;
  g_icmpLastDestination = 0;
}

size_t IcmpEchoCount() {
  std::lock_guard<std::mutex> hold(g_icmpLock);
  return g_icmpCount;
}

ULONG LastIcmpDestination() {
  std::lock_guard<std::mutex> hold(g_icmpLock);
  return g_icmpLastDestination;
}

size_t OpenIcmpHandleCount() {
  std::lock_guard<std::mutex> hold(g_icmpLock);
  return g_icmpHandles;
}

void SetAdapters(const std::vector<Adapter>& adapters) {
  std::lock_guard<std::mutex> hold(g_adapterLock);
  g_adapters = adapters;
  g_adaptersScripted = true;
}

void ResetAdapters() {
  std::lock_guard<std::mutex> hold(g_adapterLock);
  g_adapters.clear();
  g_adaptersScripted = false;
}

void FailGetAdaptersInfo(ULONG error) {
  std::lock_guard<std::mutex> hold(g_adapterLock);
  // Applies to real and scripted adapters alike and lasts until it is set to 0; ResetAdapters does
  // not clear it.
  g_adapterFailure = error;
}

}  // namespace tarvole_testing
