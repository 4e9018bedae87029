/*
 * Tests events, waits, mutexes, threads, TLS slots, interlocked operations, MulDiv, critical
 * sections and SDDL parsing within one process. StartThread runs a lambda on a second thread and
 * Join waits for it, returns its exit code and closes its handle, so a test can hand results back
 * through captured locals and read them after Join. Mutexes and critical sections are recursive,
 * which is why checks of who owns one are made from another thread. Before many calls the last
 * error is set to a known value, so that a stale code cannot pass for a fresh one.
 */
#include "platform/win32.h"
#include "tests/support/Names.h"
#include "tests/support/Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

// Kernel objects as the system relies on them; the same tests run against Windows under Wine.

namespace {

// Runs `body` on a thread of its own; the handle is signalled when it ends.
HANDLE StartThread(std::function<unsigned()> body, unsigned flags = 0, unsigned* id = nullptr) {
  // The thread may start after this function has returned, so it gets a heap copy and deletes it
  // once the body has run. Locals captured by reference are not copied: the caller has to keep
  // them alive until the thread ends.
  auto* copy = new std::function<unsigned()>(std::move(body));
  uintptr_t handle = _beginthreadex(
      nullptr, 0,
      [](void* arg) -> unsigned {
        auto* fn = static_cast<std::function<unsigned()>*>(arg);
        unsigned code = (*fn)();
        delete fn;
        return code;
      },
      copy, flags, id);
  return reinterpret_cast<HANDLE>(handle);
}

// Takes over the handle: it is closed on return and must not be used again. The exit code is read
// after the wait, since a running thread would report STILL_ACTIVE.
DWORD Join(HANDLE thread) {
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  CloseHandle(thread);
  return code;
}

typedef std::basic_string<WCHAR> Text;

// Names unique to this run, so that parallel test programs never meet.
}  // namespace

// The pointer is good only while the string lives and stays unchanged, so pass a named variable.
#define NAME(s) (s).c_str()

TEST(KernelEvents, ManualAndAutoReset) {
  // The two events start out differently: the manual one is not set, the automatic one is set.
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "a manual-reset event stays set";
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "an auto-reset event resets on release";
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST(KernelEvents, AutoResetReleasesOneOfTwoWaiters) {
  // The event need not find a blocked waiter: it stays set until a wait takes it, so SetEvent may
  // come before either thread has begun to wait.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  volatile LONG released = 0;
  auto waiter = [&]() -> unsigned {
    if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) return 1;
    InterlockedIncrement(&released);
    return 0;
  };
  HANDLE threads[2] = {StartThread(waiter), StartThread(waiter)};
  EXPECT_TRUE(SetEvent(event));
  // One waiter ends; the other keeps waiting until the event is set again.
  DWORD first = WaitForMultipleObjects(2, threads, FALSE, INFINITE);
  // Fatal, because the value is used as an array index below.
  ASSERT_LT(first, WAIT_OBJECT_0 + 2);
  // With two threads, 1 minus the finished index is the other one: 0 gives 1, and 1 gives 0. The
  // 100 ms give a wrongly released thread time to end.
  EXPECT_EQ(WaitForSingleObject(threads[1 - (first - WAIT_OBJECT_0)], 100), WAIT_TIMEOUT);
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(Join(threads[0]), 0u);
  EXPECT_EQ(Join(threads[1]), 0u);
  EXPECT_EQ(released, 2);
  // Two sets were taken by two waits, so nothing is left over.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(KernelEvents, NamedEventIsSharedAndOpenable) {
  Text name = Wide(UniqueName("tarvole-test-event-"));
  // A value no call would leave behind: creating a new object must replace it with ERROR_SUCCESS,
  // which is how callers tell new from existing.
  SetLastError(12345);
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, NAME(name));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Asks for an auto-reset event that is already set, but the name exists, so both arguments are
  // ignored and the event stays manual-reset and unset.
  HANDLE second = CreateEventW(nullptr, FALSE, TRUE, NAME(name));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT) << "the existing event keeps its state";
  HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, NAME(name));
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(SetEvent(opened));
  // Set through one handle and seen through another: the three handles share one object.
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);

  SetLastError(0);
  // The name belongs to an event, so a mutex cannot take it, and the error differs from
  // ERROR_ALREADY_EXISTS.
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, NAME(name)), nullptr) << "one namespace for all kinds";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  Text missing = Wide(UniqueName("tarvole-test-no-such-event-"));
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, NAME(missing)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(opened);
}

TEST(KernelWaits, AnyReportsLowestSignalledIndex) {
  HANDLE events[4];
  for (HANDLE& e : events) e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Set in the order 3, 1, so reporting the earliest set event would give 3 instead of the
  // expected 1.
  SetEvent(events[3]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  ResetEvent(events[1]);
  // Index 1 has been reset, which leaves 3 as the lowest. The INFINITE wait returns at once
  // because that event is still set.
  EXPECT_EQ(WaitForMultipleObjects(4, events, FALSE, INFINITE), WAIT_OBJECT_0 + 3);
  for (HANDLE e : events) CloseHandle(e);
}

TEST(KernelWaits, AllTakesEverythingOrNothing) {
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE both[3] = {automatic, manual, mutex};
  // Two of the three are available, but the manual event is not set, so the wait runs out after 20
  // ms.
  EXPECT_EQ(WaitForMultipleObjects(3, both, TRUE, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  // The failed wait took neither the auto-reset event nor the mutex.
  unsigned otherGotMutex = 1;
  // Asked from a second thread: the mutex is recursive, so this thread could take it again even if
  // the failed wait had kept it.
  HANDLE other = StartThread([&]() -> unsigned {
    otherGotMutex = WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
    if (otherGotMutex) ReleaseMutex(mutex);
    return 0;
  });
  Join(other);
  EXPECT_TRUE(otherGotMutex);
  SetEvent(manual);
  // Also proves that the auto-reset event survived the failed wait; had it been reset, this call
  // would never return.
  EXPECT_EQ(WaitForMultipleObjects(3, both, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "the successful wait reset it";
  // A release succeeds only for the owner, so this confirms that the wait took the mutex.
  EXPECT_TRUE(ReleaseMutex(mutex));
  for (HANDLE h : both) CloseHandle(h);
}

TEST(KernelWaits, BlockedWaiterIsReleasedByAnotherThread) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The wait's result becomes the thread's exit code, which Join returns below.
  HANDLE waiter = StartThread([&]() -> unsigned { return WaitForSingleObject(event, INFINITE); });
  // The thread's own handle running into the timeout shows that the thread is still blocked.
  EXPECT_EQ(WaitForSingleObject(waiter, 50), WAIT_TIMEOUT);
  SetEvent(event);
  EXPECT_EQ(Join(waiter), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST(KernelWaits, BadArgumentsFail) {
  // Already set, so a wait on it would succeed at once; the failures in the table come from the
  // other arguments.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  // One more than a single wait accepts, every entry a valid handle, so the count alone is at
  // fault. The same array serves the case of no handles.
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE& h : many) h = event;
  // The set event comes first: the wait must still fail on the closed handle behind it instead of
  // returning index 0.
  HANDLE withClosed[2] = {event, closed};
  struct Case {
    const char* what;
    std::function<DWORD()> call;
    DWORD error;
  } cases[] = {
      {"closed handle", [&] { return WaitForSingleObject(closed, 0); }, ERROR_INVALID_HANDLE},
      {"null handle", [&] { return WaitForSingleObject(nullptr, 0); }, ERROR_INVALID_HANDLE},
      {"closed among others", [&] { return WaitForMultipleObjects(2, withClosed, FALSE, 0); }, ERROR_INVALID_HANDLE},
      {"no handles", [&] { return WaitForMultipleObjects(0, many, FALSE, 0); }, ERROR_INVALID_PARAMETER},
      {"too many handles", [&] { return WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, 0); },
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(c.call(), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  SetLastError(0);
  // A closed handle stays invalid for later calls, a second CloseHandle included.
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

TEST(KernelWaits, DuplicatedHandleOutlivesTheOriginal) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  // Two handle values for one object. Closing the first leaves the event alive, so it can still be
  // set through the copy.
  EXPECT_NE(copy, event);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_TRUE(SetEvent(copy));
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  HANDLE moved = nullptr;
  // DUPLICATE_CLOSE_SOURCE closes copy as part of the call, which is why moved is the one handle
  // left to close.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &moved, 0, FALSE,
                              DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  // The event was set through the earlier handle; its state belongs to the object.
  EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(moved));
}

TEST(KernelMutex, RecursiveForItsOwnerOnly) {
  // Created owned, which counts as one hold. The two waits below raise it to three, and the loop
  // further down releases it three times; a fourth release is refused.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  DWORD otherWait = 0;
  BOOL otherRelease = TRUE;
  DWORD otherError = 0;
  Join(StartThread([&]() -> unsigned {
    otherWait = WaitForSingleObject(mutex, 20);
    otherRelease = ReleaseMutex(mutex);
    // Read on this thread, because the last error is kept per thread.
    otherError = GetLastError();
    return 0;
  }));
  EXPECT_EQ(otherWait, static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(otherRelease);
  EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_NOT_OWNER));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReleaseMutex(mutex)) << i;
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  // After the last release another thread can take the mutex without waiting.
  Join(StartThread([&]() -> unsigned {
    otherWait = WaitForSingleObject(mutex, 0);
    ReleaseMutex(mutex);
    return 0;
  }));
  EXPECT_EQ(otherWait, WAIT_OBJECT_0);
  CloseHandle(mutex);
}

// An owner thread that ends without releasing leaves the mutex abandoned: the next wait owns it
// and is told so, once. The mutex is abandoned by the time the thread's handle is signalled, so
// even a wait that does not block finds it free.
TEST(KernelMutex, AbandonedWhenOwnerThreadEnds) {
  Text name = Wide(UniqueName("tarvole-test-abandoned-"));
  HANDLE unnamed = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE named = CreateMutexW(nullptr, FALSE, NAME(name));
  for (HANDLE mutex : {unnamed, named}) {
    ASSERT_NE(mutex, nullptr);
    // The thread returns while owning the mutex. Its exit code is the wait's result, so a failed
    // wait would show here and not be mistaken for an abandoned mutex.
    EXPECT_EQ(Join(StartThread([&]() -> unsigned { return WaitForSingleObject(mutex, INFINITE); })), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    // The release cleared the abandoned state, so the next wait reports plain ownership.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    // Repeated because the order of abandoning the mutex and signalling the thread is a matter of
    // timing, which a single round could pass by luck.
    for (int round = 0; round < 20; ++round) {
      EXPECT_EQ(Join(StartThread([&]() -> unsigned { return WaitForSingleObject(mutex, INFINITE); })), WAIT_OBJECT_0);
      HANDLE one[1] = {mutex};
      // Even rounds use the multiple wait and odd rounds the single one. Neither waits, so a mutex
      // abandoned too late would show as a timeout.
      DWORD seen = round % 2 ? WaitForSingleObject(mutex, 0) : WaitForMultipleObjects(1, one, FALSE, 0);
      EXPECT_EQ(seen, WAIT_ABANDONED) << (mutex == named ? "named" : "unnamed") << " round " << round;
      // Released only if this thread got it; a release without ownership would add a second
      // failure.
      if (seen == WAIT_ABANDONED) {
        EXPECT_TRUE(ReleaseMutex(mutex));
      }
    }
  }
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE pair[2] = {event, unnamed};
  // Leaves the mutex abandoned once more for the wait on both objects.
  Join(StartThread([&]() -> unsigned { return WaitForSingleObject(unnamed, INFINITE); }));
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, INFINITE), WAIT_ABANDONED_0) << "a wait for all names no index";
  EXPECT_TRUE(ReleaseMutex(unnamed));
  CloseHandle(event);
  CloseHandle(unnamed);
  CloseHandle(named);
}

TEST(KernelMutex, NamedMutexIsOneObject) {
  Text name = Text(TEXT("Global\\")) + Wide(UniqueName("tarvole-test-named-"));
  SetLastError(12345);
  HANDLE first = CreateMutexW(nullptr, TRUE, NAME(name));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Asks for ownership too, but that request counts only when the call creates the mutex; here it
  // just opens a second handle.
  HANDLE second = CreateMutexW(nullptr, TRUE, NAME(name));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE opened = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, NAME(name));
  ASSERT_NE(opened, nullptr);
  // Only the first creation took ownership; a release through any handle releases it.
  EXPECT_TRUE(ReleaseMutex(opened));
  // Fails because the hold count was one and is now zero. Had the second creation taken ownership
  // as well, this release would succeed.
  EXPECT_FALSE(ReleaseMutex(second));
  DWORD otherWait = 0;
  // Another thread takes the mutex through the second handle, which shows that it is really free.
  Join(StartThread([&]() -> unsigned {
    otherWait = WaitForSingleObject(second, 0);
    ReleaseMutex(second);
    return 0;
  }));
  EXPECT_EQ(otherWait, WAIT_OBJECT_0);
  // Waiting on a named mutex together with an event reports the lowest signalled index.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // Both objects are available. The wait for any takes the mutex at index 0, and the wait for both
  // takes it again, so two releases follow.
  HANDLE pair[2] = {first, event};
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(first));
  EXPECT_TRUE(ReleaseMutex(first));
  // These are the last four handles to objects of this test. The mutex ends with them, and
  // creating the name again must give a new one.
  for (HANDLE h : {first, second, opened, event}) CloseHandle(h);
  // The name lives as long as a handle does.
  SetLastError(12345);
  HANDLE again = CreateMutexW(nullptr, FALSE, NAME(name));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(again);
}

TEST(KernelThreads, ExitCodesAndIds) {
  // The third code has its top bit set and checks that all 32 bits of the return value come
  // through.
  for (unsigned code : {0u, 7u, 0xFFFFFFFEu}) {
    unsigned id = 0;
    DWORD seen = 0;
    HANDLE thread = StartThread(
        [&, code]() -> unsigned {
          // Written by the new thread and read after Join, so no lock is needed. It must match the
          // id that StartThread passed out.
          seen = GetCurrentThreadId();
          return code;
        },
        0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(Join(thread), code);
    EXPECT_EQ(seen, id);
    EXPECT_NE(seen, GetCurrentThreadId());
  }
}

TEST(KernelThreads, StillActiveUntilItEnds) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = StartThread([&]() -> unsigned {
    // Keeps the thread alive while its exit code and its handle are looked at.
    WaitForSingleObject(go, INFINITE);
    return 5;
  });
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(Join(thread), 5u);
  CloseHandle(go);
}

TEST(KernelThreads, SuspendedUntilResumed) {
  volatile LONG ran = 0;
  HANDLE thread = StartThread(
      [&]() -> unsigned {
        InterlockedExchange(&ran, 1);
        return 0;
      },
      CREATE_SUSPENDED);
  // A thread started by mistake would have 20 ms to run and signal its handle.
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  EXPECT_EQ(ran, 0);
  // ResumeThread returns the suspend count from before the call. The count was 1 and drops to 0,
  // so the thread starts to run.
  EXPECT_EQ(ResumeThread(thread), 1u);
  Join(thread);
  EXPECT_EQ(ran, 1);
}

TEST(KernelThreads, CurrentThreadPseudoHandleDuplicates) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE real = nullptr;
  HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = StartThread([&]() -> unsigned {
    // GetCurrentThread gives a pseudo handle that means whichever thread uses it. Duplicating it
    // here, on the new thread, turns it into a real handle that the main thread can wait on.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    // Set after real has been written, so the main thread reads it only once it is filled in.
    SetEvent(made);
    WaitForSingleObject(go, INFINITE);
    return 3;
  });
  WaitForSingleObject(made, INFINITE);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(WaitForSingleObject(real, 0), WAIT_TIMEOUT);
  SetEvent(go);
  // The duplicate is signalled like the original handle. Join closes the original, and the
  // duplicate has to be closed separately.
  EXPECT_EQ(WaitForSingleObject(real, INFINITE), WAIT_OBJECT_0);
  Join(thread);
  CloseHandle(real);
  CloseHandle(go);
  CloseHandle(made);
}

TEST(KernelTls, SlotsArePerThread) {
  DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  // Null is both a legal slot value and the failure result, so callers tell them apart by the last
  // error; a successful read must clear it.
  SetLastError(12345);
  EXPECT_EQ(TlsGetValue(slot), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  int mine = 0, theirs = 0;
  EXPECT_TRUE(TlsSetValue(slot, &mine));
  // Preset to the opposite of what is expected, so the checks after Join cannot pass unless the
  // thread really wrote its results.
  void* seenFirst = &mine;
  void* seenAfter = nullptr;
  Join(StartThread([&]() -> unsigned {
    seenFirst = TlsGetValue(slot);
    TlsSetValue(slot, &theirs);
    seenAfter = TlsGetValue(slot);
    return 0;
  }));
  EXPECT_EQ(seenFirst, nullptr);
  EXPECT_EQ(seenAfter, &theirs);
  // The other thread's store into the same slot left this thread's value alone.
  EXPECT_EQ(TlsGetValue(slot), &mine);
  EXPECT_TRUE(TlsFree(slot));
  SetLastError(0);
  EXPECT_FALSE(TlsFree(slot));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The index may be the one just freed, for which this thread had stored &mine; that value must
  // not come back.
  DWORD again = TlsAlloc();
  ASSERT_NE(again, TLS_OUT_OF_INDEXES);
  EXPECT_EQ(TlsGetValue(again), nullptr) << "a freed slot comes back empty";
  TlsFree(again);
}

TEST(KernelInterlocked, ResultsMatchWindows) {
  // Increment and decrement return the new value; the exchanges and the exchange-add return the
  // old one. So adding 3 to 9 returns 9 and leaves 12, the value that the first compare-exchange
  // reports while changing nothing.
  volatile LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 11), 12) << "no exchange when the comparand differs";
  EXPECT_EQ(value, 12);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
  EXPECT_EQ(value, 1);
  value = 0x7FFFFFFF;
  // Incrementing the largest value wraps round to the smallest.
  EXPECT_EQ(InterlockedIncrement(&value), static_cast<LONG>(0x80000000u));

  // Above 32 bits, so an operation that handled just the lower half would return a wrong value.
  volatile LONG64 wide = 0x100000000LL;
  EXPECT_EQ(InterlockedIncrement64(&wide), 0x100000001LL);
  EXPECT_EQ(InterlockedDecrement64(&wide), 0x100000000LL);
  EXPECT_EQ(InterlockedExchange64(&wide, -1), 0x100000000LL);
  EXPECT_EQ(InterlockedExchangeAdd64(&wide, 2), -1);
  EXPECT_EQ(InterlockedCompareExchange64(&wide, 7, 1), 1);
  EXPECT_EQ(wide, 7);

  int a = 0, b = 0;
  PVOID volatile pointer = &a;
  EXPECT_EQ(InterlockedExchangePointer(&pointer, &b), &a);
  // The pointer holds &b, not the comparand &a, so it stays as it is and the current value is
  // returned.
  EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &a, &a), &b);
  EXPECT_EQ(pointer, &b);
  EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &a, &b), &b);
  EXPECT_EQ(pointer, &a);
}

TEST(KernelMulDiv, RoundsHalvesAwayFromZero) {
  // The result is number * numerator / denominator, rounded to the nearest integer with halves
  // going away from zero. An unrepresentable result and a zero denominator both give -1, which is
  // also an ordinary result, so callers cannot tell them apart by the value alone.
  struct Case {
    int number, numerator, denominator, result;
  } cases[] = {
      {10, 1, 4, 3},      // 2.5 up
      {-10, 1, 4, -3},    // -2.5 down
      {10, -1, 4, -3},    // sign from the numerator
      {10, 1, -4, -3},    // sign from the denominator
      {-10, -1, -4, -3},  // three negatives
      {-10, 1, -4, 3},    // two negatives
      {9, 1, 4, 2},       // 2.25
      {11, 1, 4, 3},      // 2.75
      {-11, 1, 4, -3},
      {2, 1, 3, 1},  // 0.667
      {1, 1, 3, 0},  // 0.333
      {0, 5, 7, 0},
      {100, 254000, 1, 25400000},
      {72, 254000, 72, 254000},
      {1, 254000, 72, 3528},       // 3527.78
      {65536, 65536, 2, INT_MIN},  // 2^31 overflows... see below
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      {INT_MAX, 2, 2, INT_MAX},  // the product is 64 bits wide
      {INT_MAX, 2, 1, -1},       // overflow
      {INT_MIN, 2, 1, -1},
      {5, 3, 0, -1},  // division by zero
      {0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    // Checked by hand, without the table's result: 65536 * 65536 / 2 is 2^31, one more than
    // INT_MAX. The negated number gives -2^31, which would fit an int and is still expected to
    // give -1.
    if (c.number == 65536) {
      EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), -1) << "2^31 is out of range";
      EXPECT_EQ(MulDiv(-c.number, c.numerator, c.denominator), -1) << "so is -2^31";
      continue;
    }
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.result)
        << c.number << " * " << c.numerator << " / " << c.denominator;
  }
}

TEST(KernelCriticalSection, RecursiveAndExclusive) {
  struct Holder {
    CRITICAL_SECTION cs;  // used in place, as a plain member
  } holder;
  InitializeCriticalSection(&holder.cs);
  EnterCriticalSection(&holder.cs);
  // Enter, try and enter again make three holds by one thread, which the loop below gives back one
  // at a time.
  EXPECT_TRUE(TryEnterCriticalSection(&holder.cs));
  EnterCriticalSection(&holder.cs);
  auto otherTry = [&]() -> unsigned {
    // Tries without blocking, so a held section gives 0 instead of a hang. A successful try is
    // undone before the thread ends.
    BOOL got = TryEnterCriticalSection(&holder.cs);
    if (got) LeaveCriticalSection(&holder.cs);
    return got;
  };
  // With 3, 2 and 1 holds left the other thread must be refused; after the third leave it gets in.
  for (int held = 3; held > 0; --held) {
    EXPECT_EQ(Join(StartThread(otherTry)), 0u) << "held " << held << " times";
    LeaveCriticalSection(&holder.cs);
  }
  EXPECT_EQ(Join(StartThread(otherTry)), 1u);
  DeleteCriticalSection(&holder.cs);

  CRITICAL_SECTION spinning;
  // The spin count affects how long a contended enter tries before it sleeps; the calls that
  // follow are the usual ones.
  EXPECT_TRUE(InitializeCriticalSectionAndSpinCount(&spinning, 4000));
  EnterCriticalSection(&spinning);
  LeaveCriticalSection(&spinning);
  DeleteCriticalSection(&spinning);
}

TEST(KernelSecurity, SddlTextsAcceptedAndRefused) {
  // The refused texts differ from the first accepted one in a single point: the revision, the
  // closing bracket, five fields instead of six, the unknown right ZZ, or the unknown section
  // letter X. The last gives ERROR_INVALID_PARAMETER, the faults inside an entry give
  // ERROR_INVALID_ACL.
  struct Case {
    const WCHAR* sddl;
    DWORD revision;
    DWORD error;  // 0: accepted
  } cases[] = {
      {TEXT("D:(A;OICI;GA;;;WD)"), SDDL_REVISION_1, 0},
      {TEXT("D:"), SDDL_REVISION_1, 0},
      {TEXT("D:P(A;OICI;KR;;;WD)(A;OICI;KA;;;AU)(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)"), SDDL_REVISION_1, 0},
      {TEXT("O:BAG:SYD:(A;;0x1f0001;;;S-1-5-32-545)"), SDDL_REVISION_1, 0},
      {TEXT("D:(A;OICI;GA;;;WD)"), 2, ERROR_UNKNOWN_REVISION},
      {TEXT("D:(A;OICI;GA;;;WD"), SDDL_REVISION_1, ERROR_INVALID_ACL},
      {TEXT("D:(A;OICI;GA;;WD)"), SDDL_REVISION_1, ERROR_INVALID_ACL},
      {TEXT("D:(A;OICI;ZZ;;;WD)"), SDDL_REVISION_1, ERROR_INVALID_ACL},
      {TEXT("X:(A;OICI;GA;;;WD)"), SDDL_REVISION_1, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ULONG size = 0;
    SetLastError(0);
    BOOL ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, c.revision, &descriptor, &size);
    // Narrowed for the failure messages only; the texts are plain ASCII, so nothing is lost.
    std::string text(c.sddl, c.sddl + std::char_traits<WCHAR>::length(c.sddl));
    if (c.error == 0) {
      EXPECT_TRUE(ok) << text << " error " << GetLastError();
      EXPECT_NE(descriptor, nullptr) << text;
      EXPECT_GT(size, 0u) << text;
      // The conversion allocates the descriptor and the caller frees it. LocalFree returns null on
      // success.
      EXPECT_EQ(LocalFree(descriptor), nullptr);
    } else {
      EXPECT_FALSE(ok) << text;
      EXPECT_EQ(GetLastError(), c.error) << text;
    }
  }
  // An unknown entry type is refused too (Wine answers it with a code of its own, so only its
  // refusal is checked).
  PSECURITY_DESCRIPTOR refused = nullptr;
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(TEXT("D:(Q;OICI;GA;;;WD)"), SDDL_REVISION_1,
                                                                    &refused, nullptr));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(TEXT("D:(A;OICI;GA;;;WD)"), SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  HANDLE mutex = CreateMutexW(&attributes, FALSE, nullptr);
  EXPECT_NE(mutex, nullptr);
  // The descriptor is needed only during creation; the mutex must go on working after it has been
  // freed.
  LocalFree(descriptor);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}
