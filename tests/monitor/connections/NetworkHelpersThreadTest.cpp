// The network helpers against the printer on loopback (portable: also run under Wine).
#include "monitor/connections/NetworkHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "tests/fixtures/FakePrinter.h"

namespace {

// Holds one Winsock reference for the length of a test. The socket tests need it because they call
// Winsock directly; the ResolveHostIPv4 test goes without it, since a reference held here would
// hide one that the function failed to release.
class Winsock {
 public:
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};

// True when no Winsock reference is left in this process.
bool WinsockIsReleased() { return WSACleanup() == SOCKET_ERROR && WSAGetLastError() == WSANOTINITIALISED; }

// The address and port are turned into network byte order here, so callers pass the port as a
// plain number.
sockaddr_in Loopback(USHORT port) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// ConnectSocket to the printer's print port.
bool ConnectTo(const FakePrinter& printer, SOCKET* s) {
  sockaddr_in a = printer.Address();
  return ConnectSocket(s, &a);
}

TEST(ResolveHostIPv4, GivesTheAddressAndReleasesWinsockOnEveryRoad) {
  struct Case {
    const char* host;
    bool resolves;
  } cases[] = {{"127.0.0.1", true}, {"localhost", true}, {"", false}, {"999.1.1.1", false}};
  for (const Case& c : cases) {
    sockaddr_in out;
    // The structure is filled with 0xAB so that no expected field is right by chance. Even on
    // failure the family and port must be written and the address must be 0.
    memset(&out, 0xAB, sizeof out);
    EXPECT_EQ(ResolveHostIPv4(c.host, 9100, &out), c.resolves) << c.host;
    EXPECT_EQ(out.sin_family, AF_INET) << c.host;
    EXPECT_EQ(out.sin_port, htons(9100)) << c.host;
    EXPECT_EQ(out.sin_addr.s_addr, c.resolves ? htonl(INADDR_LOOPBACK) : 0u) << c.host;
    if (!c.resolves) {
      EXPECT_NE(GetLastError(), 0u) << c.host;
    }
    // The check calls WSACleanup itself and so changes both the reference count and the last
    // error. It has to come after GetLastError has been read.
    EXPECT_TRUE(WinsockIsReleased()) << c.host;
  }
}

TEST(ConnectSocket, ZeroAddressOrPortFailsAtOnceWithoutASocket) {
  Winsock w;
  sockaddr_in zero;
  memset(&zero, 0, sizeof zero);
  zero.sin_family = AF_INET;
  sockaddr_in noPort = Loopback(0);
  // One address lacks the host and the other the port, so each of the two conditions is tested
  // alone.
  for (const sockaddr_in* address : {&zero, &noPort}) {
    SOCKET s = INVALID_SOCKET;
    EXPECT_FALSE(ConnectSocket(&s, address));
    EXPECT_EQ(s, INVALID_SOCKET);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEADDRNOTAVAIL));
  }
}

TEST(ConnectSocket, ConnectsAndSetsTheReceiveTimeOut) {
  FakePrinter printer;
  ASSERT_TRUE(printer.IsRunning());
  Winsock w;
  SOCKET s = INVALID_SOCKET;
  ASSERT_TRUE(ConnectTo(printer, &s));
  ASSERT_NE(s, INVALID_SOCKET);
  DWORD timeout = 0;
  int length = sizeof timeout;
  // Winsock keeps SO_RCVTIMEO as a DWORD of milliseconds, so the value can be compared with the
  // constant directly.
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&timeout), &length), 0);
  EXPECT_EQ(timeout, kConnectReceiveTimeoutMs);
  ASSERT_EQ(send(s, "job", 3, 0), 3);
  EXPECT_TRUE(GracefulCloseSocket(&s, 5000));
  EXPECT_EQ(s, INVALID_SOCKET);
  // No wait is needed here: the close answered true, which means the printer had closed its side
  // after taking the job.
  EXPECT_EQ(printer.Received(), "job");
}

TEST(ConnectSocket, ARefusingPrinterLeavesTheSocketClosedWithTheConnectError) {
  Winsock w;
  USHORT port;
  {
    // The printer lives just long enough to be given a port. Once it is destroyed nothing listens
    // there, and a connect is refused at once instead of running into a time-out.
    FakePrinter gone;
    port = gone.PrintPort();
  }
  SOCKET s = INVALID_SOCKET;
  sockaddr_in a = Loopback(port);
  EXPECT_FALSE(ConnectSocket(&s, &a));
  EXPECT_EQ(s, INVALID_SOCKET);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAECONNREFUSED));
}

TEST(GracefulCloseSocket, EndsWhenThePrinterClosesAndDiscardsWhatItStillSent) {
  FakePrinter printer;
  ASSERT_TRUE(printer.IsRunning());
  Winsock w;
  SOCKET s = INVALID_SOCKET;
  ASSERT_TRUE(ConnectTo(printer, &s));
  ASSERT_EQ(send(s, "0123456789", 10, 0), 10);
  // Waiting for the 10 bytes makes sure that the printer has taken the connection before it sends.
  // The 5000 bytes then lie unread on the client's side, and closing a TCP socket over unread data
  // can reset the connection, so the helper must read them away first.
  ASSERT_TRUE(printer.WaitForBytes(10, 5000));
  printer.SendToClients(std::string(5000, 'r'));
  EXPECT_TRUE(GracefulCloseSocket(&s, 5000));
  EXPECT_EQ(s, INVALID_SOCKET);
  EXPECT_EQ(printer.ClientFins(), 1u);
  EXPECT_EQ(printer.Received(), "0123456789");
}

TEST(GracefulCloseSocket, WaitsForALateFinWithinTheTimeOut) {
  FakePrinter printer;
  ASSERT_TRUE(printer.IsRunning());
  // 200 ms is well inside the 10000 ms allowed, so the close must wait and succeed rather than
  // give up when the end is not there at once.
  printer.DelayFin(200);
  Winsock w;
  SOCKET s = INVALID_SOCKET;
  ASSERT_TRUE(ConnectTo(printer, &s));
  ASSERT_EQ(send(s, "late", 4, 0), 4);
  EXPECT_TRUE(GracefulCloseSocket(&s, 10000));
  EXPECT_EQ(s, INVALID_SOCKET);
  EXPECT_EQ(printer.Received(), "late");
}

TEST(GracefulCloseSocket, OneDeadlineEvenWhileThePrinterKeepsSending) {
  FakePrinter printer;
  ASSERT_TRUE(printer.IsRunning());
  printer.DelayFin(INFINITE);
  Winsock w;
  SOCKET s = INVALID_SOCKET;
  ASSERT_TRUE(ConnectTo(printer, &s));
  // The chatter can reach the client only once the printer has accepted it, so the test waits for
  // the connection first.
  ASSERT_TRUE(printer.WaitForConnections(1, 5000));
  // Data keeps arriving; a deadline restarted by each read would never pass.
  std::atomic<bool> sending{true};
  std::thread chatter([&] {
    while (sending) {
      printer.SendToClients("status\r\n");
      Sleep(10);
    }
  });
  // Data comes about every 10 ms, so roughly 30 reads could succeed before the 300 ms are over.
  // The socket is closed even though the answer is false.
  EXPECT_FALSE(GracefulCloseSocket(&s, 300));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAETIMEDOUT));
  EXPECT_EQ(s, INVALID_SOCKET);
  // The flag must be cleared before the join, since the thread ends only when it sees it.
  sending = false;
  chatter.join();
}

TEST(GracefulCloseSocket, WithoutATimeOutAFinThatNeverComesIsWaitedForBoundedly) {
  FakePrinter printer;
  ASSERT_TRUE(printer.IsRunning());
  printer.DelayFin(INFINITE);
  Winsock w;
  SOCKET s = INVALID_SOCKET;
  ASSERT_TRUE(ConnectTo(printer, &s));
  // INFINITE does not mean waiting forever here: the helper has a limit of its own and reports
  // WSAETIMEDOUT. The printer must still have seen the client end its side, as the last check
  // shows.
  EXPECT_FALSE(GracefulCloseSocket(&s, INFINITE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAETIMEDOUT));
  EXPECT_EQ(s, INVALID_SOCKET);
  EXPECT_TRUE(printer.WaitForClientFins(1, 5000));
}

TEST(GracefulCloseSocket, NoSocketIsNothingToClose) {
  SOCKET s = INVALID_SOCKET;
  // An invalid socket counts as already closed, so callers may close without checking first and
  // may do it twice.
  EXPECT_TRUE(GracefulCloseSocket(&s, 100));
  EXPECT_EQ(s, INVALID_SOCKET);
}

}  // namespace
