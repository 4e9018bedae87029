// Several threads working on one key at once: every write lands, every read sees a whole value.
#include "platform/win32.h"
#include "tests/support/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using WString = std::basic_string<WCHAR>;

// Runs four threads against one registry key: a round creates its own subkey, writes to it, writes
// and rereads a value shared by the threads, and in odd rounds deletes the subkey again. Workers
// report through one atomic counter, and the main thread reads it after the joins. The subkeys
// left over are then counted and removed before the key itself, because RegDeleteKeyW refuses a
// key that still has subkeys.
TEST(RegistryThreads, ConcurrentWritersAndReaders) {
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string pathText = "Software\\TarvoleTest\\Threads_";
  pathText += std::to_string(ticks);
  const WString path = Wide(pathText);
  HKEY root;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr),
            ERROR_SUCCESS);
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string name = "t";
        name += std::to_string(t);
        name += '_';
        name += std::to_string(i);
        WString sub = Wide(name);
        HKEY key;
        if (RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
          ++failures;
          continue;
        }
        // The thread number sits in the thousands and the round below them: thread 3 in round 49
        // writes 3049, and 3049 % 1000 is 49. A remainder of 50 or more was written by no thread.
        const DWORD value = DWORD(t * 1000 + i);
        if (RegSetValueExW(key, Wide("v").c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) !=
            ERROR_SUCCESS)
          ++failures;
        // The shared value: always one of the whole values written.
        const DWORD shared = value;
        RegSetValueExW(root, Wide("shared").c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&shared), 4);
        DWORD read = 0, size = 4;
        if (RegQueryValueExW(root, Wide("shared").c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size) !=
                ERROR_SUCCESS ||
            size != 4 || read % 1000 >= DWORD(kRounds))
          ++failures;
        DWORD subKeys = 0;
        RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
        RegCloseKey(key);
        // The handle is closed first, and the delete runs in odd rounds, so 25 of a thread's 50
        // subkeys stay.
        if (i % 2 && RegDeleteKeyW(root, sub.c_str()) != ERROR_SUCCESS) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  DWORD subKeys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // 4 * 50 / 2 leaves 100 subkeys.
  EXPECT_EQ(subKeys, DWORD(kThreads * kRounds / 2));

  // Index 0 is asked for again after a delete because the remaining subkeys move down; a rising
  // index would skip some.
  WCHAR name[64];
  while (RegEnumKeyW(root, 0, name, 64) == ERROR_SUCCESS) ASSERT_EQ(RegDeleteKeyW(root, name), ERROR_SUCCESS);
  RegCloseKey(root);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
  RegDeleteKeyW(HKEY_CURRENT_USER, Wide("Software\\TarvoleTest").c_str());
}

}  // namespace
