// Winsock as the system relies on it, run natively against the stand-in and under Wine against
// Windows' own: error codes, time-outs, Winsock's fd_set, event selection and shutdown.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/fixtures/FakePrinter.h"

namespace {

// Holds one Winsock startup for the length of a test, and with it the tests check socket behaviour
// on loopback and against a fake printer. Tests declare this object before a Pair, so the Pair's
// sockets close before the cleanup runs. The first test goes without it on purpose, because it
// needs Winsock not started. Socket calls here report failure by return value, with the reason in
// WSAGetLastError, which must be read before another Winsock call.
class Winsock {
 public:
  Winsock() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Winsock() {
    // A failed startup added no reference, so cleaning up after it would take away one that
    // belongs to somebody else.
    if (started_) WSACleanup();
  }
  bool started_;
};

// A stream socket connected to the port of the printer; INVALID_SOCKET when it does not connect.
SOCKET ConnectedTo(const FakePrinter& printer, FakePrinter::Port port = FakePrinter::Port::Print) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = printer.Address(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  closesocket(s);
  return INVALID_SOCKET;
}

// Winsock takes this option as a DWORD of milliseconds. The tests set it before a receive so that
// a missing answer ends in an error instead of a hang.
void SetReceiveTimeout(SOCKET s, DWORD milliseconds) {
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
}

// A connected pair on loopback: client and the server side accepted from a listener.
struct Pair {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
  Pair() {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof a;
    // The port is still 0 from the memset, so the system picks a free one. getsockname then writes
    // the chosen port into the address that the client connects to.
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // This returns before accept is called, because the listener's backlog completes the
    // connection. Without the listen above it would be refused.
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    server = accept(listener, nullptr, nullptr);
    closesocket(listener);
  }
  ~Pair() {
    if (client != INVALID_SOCKET) closesocket(client);
    if (server != INVALID_SOCKET) closesocket(server);
  }
};

// Finds a port nobody listens on by letting the system choose one, noting it and closing the
// socket. The number is returned in network byte order, ready for sin_port.
USHORT ClosedPort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  closesocket(s);
  return a.sin_port;
}

TEST(Winsock, CleanupWithoutStartupIsRefused) {
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  // Creating a socket is refused for the same reason as the cleanup, which shows that no startup
  // is in force.
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(Winsock, ConnectionErrorsAndTimeOutsHaveWinsockCodes) {
  Winsock w;
  ASSERT_TRUE(w.started_);
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = ClosedPort();
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(s);

  Pair p;
  DWORD timeout = 100;
  ASSERT_EQ(setsockopt(p.client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout), 0);
  DWORD readBack = 0;
  int length = sizeof readBack;
  ASSERT_EQ(getsockopt(p.client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&readBack), &length), 0);
  EXPECT_EQ(readBack, 100u);  // milliseconds, not a timeval
  char byte;
  // Nothing was sent to the client, so this waits the 100 ms and gives up.
  EXPECT_EQ(recv(p.client, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);

  u_long on = 1;
  ASSERT_EQ(ioctlsocket(p.client, FIONBIO, &on), 0);
  // In non-blocking mode the receive returns at once, so the code differs from the time-out above
  // although the option is still set.
  EXPECT_EQ(recv(p.client, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST(Winsock, SelectRewritesWinsocksFdSet) {
  Winsock w;
  Pair p;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(p.client, &readable);
  FD_SET(p.server, &readable);
  EXPECT_EQ(readable.fd_count, 2u);
  timeval none = {0, 0};
  // A zero timeval polls without waiting. Winsock ignores the first argument of select, so 0 is
  // passed throughout.
  EXPECT_EQ(select(0, &readable, nullptr, nullptr, &none), 0);
  EXPECT_EQ(readable.fd_count, 0u);

  ASSERT_EQ(send(p.server, "abc", 3, 0), 3);
  // The sets are filled again because select took out the sockets that were not ready.
  FD_ZERO(&readable);
  FD_SET(p.client, &readable);
  FD_SET(p.server, &readable);
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(p.client, &writable);
  timeval wait = {5, 0};
  // The result adds up the sets: the client is readable and also writable, which makes 2 for one
  // socket.
  EXPECT_EQ(select(0, &readable, &writable, nullptr, &wait), 2);
  EXPECT_TRUE(FD_ISSET(p.client, &readable));
  EXPECT_FALSE(FD_ISSET(p.server, &readable));
  EXPECT_TRUE(FD_ISSET(p.client, &writable));

  fd_set empty;
  FD_ZERO(&empty);
  // With no socket in any set there is nothing to wait for, and Winsock refuses this even with a
  // zero time-out.
  EXPECT_EQ(select(0, &empty, nullptr, nullptr, &none), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

TEST(Winsock, EventSelectRecordsReadOnceUntilReceivedAndCloseAfterTheData) {
  Winsock w;
  Pair p;
  WSAEVENT event = WSACreateEvent();
  ASSERT_NE(event, WSA_INVALID_EVENT);
  ASSERT_EQ(WSAEventSelect(p.client, event, FD_READ | FD_CLOSE), 0);
  EXPECT_EQ(WSAWaitForMultipleEvents(1, &event, FALSE, 0, FALSE), static_cast<DWORD>(WSA_WAIT_TIMEOUT));

  ASSERT_EQ(send(p.server, "hello", 5, 0), 5);
  // The end of the stream is queued behind the five bytes, so FD_CLOSE is due once the data has
  // been read.
  ASSERT_EQ(shutdown(p.server, SD_SEND), 0);
  ASSERT_EQ(WSAWaitForMultipleEvents(1, &event, FALSE, 5000, FALSE), static_cast<DWORD>(WSA_WAIT_EVENT_0));
  WSANETWORKEVENTS events;
  // This call copies the recorded events, clears the record and resets the event object, so the
  // next wait depends on something new.
  ASSERT_EQ(WSAEnumNetworkEvents(p.client, event, &events), 0);
  EXPECT_TRUE(events.lNetworkEvents & FD_READ);
  EXPECT_EQ(events.iErrorCode[FD_READ_BIT], 0);

  // Unread data: no second FD_READ until a receive, and the event stays reset meanwhile.
  char buffer[16];
  // Takes "he" and leaves "llo". The receive re-enables FD_READ, and since data remains it is
  // recorded again at once.
  EXPECT_EQ(recv(p.client, buffer, 2, 0), 2);
  std::string rest;
  LONG seen = 0;
  // Read and close may arrive together or in separate rounds, so seen gathers the bits. Ten rounds
  // and the 5-second wait keep a lost event from hanging the test.
  for (int round = 0; round < 10 && !(seen & FD_CLOSE); ++round) {
    if (WSAWaitForMultipleEvents(1, &event, FALSE, 5000, FALSE) != WSA_WAIT_EVENT_0) break;
    ASSERT_EQ(WSAEnumNetworkEvents(p.client, event, &events), 0);
    seen |= events.lNetworkEvents;
    if (events.lNetworkEvents & FD_READ) {
      int n = recv(p.client, buffer, sizeof buffer, 0);
      if (n > 0) rest.append(buffer, static_cast<size_t>(n));
    }
  }
  EXPECT_EQ(rest, "llo");
  EXPECT_TRUE(seen & FD_CLOSE);
  // events still holds the last answer, the one that ended the loop with FD_CLOSE.
  EXPECT_EQ(events.iErrorCode[FD_CLOSE_BIT], 0);

  // A socket under event selection cannot be made blocking again.
  u_long off = 0;
  EXPECT_EQ(ioctlsocket(p.client, FIONBIO, &off), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  WSACloseEvent(event);
}

TEST(Winsock, ASendAfterShutdownIsRefusedAndThePeerReadsTheFin) {
  Winsock w;
  Pair p;
  ASSERT_EQ(shutdown(p.client, SD_SEND), 0);
  EXPECT_EQ(send(p.client, "x", 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
  char byte;
  // 0 means an orderly end of the stream, as opposed to SOCKET_ERROR for a failure.
  EXPECT_EQ(recv(p.server, &byte, 1, 0), 0);
}

TEST(Winsock, ResolvesDottedTextAndLocalhostToIPv4) {
  Winsock w;
  ADDRINFOW hints;
  memset(&hints, 0, sizeof hints);
  // Limits the answers to IPv4, so that "localhost" cannot resolve to the IPv6 loopback and break
  // the sockaddr_in cast below.
  hints.ai_family = AF_INET;
  hints.ai_protocol = IPPROTO_TCP;
  for (const WCHAR* name : {TEXT("127.0.0.1"), TEXT("localhost")}) {
    PADDRINFOW result = nullptr;
    ASSERT_EQ(GetAddrInfoW(name, nullptr, &hints, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ai_family, AF_INET);
    EXPECT_EQ(result->ai_addrlen, sizeof(sockaddr_in));
    EXPECT_EQ(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    FreeAddrInfoW(result);
  }
  // An empty name is this computer.
  PADDRINFOW local = nullptr;
  ASSERT_EQ(GetAddrInfoW(TEXT(""), nullptr, &hints, &local), 0);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->ai_family, AF_INET);
  FreeAddrInfoW(local);
  // inet_addr returns network byte order, so the expected number goes through htonl: 0x0A, 0x01,
  // 0x02, 0x03 are 10, 1, 2, 3.
  EXPECT_EQ(inet_addr("10.1.2.3"), htonl(0x0A010203));
  EXPECT_EQ(inet_addr("not an address"), INADDR_NONE);
}

TEST(FakePrinter, RecordsEveryByteAndAnswersStatusCommands) {
  FakePrinter printer;
  ASSERT_TRUE(printer.IsRunning()) << printer.Error();
  printer.SetStatusAnswer("~HS", "status-ok");
  Winsock w;
  SOCKET s = ConnectedTo(printer, FakePrinter::Port::Status);
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_EQ(send(s, "~HS", 3, 0), 3);
  char buffer[32] = {};
  SetReceiveTimeout(s, 5000);
  std::string answer;
  // TCP may deliver the answer in pieces, so the loop collects until it has the 9 characters of
  // "status-ok" or the receive fails.
  while (answer.size() < 9) {
    int n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(answer, "status-ok");
  closesocket(s);
  EXPECT_TRUE(printer.WaitForBytes(3, 5000, FakePrinter::Port::Status));
  EXPECT_EQ(printer.Received(FakePrinter::Port::Status), "~HS");
  // The print port keeps its own record, which stays empty when a command goes to the status port.
  EXPECT_EQ(printer.Received(), "");
}

TEST(FakePrinter, ClosesOnTheExactByteAsked) {
  FakePrinter printer;
  ASSERT_TRUE(printer.IsRunning());
  printer.CloseAfter(10);
  Winsock w;
  SOCKET s = ConnectedTo(printer);
  ASSERT_NE(s, INVALID_SOCKET);
  // Six bytes more than the printer takes: "abcdef" must not show up in what it received.
  ASSERT_EQ(send(s, "0123456789abcdef", 16, 0), 16);
  char byte;
  SetReceiveTimeout(s, 5000);
  recv(s, &byte, 1, 0);  // the printer's close (a FIN, or a reset for the unread rest)
  closesocket(s);
  ASSERT_TRUE(printer.WaitForBytes(10, 5000));
  EXPECT_EQ(printer.Received(), "0123456789");
}

TEST(FakePrinter, APrinterThatStopsReadingFillsTheWindow) {
  FakePrinter printer;
  ASSERT_TRUE(printer.IsRunning());
  printer.StopReading();
  Winsock w;
  SOCKET s = ConnectedTo(printer);
  ASSERT_NE(s, INVALID_SOCKET);
  u_long on = 1;
  // In blocking mode the send would hang once the buffers are full; non-blocking, it reports
  // WSAEWOULDBLOCK.
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  const std::string block(65536, 'w');
  size_t sent = 0;
  int error = 0;
  // The bound allows 10000 * 65536 bytes, about 655 MB, so the loop ends even if the window never
  // fills.
  for (int i = 0; i < 10000; ++i) {
    int n = send(s, block.data(), static_cast<int>(block.size()), 0);
    if (n == SOCKET_ERROR) {
      error = WSAGetLastError();
      break;
    }
    // A send may take part of the block, so the bytes accepted are added up, and that total is
    // what the printer must have received in the end.
    sent += static_cast<size_t>(n);
  }
  EXPECT_EQ(error, WSAEWOULDBLOCK);
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(s, &writable);
  // 50000 microseconds, or 50 ms, in which the socket must not become writable.
  timeval wait = {0, 50000};
  EXPECT_EQ(select(0, nullptr, &writable, nullptr, &wait), 0);

  printer.ResumeReading();
  FD_ZERO(&writable);
  FD_SET(s, &writable);
  timeval longer = {10, 0};
  EXPECT_EQ(select(0, nullptr, &writable, nullptr, &longer), 1);
  ASSERT_TRUE(printer.WaitForBytes(sent, 10000));
  EXPECT_EQ(printer.Received(), std::string(sent, 'w'));
  closesocket(s);
}

TEST(FakePrinter, ResetsOnTheExactByteAsked) {
  FakePrinter printer;
  ASSERT_TRUE(printer.IsRunning());
  printer.ResetAfter(4);
  Winsock w;
  SOCKET s = ConnectedTo(printer);
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_EQ(send(s, "abcd", 4, 0), 4);
  SetReceiveTimeout(s, 5000);
  char byte;
  // A reset fails the receive, where an orderly close would have returned 0.
  EXPECT_EQ(recv(s, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  closesocket(s);
  EXPECT_EQ(printer.Received(), "abcd");
}

}  // namespace
