// Threads that open their first exception scopes at the same moment.
#include "core/OException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(OExceptionHandlerThreads, FirstScopesOpenedTogether) {
  constexpr int kThreads = 8;
  // Start gate: each thread counts itself in and yields until the count is 0, so the scopes open
  // close together.
  std::atomic<int> waiting{kThreads};
  std::atomic<int> reported{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      OExceptionHandler scope("ThreadScope");
      try {
        // The codes 100 to 107 differ per thread, so a last error taken from another thread's
        // report would not be counted.
        throw OException(100 + i, nullptr, nullptr);
      } catch (OException& e) {
        scope.Report(e);
        if (GetLastError() == static_cast<DWORD>(100 + i)) ++reported;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(reported.load(), kThreads);
}

}  // namespace
