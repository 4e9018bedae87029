// Linux stand-in: the BSD socket calls under the Winsock stand-in (see internal.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <netinet/tcp.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "platform/posix/internal.h"

namespace tarvole_posix {
namespace bsd {
namespace {

// Winsock codes (winerror.h) for the errno values a socket call can leave.
int WinsockError(int e) {
  // Several errno values share a Winsock code, so the mapping cannot be reversed: EAGAIN and
  // EINPROGRESS both give 10035. EWOULDBLOCK is the same number as EAGAIN on Linux, and a label of
  // its own would not compile.
  switch (e) {
    case EINTR:
      return 10004;
    case EBADF:
      return 10038;  // not a socket, as Winsock sees a stale handle
    case EACCES:
    case EPERM:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
    case ENFILE:
      return 10024;
    case EAGAIN:
      return 10035;
    case EINPROGRESS:
      return 10035;  // a non-blocking connect: Winsock answers would-block
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
    case EPIPE:
      return 10054;
    case ENOBUFS:
    case ENOMEM:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETIMEDOUT:
      return 10060;
    case ECONNREFUSED:
      return 10061;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    // An errno without a case comes back as 10022, the same answer as EINVAL, so a failure still
    // carries a nonzero code.
    default:
      return 10022;
  }
}

// Reads errno, so it has to run before another library call can overwrite it. The -1 lets a caller
// report and return in one statement.
int Fail(int* error) {
  *error = WinsockError(errno);
  return -1;
}

bool ToLevelName(Option option, int* level, int* name) {
  switch (option) {
    case Option::ReceiveTimeout:
      *level = SOL_SOCKET;
      *name = SO_RCVTIMEO;
      return true;
    case Option::SendTimeout:
      *level = SOL_SOCKET;
      *name = SO_SNDTIMEO;
      return true;
    case Option::ReuseAddress:
      *level = SOL_SOCKET;
      *name = SO_REUSEADDR;
      return true;
    case Option::Linger:
      *level = SOL_SOCKET;
      *name = SO_LINGER;
      return true;
    case Option::ReceiveBuffer:
      *level = SOL_SOCKET;
      *name = SO_RCVBUF;
      return true;
    case Option::SendBuffer:
      *level = SOL_SOCKET;
      *name = SO_SNDBUF;
      return true;
    case Option::Error:
      *level = SOL_SOCKET;
      *name = SO_ERROR;
      return true;
    case Option::Type:
      *level = SOL_SOCKET;
      *name = SO_TYPE;
      return true;
    case Option::NoDelay:
      *level = IPPROTO_TCP;
      *name = TCP_NODELAY;
      return true;
    case Option::KeepAlive:
      *level = SOL_SOCKET;
      *name = SO_KEEPALIVE;
      return true;
  }
  // Reached by a value without a case; level and name are then unwritten, and SetOption and
  // GetOption answer 10042, the code for ENOPROTOOPT.
  return false;
}

// The bits are rebuilt rather than passed on, because the two systems number them differently:
// MSG_WAITALL is 8 in Winsock and 0x100 on Linux. Other bits are dropped.
int Flags(int winsockFlags) {
  // Without this a send on a connection the peer has closed raises SIGPIPE, which by default ends
  // the process. With it the send fails with EPIPE, reported as 10054.
  int flags = MSG_NOSIGNAL;
  if (winsockFlags & 1) flags |= MSG_OOB;
  if (winsockFlags & 2) flags |= MSG_PEEK;
  if (winsockFlags & 8) flags |= MSG_WAITALL;
  return flags;
}

// The Internet checksum over big-endian 16-bit words; the checksum field must be zero beforehand.
// The bytes 08 00 00 00 12 34 00 01 add up to 0x1A35, and the complement is 0xE5CA.
uint16_t Checksum(const unsigned char* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  // An odd last byte counts as the high half of a word padded with zero: 0xAB adds 0xAB00.
  if (size & 1) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // The carries have been folded into the low 16 bits by now: 0x1FFFE becomes 0xFFFF, whose
  // complement is 0.
  return static_cast<uint16_t>(~sum);
}

}  // namespace

// Types 2 and 3 mean datagram and raw; other numbers give a stream socket. The caller owns the
// descriptor, which close-on-exec keeps out of programs started later.
int Socket(int type, int protocol, int* error) {
  int fd = ::socket(AF_INET, (type == 2 ? SOCK_DGRAM : type == 3 ? SOCK_RAW : SOCK_STREAM) | SOCK_CLOEXEC, protocol);
  if (fd < 0) return Fail(error);
  return fd;
}

// Unlike its neighbours this translates nothing: after -1 the reason is still in errno.
int Close(int fd) { return ::close(fd); }

// The length is not passed but fixed, so address16 must point to a complete sockaddr_in.
int Bind(int fd, const void* address16, int* error) {
  if (::bind(fd, static_cast<const sockaddr*>(address16), sizeof(sockaddr_in)) != 0) return Fail(error);
  return 0;
}

int Listen(int fd, int backlog, int* error) {
  // Winsock's own SOMAXCONN is 0x7FFFFFFF, far above the Linux one, so a large or negative backlog
  // is cut to the local maximum.
  if (backlog > SOMAXCONN || backlog < 0) backlog = SOMAXCONN;
  if (::listen(fd, backlog) != 0) return Fail(error);
  return 0;
}

int Accept(int fd, void* address16, int* error) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int client;
  // A signal that interrupts the wait is hidden from the caller by asking again.
  do client = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  while (client < 0 && errno == EINTR);
  if (client < 0) return Fail(error);
  // The peer's address is optional, and it is written after success only.
  if (address16) memcpy(address16, &peer, sizeof peer);
  return client;
}

int Connect(int fd, const void* address16, int* error) {
  if (::connect(fd, static_cast<const sockaddr*>(address16), sizeof(sockaddr_in)) == 0) return 0;
  // A non-blocking connect normally ends here: EINPROGRESS becomes 10035, and the caller waits for
  // writability itself.
  if (errno != EINTR) return Fail(error);
  // Interrupted by a signal: the connect goes on; a blocking call waits for its end, as Winsock's.
  if (IsNonBlocking(fd)) {
    *error = 10035;
    return -1;
  }
  // Calling connect again would not resume the attempt but answer EALREADY. The socket turns
  // writable when the attempt ends, whether it worked or not.
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  // Writability does not tell success from failure; SO_ERROR holds the outcome, with 0 for a
  // connection made.
  int soError = 0;
  socklen_t length = sizeof soError;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
  if (soError == 0) return 0;
  *error = WinsockError(soError);
  return -1;
}

// The count returned can be smaller than size, so a caller with more to send has to go on from
// there.
long Send(int fd, const void* data, size_t size, int flags, int* error) {
  ssize_t n;
  do n = ::send(fd, data, size, Flags(flags));
  while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(error);
  return n;
}

long Receive(int fd, void* data, size_t size, int flags, int* error) {
  ssize_t n;
  // A result of 0 on a stream means the peer has finished sending, which is not an error.
  // MSG_NOSIGNAL concerns sending and is taken off.
  do n = ::recv(fd, data, size, Flags(flags) & ~MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(error);
  return n;
}

int Shutdown(int fd, int how, int* error) {
  if (::shutdown(fd, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR) != 0) return Fail(error);
  return 0;
}

// One int carries three shapes of value: milliseconds for the timeouts, a packed pair for Linger,
// and the plain number for the rest.
int SetOption(int fd, Option option, int value, int* error) {
  int level = 0;
  int name = 0;
  if (!ToLevelName(option, &level, &name)) {
    *error = 10042;
    return -1;
  }
  int result;
  if (option == Option::ReceiveTimeout || option == Option::SendTimeout) {
    // Winsock counts milliseconds; 0 waits without limit, as the BSD 0 does.
    unsigned ms = static_cast<unsigned>(value);
    // 1500 ms becomes 1 s and 500000 us. Read as unsigned, a value of -1 is a very long wait
    // instead of a negative timeval, which the kernel would refuse.
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    result = ::setsockopt(fd, level, name, &tv, sizeof tv);
  } else if (option == Option::Linger) {
    ::linger l{value & 1, value >> 16};
    // Bit 0 switches lingering on and the upper half holds the seconds: 0x000A0001 is on with 10
    // seconds. GetOption packs the pair the same way.
    result = ::setsockopt(fd, level, name, &l, sizeof l);
  } else {
    result = ::setsockopt(fd, level, name, &value, sizeof value);
  }
  if (result != 0) return Fail(error);
  return 0;
}

int GetOption(int fd, Option option, int* value, int* error) {
  int level = 0;
  int name = 0;
  if (!ToLevelName(option, &level, &name)) {
    *error = 10042;
    return -1;
  }
  if (option == Option::ReceiveTimeout || option == Option::SendTimeout) {
    timeval tv{};
    socklen_t length = sizeof tv;
    if (::getsockopt(fd, level, name, &tv, &length) != 0) return Fail(error);
    *value = static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    return 0;
  }
  if (option == Option::Linger) {
    ::linger l{};
    socklen_t length = sizeof l;
    if (::getsockopt(fd, level, name, &l, &length) != 0) return Fail(error);
    *value = (l.l_onoff ? 1 : 0) | (l.l_linger << 16);
    return 0;
  }
  socklen_t length = sizeof *value;
  if (::getsockopt(fd, level, name, value, &length) != 0) return Fail(error);
  // The pending error is an errno value and needs translating, while 0 must stay 0, for no error.
  // Reading SO_ERROR also clears it, so a second read can differ.
  if (option == Option::Error && *value) *value = WinsockError(*value);
  // The reverse of the choice in Socket.
  if (option == Option::Type) *value = *value == SOCK_DGRAM ? 2 : *value == SOCK_RAW ? 3 : 1;
  return 0;
}

int LocalAddress(int fd, void* address16, int* error) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return Fail(error);
  memcpy(address16, &a, sizeof a);
  return 0;
}

int PeerAddress(int fd, void* address16, int* error) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return Fail(error);
  memcpy(address16, &a, sizeof a);
  return 0;
}

int SetNonBlocking(int fd, bool on, int* error) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Fail(error);
  // The other status flags are read first and written back, because F_SETFL replaces the whole
  // set.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) != 0) return Fail(error);
  return 0;
}

// A descriptor that cannot be queried answers false, just like a blocking one.
bool IsNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK);
}

int BytesReadable(int fd, int* count, int* error) {
  if (::ioctl(fd, FIONREAD, count) != 0) return Fail(error);
  return 0;
}

// SO_TYPE exists on sockets of every type, so the query fails just for a closed descriptor or one
// that is no socket.
bool IsSocket(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

bool IsListening(int fd) {
  int on = 0;
  socklen_t length = sizeof on;
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &length) == 0 && on;
}

// The pollfd array runs parallel to the entries, and index i ties a result back to its request.
int Poll(std::vector<PollEntry>& entries, int timeoutMs, int* error) {
  std::vector<pollfd> fds(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    short events = 0;
    if (entries[i].wanted & kReadable) events |= POLLIN;
    if (entries[i].wanted & kWritable) events |= POLLOUT;
    if (entries[i].wanted & kPeerClosed) events |= POLLRDHUP;
    fds[i] = {entries[i].fd, events, 0};
  }
  // The deadline is fixed once, so that signals cannot stretch the wait: with 100 ms asked and a
  // signal after 30, the next round waits about 70. A negative timeout ignores it and waits
  // without limit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  int n;
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    n = ::poll(fds.data(), fds.size(), wait);
    if (n >= 0 || errno != EINTR) break;
  }
  if (n < 0) return Fail(error);
  for (size_t i = 0; i < entries.size(); ++i) {
    int ready = 0;
    if (fds[i].revents & POLLIN) ready |= kReadable;
    if (fds[i].revents & POLLOUT) ready |= kWritable;
    if (fds[i].revents & POLLRDHUP) ready |= kPeerClosed;
    // The kernel reports errors and hang-ups unasked, so ready can hold bits that were not in
    // wanted. POLLNVAL marks a descriptor that is not open.
    if (fds[i].revents & (POLLERR | POLLNVAL)) ready |= kError;
    if (fds[i].revents & POLLHUP) ready |= kHangUp;
    entries[i].ready = ready;
  }
  return n;
}

// Returns the Winsock code itself, 0 for success, and appends to results. The last test looks at
// the whole vector, so it should be empty on entry.
int Resolve(const char* node, const char* service, int family, int socketType, int protocol, int flags,
            std::vector<ResolvedAddress>* results) {
  addrinfo hints{};
  // 2 and 23 are Winsock's AF_INET and AF_INET6; another number asks for both families.
  hints.ai_family = family == 2 ? AF_INET : family == 23 ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = socketType == 1 ? SOCK_STREAM : socketType == 2 ? SOCK_DGRAM : socketType == 3 ? SOCK_RAW : 0;
  hints.ai_protocol = protocol;
  if (flags & 1) hints.ai_flags |= AI_PASSIVE;
  if (flags & 2) hints.ai_flags |= AI_CANONNAME;
  if (flags & 4) hints.ai_flags |= AI_NUMERICHOST;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(node, service, &hints, &list);
  if (rc != 0) {
    switch (rc) {
      case EAI_AGAIN:
        return 11002;
      case EAI_BADFLAGS:
        return 10022;
      case EAI_FAIL:
        return 11003;
      case EAI_FAMILY:
        return 10047;
      case EAI_MEMORY:
        return 8;
      case EAI_SERVICE:
        return 10109;
      case EAI_SOCKTYPE:
        return 10044;
      case EAI_SYSTEM:
        return WinsockError(errno);
      default:
        return 11001;  // no such host (EAI_NONAME, EAI_NODATA)
    }
  }
  for (addrinfo* a = list; a; a = a->ai_next) {
    ResolvedAddress r{};
    r.socketType = a->ai_socktype == SOCK_DGRAM ? 2 : a->ai_socktype == SOCK_RAW ? 3 : 1;
    r.protocol = a->ai_protocol;
    // getaddrinfo sets the canonical name on the first entry alone, so later results keep theirs
    // empty.
    if (a->ai_canonname) r.canonicalName = a->ai_canonname;
    if (a->ai_family == AF_INET) {
      r.family = 2;
      // The bytes are copied because the list is freed before returning.
      r.address.assign(reinterpret_cast<unsigned char*>(a->ai_addr),
                       reinterpret_cast<unsigned char*>(a->ai_addr) + sizeof(sockaddr_in));
    } else if (a->ai_family == AF_INET6) {
      r.family = 23;
      r.address.assign(reinterpret_cast<unsigned char*>(a->ai_addr),
                       reinterpret_cast<unsigned char*>(a->ai_addr) + sizeof(sockaddr_in6));
      r.address[0] = 23;  // Winsock's AF_INET6 in the little-endian family field
      r.address[1] = 0;
    } else {
      continue;
    }
    results->push_back(std::move(r));
  }
  ::freeaddrinfo(list);
  // A lookup that found nothing but other families answers like an unknown host.
  if (results->empty()) return 11001;
  return 0;
}

bool ParseIPv4(const char* text, uint32_t* address) {
  in_addr a{};
  if (::inet_pton(AF_INET, text, &a) != 1) return false;
  *address = a.s_addr;
  return true;
}

// Returns 0 for a reply and a status code otherwise; the output arguments are written with 0 only.
int IcmpEcho(uint32_t address, const void* data, size_t size, int ttl, int timeoutMs, uint32_t* replyFrom,
             uint32_t* roundTripMs, std::vector<unsigned char>* replyData) {
  // An unprivileged ICMP datagram socket where the system allows one; a raw socket otherwise.
  bool raw = false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (fd < 0) return 11050;
  if (ttl > 0) ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  // Shared by all threads, so that echoes under way at the same time carry different numbers until
  // the 16 bits wrap.
  static std::atomic<uint16_t> sequence{1};
  const uint16_t id = static_cast<uint16_t>(::getpid() ^ 0x5A5A);
  const uint16_t seq = sequence++;
  // The eight header bytes start as zero, which the checksum needs of its own field.
  std::vector<unsigned char> packet(8 + size);
  packet[0] = 8;  // echo request
  packet[4] = static_cast<unsigned char>(id >> 8);
  packet[5] = static_cast<unsigned char>(id);
  packet[6] = static_cast<unsigned char>(seq >> 8);
  packet[7] = static_cast<unsigned char>(seq);
  if (size) memcpy(packet.data() + 8, data, size);
  uint16_t sum = Checksum(packet.data(), packet.size());
  packet[2] = static_cast<unsigned char>(sum >> 8);
  packet[3] = static_cast<unsigned char>(sum);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  auto start = std::chrono::steady_clock::now();
  if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    ::close(fd);
    return errno == ENETUNREACH ? 11002 : errno == EHOSTUNREACH ? 11003 : 11050;
  }
  auto deadline = start + std::chrono::milliseconds(timeoutMs);
  int status = 11010;
  for (;;) {
    // Recomputed in each round, so that foreign packets cannot prolong the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    unsigned char buffer[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got <= 0) continue;
    const unsigned char* icmp = buffer;
    size_t icmpSize = static_cast<size_t>(got);
    if (raw) {  // a raw socket hands over the IP header too
      // The low four bits count 32-bit words: a first byte of 0x45 means 5 * 4 = 20 bytes of IP
      // header.
      size_t header = static_cast<size_t>(buffer[0] & 0x0F) * 4;
      if (icmpSize < header + 8) continue;
      icmp += header;
      icmpSize -= header;
    }
    if (icmpSize < 8 || icmp[0] != 0) continue;  // only echo replies
    // A datagram socket rewrites the identifier to its own; a raw one sees every reply.
    if (raw && (icmp[4] != static_cast<unsigned char>(id >> 8) || icmp[5] != static_cast<unsigned char>(id))) continue;
    // Drops a late reply to an earlier echo, on both kinds of socket.
    if (icmp[6] != static_cast<unsigned char>(seq >> 8) || icmp[7] != static_cast<unsigned char>(seq)) continue;
    *replyFrom = from.sin_addr.s_addr;
    *roundTripMs = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    replyData->assign(icmp + 8, icmp + icmpSize);
    status = 0;
    break;
  }
  ::close(fd);
  return status;
}

// getifaddrs gives one entry per address, so an interface turns up several times. The first pass
// makes a record from its link-layer entry; the second adds the IPv4 address by name.
std::vector<Interface> Interfaces() {
  std::vector<Interface> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  std::map<std::string, size_t> byName;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    Interface i{};
    i.name = a->ifa_name;
    i.hardwareLength = link->sll_halen > 8 ? 8 : link->sll_halen;
    memcpy(i.hardware, link->sll_addr, i.hardwareLength);
    i.index = static_cast<unsigned>(link->sll_ifindex);
    i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    // An index, because push_back may move the records.
    byName[i.name] = result.size();
    result.push_back(i);
  }
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    auto it = byName.find(a->ifa_name);
    // The first IPv4 address of an interface wins, and a name without a link-layer entry is passed
    // over.
    if (it == byName.end() || !result[it->second].ipv4.empty()) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    result[it->second].ipv4 = text;
    if (a->ifa_netmask) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr, text, sizeof text);
      result[it->second].mask = text;
    }
  }
  ::freeifaddrs(list);
  return result;
}

}  // namespace bsd
}  // namespace tarvole_posix
