// Ports on several spooler threads recording into one folder at once: each number is claimed by
// exactly one of them.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/OFile.h"
#include "monitor/status/RecordFNNode.h"

namespace {

// Turns each character from 0x80 up into '?', so names that differ only in such characters would
// look equal. The paths here share one folder and one ASCII job name, so that does not hide a
// difference in their numbers.
std::string Narrow(const OString& text) {
  std::string out;
  for (const WCHAR* p = text.GetWide(); *p; ++p) out += *p < 0x80 ? char(*p) : '?';
  return out;
}

TEST(GetUniqueFileNameThreads, ConcurrentWritersClaimDistinctNumbers) {
  WCHAR temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  OString folder(temp);
  OString name;
  // The process id gives test processes running at the same time separate folders.
  name.Format(TEXT("RecordFNNodeThreadTest_%u"), GetCurrentProcessId());
  folder += name;
  CreateDirectoryW(folder.GetWide(), nullptr);

  const int kThreads = 4;
  const int kJobs = 40;
  std::mutex lock;
  std::vector<OString> paths;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      PrintFileList list;  // each port has its own
      for (int j = 0; j < kJobs; ++j) {
        OString path;
        // The claim runs outside the lock so that the threads really race. A failed one is skipped
        // and shows below as fewer than 4 * 40 = 160 paths.
        if (!GetUniqueFileName(list, folder, OString("job"), path)) continue;
        std::lock_guard<std::mutex> hold(lock);
        paths.push_back(path);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> distinct;
  for (const OString& path : paths) distinct.insert(Narrow(path));
  EXPECT_EQ(paths.size(), size_t(kThreads * kJobs));
  EXPECT_EQ(distinct.size(), paths.size());
  // The files go first, since RemoveDirectoryW removes only an empty folder.
  for (const OString& path : paths) DeleteFileW(path.GetWide());
  RemoveDirectoryW(folder.GetWide());
}

}  // namespace
