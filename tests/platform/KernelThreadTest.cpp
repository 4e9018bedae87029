#include "platform/win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Many threads at once on each kind of lock and signal; run under ThreadSanitizer as well.

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 2000;

struct Shared {
  CRITICAL_SECTION cs;
  HANDLE mutex = nullptr;
  HANDLE named = nullptr;
  HANDLE locks[2] = {};
  long plain = 0;  // guarded by whichever lock the test uses
  volatile LONG atomic = 0;
  volatile LONG64 atomic64 = 0;
};

HANDLE Start(unsigned(__stdcall* body)(void*), void* arg) {
  return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, body, arg, 0, nullptr));
}

void RunAll(unsigned(__stdcall* body)(void*), Shared* shared) {
  std::vector<HANDLE> threads;
  for (int i = 0; i < kThreads; ++i) threads.push_back(Start(body, shared));
  EXPECT_EQ(WaitForMultipleObjects(kThreads, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE t : threads) {
    DWORD code = 1;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
  }
}

}  // namespace

TEST(KernelThreadStress, CriticalSectionCountsEveryEntry) {
  Shared shared;
  InitializeCriticalSection(&shared.cs);
  RunAll(
      [](void* arg) -> unsigned {
        auto* s = static_cast<Shared*>(arg);
        for (int i = 0; i < kRounds; ++i) {
          EnterCriticalSection(&s->cs);
          EnterCriticalSection(&s->cs);
          ++s->plain;
          LeaveCriticalSection(&s->cs);
          LeaveCriticalSection(&s->cs);
        }
        return 0;
      },
      &shared);
  EXPECT_EQ(shared.plain, kThreads * kRounds);
  DeleteCriticalSection(&shared.cs);
}

TEST(KernelThreadStress, MutexesCountEveryOwnership) {
  std::string name = "tarvole-thread-test-" + std::to_string(GetCurrentProcessId());
  std::basic_string<WCHAR> wide(name.begin(), name.end());
  for (bool named : {false, true}) {
    Shared shared;
    shared.mutex = CreateMutexW(nullptr, FALSE, named ? wide.c_str() : nullptr);
    ASSERT_NE(shared.mutex, nullptr);
    RunAll(
        [](void* arg) -> unsigned {
          auto* s = static_cast<Shared*>(arg);
          for (int i = 0; i < kRounds / 4; ++i) {
            if (WaitForSingleObject(s->mutex, INFINITE) != WAIT_OBJECT_0) return 1;
            ++s->plain;
            if (!ReleaseMutex(s->mutex)) return 2;
          }
          return 0;
        },
        &shared);
    EXPECT_EQ(shared.plain, kThreads * kRounds / 4) << named;
    CloseHandle(shared.mutex);
  }
}

// Each thread takes both mutexes at once, in either order of the array: a wait for all never
// deadlocks and never lets two threads in.
TEST(KernelThreadStress, WaitAllOnTwoMutexes) {
  Shared shared;
  shared.locks[0] = CreateMutexW(nullptr, FALSE, nullptr);
  shared.locks[1] = CreateMutexW(nullptr, FALSE, nullptr);
  RunAll(
      [](void* arg) -> unsigned {
        auto* s = static_cast<Shared*>(arg);
        for (int i = 0; i < kRounds / 4; ++i) {
          HANDLE order[2] = {s->locks[i % 2], s->locks[1 - i % 2]};
          if (WaitForMultipleObjects(2, order, TRUE, INFINITE) != WAIT_OBJECT_0) return 1;
          ++s->plain;
          if (!ReleaseMutex(order[0]) || !ReleaseMutex(order[1])) return 2;
        }
        return 0;
      },
      &shared);
  EXPECT_EQ(shared.plain, kThreads * kRounds / 4);
  CloseHandle(shared.locks[0]);
  CloseHandle(shared.locks[1]);
}

TEST(KernelThreadStress, InterlockedCountsEveryIncrement) {
  Shared shared;
  RunAll(
      [](void* arg) -> unsigned {
        auto* s = static_cast<Shared*>(arg);
        for (int i = 0; i < kRounds; ++i) {
          InterlockedIncrement(&s->atomic);
          InterlockedExchangeAdd64(&s->atomic64, 3);
          LONG seen;
          do {
            seen = InterlockedCompareExchange(&s->atomic, 0, 0);  // an atomic read
          } while (InterlockedCompareExchange(&s->atomic, seen + 1, seen) != seen);
        }
        return 0;
      },
      &shared);
  EXPECT_EQ(shared.atomic, 2 * kThreads * kRounds);
  EXPECT_EQ(shared.atomic64, 3LL * kThreads * kRounds);
}

// Two threads hand a token back and forth through two auto-reset events: each set releases
// exactly one wait, so no hand-over is lost or doubled.
TEST(KernelThreadStress, AutoResetEventsPingPong) {
  struct PingPong {
    HANDLE ping, pong;
    long count = 0;
  } state{CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  HANDLE other = reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, 0,
      [](void* arg) -> unsigned {
        auto* s = static_cast<PingPong*>(arg);
        for (int i = 0; i < kRounds; ++i) {
          if (WaitForSingleObject(s->ping, INFINITE) != WAIT_OBJECT_0) return 1;
          ++s->count;
          SetEvent(s->pong);
        }
        return 0;
      },
      &state, 0, nullptr));
  for (int i = 0; i < kRounds; ++i) {
    SetEvent(state.ping);
    ASSERT_EQ(WaitForSingleObject(state.pong, INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(state.count, i + 1);
  }
  EXPECT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
  CloseHandle(other);
  CloseHandle(state.ping);
  CloseHandle(state.pong);
}

// A handle closed while another thread waits on it: the object lives on for the wait, and a
// duplicate's signal ends it. A wait that starts only after the close fails cleanly instead.
TEST(KernelThreadStress, HandleClosedDuringAWait) {
  struct State {
    HANDLE event;
    HANDLE set;  // always signalled: a wait for all includes it
    bool all;
  };
  for (int round = 0; round < 200; ++round) {
    State state{CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, TRUE, nullptr),
                round % 2 == 1};
    HANDLE copy = nullptr;
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), state.event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    HANDLE waiter = Start(
        [](void* arg) -> unsigned {
          auto* s = static_cast<State*>(arg);
          HANDLE both[2] = {s->event, s->set};
          return s->all ? WaitForMultipleObjects(2, both, TRUE, INFINITE) : WaitForSingleObject(s->event, INFINITE);
        },
        &state);
    if (round % 4 < 2) Sleep(1);
    ASSERT_TRUE(CloseHandle(state.event));
    ASSERT_TRUE(SetEvent(copy));
    ASSERT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
    DWORD result = 1;
    GetExitCodeThread(waiter, &result);
    EXPECT_TRUE(result == WAIT_OBJECT_0 || result == WAIT_FAILED) << "round " << round << " result " << result;
    CloseHandle(waiter);
    CloseHandle(copy);
    CloseHandle(state.set);
  }
}

// A wait for all that cannot be satisfied takes nothing, not even for a moment: another thread's
// zero-time wait on a free mutex among its objects always succeeds.
TEST(KernelThreadStress, FailedWaitForAllNeverHoldsAMutex) {
  std::string name = "tarvole-thread-test-all-" + std::to_string(GetCurrentProcessId());
  std::basic_string<WCHAR> wide(name.begin(), name.end());
  std::basic_string<WCHAR> wideHeld = wide + static_cast<WCHAR>('h');
  struct State {
    HANDLE mutex, held, never, taken, done;
    volatile LONG stop;
  } state{CreateMutexW(nullptr, FALSE, wide.c_str()),  CreateMutexW(nullptr, FALSE, wideHeld.c_str()),
          CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr),
          CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
  // Another thread owns the second mutex throughout.
  HANDLE owner = Start(
      [](void* arg) -> unsigned {
        auto* s = static_cast<State*>(arg);
        if (WaitForSingleObject(s->held, INFINITE) != WAIT_OBJECT_0) return 1;
        SetEvent(s->taken);
        WaitForSingleObject(s->done, INFINITE);
        return ReleaseMutex(s->held) ? 0 : 2;
      },
      &state);
  ASSERT_EQ(WaitForSingleObject(state.taken, INFINITE), WAIT_OBJECT_0);
  HANDLE trier = Start(
      [](void* arg) -> unsigned {
        auto* s = static_cast<State*>(arg);
        HANDLE withEvent[2] = {s->mutex, s->never};
        HANDLE withHeld[2] = {s->mutex, s->held};
        for (unsigned i = 0; InterlockedCompareExchange(&s->stop, 0, 0) == 0; ++i) {
          if (WaitForMultipleObjects(2, i % 2 ? withEvent : withHeld, TRUE, 0) != WAIT_TIMEOUT) return 1;
        }
        return 0;
      },
      &state);
  int missed = 0;
  for (int i = 0; i < kRounds * 5; ++i) {
    if (WaitForSingleObject(state.mutex, 0) != WAIT_OBJECT_0) {
      ++missed;
      continue;
    }
    ReleaseMutex(state.mutex);
  }
  InterlockedExchange(&state.stop, 1);
  // The owner lets go of the second mutex only once the trier has stopped: a round of the trier
  // still under way would find both mutexes free.
  EXPECT_EQ(WaitForSingleObject(trier, INFINITE), WAIT_OBJECT_0);
  SetEvent(state.done);
  for (HANDLE t : {trier, owner}) {
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
  }
  EXPECT_EQ(missed, 0);
  for (HANDLE h : {state.mutex, state.held, state.never, state.taken, state.done}) CloseHandle(h);
}
