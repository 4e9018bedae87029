// OStringMap lookup beside std::unordered_map over the same keys.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/OHashMap.h"

namespace {

// The keys share a long prefix and differ only in their final digits, so a comparison has to run
// past the prefix to tell two apart.
std::vector<std::string> Keys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back("Printer Settings/Value " + std::to_string(i * 7919));
  return keys;
}

void BM_OStringMapFind(benchmark::State& state) {
  auto keys = Keys(static_cast<int>(state.range(0)));
  OStringMap<int> map;
  std::vector<OString> probes;
  for (size_t i = 0; i < keys.size(); ++i) {
    map.SetAt(OString(keys[i].c_str()), static_cast<int>(i));
    // Probes are built beforehand as separate objects from the keys given to the map, so the loop
    // times no construction.
    probes.emplace_back(keys[i].c_str());
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.Find(probes[i]));
    // Cycles through the keys in order, so every lookup is a hit; the comparison avoids a division
    // in the timed loop.
    if (++i == probes.size()) i = 0;
  }
}

void BM_UnorderedMapFind(benchmark::State& state) {
  auto keys = Keys(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, int> map;
  for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], static_cast<int>(i));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(keys[i]));
    if (++i == keys.size()) i = 0;
  }
}

}  // namespace

BENCHMARK(BM_OStringMapFind)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_UnorderedMapFind)->Arg(16)->Arg(256)->Arg(4096);
