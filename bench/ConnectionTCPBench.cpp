// The TCP connection's throughput to the printer on loopback beside the plain writers it must keep
// up with: 100 MB in 64 KiB blocks through Connection_TCP::Write, and the same bytes through a bare
// blocking send loop (plain) or a bare SSL_write loop (TLS) to the same reader, in one run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "monitor/PortContext.h"
#include "monitor/connections/ConnectionTCP.h"
#include "monitor/connections/NetworkHelpers.h"
#include "monitor/connections/TlsClient.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePrinter.h"
#include "tests/support/Printers.h"

#ifdef TARVOLE_HAVE_OPENSSL
#include <openssl/ssl.h>
#endif

namespace {

constexpr size_t kJobBytes = 100u * 1024 * 1024;
constexpr size_t kBlock = 64 * 1024;

const std::string& Job() {
  static const std::string data = [] {
    std::string d(kJobBytes, '\0');
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>((i * 131) >> 3);
    return d;
  }();
  return data;
}

// A printer in the spooler on a standard TCP/IP port pointing at the fake printer.
class Setup {
 public:
  explicit Setup(bool tls) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const std::string id = std::to_string(GetCurrentProcessId()) + (tls ? "_tls" : "_plain");
    printerName_ = OString(("TvBenchTcp_" + id).c_str());
    portName_ = "TvBenchTcpPort_" + id + ":";
    printer_ = std::make_unique<FakePrinter>(FakePrinter::Options{tls, FakeCertificate::SelfSigned});
    TestDriverSpec driver = DefaultPrinterTestDriver();
    InstallTestDriver(driver);
    AddPrinterOnPort(printerName_, driver, OString("LPT1:"));
    std::string key = "System\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\" + portName_;
    key_ = TestW(key.c_str());
    HKEY handle = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
    TestWString ip = TestW("127.0.0.1");
    RegSetValueExW(handle, TestW("IPAddress").c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(ip.c_str()),
                   static_cast<DWORD>((ip.size() + 1) * sizeof(WCHAR)));
    DWORD value = printer_->PrintPort();
    RegSetValueExW(handle, TestW("PortNumber").c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    value = 1;
    RegSetValueExW(handle, TestW("Protocol").c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegSetValueExW(handle, TestW("TLS").c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(handle);
    PrinterRegistry registry(printerName_);
    BYTE on = tls ? 1 : 0;
    registry.SetValue(OString("MODEL:SupportsTLS"), &on, 1, REG_BINARY);
    DWORD disable = 1;  // the bench printer's certificate is self-signed
    SetTestPrinterData(printerName_, OString("DisableTLSCert"), REG_DWORD, &disable, sizeof disable);
    context_ = std::make_unique<PortContext>(OString(portName_.c_str()));
    context_->SetPrinterName(printerName_);
  }
  ~Setup() {
    context_.reset();
    printer_.reset();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_.c_str());
    DeleteTestPrinter(printerName_);
    WSACleanup();
  }
  FakePrinter& Printer() { return *printer_; }
  PortContext* Context() { return context_.get(); }
  // A fresh printer for each round, so that it never holds more than one job.
  void Restart(bool tls) {
    printer_ = std::make_unique<FakePrinter>(FakePrinter::Options{tls, FakeCertificate::SelfSigned});
    HKEY handle = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, KEY_ALL_ACCESS, &handle);
    DWORD value = printer_->PrintPort();
    RegSetValueExW(handle, TestW("PortNumber").c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(handle);
  }

 private:
  OString printerName_;
  std::string portName_;
  TestWString key_;
  std::unique_ptr<FakePrinter> printer_;
  std::unique_ptr<PortContext> context_;
};

void ThroughConnection(benchmark::State& state, bool tls) {
  if (tls && !FakePrinterHasTls()) {
    state.SkipWithError("no OpenSSL in this build");
    return;
  }
  Setup setup(tls);
  const std::string& job = Job();
  for (auto _ : state) {
    state.PauseTiming();
    setup.Restart(tls);
    Connection_TCP connection;
    connection.SetOwner(setup.Context());
    connection.ReadConfiguration(false);
    state.ResumeTiming();
    if (!connection.Open()) {
      state.SkipWithError("open failed");
      break;
    }
    size_t offset = 0;
    while (offset < job.size()) {
      DWORD written = 0;
      DWORD size = static_cast<DWORD>(std::min(kBlock, job.size() - offset));
      if (!connection.Write(job.data() + offset, size, &written)) {
        state.SkipWithError("write failed");
        return;
      }
      offset += written;
    }
    connection.CloseNow();
    setup.Printer().WaitForBytes(job.size(), 60000);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * job.size()));
}

void ThroughBareWriter(benchmark::State& state, bool tls) {
  if (tls && !FakePrinterHasTls()) {
    state.SkipWithError("no OpenSSL in this build");
    return;
  }
  Setup setup(tls);
  const std::string& job = Job();
  for (auto _ : state) {
    state.PauseTiming();
    setup.Restart(tls);
    sockaddr_in address = setup.Printer().Address();
    state.ResumeTiming();
    SOCKET s = INVALID_SOCKET;
    SSL* ssl = nullptr;
    if (tls) {
      ssl = tls_connect(&s, &address, "127.0.0.1", true);
      if (!ssl) {
        state.SkipWithError("handshake failed");
        break;
      }
    } else if (!ConnectSocket(&s, &address)) {
      state.SkipWithError("connect failed");
      break;
    }
    for (size_t offset = 0; offset < job.size();) {
      int size = static_cast<int>(std::min(kBlock, job.size() - offset));
#ifdef TARVOLE_HAVE_OPENSSL
      int n = ssl ? SSL_write(ssl, job.data() + offset, size) : send(s, job.data() + offset, size, 0);
#else
      int n = send(s, job.data() + offset, size, 0);
#endif
      if (n <= 0) {
        state.SkipWithError("send failed");
        break;
      }
      offset += static_cast<size_t>(n);
    }
    ReleaseTlsSession(ssl);
    GracefulCloseSocket(&s, 5000);
    setup.Printer().WaitForBytes(job.size(), 60000);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * job.size()));
}

BENCHMARK_CAPTURE(ThroughBareWriter, plain, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ThroughConnection, plain, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ThroughBareWriter, tls, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ThroughConnection, tls, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
