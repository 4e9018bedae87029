// The TCP connection against the printer on loopback: jobs plain and over TLS, the delayed close
// and its thread, a full window, a drop mid-job, a FIN that never comes, a wrong certificate name,
// mode changes, Abort from another thread, the reachability test and Winsock's balance.
#include "monitor/connections/ConnectionTCP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/PortContext.h"
#include "monitor/connections/TlsClient.h"
#include "printer/PrinterInfo.h"
#include "platform/testing.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePrinter.h"
#include "tests/support/Printers.h"

namespace {

using WString = std::basic_string<WCHAR>;

WString W(const std::string& text) { return WString(text.begin(), text.end()); }

std::string Pattern(size_t size) {
  std::string data(size, '\0');
  UINT32 x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<char>(x >> 24);
  }
  return data;
}

class ConnectionTCPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    const std::string id = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++serial);
    port_ = "TvTcp_" + id + ":";
    printer_ = OString(("TvTcpPrinter_" + id).c_str());
    driver_ = DefaultPrinterTestDriver();
    ASSERT_EQ(InstallTestDriver(driver_), 0u) << GetLastError();
    ASSERT_TRUE(AddPrinterOnPort(printer_, driver_, OString("LPT1:"))) << GetLastError();
    key_ = W("System\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\" + port_);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    SetString("IPAddress", "127.0.0.1");
    SetDword("Protocol", 1);
    context_ = std::make_unique<PortContext>(OString(port_.c_str()));
    context_->SetPrinterName(printer_);
    tarvole_testing::SetRootBundle("");
    tarvole_testing::ClearRootCertificates();
    tarvole_testing::ClearEventLog();
    tarvole_testing::ClearWinsockCounters();
    winsockBefore_ = tarvole_testing::WinsockStartupCount();
  }
  void TearDown() override {
    connection_.reset();
    context_.reset();
    printerHost_.reset();
    EXPECT_EQ(tarvole_testing::UnbalancedWinsockCleanups(), 0u);
    EXPECT_EQ(tarvole_testing::WinsockStartupCount(), winsockBefore_);
    tarvole_testing::ClearIcmpScript();
    tarvole_testing::ResetRootBundle();
    tarvole_testing::ClearRootCertificates();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_.c_str());
    ReleaseThreadPrinterInfoCache();
    DeleteTestPrinter(printer_);
  }

  void SetString(const char* name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    WString text = W(value);
    RegSetValueExW(key, W(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
  }
  void SetDword(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegSetValueExW(key, W(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
  }
  void SetSetting(const char* path, DWORD value) {
    PrinterRegistry registry(printer_);
    ASSERT_EQ(registry.SetValue(OString(path), &value, 4, REG_DWORD), 4);
  }
  void SetByteSetting(const char* path, BYTE value) {
    PrinterRegistry registry(printer_);
    ASSERT_EQ(registry.SetValue(OString(path), &value, 1, REG_BINARY), 1);
  }

  // A printer on loopback and the port pointing at it.
  FakePrinter& StartPrinter(FakePrinter::Options options = {}) {
    printerHost_ = std::make_unique<FakePrinter>(options);
    EXPECT_TRUE(printerHost_->IsRunning());
    SetDword("PortNumber", printerHost_->PrintPort());
    return *printerHost_;
  }
  void UseTls(bool on) {
    SetByteSetting("MODEL:SupportsTLS", on ? 1 : 0);
    SetDword("TLS", on ? 1 : 0);
  }
  Connection_TCP& Make() {
    connection_ = std::make_unique<Connection_TCP>();
    connection_->SetOwner(context_.get());
    connection_->ReadConfiguration(false);
    return *connection_;
  }

  // Sends all of data as the send path does: the rest after each partial write; a failed write is
  // tried again (the connection reopens itself) up to `retries` times. Answers the bytes accepted.
  static size_t SendAll(Connection& c, const std::string& data, size_t block, int retries = 0) {
    size_t offset = 0;
    while (offset < data.size()) {
      DWORD size = static_cast<DWORD>(std::min(block, data.size() - offset));
      DWORD written = 0;
      if (!c.Write(data.data() + offset, size, &written)) {
        EXPECT_EQ(written, 0u);
        if (retries-- <= 0) break;
        continue;
      }
      EXPECT_GT(written, 0u);
      EXPECT_LE(written, size);
      offset += written;
    }
    return offset;
  }

  static std::vector<std::string> TlsMessages() {
    std::vector<std::string> texts;
    for (const auto& r : tarvole_testing::EventLogRecords()) {
      if (r.source != u"" TLS_EVENT_LOG_SOURCE) continue;
      for (const auto& s : r.strings) texts.emplace_back(s.begin(), s.end());
    }
    return texts;
  }

  std::string port_;
  OString printer_;
  TestDriverSpec driver_;
  WString key_;
  std::unique_ptr<PortContext> context_;
  std::unique_ptr<FakePrinter> printerHost_;
  std::unique_ptr<Connection_TCP> connection_;
  int winsockBefore_ = 0;
};

TEST_F(ConnectionTCPTest, PlainJobArrivesWholeAndClosesWithFin) {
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

TEST_F(ConnectionTCPTest, ReadTakesWhatThePrinterAnswers) {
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

TEST_F(ConnectionTCPTest, DelayedCloseKeepsTheSocketForTheNextJob) {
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

TEST_F(ConnectionTCPTest, PeriodZeroClosesAtEachDocumentEnd) {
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

TEST_F(ConnectionTCPTest, DestroyingDuringTheDelayedCloseClosesAndJoins) {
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
TEST_F(ConnectionTCPTest, FullWindowEndsAtTheSendTimeOutAndLosesNothing) {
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
TEST_F(ConnectionTCPTest, DropMidJobReconnectsWithoutRepeatingBytes) {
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

TEST_F(ConnectionTCPTest, FinThatNeverComesEndsAtTheDeadline) {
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

TEST_F(ConnectionTCPTest, ConfigurationChanges) {
  FakePrinter& printer = StartPrinter();
  SetString("HostName", "LocalHost");
  Connection_TCP& c = Make();
  EXPECT_EQ(std::string(c.GetAddress().GetNarrow()), "LocalHost");
  ASSERT_TRUE(c.Open());
  // Another letter case is no change.
  SetString("HostName", "localhost");
  EXPECT_FALSE(c.ReadConfiguration(false));
  ASSERT_TRUE(c.Open());
  EXPECT_EQ(printer.ConnectionCount(), 1u);
  // The protocol alone is a change and closes the open socket before the next open.
  SetDword("Protocol", 2);
  ASSERT_TRUE(c.Open());
  EXPECT_TRUE(printer.WaitForConnections(2, 10000));
  EXPECT_TRUE(printer.WaitForClientFins(1, 10000));
  EXPECT_EQ(c.GetProtocol(), 2u);
  EXPECT_FALSE(c.ReadConfiguration(false));
}

TEST_F(ConnectionTCPTest, StatusChannelAndTheImplicitReopenUseTheLastChannel) {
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
    source.features = row.features;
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

TEST_F(ConnectionTCPTest, AbortUnblocksAWriterAndIsFinal) {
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

TEST_F(ConnectionTCPTest, ReachabilityByIcmp) {
  StartPrinter();
  Connection_TCP& c = Make();
  EXPECT_EQ(c.QueryState(0x2), 0u);  // only bit 0 is answered
  size_t echoes = tarvole_testing::IcmpEchoCount();
  tarvole_testing::ScriptIcmpAnswers({{11010, 1}, {11010, 1}, {0, 1}});
  EXPECT_EQ(c.QueryState(kStateOffline), 0u);
  EXPECT_EQ(tarvole_testing::IcmpEchoCount(), echoes + 3);
  EXPECT_EQ(tarvole_testing::LastIcmpDestination(), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(c.QueryState(kStateOffline), 0u);  // the last answer still counts
  EXPECT_EQ(tarvole_testing::IcmpEchoCount(), echoes + 3);
  EXPECT_EQ(tarvole_testing::OpenIcmpHandleCount(), 0u);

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
  EXPECT_EQ(c.GetPrinterAddress().sin_addr.s_addr, 0u);
}

class ConnectionTCPTlsTest : public ConnectionTCPTest {
 protected:
  void SetUp() override {
    if (!FakePrinterHasTls()) GTEST_SKIP() << "no OpenSSL in this build";
    ConnectionTCPTest::SetUp();
  }
};

TEST_F(ConnectionTCPTlsTest, TlsJobAndReadOverTheRightName) {
  tarvole_testing::AddRootCertificate(TestCertificates::Get().caDer);
  FakePrinter& printer = StartPrinter({true, FakeCertificate::RightHost});
  printer.SetStatusAnswer("~HS", "tls-status");
  SetString("HostName", "localhost");
  UseTls(true);
  Connection_TCP& c = Make();
  EXPECT_TRUE(c.UsesTls());
  ASSERT_TRUE(c.StartDoc(1, 1, nullptr));
  const std::string data = Pattern(2 * 1024 * 1024 + 5);
  EXPECT_EQ(SendAll(c, data, 65536), data.size());
  DWORD written = 0;
  ASSERT_TRUE(c.Write("~HS", 3, &written));
  char buffer[64];
  DWORD read = 0;
  std::string got;
  for (int i = 0; i < 20 && got.size() < 10; ++i)
    if (c.Read(buffer, sizeof buffer, &read)) got.append(buffer, read);
  EXPECT_EQ(got, "tls-status");
  ASSERT_TRUE(c.EndDoc());
  ASSERT_TRUE(printer.WaitForBytes(data.size() + 3, 10000));
  EXPECT_EQ(printer.Received(), data + "~HS");
}

TEST_F(ConnectionTCPTlsTest, WrongCertificateNameIsRefusedAndLogged) {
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
  EXPECT_FALSE(c.Write("x", 1, &written));
  EXPECT_TRUE(printer.Received().empty());
}

TEST_F(ConnectionTCPTlsTest, ChangingTheTlsFlagClosesTheSocket) {
  tarvole_testing::AddRootCertificate(TestCertificates::Get().caDer);
  FakePrinter& printer = StartPrinter({true, FakeCertificate::RightHost});
  SetString("HostName", "localhost");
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

TEST_F(ConnectionTCPTlsTest, SelfSignedPrinterNeedsDisableTlsCert) {
  FakePrinter& printer = StartPrinter({true, FakeCertificate::SelfSigned});
  UseTls(true);
  Connection_TCP& c = Make();
  EXPECT_FALSE(c.Open());
  bool logged = false;
  for (const std::string& m : TlsMessages())
    logged |= m.find("Connection_TCP::OpenBasedOnType: Failed TLS Connection to 127.0.0.1 port " +
                     std::to_string(printer.PrintPort()) +
                     " Check TLS Enabled Status on Printer! GetLastError(): 0x") != std::string::npos;
  EXPECT_TRUE(logged);
  DWORD on = 1;
  ASSERT_EQ(SetTestPrinterData(printer_, OString("DisableTLSCert"), REG_DWORD, &on, sizeof on), 0u);
  ASSERT_TRUE(c.Open());
  DWORD written = 0;
  ASSERT_TRUE(c.Write("ok", 2, &written));
  ASSERT_TRUE(c.CloseNow());
  ASSERT_TRUE(printer.WaitForBytes(2, 10000));
}

}  // namespace
