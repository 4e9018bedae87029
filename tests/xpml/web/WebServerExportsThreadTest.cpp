/*
 * Calls the web-server entry points from several threads at once and judges the outcome by counts,
 * copied bytes and handle values. In the first test two releases and a repeated read meet on one
 * response; in the second, four threads each make a server handle and send it fifty requests.
 * Threads are joined before their shared results are checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "xpml/web/WebServerExports.h"

namespace {

const WCHAR kClient[] = {'h', 'o', 's', 't', 0};

// Hosts may call from several threads; a response released twice at once, or released while
// another thread copies it out, is released once and copied whole or not at all.
TEST(WebServerExportsThreadTest, ReleasesRacingEachOtherAndReads) {
  const UINT64 server = WSIE_WebServerInitialize();
  ASSERT_NE(server, 0u);
  // The long body makes each copy take longer, giving a release more chance to fall in the middle
  // of it.
  const std::string request = "GET /race HTTP/1.1\r\nConnection: close\r\n\r\n" + std::string(4000, 'r');
  for (int round = 0; round < 100; round++) {
    UINT32 persist = 0;
    const UINT64 response =
        WSIE_HandleServerRequest(server, (const BYTE*)request.data(), (UINT32)request.size(), kClient, 1, &persist);
    ASSERT_NE(response, 0u);
    const UINT32 length = WSIE_GetResponseLength(server, response);
    ASSERT_GT(length, request.size());
    std::atomic<int> released{0};
    // Holds the threads until all three exist; otherwise the first could finish before the last
    // one starts.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        // A release returns 1 or 0, so the sum counts the successful ones.
        released += WSIE_ReleaseResponse(server, response);
      });
    }
    threads.emplace_back([&] {
      std::vector<BYTE> buffer(length);
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 20; i++) {
        if (WSIE_GetResponse(server, response, buffer.data(), length) == 1) {
          EXPECT_EQ(buffer[0], 'H');
          // The last byte is the echo's closing zero, so the final 'r' sits one before it.
          EXPECT_EQ(buffer[length - 2], 'r');
        }
      }
    });
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(released.load(), 1);
  }
}

TEST(WebServerExportsThreadTest, InitializeAndRequestsFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<UINT64> servers(4, 0);
  for (int t = 0; t < 4; t++) {
    // Each thread writes only its own slot of a vector that never grows, so no lock is needed. The
    // index is captured by value because the loop goes on changing it.
    threads.emplace_back([&servers, t] {
      servers[t] = WSIE_WebServerInitialize();
      const std::string request = "GET /tickcount HTTP/1.1\r\n\r\n";
      for (int i = 0; i < 50; i++) {
        UINT32 persist = 0;
        UINT64 response = WSIE_HandleServerRequest(servers[t], (const BYTE*)request.data(), (UINT32)request.size(),
                                                   kClient, 1, &persist);
        EXPECT_NE(response, 0u);
        EXPECT_EQ(WSIE_ReleaseResponse(servers[t], response), 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; t++)
    for (int u = t + 1; u < 4; u++) EXPECT_NE(servers[t], servers[u]);
}

}  // namespace
