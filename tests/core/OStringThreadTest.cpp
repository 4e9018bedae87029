#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/OString.h"

// Strings that share one body are read on many threads at once: each thread's first read of a
// missing form fills it in the shared body. Run under ThreadSanitizer, these must be race-free and
// every thread must see the complete text.

namespace {

using WString = std::basic_string<WCHAR>;

constexpr int kThreads = 8;
constexpr int kRounds = 200;

struct Sample {
  UINT codePage;
  std::string narrow;
  WString wide;
  bool startNarrow;
  bool staleOther = false;  // the other form's buffer exists, emptied by a change
};

std::vector<Sample> Samples() {
  WString longWide;
  std::string longNarrow;
  for (int i = 0; i < 100; ++i) {
    longWide += static_cast<WCHAR>(0xE9);
    longNarrow += "\xC3\xA9";
  }
  return {
      {1252, "caf\xE9 cr\xE8me", TEXT("caf\u00e9 cr\u00e8me"), true},
      {1252, "caf\xE9 cr\xE8me", TEXT("caf\u00e9 cr\u00e8me"), false},
      {OSTRING_CP_UTF8, "\xE4\xB8\xAD\xF0\x9F\x98\x80", TEXT("\u4e2d\xD83D\xDE00"), true},
      {OSTRING_CP_UTF8, "\xE4\xB8\xAD\xF0\x9F\x98\x80", TEXT("\u4e2d\xD83D\xDE00"), false},
      {65001, longNarrow, longWide, false},  // the narrow form outgrows the capacity rule
      {65001, longNarrow, longWide, true},
      {1252, "caf\xE9 cr\xE8me", TEXT("caf\u00e9 cr\u00e8me"), true, true},
      {OSTRING_CP_UTF8, "\xE4\xB8\xAD\xF0\x9F\x98\x80", TEXT("\u4e2d\xD83D\xDE00"), false, true},
  };
}

OString Make(const Sample& s) {
  OString text;
  text.SetCodePage(s.codePage);
  if (s.staleOther) {
    // Fill the other form, then change the text so that its buffer stays behind, emptied.
    if (s.startNarrow) {
      text = (s.narrow + "!").c_str();
      text.GetWide();
      text.Assign(s.narrow.c_str(), s.narrow.size());
    } else {
      text = (s.wide + TEXT("!")).c_str();
      text.GetNarrow();
      text.Assign(s.wide.c_str(), s.wide.size());
    }
    return text;
  }
  if (s.startNarrow)
    text = s.narrow.c_str();
  else
    text = s.wide.c_str();
  return text;
}

// Starts all threads together so that their first reads overlap.
class StartLine {
 public:
  explicit StartLine(int parties) : m_parties(parties) {}
  void Arrive() {
    const int generation = m_generation.load();
    if (m_waiting.fetch_add(1) + 1 == m_parties) {
      m_waiting.store(0);
      m_generation.fetch_add(1);
    } else {
      while (m_generation.load() == generation) std::this_thread::yield();
    }
  }

 private:
  const int m_parties;
  std::atomic<int> m_waiting{0};
  std::atomic<int> m_generation{0};
};

}  // namespace

TEST(OStringThreads, SharedBodiesFillTheirFormsOnce) {
  const std::vector<Sample> samples = Samples();
  for (const Sample& sample : samples) {
    if (!sample.staleOther) continue;
    const OString s = Make(sample);
    const OStringData* body = s.GetData();
    ASSERT_TRUE(sample.startNarrow ? body->HasWideBuffer() : body->HasNarrowBuffer());
    ASSERT_FALSE(sample.startNarrow ? body->WideHoldsText() : body->NarrowHoldsText());
  }
  std::vector<OString> shared(samples.size());
  StartLine start(kThreads + 1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        start.Arrive();                     // the main thread has made new strings
        std::vector<OString> mine(shared);  // shared bodies, reference count above 1
        start.Arrive();
        for (size_t i = 0; i < samples.size(); ++i) {
          const size_t k = (i + t) % samples.size();
          const OString& s = mine[k];
          const bool narrowFirst = (t + round) % 2 == 0;
          const char* narrow = nullptr;
          const WCHAR* wide = nullptr;
          if (narrowFirst) narrow = s.GetNarrow();
          wide = s.GetWide();
          if (!narrowFirst) narrow = s.GetNarrow();
          if (narrow != samples[k].narrow) failures.fetch_add(1);
          if (WString(wide) != samples[k].wide) failures.fetch_add(1);
          if (s.GetLength() <= 0 || s.IsEmpty()) failures.fetch_add(1);
          OString copy(s);  // copy and release while others read
          if (copy.Compare(s) != 0) failures.fetch_add(1);
        }
        start.Arrive();  // done with this round
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < samples.size(); ++i) shared[i] = Make(samples[i]);
    start.Arrive();
    start.Arrive();
    start.Arrive();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(OStringThreads, OneProcessWideStringReadByManyThreads) {
  // A single object (reference count 1) read at once by several threads, as process-wide strings are.
  const std::vector<Sample> samples = Samples();
  std::atomic<int> failures{0};
  for (const Sample& sample : samples) {
    for (int round = 0; round < kRounds / 4; ++round) {
      const OString global = Make(sample);
      StartLine start(kThreads);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          start.Arrive();
          const WCHAR* wide = t % 2 ? global.GetWide() : nullptr;
          if (std::strcmp(global.GetNarrow(), sample.narrow.c_str()) != 0) failures.fetch_add(1);
          if (!wide) wide = global.GetWide();
          if (WString(wide) != sample.wide) failures.fetch_add(1);
          const OString copy(global);
          if (copy.Find("zzz") != -1) failures.fetch_add(1);
        });
      }
      for (std::thread& thread : threads) thread.join();
    }
  }
  EXPECT_EQ(failures.load(), 0);
}

TEST(OStringThreads, ChangingPrivateCopiesWhileOthersRead) {
  OString base;
  base.SetCodePage(1252);
  base = "shared text \xE9";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        OString mine(base);
        if (t % 2) {
          mine += 'x';
          mine.Replace("text", "word");
          if (std::strcmp(mine.GetNarrow(), "shared word \xE9x") != 0) failures.fetch_add(1);
        } else {
          if (mine.GetLength() != 13) failures.fetch_add(1);
          mine.GetWide();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_STREQ(base.GetNarrow(), "shared text \xE9");
}
