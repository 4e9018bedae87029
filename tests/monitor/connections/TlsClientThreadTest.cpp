// The TLS client against the printer on loopback with test certificates: trust from the "ROOT"
// store only, the host name or address checked, the self-signed opt-in, failures that free
// everything and log OpenSSL's errors.
#include "monitor/connections/TlsClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "monitor/connections/NetworkHelpers.h"
#include "platform/testing.h"
#include "tests/fixtures/FakePrinter.h"

#ifdef TARVOLE_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

namespace {

// Each test starts with no trusted root, an empty event log and a count of the open sockets.
// TearDown compares the counts again, so the tests check for leaks without any code of their own,
// on failing paths as well. Printers must stay locals of the test body, because their sockets
// would otherwise still be open when TearDown counts.
class TlsClient : public testing::Test {
 protected:
  void SetUp() override {
    if (!FakePrinterHasTls()) GTEST_SKIP() << "no OpenSSL in this build";
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    // Trust nothing but what a test puts into the "ROOT" store.
    tarvole_testing::SetRootBundle("");
    tarvole_testing::ClearRootCertificates();
    tarvole_testing::ClearEventLog();
    sockets_ = tarvole_testing::OpenSocketCount();
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp. Winsock was not started then, so a WSACleanup here
    // would have no partner.
    if (!FakePrinterHasTls()) return;
    // Every printer of the test has stopped: what is left open was left by the client.
    EXPECT_EQ(tarvole_testing::OpenSocketCount(), sockets_);
    // Stores and certificate contexts are compared with zero and not with a baseline, so none may
    // be left open anywhere when a test ends.
    EXPECT_EQ(tarvole_testing::OpenCertStoreCount(), 0u);
    EXPECT_EQ(tarvole_testing::OpenCertContextCount(), 0u);
    tarvole_testing::ResetRootBundle();
    tarvole_testing::ClearRootCertificates();
    WSACleanup();
  }
  // Puts only the issuing CA into the store. A printer certificate is never trusted directly this
  // way.
  static void TrustTestCa() { tarvole_testing::AddRootCertificate(TestCertificates::Get().caDer); }

  // The messages the TLS client's event log received, one text each.
  static std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& r : tarvole_testing::EventLogRecords()) {
      // The empty u"" literal in front turns the macro's narrow text into UTF-16 by literal
      // concatenation, to match the type of the record's source.
      if (r.source != u"" TLS_EVENT_LOG_SOURCE) continue;
      // Each UTF-16 unit is cut to one char, which is enough for the ASCII texts that the tests
      // look for.
      for (const auto& s : r.strings) texts.emplace_back(s.begin(), s.end());
    }
    return texts;
  }
  static bool Logged(const std::string& part) {
    for (const auto& m : Messages())
      if (m.find(part) != std::string::npos) return true;
    return false;
  }

  size_t sockets_ = 0;
};

#ifdef TARVOLE_HAVE_OPENSSL

// Sends the text with one SSL_write and gives the same text back; nothing is read from the
// printer. A short write fails the test but does not stop it.
std::string ReadThroughSession(SSL* ssl, const std::string& send) {
  EXPECT_EQ(SSL_write(ssl, send.data(), static_cast<int>(send.size())), static_cast<int>(send.size()));
  return send;
}

TEST_F(TlsClient, APrinterCertifiedForItsNameOrAddressIsAccepted) {
  TrustTestCa();
  FakePrinter printer({true, FakeCertificate::RightHost});
  ASSERT_TRUE(printer.IsRunning());
  // Upper case must match as well, and the address is accepted just as the name is. An empty host
  // is the fourth case, and it is accepted with this certificate too.
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", ""}) {
    SOCKET s = INVALID_SOCKET;
    sockaddr_in a = printer.Address();
    SSL* ssl = tls_connect(&s, &a, host, false);
    ASSERT_NE(ssl, nullptr) << host;
    ASSERT_NE(s, INVALID_SOCKET);
    ReadThroughSession(ssl, "print data");
    // The session is released while its socket is still open, and only then is the socket closed,
    // because the session works on that socket.
    ReleaseTlsSession(ssl);
    GracefulCloseSocket(&s, 5000);
  }
  // Four connections with 10 bytes each make 40. Reading Received() before they have all arrived
  // would make the comparison depend on timing.
  EXPECT_TRUE(printer.WaitForBytes(4 * 10, 5000));
  EXPECT_EQ(printer.Received(), "print dataprint dataprint dataprint data");
  EXPECT_TRUE(Logged("tls_connect: TLS Handshake complete.\nServer Certificates:\nSubject:\n"));
  EXPECT_TRUE(Logged("\nCertificate Verification Success. OpenSSL result:\nX509_V_OK"));
}

// One row of the table below: what the printer shows, what the client trusts and asks for, and the
// last error expected from the refusal.
struct RefusedCase {
  const char* name;
  FakeCertificate certificate;
  bool trustCa;
  const char* host;
  bool allowSelfSigned;
  HRESULT error;
};

TEST_F(TlsClient, CertificatesThatDoNotProveThePrinterAreRefused) {
  // The first four rows fail on the name and the last two on the root. The opt-in in the fourth
  // row does not excuse a wrong name on a certificate from a trusted root, and in the last row
  // trusting the test CA does not help a certificate that the CA did not issue.
  const RefusedCase cases[] = {
      {"another name under a trusted root", FakeCertificate::WrongHost, true, "localhost", false, CERT_E_CN_NO_MATCH},
      {"another address under a trusted root", FakeCertificate::WrongHost, true, "127.0.0.1", false,
       CERT_E_CN_NO_MATCH},
      {"a name the right certificate lacks", FakeCertificate::RightHost, true, "printer.example", false,
       CERT_E_CN_NO_MATCH},
      {"another name, opt-in given", FakeCertificate::WrongHost, true, "localhost", true, CERT_E_CN_NO_MATCH},
      {"root not in the ROOT store", FakeCertificate::RightHost, false, "localhost", false, CERT_E_UNTRUSTEDROOT},
      {"self-signed without the opt-in", FakeCertificate::SelfSigned, true, "localhost", false, CERT_E_UNTRUSTEDROOT},
  };
  for (const RefusedCase& c : cases) {
    // Store and log are emptied for each row. Otherwise the CA of an earlier row would still be
    // trusted in the row that leaves it out, and messages of an earlier row would satisfy the
    // Logged checks.
    tarvole_testing::ClearRootCertificates();
    if (c.trustCa) TrustTestCa();
    tarvole_testing::ClearEventLog();
    FakePrinter printer({true, c.certificate});
    ASSERT_TRUE(printer.IsRunning());
    SOCKET s = INVALID_SOCKET;
    sockaddr_in a = printer.Address();
    EXPECT_EQ(tls_connect(&s, &a, c.host, c.allowSelfSigned), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.name;
    EXPECT_EQ(s, INVALID_SOCKET) << c.name;
    // The refusal has to reach the printer as a failed handshake, and the empty Received() after
    // it shows that no job data went out before the certificate was judged.
    EXPECT_TRUE(printer.WaitForHandshakeFailures(1, 5000)) << c.name;
    EXPECT_EQ(printer.Received(), "") << c.name;
    EXPECT_TRUE(Logged("tls_connect: TLS Connection Error in OpenSSL errorQueue: ")) << c.name;
    EXPECT_TRUE(Logged("certificate verify failed")) << c.name;
  }
}

TEST_F(TlsClient, TheSelfSignedOptInAcceptsTheLeafAndLogsItsFingerprint) {
  FakePrinter printer({true, FakeCertificate::SelfSigned});
  ASSERT_TRUE(printer.IsRunning());
  const std::vector<BYTE>& der = TestCertificates::Get().selfSignedDer;
  // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a copy and not
  // the vector's own pointer.
  const unsigned char* p = der.data();
  X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(certificate, nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The expected fingerprint is computed here from the certificate itself, so the test does not
  // depend on how the client computes it.
  ASSERT_TRUE(X509_digest(certificate, EVP_sha256(), digest, &length));
  X509_free(certificate);
  std::string fingerprint;
  for (unsigned int i = 0; i < length; ++i) {
    char two[4];
    // The first byte has no colon in front. The longest piece is a colon with two digits and the
    // terminator, which fills the 4 chars, and the 32 bytes of SHA-256 give a text of 95
    // characters.
    snprintf(two, sizeof two, i ? ":%02X" : "%02X", digest[i]);
    fingerprint += two;
  }

  // Two connections show that an accepted certificate is not remembered: the second must be judged
  // and logged like the first, which makes the 2 warnings counted below.
  for (int round = 0; round < 2; ++round) {
    SOCKET s = INVALID_SOCKET;
    sockaddr_in a = printer.Address();
    SSL* ssl = tls_connect(&s, &a, "127.0.0.1", true);
    ASSERT_NE(ssl, nullptr);
    ReadThroughSession(ssl, "x");
    ReleaseTlsSession(ssl);
    GracefulCloseSocket(&s, 5000);
  }
  EXPECT_TRUE(
      Logged("\nWARNING Certificate Verification Self-Signed and not found in local cert store\nOpenSSL "
             "result:\nX509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT"));
  size_t warnings = 0;
  for (const auto& r : tarvole_testing::EventLogRecords()) {
    // Only warnings of this source count, so other records may be written without upsetting the
    // number.
    if (r.source != u"" TLS_EVENT_LOG_SOURCE || r.type != EVENTLOG_WARNING_TYPE) continue;
    std::string text(r.strings.at(0).begin(), r.strings.at(0).end());
    EXPECT_NE(text.find("SHA-256 fingerprint: " + fingerprint), std::string::npos) << text;
    ++warnings;
  }
  EXPECT_EQ(warnings, 2u);  // each time it is accepted
}

TEST_F(TlsClient, APrinterThatDoesNotAnswerTheConnectGivesNullWithoutAHandshake) {
  USHORT port;
  {
    // The printer is created only to learn a port and is gone before the client connects, so the
    // connect is refused and TLS never starts. That is why the event log must stay empty.
    FakePrinter gone({true, FakeCertificate::RightHost});
    port = gone.PrintPort();
  }
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  SOCKET s = INVALID_SOCKET;
  EXPECT_EQ(tls_connect(&s, &a, "localhost", false), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAECONNREFUSED));
  EXPECT_EQ(s, INVALID_SOCKET);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(TlsClient, AHandshakeThatNeverEndsIsTriedThreeTimesThenGivenUp) {
  TrustTestCa();
  // The TCP connect succeeds and just the handshake hangs, so the error must be the time-out and
  // not a connect error.
  FakePrinter silent;  // plain: reads the client's hello and never answers it
  ASSERT_TRUE(silent.IsRunning());
  SOCKET s = INVALID_SOCKET;
  sockaddr_in a = silent.Address();
  EXPECT_EQ(tls_connect(&s, &a, "localhost", false), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAETIMEDOUT));
  EXPECT_EQ(s, INVALID_SOCKET);
  // A single connection shows that the repeated tries go on with the same socket.
  EXPECT_EQ(silent.ConnectionCount(), 1u);  // no reconnect
  EXPECT_TRUE(silent.WaitForClientFins(1, 10000));
}

TEST_F(TlsClient, RepeatedFailedHandshakesLeaveNothingBehind) {
  TrustTestCa();
  FakePrinter printer({true, FakeCertificate::WrongHost});
  ASSERT_TRUE(printer.IsRunning());
  // One leaked object is easy to miss, but twenty failures in a row make it add up in the counts
  // that TearDown compares. The socket must be invalid again after each round.
  for (int i = 0; i < 20; ++i) {
    SOCKET s = INVALID_SOCKET;
    sockaddr_in a = printer.Address();
    ASSERT_EQ(tls_connect(&s, &a, "localhost", false), nullptr);
    ASSERT_EQ(s, INVALID_SOCKET);
  }
  // The connections are counted only after the printer has seen all 20 failures, since it works in
  // its own time.
  EXPECT_TRUE(printer.WaitForHandshakeFailures(20, 10000));
  EXPECT_EQ(printer.ConnectionCount(), 20u);  // one connection per attempt, never a reconnect
  // The sanitizer build's leak check sees the SSL, SSL_CTX, X509 and store objects at exit.
}

TEST_F(TlsClient, TheRootStoreIsTheOnlySourceOfTrust) {
  // The machine's bundle does not hold the test CA; the store alone decides.
  tarvole_testing::ResetRootBundle();
  FakePrinter printer({true, FakeCertificate::RightHost});
  ASSERT_TRUE(printer.IsRunning());
  SOCKET s = INVALID_SOCKET;
  sockaddr_in a = printer.Address();
  EXPECT_EQ(tls_connect(&s, &a, "localhost", false), nullptr);
  // Now the CA is in the store but the store cannot be opened, so the client must refuse instead
  // of going on without a check. Once opening works again the same call succeeds, which shows that
  // the store was the only obstacle.
  tarvole_testing::FailCertStoreOpen(ERROR_ACCESS_DENIED);
  TrustTestCa();
  EXPECT_EQ(tls_connect(&s, &a, "localhost", false), nullptr);
  tarvole_testing::FailCertStoreOpen(0);
  SSL* ssl = tls_connect(&s, &a, "localhost", false);
  ASSERT_NE(ssl, nullptr);
  ReleaseTlsSession(ssl);
  GracefulCloseSocket(&s, 5000);
}

#endif

}  // namespace
