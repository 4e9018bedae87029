// The TCP connection against the printer on loopback: jobs plain and over TLS, the delayed close
// and its thread, a full window, a drop mid-job, a FIN that never comes, configuration and mode
// changes, Abort from another thread. Portable: also run under Wine against Windows' Winsock.
#include "monitor/connections/ConnectionTCP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TcpPortFixture.h"

namespace {

TEST_F(TcpPortTest, PlainJobArrivesWholeAndClosesWithFin) {
  FakePrinter& printer = StartPrinter();
  Connection_TCP& c = Make();
  EXPECT_EQ(c.GetTypeCode(), kConnectionTcp);
  EXPECT_EQ(c.GetPort(), printer.PrintPort());
  EXPECT_EQ(c.GetProtocol(), 1u);
  ASSERT_TRUE(c.StartDoc(1, 1, nullptr));
  const std::string data = Pattern(3 * 1024 * 1024 + 17);
  EXPECT_EQ(SendAll(c, data, 65536), data.size());
  ASSERT_TRUE(c.EndDoc());  // delayed close off: closes at once
  EXPECT_FALSE(c.IsOpen());
  ASSERT_TRUE(printer.WaitForClientFins(1, 10000));
  EXPECT_EQ(printer.Received(), data);
  EXPECT_EQ(printer.ConnectionCount(), 1u);
  // Closed already, and a close of nothing answers 1.
  EXPECT_EQ(c.Command(kCommandCloseNow, nullptr, nullptr, 0), 1u);
}

TEST_F(TcpPortTest, ReadTakesWhatThePrinterAnswers) {
  FakePrinter& printer = StartPrinter();
  printer.SetStatusAnswer("~HS", "status-ok");
  Connection_TCP& c = Make();
  DWORD written = 0;
  ASSERT_TRUE(c.Write("~HS", 3, &written));  // implicit open of the print channel
  char buffer[64] = {0};
  DWORD read = 0;
  std::string got;
  for (int i = 0; i < 20 && got.size() < 9; ++i) {
    if (c.Read(buffer, sizeof buffer, &read)) got.append(buffer, read);
  }
  EXPECT_EQ(got, "status-ok");
  EXPECT_TRUE(c.IsOpen());
}

TEST_F(TcpPortTest, DelayedCloseKeepsTheSocketForTheNextJob) {
  FakePrinter& printer = StartPrinter();
  SetSetting("Settings:TCP Port Delayed Close Period", 60000);
  Connection_TCP& c = Make();
  c.SetDelayedClose(true);
  DWORD written = 0;
  ASSERT_TRUE(c.StartDoc(1, 1, nullptr));
  ASSERT_TRUE(c.Write("one", 3, &written));
  ASSERT_TRUE(c.EndDoc());
  EXPECT_TRUE(c.IsOpen());
  EXPECT_TRUE(c.HasCloseThread());
  ASSERT_TRUE(c.EndDoc());  // a second end starts no second thread
  // The next job reuses the socket: the thread ends without closing.
  ASSERT_TRUE(c.StartDoc(2, 1, nullptr));
  EXPECT_FALSE(c.HasCloseThread());
  EXPECT_TRUE(c.IsOpen());
  ASSERT_TRUE(c.Write("two", 3, &written));
  ASSERT_TRUE(c.EndDoc());
  EXPECT_TRUE(c.HasCloseThread());
  // Close now: the waiting thread closes at once.
  EXPECT_EQ(c.Command(kCommandCloseNow, nullptr, nullptr, 0), 1u);
  ASSERT_TRUE(printer.WaitForClientFins(1, 10000));
  EXPECT_EQ(printer.Connections(), std::vector<std::string>{"onetwo"});
}

TEST_F(TcpPortTest, PeriodZeroClosesAtEachDocumentEnd) {
  FakePrinter& printer = StartPrinter();
  SetSetting("Settings:TCP Port Delayed Close Period", 0);
  Connection_TCP& c = Make();
  c.SetDelayedClose(true);
  DWORD written = 0;
  for (const char* job : {"a", "b"}) {
    ASSERT_TRUE(c.StartDoc(1, 1, nullptr));
    ASSERT_TRUE(c.Write(job, 1, &written));
    ASSERT_TRUE(c.EndDoc());
    EXPECT_FALSE(c.IsOpen());
    EXPECT_FALSE(c.HasCloseThread());
  }
  ASSERT_TRUE(printer.WaitForClientFins(2, 10000));
  EXPECT_EQ(printer.Connections(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(TcpPortTest, DestroyingDuringTheDelayedCloseClosesAndJoins) {
  FakePrinter& printer = StartPrinter();
  SetSetting("Settings:TCP Port Delayed Close Period", 60000);
  Connection_TCP& c = Make();
  c.SetDelayedClose(true);
  DWORD written = 0;
  ASSERT_TRUE(c.Write("x", 1, &written));
  ASSERT_TRUE(c.Close());
  ASSERT_TRUE(c.HasCloseThread());
  connection_.reset();
  EXPECT_TRUE(printer.WaitForClientFins(1, 10000));
}

// The printer stops reading: the write ends at the send time-out with nothing written and the
// socket kept; once the printer reads again the rest goes out, nothing lost or repeated.
TEST_F(TcpPortTest, FullWindowEndsAtTheSendTimeOutAndLosesNothing) {
  FakePrinter& printer = StartPrinter();
  context_->statusMonitor.sendTimeoutOverride = 300;
  context_->tcpWriteWaitMicroseconds = 50000;
  Connection_TCP& c = Make();
  printer.StopReading();
  const std::string data = Pattern(64 * 1024 * 1024);
  size_t offset = 0;
  DWORD written = 0;
  for (;;) {
    ASSERT_LT(offset, data.size()) << "the window never filled";
    if (!c.Write(data.data() + offset, 65536, &written)) break;
    offset += written;
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAETIMEDOUT));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(c.IsOpen());
  printer.ResumeReading();
  const std::string rest = data.substr(offset, 4 * 1024 * 1024);
  EXPECT_EQ(SendAll(c, rest, 65536), rest.size());
  ASSERT_TRUE(c.CloseNow());
  EXPECT_EQ(printer.Received(), data.substr(0, offset) + rest);
}

// A reset mid-job: the failed write answers 0 and closes; the next write reconnects and goes on
// from the first byte not yet accepted, so the second connection repeats nothing of the first.
TEST_F(TcpPortTest, DropMidJobReconnectsWithoutRepeatingBytes) {
  FakePrinter& printer = StartPrinter();
  printer.ResetAfter(300000);
  Connection_TCP& c = Make();
  // More than the kernel buffers hold, so that writes are still going on when the reset comes.
  const std::string data = Pattern(32 * 1024 * 1024);
  EXPECT_EQ(SendAll(c, data, 65536, 5), data.size());
  ASSERT_TRUE(c.CloseNow()) << GetLastError();
  ASSERT_TRUE(printer.WaitForClientFins(1, 10000)) << printer.ClientFins() << " " << printer.ConnectionCount();
  std::vector<std::string> connections = printer.Connections();
  ASSERT_GE(connections.size(), 2u);
  EXPECT_EQ(connections[0], data.substr(0, connections[0].size()));
  // The last connection ends the job exactly; each one starts beyond what the one before received.
  const std::string& last = connections.back();
  ASSERT_LE(last.size(), data.size());
  EXPECT_EQ(last, data.substr(data.size() - last.size()));
  size_t received = 0;
  for (const std::string& one : connections) received += one.size();
  EXPECT_LE(received, data.size());
}

TEST_F(TcpPortTest, FinThatNeverComesEndsAtTheDeadline) {
  FakePrinter& printer = StartPrinter();
  printer.DelayFin(INFINITE);
  Connection_TCP& c = Make();
  DWORD written = 0;
  ASSERT_TRUE(c.Write("job", 3, &written));
  // No disconnect time-out set: the default deadline ends the wait.
  EXPECT_FALSE(c.CloseNow());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAETIMEDOUT));
  EXPECT_FALSE(c.IsOpen());
  EXPECT_TRUE(printer.WaitForClientFins(1, 10000));
  EXPECT_EQ(printer.Received(), "job");
}

TEST_F(TcpPortTest, ConfigurationChanges) {
  FakePrinter& printer = StartPrinter();
  SetString("HostName", "LocalHost");
  Connection_TCP& c = Make();
  EXPECT_EQ(std::string(c.GetAddress().GetNarrow()), "LocalHost");
  ASSERT_TRUE(c.Open());
  // Another letter case is no change.
  SetString("HostName", "localhost");
  EXPECT_FALSE(c.ReadConfiguration(false));
  ASSERT_TRUE(c.Open());
  // The printer counts a connection once it has accepted it, which may come after Open returns.
  ASSERT_TRUE(printer.WaitForConnections(1, 10000));
  EXPECT_EQ(printer.ConnectionCount(), 1u);
  // The protocol alone is a change and closes the open socket before the next open.
  SetDword("Protocol", 2);
  ASSERT_TRUE(c.Open());
  EXPECT_TRUE(printer.WaitForConnections(2, 10000));
  EXPECT_TRUE(printer.WaitForClientFins(1, 10000));
  EXPECT_EQ(c.GetProtocol(), 2u);
  EXPECT_FALSE(c.ReadConfiguration(false));
}

TEST_F(TcpPortTest, StatusChannelAndTheImplicitReopenUseTheLastChannel) {
  FakePrinter& printer = StartPrinter();
  struct Row {
    DWORD features;
    DWORD print;
    DWORD defaultStatus;
    DWORD expected;
  };
  const Row rows[] = {
      {0x2, 9100, 0, 9101}, {0x4, 9100, 0, 9102}, {0x4, 9100, 9200, 9200}, {0x6, 9100, 9200, 9101}, {0, 9100, 0, 0}};
  for (const Row& row : rows) {
    SetDword("PortNumber", row.print);
    SetSetting("Settings:Default TcpIp Status Port", row.defaultStatus);
    context_->defaultStatusPortLoaded = false;
    Connection_TCP c;
    c.SetOwner(context_.get());
    Connection_TCP::StatusPortSource source;
    const DWORD features = row.features;
    source.features = [features]() { return features; };
    c.SetStatusPortSource(source);
    c.ReadConfiguration(true);
    EXPECT_EQ(c.GetPort(), row.expected) << row.features << " " << row.defaultStatus;
  }
  // A module without the bits answers for itself.
  SetDword("PortNumber", printer.PrintPort());
  Connection_TCP& c = Make();
  Connection_TCP::StatusPortSource source;
  const DWORD status = printer.StatusPort();
  source.getStatusPort = [status](DWORD) { return status; };
  c.SetStatusPortSource(source);
  ASSERT_TRUE(c.OpenStatusChannel());
  DWORD written = 0;
  ASSERT_TRUE(c.Write("s1", 2, &written));
  ASSERT_TRUE(c.CloseNow());
  ASSERT_TRUE(c.Write("s2", 2, &written));  // reopens the status channel, not the print port
  ASSERT_TRUE(c.CloseNow());
  ASSERT_TRUE(printer.WaitForClientFins(2, 10000, FakePrinter::Port::Status));
  EXPECT_EQ(printer.Received(FakePrinter::Port::Status), "s1s2");
  EXPECT_EQ(printer.ConnectionCount(FakePrinter::Port::Print), 0u);
}

TEST_F(TcpPortTest, AbortUnblocksAWriterAndIsFinal) {
  FakePrinter& printer = StartPrinter();
  context_->statusMonitor.sendTimeoutOverride = 600000;
  Connection_TCP& c = Make();
  printer.StopReading();
  const std::string data = Pattern(1024 * 1024);
  std::atomic<bool> blocked{false};
  std::atomic<bool> result{true};
  std::thread writer([&] {
    c.Lock();
    DWORD written = 0;
    size_t sent = 0;
    for (;;) {
      if (sent > 0) blocked = true;
      if (!c.Write(data.data(), 65536, &written)) break;
      sent += written;
    }
    result = false;
    c.Unlock();
    ReleaseThreadPrinterInfoCache();
  });
  while (!blocked.load()) Sleep(10);
  c.Abort();
  writer.join();
  EXPECT_FALSE(result.load());
  EXPECT_FALSE(c.IsOpen());
  EXPECT_EQ(c.QueryState(kStateOffline), static_cast<DWORD>(kStateOffline));
  EXPECT_FALSE(c.Open());
  DWORD n = 0;
  char byte = 0;
  EXPECT_FALSE(c.Write("x", 1, &n));
  EXPECT_FALSE(c.Read(&byte, 1, &n));
}

class TcpPortTlsTest : public TcpPortTest {
 protected:
  void SetUp() override {
    if (!FakePrinterHasTls()) GTEST_SKIP() << "no OpenSSL in this build";
    TcpPortTest::SetUp();
  }
  void AllowSelfSigned() {
    DWORD on = 1;
    ASSERT_EQ(SetTestPrinterData(printer_, OString("DisableTLSCert"), REG_DWORD, &on, sizeof on), 0u);
  }
};

TEST_F(TcpPortTlsTest, SelfSignedPrinterNeedsDisableTlsCert) {
  FakePrinter& printer = StartPrinter({true, FakeCertificate::SelfSigned});
  UseTls(true);
  Connection_TCP& c = Make();
  EXPECT_TRUE(c.UsesTls());
  EXPECT_FALSE(c.Open());
  EXPECT_TRUE(printer.WaitForHandshakeFailures(1, 10000));
  AllowSelfSigned();
  ASSERT_TRUE(c.StartDoc(1, 1, nullptr));
  const std::string data = Pattern(2 * 1024 * 1024 + 5);
  EXPECT_EQ(SendAll(c, data, 65536), data.size());
  ASSERT_TRUE(c.EndDoc());
  ASSERT_TRUE(printer.WaitForBytes(data.size(), 10000));
  EXPECT_EQ(printer.Received(), data);
}

TEST_F(TcpPortTlsTest, ChangingTheTlsFlagClosesTheSocket) {
  FakePrinter& printer = StartPrinter({true, FakeCertificate::SelfSigned});
  AllowSelfSigned();
  UseTls(false);
  Connection_TCP& c = Make();
  ASSERT_TRUE(c.Open());  // plain to a TLS printer: the socket connects
  UseTls(true);
  // The flag changed: the plain socket is closed and the next open is TLS.
  ASSERT_TRUE(c.Open());
  EXPECT_TRUE(c.UsesTls());
  DWORD written = 0;
  ASSERT_TRUE(c.Write("secure", 6, &written));
  ASSERT_TRUE(c.CloseNow());
  ASSERT_TRUE(printer.WaitForBytes(6, 10000));
  EXPECT_EQ(printer.Received(), "secure");
  EXPECT_GE(printer.ConnectionCount(), 2u);
}

}  // namespace
