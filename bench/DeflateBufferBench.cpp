// The compressed block beside plain zlib compress2 at the same level.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "core/OCompressedBlock.h"

namespace {

std::vector<unsigned char> PrintData(size_t n) {
  std::string s;
  int i = 0;
  while (s.size() < n) s += "^XA^FO50," + std::to_string(i++ % 1000) + "^A0N,30,30^FDLabel text^FS^XZ\r\n";
  s.resize(n);
  return std::vector<unsigned char>(s.begin(), s.end());
}

void BM_DeflateBuffer(benchmark::State& state) {
  auto raw = PrintData(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    OBuffer<unsigned char> b(raw.data(), raw.size());
    benchmark::DoNotOptimize(DeflateBuffer(b));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ZlibCompress2(benchmark::State& state) {
  auto raw = PrintData(static_cast<size_t>(state.range(0)));
  std::vector<unsigned char> out(compressBound(raw.size()));
  for (auto _ : state) {
    uLongf cb = out.size();
    benchmark::DoNotOptimize(compress2(out.data(), &cb, raw.data(), raw.size(), 6));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Each size runs both ways back to back, small first. Every call sets up a new deflate state of
// about 270 KB, and what that costs depends on the C library's heap: glibc gives such memory back
// to the system when it is freed at the top of the heap (and faults it in again on the next call)
// until a larger block freed earlier has raised its trim threshold. A 4 KiB case measured after
// a 1 MiB one is thus several times faster than the same case measured before it, whichever way
// it compresses; running the pairs in this order keeps the heap alike for both.
BENCHMARK(BM_DeflateBuffer)->Arg(4096);
BENCHMARK(BM_ZlibCompress2)->Arg(4096);
BENCHMARK(BM_DeflateBuffer)->Arg(1 << 20);
BENCHMARK(BM_ZlibCompress2)->Arg(1 << 20);
