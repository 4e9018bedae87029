// Linux stand-in: Winsock 2, IP Helper's adapter list and ICMP echo.
//
// Sockets are BSD sockets underneath; a SOCKET is the descriptor's number. What the calls answer is
// Winsock's: WSA error codes through WSAGetLastError (the thread's last error, as on Windows),
// SO_RCVTIMEO/SO_SNDTIMEO in milliseconds, a timed-out blocking receive or send fails with
// WSAETIMEDOUT, a non-blocking one that cannot go on with WSAEWOULDBLOCK, a non-blocking connect
// answers WSAEWOULDBLOCK, no call raises SIGPIPE. Every socket call but the byte-order helpers
// needs a WSAStartup that no WSACleanup has yet undone (WSANOTINITIALISED); the last WSACleanup
// resets the sockets still open, as Windows does. The test controls read the reference count.
//
// select takes Winsock's fd_set (a count and an array of sockets; the first argument is ignored).
// The C library's fd_set and select come in with nearly every system header, so Winsock's type is
// declared under its own name and `fd_set` is made to mean it from here on.
//
// WSAEventSelect records FD_READ, FD_WRITE, FD_ACCEPT and FD_CLOSE into the event the way
// Winsock does (FD_READ again only after a receive, FD_CLOSE once); the socket's state is looked at
// when WSAWaitForMultipleEvents or WSAEnumNetworkEvents is called.
//
// ICMP.DLL (IcmpCreateFile, IcmpSendEcho, IcmpCloseHandle) is a module of the stand-in found by
// LoadLibraryW; so is "Ws2_32.dll" with GetAddrInfoW and FreeAddrInfoW, which GetModuleHandleW
// always finds, as the system links it. An echo goes over an ICMP datagram socket, or a raw socket
// where only that is allowed; the test controls can script the answers instead.
#pragma once
#include <sys/select.h>
#include <sys/types.h>

#include "platform/posix/kernel.h"
#include "platform/posix/types.h"

typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;
// The C library's u_long (from sys/types.h) is 64 bits; Winsock's is 32.
typedef ULONG tarvole_winsock_u_long;
#define u_long tarvole_winsock_u_long
typedef UINT_PTR SOCKET;
typedef HANDLE WSAEVENT;
typedef WSAEVENT* LPWSAEVENT;

#define WSAAPI
#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)

// Winsock error codes.
#define WSABASEERR 10000
#define WSAEINTR 10004L
#define WSAEBADF 10009L
#define WSAEACCES 10013L
#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEMFILE 10024L
#define WSAEWOULDBLOCK 10035L
#define WSAEINPROGRESS 10036L
#define WSAEALREADY 10037L
#define WSAENOTSOCK 10038L
#define WSAEDESTADDRREQ 10039L
#define WSAEMSGSIZE 10040L
#define WSAEPROTOTYPE 10041L
#define WSAENOPROTOOPT 10042L
#define WSAEPROTONOSUPPORT 10043L
#define WSAESOCKTNOSUPPORT 10044L
#define WSAEOPNOTSUPP 10045L
#define WSAEPFNOSUPPORT 10046L
#define WSAEAFNOSUPPORT 10047L
#define WSAEADDRINUSE 10048L
#define WSAEADDRNOTAVAIL 10049L
#define WSAENETDOWN 10050L
#define WSAENETUNREACH 10051L
#define WSAENETRESET 10052L
#define WSAECONNABORTED 10053L
#define WSAECONNRESET 10054L
#define WSAENOBUFS 10055L
#define WSAEISCONN 10056L
#define WSAENOTCONN 10057L
#define WSAESHUTDOWN 10058L
#define WSAETIMEDOUT 10060L
#define WSAECONNREFUSED 10061L
#define WSAEHOSTDOWN 10064L
#define WSAEHOSTUNREACH 10065L
#define WSASYSNOTREADY 10091L
#define WSAVERNOTSUPPORTED 10092L
#define WSANOTINITIALISED 10093L
#define WSAEDISCON 10101L
#define WSATYPE_NOT_FOUND 10109L
#define WSAHOST_NOT_FOUND 11001L
#define WSATRY_AGAIN 11002L
#define WSANO_RECOVERY 11003L
#define WSANO_DATA 11004L
#define WSA_INVALID_HANDLE 6L
#define WSA_INVALID_PARAMETER 87L
#define WSA_NOT_ENOUGH_MEMORY 8L

// getaddrinfo answers Winsock codes.
#define EAI_AGAIN WSATRY_AGAIN
#define EAI_BADFLAGS WSAEINVAL
#define EAI_FAIL WSANO_RECOVERY
#define EAI_FAMILY WSAEAFNOSUPPORT
#define EAI_MEMORY WSA_NOT_ENOUGH_MEMORY
#define EAI_NONAME WSAHOST_NOT_FOUND
#define EAI_NODATA EAI_NONAME
#define EAI_SERVICE WSATYPE_NOT_FOUND
#define EAI_SOCKTYPE WSAESOCKTNOSUPPORT

#define AF_UNSPEC 0
#define AF_INET 2
#define AF_INET6 23
#define PF_INET AF_INET
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3
#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

#define SOL_SOCKET 0xffff
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_LINGER 0x0080
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001

#define SD_RECEIVE 0x00
#define SD_SEND 0x01
#define SD_BOTH 0x02

#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_WAITALL 0x8
#define SOMAXCONN 0x7fffffff

#define FIONREAD 0x4004667FL
#define FIONBIO ((LONG)0x8004667EU)

#define INADDR_ANY ((ULONG)0x00000000)
#define INADDR_LOOPBACK 0x7f000001
#define INADDR_NONE 0xffffffff

#define INET_ADDRSTRLEN 22
#define NI_MAXHOST 1025

#define AI_PASSIVE 0x00000001
#define AI_CANONNAME 0x00000002
#define AI_NUMERICHOST 0x00000004

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

typedef struct in_addr {
  union {
    struct {
      UCHAR s_b1, s_b2, s_b3, s_b4;
    } S_un_b;
    struct {
      USHORT s_w1, s_w2;
    } S_un_w;
    ULONG S_addr;
  } S_un;
} IN_ADDR, *PIN_ADDR, *LPIN_ADDR;
#define s_addr S_un.S_addr

typedef USHORT ADDRESS_FAMILY;
typedef struct sockaddr {
  ADDRESS_FAMILY sa_family;
  CHAR sa_data[14];
} SOCKADDR, *PSOCKADDR, *LPSOCKADDR;

typedef struct sockaddr_in {
  ADDRESS_FAMILY sin_family;
  USHORT sin_port;
  IN_ADDR sin_addr;
  CHAR sin_zero[8];
} SOCKADDR_IN, *PSOCKADDR_IN;
static_assert(sizeof(sockaddr_in) == 16, "sockaddr_in is 16 bytes");
static_assert(offsetof(sockaddr_in, sin_addr) == 4, "sockaddr_in.sin_addr at 4");

typedef struct sockaddr_storage {
  ADDRESS_FAMILY ss_family;
  CHAR ss_pad[126];
} SOCKADDR_STORAGE;

struct linger {
  u_short l_onoff;
  u_short l_linger;
};

typedef struct addrinfo {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  size_t ai_addrlen;
  char* ai_canonname;
  struct sockaddr* ai_addr;
  struct addrinfo* ai_next;
} ADDRINFOA, *PADDRINFOA;

typedef struct addrinfoW {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  size_t ai_addrlen;
  PWSTR ai_canonname;
  struct sockaddr* ai_addr;
  struct addrinfoW* ai_next;
} ADDRINFOW, *PADDRINFOW;
static_assert(sizeof(ADDRINFOW) == 48, "ADDRINFOW is 48 bytes");
static_assert(offsetof(ADDRINFOW, ai_addr) == 32, "ADDRINFOW.ai_addr at 32");

// Winsock's fd_set (see the top of this file).
#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef FD_ZERO
#define FD_SETSIZE 64
typedef struct tarvole_winsock_fd_set {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE];
} tarvole_winsock_fd_set;
#define fd_set tarvole_winsock_fd_set

int WINAPI __WSAFDIsSet(SOCKET fd, fd_set* set);
inline void TarvoleFdSetAdd(SOCKET s, fd_set* set) {
  for (u_int i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) return;
  if (set->fd_count < FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}
inline void TarvoleFdSetRemove(SOCKET s, fd_set* set) {
  for (u_int i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] != s) continue;
    for (u_int j = i + 1; j < set->fd_count; ++j) set->fd_array[j - 1] = set->fd_array[j];
    --set->fd_count;
    return;
  }
}
#define FD_SET(fd, set) TarvoleFdSetAdd((SOCKET)(fd), (set))
#define FD_CLR(fd, set) TarvoleFdSetRemove((SOCKET)(fd), (set))
#define FD_ISSET(fd, set) __WSAFDIsSet((SOCKET)(fd), (fd_set*)(set))
#define FD_ZERO(set) (((fd_set*)(set))->fd_count = 0)

// Network events of WSAEventSelect.
#define FD_READ_BIT 0
#define FD_READ (1 << FD_READ_BIT)
#define FD_WRITE_BIT 1
#define FD_WRITE (1 << FD_WRITE_BIT)
#define FD_OOB_BIT 2
#define FD_OOB (1 << FD_OOB_BIT)
#define FD_ACCEPT_BIT 3
#define FD_ACCEPT (1 << FD_ACCEPT_BIT)
#define FD_CONNECT_BIT 4
#define FD_CONNECT (1 << FD_CONNECT_BIT)
#define FD_CLOSE_BIT 5
#define FD_CLOSE (1 << FD_CLOSE_BIT)
#define FD_MAX_EVENTS 10
typedef struct _WSANETWORKEVENTS {
  LONG lNetworkEvents;
  int iErrorCode[FD_MAX_EVENTS];
} WSANETWORKEVENTS, *LPWSANETWORKEVENTS;

#define WSA_INVALID_EVENT ((WSAEVENT) nullptr)
#define WSA_MAXIMUM_WAIT_EVENTS MAXIMUM_WAIT_OBJECTS
#define WSA_WAIT_FAILED WAIT_FAILED
#define WSA_WAIT_EVENT_0 WAIT_OBJECT_0
#define WSA_WAIT_IO_COMPLETION 0x000000C0u
#define WSA_WAIT_TIMEOUT WAIT_TIMEOUT
#define WSA_INFINITE INFINITE

int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
int WINAPI WSACleanup();
int WINAPI WSAGetLastError();
void WINAPI WSASetLastError(int iError);

SOCKET WINAPI socket(int af, int type, int protocol);
int WINAPI closesocket(SOCKET s);
int WINAPI bind(SOCKET s, const struct sockaddr* name, int namelen);
int WINAPI listen(SOCKET s, int backlog);
SOCKET WINAPI accept(SOCKET s, struct sockaddr* addr, int* addrlen);
int WINAPI connect(SOCKET s, const struct sockaddr* name, int namelen);
int WINAPI send(SOCKET s, const char* buf, int len, int flags);
int WINAPI recv(SOCKET s, char* buf, int len, int flags);
int WINAPI shutdown(SOCKET s, int how);
int WINAPI setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int WINAPI getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int WINAPI getsockname(SOCKET s, struct sockaddr* name, int* namelen);
int WINAPI getpeername(SOCKET s, struct sockaddr* name, int* namelen);
int WINAPI ioctlsocket(SOCKET s, LONG cmd, u_long* argp);
int WINAPI select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const struct timeval* timeout);

u_short WINAPI htons(u_short hostshort);
u_short WINAPI ntohs(u_short netshort);
u_long WINAPI htonl(u_long hostlong);
u_long WINAPI ntohl(u_long netlong);
// Dotted IPv4 text; INADDR_NONE when it is not one.
ULONG WINAPI inet_addr(const char* cp);
INT WINAPI inet_pton(INT Family, PCSTR pszAddrString, PVOID pAddrBuf);

// Resolution: names from the machine's resolver; an empty name is this computer (its IPv4 addresses,
// loopback when it has no other), as Winsock has it; AF_INET6 results carry the 28-byte sockaddr_in6 of
// Windows. The results are freed with the matching free call.
INT WINAPI getaddrinfo(PCSTR pNodeName, PCSTR pServiceName, const ADDRINFOA* pHints, PADDRINFOA* ppResult);
void WINAPI freeaddrinfo(PADDRINFOA pAddrInfo);
INT WINAPI GetAddrInfoW(PCWSTR pNodeName, PCWSTR pServiceName, const ADDRINFOW* pHints, PADDRINFOW* ppResult);
void WINAPI FreeAddrInfoW(PADDRINFOW pAddrInfo);

WSAEVENT WINAPI WSACreateEvent();
BOOL WINAPI WSACloseEvent(WSAEVENT hEvent);
BOOL WINAPI WSASetEvent(WSAEVENT hEvent);
BOOL WINAPI WSAResetEvent(WSAEVENT hEvent);
int WINAPI WSAEventSelect(SOCKET s, WSAEVENT hEventObject, LONG lNetworkEvents);
int WINAPI WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, LPWSANETWORKEVENTS lpNetworkEvents);
DWORD WINAPI WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT* lphEvents, BOOL fWaitAll, DWORD dwTimeout,
                                      BOOL fAlertable);

// IP Helper: the machine's adapters (the test controls can script the list).
#define MAX_ADAPTER_NAME_LENGTH 256
#define MAX_ADAPTER_DESCRIPTION_LENGTH 128
#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MIB_IF_TYPE_OTHER 1
#define MIB_IF_TYPE_ETHERNET 6
#define MIB_IF_TYPE_LOOPBACK 24
#define IF_TYPE_IEEE80211 71
typedef struct {
  char String[4 * 4];
} IP_ADDRESS_STRING, *PIP_ADDRESS_STRING, IP_MASK_STRING, *PIP_MASK_STRING;
typedef struct _IP_ADDR_STRING {
  struct _IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
} IP_ADDR_STRING, *PIP_ADDR_STRING;
typedef struct _IP_ADAPTER_INFO {
  struct _IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  PIP_ADDR_STRING CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  INT64 LeaseObtained;
  INT64 LeaseExpires;
} IP_ADAPTER_INFO, *PIP_ADAPTER_INFO;
static_assert(sizeof(IP_ADDR_STRING) == 48, "IP_ADDR_STRING is 48 bytes");
static_assert(sizeof(IP_ADAPTER_INFO) == 704, "IP_ADAPTER_INFO is 704 bytes");
static_assert(offsetof(IP_ADAPTER_INFO, Address) == 408, "IP_ADAPTER_INFO.Address at 408");
// Answers ERROR_BUFFER_OVERFLOW with the size needed when *pOutBufLen is too small,
// ERROR_NO_DATA when the machine has no adapter.
ULONG WINAPI GetAdaptersInfo(PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer);

// ICMP echo (ICMP.DLL, looked up at run time).
typedef ULONG IPAddr;
typedef UCHAR* PUCHAR;
typedef struct ip_option_information {
  UCHAR Ttl;
  UCHAR Tos;
  UCHAR Flags;
  UCHAR OptionsSize;
  PUCHAR OptionsData;
} IP_OPTION_INFORMATION, *PIP_OPTION_INFORMATION;
typedef struct icmp_echo_reply {
  IPAddr Address;
  ULONG Status;
  ULONG RoundTripTime;
  USHORT DataSize;
  USHORT Reserved;
  PVOID Data;
  struct ip_option_information Options;
} ICMP_ECHO_REPLY, *PICMP_ECHO_REPLY;
static_assert(sizeof(IP_OPTION_INFORMATION) == 16, "IP_OPTION_INFORMATION is 16 bytes");
static_assert(sizeof(ICMP_ECHO_REPLY) == 40, "ICMP_ECHO_REPLY is 40 bytes");
#define IP_SUCCESS 0
#define IP_STATUS_BASE 11000
#define IP_BUF_TOO_SMALL (IP_STATUS_BASE + 1)
#define IP_DEST_NET_UNREACHABLE (IP_STATUS_BASE + 2)
#define IP_DEST_HOST_UNREACHABLE (IP_STATUS_BASE + 3)
#define IP_REQ_TIMED_OUT (IP_STATUS_BASE + 10)
#define IP_GENERAL_FAILURE (IP_STATUS_BASE + 50)
// The reply buffer must hold an ICMP_ECHO_REPLY, the request data and 8 bytes more (the ICMP
// header of an error message); a smaller one fails with IP_BUF_TOO_SMALL.
HANDLE WINAPI IcmpCreateFile();
BOOL WINAPI IcmpCloseHandle(HANDLE IcmpHandle);
DWORD WINAPI IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData, WORD RequestSize,
                          PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer, DWORD ReplySize, DWORD Timeout);
