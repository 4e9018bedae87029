// TLS sessions of the TLS client against the printer on loopback, with a self-signed printer and
// the opt-in, so that no trust store is changed (portable: also run under Wine, against the
// Windows build's OpenSSL, Winsock and certificate store).
#include "monitor/connections/TlsClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "monitor/connections/NetworkHelpers.h"
#include "tests/fixtures/FakePrinter.h"

namespace {

#ifndef TARVOLE_HAVE_OPENSSL
TEST(TlsWithoutOpenSsl, ABuildWithoutTlsFailsClearlyAndClosesTheSocket) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  {
    FakePrinter printer;
    ASSERT_TRUE(printer.IsRunning());
    sockaddr_in a = printer.Address();
    SOCKET s = INVALID_SOCKET;
    // The test connects the socket itself, so tls_connect receives an open one. It must close it
    // and set it to INVALID_SOCKET although it can do nothing else with it.
    ASSERT_TRUE(ConnectSocket(&s, &a));
    EXPECT_EQ(tls_connect(&s, &a, "127.0.0.1", true), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(s, INVALID_SOCKET);
    // Starting from -1 shows that TlsRead writes the count even when it fails.
    int n = -1;
    EXPECT_FALSE(TlsRead(nullptr, s, nullptr, 0, 0, &n));
    EXPECT_EQ(n, 0);
  }
  WSACleanup();
}
#endif

TEST(TlsSelfSigned, ASelfSignedPrinterNeedsTheOptIn) {
  if (!FakePrinterHasTls()) GTEST_SKIP() << "no OpenSSL in this build";
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  {
    FakePrinter printer({true, FakeCertificate::SelfSigned});
    ASSERT_TRUE(printer.IsRunning());
    sockaddr_in a = printer.Address();
    SOCKET s = INVALID_SOCKET;
    // The refusal comes first, on the same printer that is accepted afterwards, so the opt-in is
    // the only thing that makes the difference.
    EXPECT_EQ(tls_connect(&s, &a, "127.0.0.1", false), nullptr);
    EXPECT_EQ(s, INVALID_SOCKET);
    EXPECT_TRUE(printer.WaitForHandshakeFailures(1, 10000));
    // With it, whatever name the certificate carries.
    for (const char* host : {"127.0.0.1", "printer.example"}) {
      SSL* ssl = tls_connect(&s, &a, host, true);
      ASSERT_NE(ssl, nullptr) << host;
      int written = 0;
      EXPECT_TRUE(TlsWrite(ssl, s, "job", 3, 20000, 5000, nullptr, &written));
      EXPECT_EQ(written, 3);
      ReleaseTlsSession(ssl);
      EXPECT_TRUE(GracefulCloseSocket(&s, 5000));
    }
    // Two rounds with 3 bytes each make 6. The refused attempt before them must have added
    // nothing.
    EXPECT_TRUE(printer.WaitForBytes(6, 10000));
    EXPECT_EQ(printer.Received(), "jobjob");
  }
  WSACleanup();
}

// Gives each test an open session with a self-signed printer on a non-blocking socket, so that
// TlsRead and TlsWrite have to do the waiting themselves. The members start out empty and TearDown
// releases only what SetUp got, so a SetUp that stops half-way can still be cleaned up.
class TlsSession : public testing::Test {
 protected:
  void SetUp() override {
    if (!FakePrinterHasTls()) GTEST_SKIP() << "no OpenSSL in this build";
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    // Set only after Winsock has started, so that a skipped or failed SetUp does not lead to a
    // WSACleanup without a partner.
    winsock_ = true;
    printer_ = std::make_unique<FakePrinter>(FakePrinter::Options{true, FakeCertificate::SelfSigned});
    ASSERT_TRUE(printer_->IsRunning());
    sockaddr_in a = printer_->Address();
    ssl_ = tls_connect(&socket_, &a, "127.0.0.1", true);
    ASSERT_NE(ssl_, nullptr);
    u_long on = 1;
    // On a blocking socket OpenSSL would wait inside its own calls, and the time-outs tested below
    // could not take effect.
    ASSERT_EQ(ioctlsocket(socket_, FIONBIO, &on), 0);  // as during a transfer
  }
  void TearDown() override {
    // The order matters: the session uses the socket, and the socket and the printer both use
    // Winsock, so each goes before what it depends on.
    if (ssl_) ReleaseTlsSession(ssl_);
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    printer_.reset();
    if (winsock_) WSACleanup();
  }
  std::unique_ptr<FakePrinter> printer_;
  SOCKET socket_ = INVALID_SOCKET;
  SSL* ssl_ = nullptr;
  bool winsock_ = false;
};

TEST_F(TlsSession, DecryptedBytesAreReadBeforeWaitingOnTheSocket) {
  printer_->SetStatusAnswer("?", "AAAABBBB");  // one record
  int written = 0;
  ASSERT_TRUE(TlsWrite(ssl_, socket_, "?", 1, 20000, 5000, nullptr, &written));
  EXPECT_EQ(written, 1);
  char buffer[8] = {};
  int n = 0;
  // The 8-byte record is decrypted as a whole, but only 4 bytes are asked for, so "BBBB" stays
  // behind for the second read.
  ASSERT_TRUE(TlsRead(ssl_, socket_, buffer, 4, 10000, &n));
  ASSERT_EQ(std::string(buffer, static_cast<size_t>(n)), "AAAA");
  // The other half is in OpenSSL's buffer, not on the socket: a wait on the socket would miss it.
  ASSERT_TRUE(TlsRead(ssl_, socket_, buffer, 8, 10000, &n));
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "BBBB");
}

TEST_F(TlsSession, NothingToReadIsNoError) {
  char buffer[16];
  int n = -1;
  // A read that finds nothing within its 50 ms answers true with a count of 0, so callers must
  // look at the count and not take true for data.
  EXPECT_TRUE(TlsRead(ssl_, socket_, buffer, sizeof buffer, 50, &n));
  EXPECT_EQ(n, 0);
}

TEST_F(TlsSession, AFullWindowWaitsAndAsksWhetherTheJobIsDeletedOnEachTimeOut) {
  // With the printer not reading, the TCP buffers fill up and in the end a write can send nothing.
  printer_->StopReading();
  const std::string block(65536, 'j');
  size_t total = 0;
  int timeOuts = 0;
  // Called on each time-out, it says no twice and yes the third time, so the write has to go on
  // waiting after a "no".
  auto deleted = [&] { return ++timeOuts == 3; };
  int written = 0;
  // The time-out is INFINITE, so only the callback can end the loop. The failing call must report
  // 0 written, or the total would not match what arrived.
  while (TlsWrite(ssl_, socket_, block.data(), static_cast<int>(block.size()), 20000, INFINITE, deleted, &written))
    total += static_cast<size_t>(written);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
  EXPECT_EQ(timeOuts, 3);
  EXPECT_EQ(written, 0);
  EXPECT_GT(total, 0u);
  printer_->ResumeReading();
  // Exactly what the writes answered arrives: no byte lost, none counted twice.
  ASSERT_TRUE(printer_->WaitForBytes(total, 10000));
  EXPECT_EQ(printer_->Received(), std::string(total, 'j'));
}

TEST_F(TlsSession, AWriteIsBoundedByItsTimeOut) {
  printer_->StopReading();
  const std::string block(65536, 'k');
  int written = 0;
  size_t total = 0;
  // Without a callback the 300 ms limit is what ends the loop. The earlier writes succeed while
  // the buffers still have room, hence a total above 0.
  while (TlsWrite(ssl_, socket_, block.data(), static_cast<int>(block.size()), 20000, 300, nullptr, &written))
    total += static_cast<size_t>(written);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAETIMEDOUT));
  EXPECT_GT(total, 0u);
}

TEST_F(TlsSession, LargeDataCrossesInWholeRecordsAndAPrinterCloseIsAnError) {
  std::string data;
  // The running alphabet makes a lost, repeated or swapped piece visible, which a single repeated
  // letter would not.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + i % 26);
  size_t sent = 0;
  // A write may take less than it was offered, so the loop moves on by the count it was told and
  // offers the rest.
  while (sent < data.size()) {
    int written = 0;
    ASSERT_TRUE(TlsWrite(ssl_, socket_, data.data() + sent, static_cast<int>(data.size() - sent), 20000, 10000, nullptr,
                         &written));
    sent += static_cast<size_t>(written);
  }
  ASSERT_TRUE(printer_->WaitForBytes(data.size(), 10000));
  EXPECT_EQ(printer_->Received(), data);

  // The limit lies one byte beyond the 300000 already received, so the "!" is the byte that makes
  // the printer close.
  printer_->CloseAfter(data.size() + 1);
  int written = 0;
  ASSERT_TRUE(TlsWrite(ssl_, socket_, "!", 1, 20000, 5000, nullptr, &written));
  char buffer[16];
  int n = 0;
  bool ok = true;
  // The close may take a while to arrive, and until then a read answers true with nothing. Up to
  // 100 reads of 100 ms allow it about 10 seconds before the test fails.
  for (int i = 0; i < 100 && ok; ++i) ok = TlsRead(ssl_, socket_, buffer, sizeof buffer, 100, &n);
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEDISCON));
}

}  // namespace
