// The print-data path as the host drives it: a 100 MB job in the spooler's 64 KiB blocks through
// the library's PMIE_WritePort to a fake underlying monitor that only counts the bytes, beside the
// same blocks handed straight to that monitor's WritePort. The library is loaded by its file, as
// the language-monitor host loads it. A third benchmark opens ports through the entry points and
// reports what each open port costs on the heap (context and buffers), before and after a job.
#include <benchmark/benchmark.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <string>
#include <vector>

#include "bench/BenchJob.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/fixtures/ZandrelHost.h"
#include "tests/support/Printers.h"

namespace {

using bench::Job;
using bench::kJobBytes;
using bench::WriteJob;

// A printer in the spooler, ready for its ports' set-up (so no set-up wait is timed), and the
// fake monitor in its count-only mode.
class Setup {
 public:
  Setup() {
    ZandrelHost::Get();
    FakeMonitorScript script = {};
    script.countOnly = TRUE;
    table_ = monitor_.Reset(kFakeAllEntries, &script);
    printer_ = TextOf(UniqueTestName("TV Bench Entry"));
    driver_ = DefaultPrinterTestDriver();
    InstallTestDriver(driver_);
    AddPrinterOnPort(printer_, driver_, OString("LPT1:"));
    PrinterRegistry registry(printer_);
    BYTE one = 1;
    registry.SetValue(OString("DATA:Driver Data Initialized"), &one, 1, REG_BINARY);
  }
  ~Setup() {
    ReleaseThreadPrinterInfoCache();
    DeleteTestPrinter(printer_);
  }
  static Setup& Get() {
    static Setup* setup = new Setup();
    return *setup;
  }

  FakePortMonitor& Monitor() { return monitor_; }
  MONITOR2* Table() { return table_; }
  std::string PrinterName() const {
    std::string out;
    for (const WCHAR* p = printer_.GetWide(); p != nullptr && *p != 0; ++p) out += static_cast<char>(*p);
    return out;
  }
  TestWString Printer() const { return WideOf(printer_); }

 private:
  FakePortMonitor monitor_;
  MONITOR2* table_ = nullptr;
  OString printer_;
  TestDriverSpec driver_;
};

DOC_INFO_1W* Document() {
  static WCHAR name[] = TEXT("Bench Job");
  static DOC_INFO_1W doc = {name, nullptr, nullptr};
  return &doc;
}

void BM_JobThroughPMIE_WritePort(benchmark::State& state) {
  Setup& setup = Setup::Get();
  ZandrelHost& host = ZandrelHost::Get();
  Job();
  HANDLE port = host.Open("TvBenchEntryPort:", setup.PrinterName(), setup.Table());
  if (port == nullptr) {
    state.SkipWithError("PMIE_OpenPortEx failed");
    return;
  }
  TestWString printer = setup.Printer();
  for (auto _ : state) {
    UINT64 before = setup.Monitor().CountedBytes();
    bool ok = host.StartDocPort(port, &printer[0], 0, 1, reinterpret_cast<LPBYTE>(Document())) &&
              WriteJob([&](LPBYTE data, DWORD size, LPDWORD written) {
                return host.WritePort(port, data, size, written) != FALSE;
              }) &&
              host.EndDocPort(port);
    if (!ok || setup.Monitor().CountedBytes() - before != kJobBytes) {
      state.SkipWithError("the job did not reach the monitor whole");
      break;
    }
  }
  host.ClosePort(port);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kJobBytes));
}
BENCHMARK(BM_JobThroughPMIE_WritePort)->Unit(benchmark::kMillisecond);

void BM_JobStraightToTheMonitor(benchmark::State& state) {
  Setup& setup = Setup::Get();
  Job();
  MONITOR2* table = setup.Table();
  WCHAR portName[] = TEXT("TvBenchEntryPort:");
  HANDLE port = nullptr;
  if (!table->pfnOpenPort(nullptr, portName, &port)) {
    state.SkipWithError("OpenPort failed");
    return;
  }
  TestWString printer = setup.Printer();
  for (auto _ : state) {
    UINT64 before = setup.Monitor().CountedBytes();
    bool ok = table->pfnStartDocPort(port, &printer[0], 0, 1, reinterpret_cast<LPBYTE>(Document())) &&
              WriteJob([&](LPBYTE data, DWORD size, LPDWORD written) {
                return table->pfnWritePort(port, data, size, written) != FALSE;
              }) &&
              table->pfnEndDocPort(port);
    if (!ok || setup.Monitor().CountedBytes() - before != kJobBytes) {
      state.SkipWithError("the job did not reach the monitor whole");
      break;
    }
  }
  table->pfnClosePort(port);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kJobBytes));
}
BENCHMARK(BM_JobStraightToTheMonitor)->Unit(benchmark::kMillisecond);

#if defined(__GLIBC__)
// Bytes in use on the heap, the blocks malloc maps on their own included.
double HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

// Opens kPorts ports through the entry points and reports the heap each one holds: just opened,
// and after one small job printed (the connection and the document's buffers made).
void BM_HeapPerOpenPort(benchmark::State& state) {
  const int kPorts = static_cast<int>(state.range(0));
  Setup& setup = Setup::Get();
  ZandrelHost& host = ZandrelHost::Get();
  TestWString printer = setup.Printer();
  const std::string name = setup.PrinterName();
  double opened = 0, printed = 0;
  int rounds = 0;
  char block[4096];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<char>(i * 7);
  for (auto _ : state) {
    std::vector<HANDLE> ports(static_cast<size_t>(kPorts), nullptr);
    double start = HeapInUse();
    for (int i = 0; i < kPorts; ++i) {
      ports[static_cast<size_t>(i)] = host.Open("TvBenchHeap" + std::to_string(i) + ":", name, setup.Table());
    }
    double afterOpen = HeapInUse();
    bool ok = true;
    for (HANDLE port : ports) {
      DWORD written = 0;
      ok = ok && port != nullptr && host.StartDocPort(port, &printer[0], 0, 1, reinterpret_cast<LPBYTE>(Document())) &&
           host.WritePort(port, reinterpret_cast<LPBYTE>(block), sizeof block, &written) && host.EndDocPort(port);
    }
    double afterJob = HeapInUse();
    for (HANDLE port : ports) {
      if (port != nullptr) host.ClosePort(port);
    }
    if (!ok) {
      state.SkipWithError("a port did not open or print");
      break;
    }
    opened += (afterOpen - start) / kPorts;
    printed += (afterJob - start) / kPorts;
    ++rounds;
  }
  if (rounds > 0) {
    state.counters["heap_per_port_open"] = opened / rounds;
    state.counters["heap_per_port_after_job"] = printed / rounds;
  }
}
BENCHMARK(BM_HeapPerOpenPort)->Arg(64)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
