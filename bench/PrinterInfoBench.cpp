// PrinterInfo through the per-thread cache (a hit, and the re-read of a record older than
// 1000 ms) beside the bare spooler calls a re-read makes.
#include <benchmark/benchmark.h>

#include <vector>

#include "printer/PrinterInfo.h"

namespace {

LPWSTR W(const OString& text) { return const_cast<LPWSTR>(text.GetWide()); }

// One driver and one printer in the stand-in spooler, made once for the program.
const OString& BenchPrinter() {
  static const OString name = [] {
    OString printer("Tarvole Bench Printer");
    OString driver("Tarvole Bench Driver"), environment("Windows x64"), path("C:\\Drivers\\TVDRV.DLL"),
        data("C:\\Drivers\\ABCDE.DAT"), config("C:\\Drivers\\TVUI.DLL"), port("LPT1:"), processor("WinPrint"),
        datatype("RAW");
    DRIVER_INFO_6W info = {};
    info.cVersion = 3;
    info.pName = W(driver);
    info.pEnvironment = W(environment);
    info.pDriverPath = W(path);
    info.pDataFile = W(data);
    info.pConfigFile = W(config);
    AddPrinterDriverExW(nullptr, 6, reinterpret_cast<LPBYTE>(&info), APD_COPY_NEW_FILES);
    PRINTER_INFO_2W p = {};
    p.pPrinterName = W(printer);
    p.pPortName = W(port);
    p.pDriverName = W(driver);
    p.pPrintProcessor = W(processor);
    p.pDatatype = W(datatype);
    if (HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p))) ClosePrinter(h);
    return printer;
  }();
  return name;
}

PrinterInfo* CachedRecord() {
  const PrinterInfo first(BenchPrinter());
  return PrinterInfoCache::GetInstance()->Find(first.PrinterName);
}

void BM_PrinterInfoCacheHit(benchmark::State& state) {
  PrinterInfo* cached = CachedRecord();
  if (cached == nullptr || cached->ReadTick == 0) {
    state.SkipWithError("the printer could not be read");
    return;
  }
  // Fresh for the whole run: every construction is served from the cache.
  cached->ReadTick = GetTickCount64() + 1000000000ull;
  for (auto _ : state) {
    PrinterInfo info(BenchPrinter());
    benchmark::DoNotOptimize(info.Attributes);
  }
}
BENCHMARK(BM_PrinterInfoCacheHit);

void BM_PrinterInfoReread(benchmark::State& state) {
  PrinterInfo* cached = CachedRecord();
  if (cached == nullptr || cached->ReadTick == 0) {
    state.SkipWithError("the printer could not be read");
    return;
  }
  for (auto _ : state) {
    cached->ReadTick = 1;  // older than 1000 ms: the spooler part is read again
    PrinterInfo info(BenchPrinter());
    benchmark::DoNotOptimize(info.Attributes);
  }
}
BENCHMARK(BM_PrinterInfoReread);

// What a re-read asks of the spooler: open, the size and the record of level 2, with the
// terminal services session id when asked for, close.
void BareSpoolerCalls(benchmark::State& state, bool readSession) {
  const OString& name = BenchPrinter();
  std::vector<ULONGLONG> buffer;
  for (auto _ : state) {
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ACCESS_USE};
    HANDLE printer = nullptr;
    if (!OpenPrinterW(W(name), &printer, &defaults)) {
      state.SkipWithError("OpenPrinterW failed");
      return;
    }
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    buffer.resize((needed + 7) / 8);
    GetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed);
    if (readSession) {
      DWORD type = 0, session = 0;
      GetPrinterDataW(printer, const_cast<LPWSTR>(TEXT("TSSessionID")), &type, reinterpret_cast<LPBYTE>(&session), 4,
                      &needed);
    }
    ClosePrinter(printer);
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_BareSpoolerCalls(benchmark::State& state) { BareSpoolerCalls(state, true); }
BENCHMARK(BM_BareSpoolerCalls);

// The same calls without the printer-data read.
void BM_BareOpenGetPrinterClose(benchmark::State& state) { BareSpoolerCalls(state, false); }
BENCHMARK(BM_BareOpenGetPrinterClose);

}  // namespace
