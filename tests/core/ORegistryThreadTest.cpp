// Writers racing to create the same missing key.
#include "core/ORegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(ORegistryThreads, EveryWriterOfANewKeySucceedsWhileOthersCreateIt) {
  // The process id in the key name keeps two runs of the test at the same time from working on
  // each other's keys.
  OString base("1:SOFTWARE/TarvoleTest/Race ");
  base += OString::Hex32(GetCurrentProcessId());
  const int kRounds = 100;
  const int kWriters = 8;
  std::atomic<int> failures{0};
  for (int round = 0; round < kRounds; ++round) {
    // A fresh key for each round, so that its writers all start with the key missing.
    OString key = base + "/" + OString::Hex32(static_cast<DWORD>(round));
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        ORegistry registry;
        OString path = key + "/value " + OString::Hex32(static_cast<DWORD>(w));
        const DWORD data = static_cast<DWORD>(w);
        // Counting in only once the path is built, then spinning until all eight have, lets the
        // SetValue calls start close together.
        ready.fetch_add(1);
        while (ready.load() < kWriters) std::this_thread::yield();
        if (registry.SetValue(path, &data, sizeof(data), REG_DWORD) != static_cast<int>(sizeof(data))) ++failures;
      });
    }
    // The writers hold key and ready by reference, so they must end before this round's scope
    // does.
    for (auto& t : writers) t.join();
  }
  EXPECT_EQ(failures.load(), 0);
  ORegistry cleanup;
  cleanup.DeleteKey(base, true);
  cleanup.DeleteKey(OString("1:SOFTWARE/TarvoleTest"), false);
}

}  // namespace
