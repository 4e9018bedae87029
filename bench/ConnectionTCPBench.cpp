// The TCP connection's throughput to the printer on loopback beside the plain writers it must keep
// up with: 100 MB in 64 KiB blocks through PMIE_WritePort (the library as the host loads it) and
// through Connection_TCP::Write alone, and the same bytes through a bare blocking send loop (plain)
// or a bare SSL_write loop (TLS) to the same reader, in one run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/BenchJob.h"
#include "monitor/PortContext.h"
#include "monitor/connections/ConnectionTCP.h"
#include "monitor/connections/NetworkHelpers.h"
#include "monitor/connections/TlsClient.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/fixtures/FakePrinter.h"
#include "tests/fixtures/LoopbackQueue.h"
#include "tests/fixtures/ZandrelHost.h"

#ifdef TARVOLE_HAVE_OPENSSL
#include <openssl/ssl.h>
#endif

namespace {

using bench::Job;
using bench::WriteJob;

// A printer in the spooler on a standard TCP/IP port pointing at the fake printer, and a port
// context of it for the connection measured alone.
class Setup {
 public:
  explicit Setup(bool tls) : queue_(Options(tls)) {
    context_ = std::make_unique<PortContext>(OString(queue_.PortName().c_str()));
    context_->SetPrinterName(queue_.PrinterName());
  }
  ~Setup() { context_.reset(); }
  // The set-up of a benchmark, or null with the benchmark skipped when it cannot run here.
  static std::unique_ptr<Setup> Make(benchmark::State& state, bool tls) {
    if (tls && !FakePrinterHasTls()) {
      state.SkipWithError("no OpenSSL in this build");
      return nullptr;
    }
    auto setup = std::make_unique<Setup>(tls);
    if (!setup->Error().empty()) {
      state.SkipWithError(setup->Error().c_str());
      return nullptr;
    }
    return setup;
  }
  const std::string& Error() const { return queue_.Error(); }
  FakePrinter& Printer() { return queue_.Printer(); }
  LoopbackQueue& Queue() { return queue_; }
  PortContext* Context() { return context_.get(); }
  // A fresh printer for each round, so that it never holds more than one job.
  void Restart() { queue_.RestartPrinter(); }

 private:
  static LoopbackQueue::Options Options(bool tls) {
    LoopbackQueue::Options options;
    options.name = "TvBenchTcp " + std::to_string(GetCurrentProcessId()) + (tls ? " tls" : " plain");
    options.tls = tls;
    options.certificate = FakeCertificate::SelfSigned;
    options.allowSelfSigned = true;  // the bench printer's certificate is self-signed
    options.keepBytes = false;       // a sink: the printer's own memory is not measured
    return options;
  }

  LoopbackQueue queue_;
  std::unique_ptr<PortContext> context_;
};

void ThroughConnection(benchmark::State& state, bool tls) {
  std::unique_ptr<Setup> ready = Setup::Make(state, tls);
  if (!ready) return;
  Setup& setup = *ready;
  const std::string& job = Job();
  for (auto _ : state) {
    state.PauseTiming();
    setup.Restart();
    Connection_TCP connection;
    connection.SetOwner(setup.Context());
    connection.ReadConfiguration(false);
    state.ResumeTiming();
    if (!connection.Open()) {
      state.SkipWithError("open failed");
      break;
    }
    if (!WriteJob([&](LPBYTE data, DWORD size, LPDWORD written) { return connection.Write(data, size, written); })) {
      state.SkipWithError("write failed");
      return;
    }
    connection.CloseNow();
    setup.Printer().WaitForBytes(job.size(), 60000);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * job.size()));
}

void ThroughBareWriter(benchmark::State& state, bool tls) {
  std::unique_ptr<Setup> ready = Setup::Make(state, tls);
  if (!ready) return;
  Setup& setup = *ready;
  const std::string& job = Job();
  for (auto _ : state) {
    state.PauseTiming();
    setup.Restart();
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
      int size = static_cast<int>(std::min<size_t>(bench::kBlock, job.size() - offset));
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

// The whole print path as the spooler drives it: the library loaded by the host, a port opened
// over the standard TCP/IP monitor's table, and the job through PMIE_StartDocPort, PMIE_WritePort
// (64 KiB blocks, each written again from the first byte not taken) and PMIE_EndDocPort, whose
// close of the connection ends the round.
void ThroughWritePort(benchmark::State& state, bool tls) {
  std::unique_ptr<Setup> ready = Setup::Make(state, tls);
  if (!ready) return;
  Setup& setup = *ready;
  ZandrelHost& host = ZandrelHost::Get();
  FakePortMonitor monitor;
  if (!host.Loaded() || !monitor.Loaded()) {
    state.SkipWithError("cannot load the library or the port's monitor");
    return;
  }
  const std::string& job = Job();
  const std::string printerText = setup.Queue().PrinterName().GetNarrow();
  std::basic_string<WCHAR> printer(printerText.begin(), printerText.end());
  WCHAR document[] = TEXT("Bench Job");
  DOC_INFO_1W doc = {document, nullptr, nullptr};
  // The spooler calls the port from worker threads, never from its main thread.
  ZandrelHost::OnSpoolerThread([&] {
    HANDLE port = host.Open(setup.Queue().PortName(), printerText, monitor.Reset(kFakeAllEntries));
    if (port == nullptr) {
      state.SkipWithError("PMIE_OpenPortEx failed");
      return;
    }
    for (auto _ : state) {
      state.PauseTiming();
      setup.Restart();
      state.ResumeTiming();
      if (!host.StartDocPort(port, &printer[0], 0, 1, reinterpret_cast<LPBYTE>(&doc))) {
        state.SkipWithError("PMIE_StartDocPort failed");
        break;
      }
      bool failed = !WriteJob(
          [&](LPBYTE data, DWORD size, LPDWORD written) { return host.WritePort(port, data, size, written) != FALSE; });
      host.EndDocPort(port);
      if (failed) {
        state.SkipWithError("PMIE_WritePort failed");
        break;
      }
      setup.Printer().WaitForBytes(job.size(), 60000);
    }
    host.ClosePort(port);
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * job.size()));
}

BENCHMARK_CAPTURE(ThroughBareWriter, plain, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ThroughConnection, plain, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ThroughWritePort, plain, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ThroughBareWriter, tls, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ThroughConnection, tls, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ThroughWritePort, tls, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
