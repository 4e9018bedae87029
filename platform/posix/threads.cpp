// Linux stand-in: threads (_beginthreadex and the thread objects), what a thread leaves behind when
// it ends (thread-exit hooks, abandoned mutexes), and thread-local slots.
#include "platform/posix/base.h"
#include "platform/posix/kernel.h"
#include "platform/posix/kernel_internal.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvole_posix {

namespace {

// Runs Windows-style threads on detached pthreads and keeps the state tied to each of them.
// _beginthreadex hands a StartBlock to ThreadMain, which publishes its id, waits out a suspended
// start, runs the caller's function and calls FinishThread. Threads begun elsewhere reach
// FinishThread through the destructor of their thread_local ThreadState. The handle and the
// running thread share one ThreadObject; once shared, its fields change under WaitLock, followed
// by NotifyWaiters. TLS values live in per-thread vectors and count only while their generation
// matches the process-wide table.
class ThreadObject : public HandleObject {
 public:
  ThreadObject() : HandleObject(HandleKind::Thread) {}
  bool IsWaitable() const override { return true; }
  bool TryAcquire(DWORD, bool*) override { return done; }
  // Guarded by WaitLock.
  bool done = false;
  // A thread that returns the value of STILL_ACTIVE itself still looks running to
  // GetExitCodeThread, although waits on it succeed because they test done.
  DWORD exitCode = STILL_ACTIVE;
  // Zero means ThreadMain has not published its id yet; _beginthreadex waits for it to change.
  DWORD tid = 0;
  // Read by the new thread only before its start function runs, so it can delay a start but not
  // pause running code.
  DWORD suspendCount = 0;
};

constexpr DWORD kTlsSlots = TLS_MINIMUM_AVAILABLE + 1024;

struct ThreadState {
  struct Slot {
    uint64_t generation = 0;
    LPVOID value = nullptr;
  };
  std::vector<Slot> tls;
  // Weak references, so this list does not keep a mutex alive after its last handle and user are
  // gone.
  std::vector<std::weak_ptr<MutexBase>> owned;
  std::shared_ptr<ThreadObject> self;
  // Makes FinishThread run once: ThreadMain calls it explicitly and the thread_local destructor
  // calls it again.
  bool finished = false;
  ~ThreadState();
};

thread_local ThreadState t_state;

// Allocated once and not deleted, so a thread that ends while the process is exiting still finds
// the list after static destructors have run. The lock and the TLS table follow the same pattern.
std::vector<void (*)()>& ExitHooks() {
  static std::vector<void (*)()>* hooks = new std::vector<void (*)()>;
  return *hooks;
}
std::mutex& ExitHooksLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

void FinishThread(ThreadState& state, DWORD exitCode) {
  if (state.finished) return;
  state.finished = true;
  // On Linux the main thread's id equals the process id, so the hooks are skipped when the main
  // thread ends.
  if (static_cast<pid_t>(CurrentThreadId()) != getpid()) {
    std::vector<void (*)()> hooks;
    {
      std::lock_guard<std::mutex> lk(ExitHooksLock());
      // Copied so that the hooks run without the lock; a hook may then call AddThreadExitHook
      // without deadlocking.
      hooks = ExitHooks();
    }
    // Hooks come before done is set and before the TLS vector is cleared: they can still read
    // their slots, and whoever sees the thread as finished knows they have returned.
    for (auto hook : hooks) hook();
  }
  {
    std::lock_guard<std::mutex> lk(WaitLock());
    for (auto& weak : state.owned) {
      // Abandoning the mutexes and setting done share one hold of WaitLock, so no waiter sees the
      // thread finished with its mutexes still to be abandoned.
      if (auto mutex = weak.lock()) mutex->AbandonByEndingThread();
    }
    state.owned.clear();
    if (state.self) {
      state.self->done = true;
      state.self->exitCode = exitCode;
    }
  }
  NotifyWaiters();
  state.tls.clear();
}

ThreadState::~ThreadState() { FinishThread(*this, 0); }

// ---------------------------------------------------------------------------------------------
// Thread-local slots.

struct TlsTable {
  std::mutex lock;
  bool used[kTlsSlots] = {};
  // Atomic because TlsGetValue and TlsSetValue read it without taking the lock.
  std::atomic<uint64_t> generation[kTlsSlots] = {};
};

TlsTable& Tls() {
  static TlsTable* table = new TlsTable;
  return *table;
}

// Owned by ThreadMain once pthread_create succeeds; if creation fails, _beginthreadex deletes it.
struct StartBlock {
  std::shared_ptr<ThreadObject> self;
  unsigned(__stdcall* start)(void*);
  void* arg;
};

void* ThreadMain(void* raw) {
  StartBlock* block = static_cast<StartBlock*>(raw);
  t_state.self = block->self;
  {
    std::unique_lock<std::mutex> lk(WaitLock());
    // Published before the suspend loop: the creator waits for this id before it returns a handle,
    // so a suspended thread that held it back could not be resumed.
    block->self->tid = CurrentThreadId();
    NotifyWaiters();
    while (block->self->suspendCount != 0) WaitForChange(lk);
  }
  unsigned (*start)(void*) = block->start;
  void* arg = block->arg;
  delete block;
  unsigned code = start(arg);
  FinishThread(t_state, code);
  return nullptr;
}

}  // namespace

// Creates the object on first use for a thread that ThreadMain did not start, such as the main
// thread. No lock is needed, since t_state belongs to the caller.
std::shared_ptr<HandleObject> CurrentThreadObject() {
  if (!t_state.self) {
    auto self = std::make_shared<ThreadObject>();
    self->tid = CurrentThreadId();
    t_state.self = self;
  }
  return t_state.self;
}

void NoteOwned(const std::shared_ptr<MutexBase>& mutex) {
  for (auto& weak : t_state.owned) {
    if (weak.lock() == mutex) return;
  }
  // Expired entries are dropped on each insertion, so a long-lived thread does not collect dead
  // references.
  t_state.owned.erase(std::remove_if(t_state.owned.begin(), t_state.owned.end(),
                                     [](const std::weak_ptr<MutexBase>& w) { return w.expired(); }),
                      t_state.owned.end());
  t_state.owned.push_back(mutex);
}

DWORD CurrentThreadId() { return static_cast<DWORD>(gettid()); }

void AddThreadExitHook(void (*hook)()) {
  std::lock_guard<std::mutex> lk(ExitHooksLock());
  ExitHooks().push_back(hook);
}

}  // namespace tarvole_posix

using namespace tarvole_posix;

// ---------------------------------------------------------------------------------------------
// Threads.

uintptr_t __cdecl _beginthreadex(void*, unsigned stack_size, unsigned(__stdcall* start_address)(void*), void* arglist,
                                 unsigned initflag, unsigned* thrdaddr) {
  if (!start_address) {
    errno = EINVAL;
    return 0;
  }
  auto self = std::make_shared<ThreadObject>();
  self->suspendCount = (initflag & CREATE_SUSPENDED) ? 1 : 0;
  auto* block = new StartBlock{self, start_address, arglist};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // pthread_attr_setstacksize rejects sizes under PTHREAD_STACK_MIN, so small requests are raised
  // to it; zero keeps the default size.
  if (stack_size != 0) pthread_attr_setstacksize(&attr, std::max<size_t>(stack_size, PTHREAD_STACK_MIN));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, ThreadMain, block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete block;
    // pthread_create returns its error code rather than setting errno.
    errno = rc;
    return 0;
  }
  DWORD tid;
  {
    std::unique_lock<std::mutex> lk(WaitLock());
    while (self->tid == 0) WaitForChange(lk);
    tid = self->tid;
  }
  if (thrdaddr) *thrdaddr = tid;
  return reinterpret_cast<uintptr_t>(InsertHandle(self));
}

// Returns the count before the decrement: 1 means this call released the thread, 0 means it was
// not suspended and nothing changed.
DWORD WINAPI ResumeThread(HANDLE hThread) {
  auto thread = ReferenceHandleAs<ThreadObject>(hThread, HandleKind::Thread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  DWORD previous;
  {
    std::lock_guard<std::mutex> lk(WaitLock());
    previous = thread->suspendCount;
    if (thread->suspendCount > 0) --thread->suspendCount;
  }
  NotifyWaiters();
  return previous;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = ReferenceHandleAs<ThreadObject>(hThread, HandleKind::Thread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpExitCode) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(WaitLock());
  *lpExitCode = thread->done ? thread->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD WINAPI GetCurrentThreadId() { return CurrentThreadId(); }

// ---------------------------------------------------------------------------------------------
// Thread-local slots. A slot's generation changes when it is freed or allocated, so a value set
// under an earlier allocation reads as NULL, as Windows clears the slot in every thread.

DWORD WINAPI TlsAlloc() {
  TlsTable& tls = Tls();
  std::lock_guard<std::mutex> lk(tls.lock);
  for (DWORD i = 0; i < kTlsSlots; ++i) {
    if (!tls.used[i]) {
      tls.used[i] = true;
      tls.generation[i].fetch_add(1);
      return i;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex) {
  if (dwTlsIndex >= kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A stored NULL and a failure both return nullptr, so the last error is cleared for callers to
  // tell them apart.
  SetLastError(ERROR_SUCCESS);
  if (dwTlsIndex >= t_state.tls.size()) return nullptr;
  const ThreadState::Slot& slot = t_state.tls[dwTlsIndex];
  // For example, a first TlsAlloc makes the generation 1 and TlsSetValue stores 1; TlsFree makes
  // it 2 and the next TlsAlloc 3, so the old value no longer matches.
  return slot.generation == Tls().generation[dwTlsIndex].load() ? slot.value : nullptr;
}

BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
  if (dwTlsIndex >= kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Grows to the highest index this thread has set; the slots in between get generation 0, which
  // no allocated slot has.
  if (dwTlsIndex >= t_state.tls.size()) t_state.tls.resize(dwTlsIndex + 1);
  t_state.tls[dwTlsIndex] = {Tls().generation[dwTlsIndex].load(), lpTlsValue};
  return TRUE;
}

BOOL WINAPI TlsFree(DWORD dwTlsIndex) {
  TlsTable& tls = Tls();
  std::lock_guard<std::mutex> lk(tls.lock);
  if (dwTlsIndex >= kTlsSlots || !tls.used[dwTlsIndex]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  tls.used[dwTlsIndex] = false;
  tls.generation[dwTlsIndex].fetch_add(1);
  return TRUE;
}
