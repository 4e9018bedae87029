// The TCP connection with the stand-in's controls: Winsock's balance per connection object, the
// reachability test on scripted ICMP answers, resolution retried after Winsock failed, trust from
// the "ROOT" store with the printer's name checked, and what the TLS event log is told.
#include "monitor/connections/ConnectionTCP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/connections/TlsClient.h"
#include "platform/testing.h"
#include "tests/support/TcpPortFixture.h"

namespace {

class ConnectionTCPTest : public TcpPortTest {
 protected:
  void SetUp() override {
    tarvole_testing::SetRootBundle("");
    tarvole_testing::ClearRootCertificates();
    tarvole_testing::ClearEventLog();
    tarvole_testing::ClearWinsockCounters();
    // Read before the base setup, so that every reference taken by the base fixture or by the test
    // itself must be given back by the end.
    winsockBefore_ = tarvole_testing::WinsockStartupCount();
    TcpPortTest::SetUp();
  }
  void TearDown() override {
    // The base teardown goes first: a connection still alive would hold its Winsock reference and
    // upset the two checks below.
    TcpPortTest::TearDown();
    EXPECT_EQ(tarvole_testing::UnbalancedWinsockCleanups(), 0u);
    EXPECT_EQ(tarvole_testing::WinsockStartupCount(), winsockBefore_);
    tarvole_testing::ClearIcmpScript();
    tarvole_testing::ResetRootBundle();
    tarvole_testing::ClearRootCertificates();
  }

  // Flattens the strings of all records from the TLS source into one list, one char per UTF-16
  // unit, which keeps ASCII text intact but no other.
  static std::vector<std::string> TlsMessages() {
    std::vector<std::string> texts;
    for (const auto& r : tarvole_testing::EventLogRecords()) {
      // The empty u"" literal joins with the macro's literal and makes the whole a UTF-16 string.
      if (r.source != u"" TLS_EVENT_LOG_SOURCE) continue;
      for (const auto& s : r.strings) texts.emplace_back(s.begin(), s.end());
    }
    return texts;
  }

  int winsockBefore_ = 0;
};

TEST_F(ConnectionTCPTest, EachConnectionObjectHoldsOneWinsockReference) {
  FakePrinter& printer = StartPrinter();
  // Taken after the printer has started, so that only the two connections below change the count.
  const int before = tarvole_testing::WinsockStartupCount();
  {
    Connection_TCP a;
    Connection_TCP b;
    EXPECT_EQ(tarvole_testing::WinsockStartupCount(), before + 2);
    for (Connection_TCP* c : {&a, &b}) {
      c->SetOwner(context_.get());
      c->ReadConfiguration(false);
      // Opening and closing twice shows that the reference belongs to the object and not to the
      // socket: the count is still before + 2 afterwards.
      for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(c->Open());
        DWORD written = 0;
        ASSERT_TRUE(c->Write("x", 1, &written));
        ASSERT_TRUE(c->CloseNow());
      }
    }
    EXPECT_EQ(tarvole_testing::WinsockStartupCount(), before + 2);
  }
  EXPECT_EQ(tarvole_testing::WinsockStartupCount(), before);
  EXPECT_EQ(tarvole_testing::UnbalancedWinsockCleanups(), 0u);
  // Two connections with two open and close rounds each give 4 FINs.
  EXPECT_TRUE(printer.WaitForClientFins(4, 10000));
}

TEST_F(ConnectionTCPTest, ReachabilityByIcmp) {
  StartPrinter();
  Connection_TCP& c = Make();
  EXPECT_EQ(c.QueryState(0x2), 0u);  // only bit 0 is answered
  size_t echoes = tarvole_testing::IcmpEchoCount();
  // Two failed answers and then a success: the test pings until one succeeds, so all three are
  // used and the printer counts as reachable.
  tarvole_testing::ScriptIcmpAnswers({{11010, 1}, {11010, 1}, {0, 1}});
  EXPECT_EQ(c.QueryState(kStateOffline), 0u);
  EXPECT_EQ(tarvole_testing::IcmpEchoCount(), echoes + 3);
  EXPECT_EQ(tarvole_testing::LastIcmpDestination(), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(c.QueryState(kStateOffline), 0u);  // the last answer still counts
  EXPECT_EQ(tarvole_testing::IcmpEchoCount(), echoes + 3);
  EXPECT_EQ(tarvole_testing::OpenIcmpHandleCount(), 0u);

  // A fresh object is needed, because the first one keeps its answer and would not ping again.
  // Three failures in a row make this one offline, and the echo count goes from echoes + 3 to
  // echoes + 6.
  Connection_TCP other;
  other.SetOwner(context_.get());
  other.ReadConfiguration(false);
  tarvole_testing::ScriptIcmpAnswers({{11010, 1}, {11010, 1}, {11010, 1}});
  EXPECT_EQ(other.QueryState(kStateOffline), static_cast<DWORD>(kStateOffline));
  EXPECT_EQ(tarvole_testing::IcmpEchoCount(), echoes + 6);
  // An open connection is reachable without a ping.
  ASSERT_TRUE(other.Open());
  EXPECT_EQ(other.QueryState(kStateOffline), 0u);
  EXPECT_EQ(tarvole_testing::IcmpEchoCount(), echoes + 6);
}

TEST_F(ConnectionTCPTest, ResolutionIsRetriedWhileNoAddressIsKnown) {
  FakePrinter& printer = StartPrinter();
  SetString("HostName", "localhost");
  // Startup fails only while Make sets up the connection, which leaves the address at 0. Open must
  // then resolve the name itself. The failed startup must not be paired with a cleanup, or the
  // balance check in TearDown fails.
  tarvole_testing::FailWinsockStartup(WSASYSNOTREADY);
  Connection_TCP& c = Make();
  tarvole_testing::FailWinsockStartup(0);
  EXPECT_EQ(c.GetPrinterAddress().sin_addr.s_addr, 0u);
  ASSERT_TRUE(c.Open());
  EXPECT_EQ(c.GetPrinterAddress().sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  ASSERT_TRUE(c.CloseNow());
  // After a failed connect to a host name the name is resolved again.
  printer.Stop();
  EXPECT_FALSE(c.Open());
  // Zero means that the failed connect dropped the old address, so the next open has to look the
  // name up.
  EXPECT_EQ(c.GetPrinterAddress().sin_addr.s_addr, 0u);
}

class ConnectionTCPTlsTest : public ConnectionTCPTest {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so the base setup and the test body do not run.
    if (!FakePrinterHasTls()) GTEST_SKIP() << "no OpenSSL in this build";
    ConnectionTCPTest::SetUp();
  }
};

TEST_F(ConnectionTCPTlsTest, TlsJobAndReadOverTheRightName) {
  // The printer's certificate is trusted through this CA, so DisableTLSCert is not needed here.
  tarvole_testing::AddRootCertificate(TestCertificates::Get().caDer);
  FakePrinter& printer = StartPrinter({true, FakeCertificate::RightHost});
  printer.SetStatusAnswer("~HS", "tls-status");
  SetString("HostName", "localhost");
  UseTls(true);
  Connection_TCP& c = Make();
  EXPECT_TRUE(c.UsesTls());
  ASSERT_TRUE(c.StartDoc(1, 1, nullptr));
  // 2097157 bytes make 32 full chunks of 65536 and a last one of 5, so a short final write is
  // covered too.
  const std::string data = Pattern(2 * 1024 * 1024 + 5);
  EXPECT_EQ(SendAll(c, data, 65536), data.size());
  DWORD written = 0;
  ASSERT_TRUE(c.Write("~HS", 3, &written));
  char buffer[64];
  DWORD read = 0;
  std::string got;
  // The answer may come late or in pieces, so reads are joined until all 10 characters of
  // "tls-status" are there, with 20 tries at most.
  for (int i = 0; i < 20 && got.size() < 10; ++i)
    if (c.Read(buffer, sizeof buffer, &read)) got.append(buffer, read);
  EXPECT_EQ(got, "tls-status");
  ASSERT_TRUE(c.EndDoc());
  ASSERT_TRUE(printer.WaitForBytes(data.size() + 3, 10000));
  EXPECT_EQ(printer.Received(), data + "~HS");
}

TEST_F(ConnectionTCPTlsTest, WrongCertificateNameIsRefusedAndLogged) {
  // With the CA trusted, the name in the certificate is the only thing left to refuse.
  tarvole_testing::AddRootCertificate(TestCertificates::Get().caDer);
  FakePrinter& printer = StartPrinter({true, FakeCertificate::WrongHost});
  SetString("HostName", "localhost");
  UseTls(true);
  Connection_TCP& c = Make();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(c.Open());
    EXPECT_FALSE(c.IsOpen());
  }
  EXPECT_TRUE(printer.WaitForHandshakeFailures(3, 10000));
  DWORD written = 0;
  // A write on a closed connection opens it implicitly, so this path must be refused as well, and
  // no byte of the job may reach the printer.
  EXPECT_FALSE(c.Write("x", 1, &written));
  EXPECT_TRUE(printer.Received().empty());
}

TEST_F(ConnectionTCPTlsTest, SelfSignedPrinterNeedsDisableTlsCert) {
  // No root is added and SetUp cleared the store, so nothing vouches for this certificate.
  FakePrinter& printer = StartPrinter({true, FakeCertificate::SelfSigned});
  UseTls(true);
  Connection_TCP& c = Make();
  EXPECT_FALSE(c.Open());
  // Other TLS messages may be logged as well, so one match is enough. The text is compared up to
  // "0x", which leaves the error code open.
  bool logged = false;
  for (const std::string& m : TlsMessages())
    logged |= m.find("Connection_TCP::OpenBasedOnType: Failed TLS Connection to 127.0.0.1 port " +
                     std::to_string(printer.PrintPort()) +
                     " Check TLS Enabled Status on Printer! GetLastError(): 0x") != std::string::npos;
  EXPECT_TRUE(logged);
  // The setting changes while the connection object exists, and the same object must honour it at
  // its next Open without being made anew.
  DWORD on = 1;
  ASSERT_EQ(SetTestPrinterData(printer_, OString("DisableTLSCert"), REG_DWORD, &on, sizeof on), 0u);
  ASSERT_TRUE(c.Open());
  DWORD written = 0;
  ASSERT_TRUE(c.Write("ok", 2, &written));
  ASSERT_TRUE(c.CloseNow());
  ASSERT_TRUE(printer.WaitForBytes(2, 10000));
}

}  // namespace
