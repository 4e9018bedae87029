// Base64 both ways beside OpenSSL's block coder.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <random>
#include <vector>

#include "core/OTextUtilities.h"

namespace {

// The generator starts from the same seed on every call, so benchmarks given the same size work on
// identical bytes. Each 32-bit value is cut to its low eight bits.
std::vector<unsigned char> RandomBytes(size_t n) {
  std::mt19937 rng(1);
  std::vector<unsigned char> v(n);
  for (auto& c : v) c = static_cast<unsigned char>(rng());
  return v;
}

void BM_Base64Encode(benchmark::State& state) {
  auto raw = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Base64Encode replaces the buffer's contents, so a buffer kept across rounds would encode its
    // own output and grow by about a third each time.
    OBuffer<unsigned char> b(raw.data(), raw.size());
    Base64Encode(b);
    benchmark::DoNotOptimize(b.data);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Both sides alike: a fresh copy of the input and a fresh block for the output each time (ours
// encodes in place, so its copy of the input is also its output).
void BM_EVP_EncodeBlock(benchmark::State& state) {
  auto raw = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    OBuffer<unsigned char> in(raw.data(), raw.size());
    // Four characters for each started group of three bytes, and one for the NUL that
    // EVP_EncodeBlock appends: 64 bytes need 4 * 22 + 1 = 89.
    OBuffer<unsigned char> out(4 * ((raw.size() + 2) / 3) + 1);
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data, in.data, static_cast<int>(in.count)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64Decode(benchmark::State& state) {
  auto raw = RandomBytes(static_cast<size_t>(state.range(0)));
  OBuffer<unsigned char> text(raw.data(), raw.size());
  Base64Encode(text);
  for (auto _ : state) {
    OBuffer<unsigned char> out;
    benchmark::DoNotOptimize(Base64Decode(text, out));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EVP_DecodeBlock(benchmark::State& state) {
  auto raw = RandomBytes(static_cast<size_t>(state.range(0)));
  OBuffer<unsigned char> text(raw.data(), raw.size());
  Base64Encode(text);
  for (auto _ : state) {
    // EVP_DecodeBlock counts padding as data and writes three bytes for every four characters. 64
    // raw bytes make 88 characters, which decode to 66 bytes, so a buffer of exactly raw.size()
    // would be overrun.
    OBuffer<unsigned char> out(raw.size() + 3);
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data, text.data, static_cast<int>(text.count)));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Base64Encode)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_EVP_EncodeBlock)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Base64Decode)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_EVP_DecodeBlock)->Arg(64)->Arg(4096)->Arg(1 << 20);
