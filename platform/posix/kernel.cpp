// Linux stand-in: the handle table, waits, critical sections, events and the namespace of named
// objects. Mutexes are in mutexes.cpp, threads and their slots in threads.cpp.
#include "platform/posix/kernel.h"

#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/kernel_internal.h"
#include "platform/posix/security.h"
#include "platform/posix/testing/kernel.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvole_posix {

namespace {

// ---------------------------------------------------------------------------------------------
// Handle table.

struct HandleTable {
  // Guards the map, the counter and the handleCount_ of the objects. It is not recursive, so
  // nothing called while it is held may insert, look up or close a handle.
  std::mutex lock;
  // Each entry owns a reference, and one object may stand under several handles. handleCount_
  // counts these entries only, while the shared_ptr count also includes calls in progress.
  std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> entries;
  uintptr_t next = 0x100;  // like Windows: small multiples of 4, never 0 or -1
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives static destructors that close handles
  return *table;
}

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

// One lock and one condition variable serve all waitable objects. A waiter can therefore test
// several objects as one atomic step, at the price that a change to one object wakes every
// sleeping wait to try again.
struct WaitEngine {
  std::mutex lock;
  std::condition_variable changed;
};

WaitEngine& Engine() {
  static WaitEngine* engine = new WaitEngine;
  return *engine;
}

class ProcessObject : public HandleObject {
 public:
  // TryAcquire is not overridden and keeps answering false, so a wait on this object alone ends by
  // time-out, or not at all with INFINITE.
  ProcessObject() : HandleObject(HandleKind::Process) {}
  bool IsWaitable() const override { return true; }  // the own process never ends while it waits
};

// ---------------------------------------------------------------------------------------------
// Events.

class EventObject : public HandleObject {
 public:
  EventObject(bool manual, bool signalled) : HandleObject(HandleKind::Event), manual(manual), signalled(signalled) {}
  bool IsWaitable() const override { return true; }
  // Runs under WaitLock, so testing and resetting are one step: of several threads woken by one
  // SetEvent on an auto-reset event, the first to get here takes the signal and the others go back
  // to sleep.
  bool TryAcquire(DWORD, bool*) override {
    if (!signalled) return false;
    if (!manual) signalled = false;
    return true;
  }
  // Taking a manual-reset event changed nothing, so only the auto-reset kind is restored. No
  // wake-up is needed, because WaitOn keeps WaitLock between taking and giving back and no other
  // waiter saw the event reset.
  void UndoAcquire(DWORD, bool) override {
    if (!manual) signalled = true;
  }
  // Fixed at creation, so it may be read without a lock.
  const bool manual;
  bool signalled;  // guarded by WaitLock
};

// ---------------------------------------------------------------------------------------------
// Waits.

DWORD WaitOn(const std::vector<std::shared_ptr<HandleObject>>& objects, bool all, DWORD ms) {
  using Clock = std::chrono::steady_clock;
  // Ownership of mutexes goes by thread, so the id of the waiting thread is passed to each
  // attempt.
  const DWORD tid = CurrentThreadId();
  const bool polling = std::any_of(objects.begin(), objects.end(), [](auto& o) { return o->NeedsPolling(); });
  // With INFINITE both deadlines are just the current time; they are not used, since every test of
  // them below checks ms first.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
  // The time-out also ends when the stand-in's clock is moved past it (MoveClock wakes the waits).
  const ULONGLONG tickDeadline = GetTickCount64() + (ms == INFINITE ? 0 : ms);
  // A wait for all tries the objects of this process first: their state cannot change under
  // WaitLock, and a named mutex is taken only when nothing here stands in the way. Each attempt
  // that fails gives back what it took, but another process may see a named mutex taken for
  // that moment.
  std::vector<size_t> order;
  if (all) {
    // Positions in `order` are not object indexes: for a named mutex, an event and another event
    // at indexes 0, 1 and 2, the order becomes 1, 2, 0.
    order.reserve(objects.size());
    for (bool named : {false, true}) {
      for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->NeedsPolling() == named) order.push_back(i);
      }
    }
  }
  // Held from each attempt until the condition variable releases it on going to sleep. A change
  // made under WaitLock thus falls either before the attempt or after the sleep has begun, and its
  // wake-up is not lost.
  std::unique_lock<std::mutex> lk(WaitLock());
  for (;;) {
    if (!all) {
      // The lowest index that can be taken wins, and the objects after it are left untouched.
      for (size_t i = 0; i < objects.size(); ++i) {
        bool abandoned = false;
        if (objects[i]->TryAcquire(tid, &abandoned)) {
          // The index is added to the base value: object 2 answers WAIT_OBJECT_0 + 2, or
          // WAIT_ABANDONED_0 + 2 when it is a mutex whose owner ended without releasing it.
          return static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
        }
      }
    } else {
      // Indexed by position in `order`, not by object index; the loop that gives objects back
      // reads it the same way.
      std::vector<char> abandoned(objects.size(), 0);
      size_t taken = 0;
      for (; taken < order.size(); ++taken) {
        bool ab = false;
        if (!objects[order[taken]]->TryAcquire(tid, &ab)) break;
        abandoned[taken] = ab;
      }
      if (taken == order.size()) {
        // A wait for all names no index: WAIT_ABANDONED_0 says some mutex among them was abandoned.
        bool any = std::find(abandoned.begin(), abandoned.end(), 1) != abandoned.end();
        return any ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      }
      // `taken` stands at the object that refused, which must not be undone, so it is lowered
      // first. When position 2 of three refuses, positions 1 and 0 are given back, the latest
      // first.
      while (taken > 0) {
        --taken;
        objects[order[taken]]->UndoAcquire(tid, abandoned[taken] != 0);
      }
    }
    // A zero time-out still gets the one attempt above, which makes it a plain test of the state.
    if (ms == 0) return WAIT_TIMEOUT;
    Clock::time_point now = Clock::now();
    // The time is checked only after a failed attempt, so an object signalled just as the deadline
    // passes still counts as a success.
    if (ms != INFINITE && (now >= deadline || GetTickCount64() >= tickDeadline)) return WAIT_TIMEOUT;
    if (polling) {
      auto step = std::chrono::milliseconds(2);
      auto until = now + step;
      // Keeps the last step from overrunning: with 5 ms in all and 4 ms gone, the sleep is 1 ms
      // and not 2.
      if (ms != INFINITE && deadline < until) until = deadline;
      Engine().changed.wait_until(lk, until);
    } else if (ms == INFINITE) {
      // A wake-up proves nothing by itself, as it may be spurious or meant for another object; the
      // loop simply tries again.
      Engine().changed.wait(lk);
    } else {
      Engine().changed.wait_until(lk, deadline);
    }
  }
}

// Answers a reference that keeps the object alive for the whole wait, even if another thread
// closes the handle meanwhile. On null the last error is already set.
std::shared_ptr<HandleObject> WaitableOrFail(HANDLE handle) {
  std::shared_ptr<HandleObject> object = ReferenceHandle(handle);
  if (!object || !object->IsWaitable()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The namespace of named objects in this process.

std::mutex& NamesLock() {
  // CreateEventW calls InsertHandle while holding this lock, so the order is names first, handle
  // table second. Taking this lock under the table's lock could deadlock.
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// The weak references do not keep objects alive. When an object is gone its entry may remain, but
// lock() then answers null and the name counts as free.
std::map<std::u16string, std::weak_ptr<HandleObject>>& Names() {
  static auto* names = new std::map<std::u16string, std::weak_ptr<HandleObject>>;
  return *names;
}

// lpName must not be null; callers check it first. "Global\Foo", "Local\Foo" and "Foo" all become
// "Foo" and so name the same object. The prefix is matched with case.
bool NormaliseName(LPCWSTR lpName, std::u16string* name) {
  std::u16string text(lpName);
  for (const char16_t* prefixText : {u"Global\\", u"Local\\"}) {
    const std::u16string prefix(prefixText);
    if (text.compare(0, prefix.size(), prefix) == 0) {
      text.erase(0, prefix.size());
      // At most one prefix goes: "Global\Local\x" becomes "Local\x".
      break;
    }
  }
  // Measured after the prefix is removed, so the prefix does not count towards the limit.
  if (text.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  *name = text;
  return true;
}

bool AttributesSddl(LPSECURITY_ATTRIBUTES attributes, std::u16string* sddl) {
  sddl->clear();
  // No attributes or no descriptor is a success with an empty text, which differs from a
  // descriptor that cannot be read.
  if (!attributes || !attributes->lpSecurityDescriptor) return true;
  if (!ReadSecurityDescriptorSddl(attributes->lpSecurityDescriptor, sddl)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  return true;
}

HANDLE OpenNamed(LPCWSTR lpName, HandleKind kind) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string name;
  if (!NormaliseName(lpName, &name)) return nullptr;
  std::shared_ptr<HandleObject> object;
  {
    std::lock_guard<std::mutex> lk(NamesLock());
    auto it = Names().find(name);
    // Turns the weak entry into a real reference while the lock is held, so the object cannot
    // vanish before InsertHandle gets it.
    if (it != Names().end()) object = it->second.lock();
  }
  if (!object) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // All kinds share one set of names, so a name may belong to an object of another kind; the
  // caller would otherwise get a handle its calls cannot use.
  if (object->Kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return InsertHandle(object);
}

// ---------------------------------------------------------------------------------------------
// Internal interface (handles.h, kernel_internal.h).

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lk(table.lock);
  uintptr_t value = table.next;
  // The counter only moves forward (0x100, 0x104, 0x108), so a closed handle's value is not handed
  // to a later object and a stale handle is found to be unknown.
  table.next += 4;
  // Must come before the move below, which leaves `object` empty.
  ++object->handleCount_;
  table.entries.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> ReferenceHandle(HANDLE handle) {
  // The pseudo-handles have no table entry and are resolved first. This one depends on which
  // thread asks.
  if (handle == kCurrentThread) return CurrentThreadObject();
  if (handle == kCurrentProcess) {
    static std::shared_ptr<HandleObject>* process =
        new std::shared_ptr<HandleObject>(std::make_shared<ProcessObject>());
    return *process;
  }
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lk(table.lock);
  auto it = table.entries.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.entries.end() ? nullptr : it->second;
}

BOOL CloseTableHandle(HANDLE handle) {
  std::shared_ptr<HandleObject> object;
  bool last = false;
  {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lk(table.lock);
    auto it = table.entries.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.entries.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // The reference is moved out to a variable that outlives the lock, so if it is the last one
    // the destructor runs after the table is unlocked.
    object = std::move(it->second);
    table.entries.erase(it);
    last = --object->handleCount_ == 0;
  }
  // Runs without the table's lock, so an override may itself close or look up handles. The object
  // may still be in use by a call on another thread.
  if (last) object->OnLastHandleClosed();
  return TRUE;
}

size_t OpenHandleCount() {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lk(table.lock);
  return table.entries.size();
}

std::mutex& WaitLock() { return Engine().lock; }

// Wakes all and not one, because the waiters sleep on different objects and a single wake-up could
// reach a thread that has no use for the change.
void NotifyWaiters() { Engine().changed.notify_all(); }

// The lock passed in must be a held WaitLock(). It is released during the sleep and held again on
// return; the caller must re-check its condition, since the wake-up may concern something else.
void WaitForChange(std::unique_lock<std::mutex>& lock) { Engine().changed.wait(lock); }

}  // namespace tarvole_posix

using namespace tarvole_posix;

// ---------------------------------------------------------------------------------------------
// Critical sections: a recursive pthread mutex kept in the structure's own storage.

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::Opaque), "room for the lock");
static_assert(alignof(pthread_mutex_t) <= alignof(ULONG_PTR), "alignment of the lock");

// The two assertions above are what allow the structure's storage to be used as a pthread mutex.
static pthread_mutex_t* CsLock(LPCRITICAL_SECTION cs) { return reinterpret_cast<pthread_mutex_t*>(cs->Opaque); }

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  memset(lpCriticalSection, 0, sizeof(*lpCriticalSection));
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so that a thread already inside may enter again, as Win32 allows; a default mutex
  // could block that thread on itself.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(CsLock(lpCriticalSection), &attr);
  pthread_mutexattr_destroy(&attr);
}

// The spin count is ignored.
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD) {
  InitializeCriticalSection(lpCriticalSection);
  return TRUE;
}

// Each entry needs its own LeaveCriticalSection: after entering twice, the section is free for
// others only after the second leave.
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_lock(CsLock(lpCriticalSection));
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_unlock(CsLock(lpCriticalSection));
}

// Also succeeds for the thread that already owns the section, and then needs one more leave.
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  return pthread_mutex_trylock(CsLock(lpCriticalSection)) == 0 ? TRUE : FALSE;
}

// No thread may be inside. The storage is cleared, so the section must be initialised again before
// another use.
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_destroy(CsLock(lpCriticalSection));
  memset(lpCriticalSection, 0, sizeof(*lpCriticalSection));
}

// ---------------------------------------------------------------------------------------------
// Events.

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCWSTR lpName) {
  std::u16string sddl;
  if (!AttributesSddl(lpEventAttributes, &sddl)) return nullptr;
  std::u16string name;
  if (lpName && !NormaliseName(lpName, &name)) return nullptr;
  // Held from the lookup until the new event is registered, so two threads creating the same name
  // get one object and not two.
  std::lock_guard<std::mutex> lk(NamesLock());
  if (!name.empty()) {
    auto it = Names().find(name);
    std::shared_ptr<HandleObject> existing = it == Names().end() ? nullptr : it->second.lock();
    if (existing) {
      if (existing->Kind() != HandleKind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      // The existing event keeps its own reset mode, state and security text; the caller's
      // arguments for them are ignored.
      HANDLE handle = InsertHandle(existing);
      // Set after the insertion, as this code beside a valid handle is how the caller learns that
      // the event was not new.
      SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
  }
  auto event = std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE);
  event->sddl = sddl;
  // Also replaces an entry whose object is gone. An empty name is treated as no name and is not
  // registered.
  if (!name.empty()) Names()[name] = event;
  HANDLE handle = InsertHandle(event);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// The access mask and the inherit flag are ignored.
HANDLE WINAPI OpenEventW(DWORD, BOOL, LPCWSTR lpName) { return OpenNamed(lpName, HandleKind::Event); }

static BOOL SetEventState(HANDLE hEvent, bool signalled) {
  auto event = ReferenceHandleAs<EventObject>(hEvent, HandleKind::Event);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lk(WaitLock());
    event->signalled = signalled;
  }
  // Only a signal can satisfy a waiter, so a reset wakes nobody.
  if (signalled) NotifyWaiters();
  return TRUE;
}

BOOL WINAPI SetEvent(HANDLE hEvent) { return SetEventState(hEvent, true); }

BOOL WINAPI ResetEvent(HANDLE hEvent) { return SetEventState(hEvent, false); }

// ---------------------------------------------------------------------------------------------
// Waits and handles.

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  std::shared_ptr<HandleObject> object = WaitableOrFail(hHandle);
  if (!object) return WAIT_FAILED;
  // A wait that may block on a named mutex blocks on its lock; one that may not tries it under
  // WaitLock, where no wait for all of this process is caught holding it for a moment.
  if (object->Kind() == HandleKind::Mutex && object->NeedsPolling() && dwMilliseconds != 0) {
    // The cast relies on every object of kind Mutex that polls being a MutexBase.
    return std::static_pointer_cast<MutexBase>(object)->WaitAlone(dwMilliseconds);
  }
  return WaitOn({object}, false, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  // The upper limit also keeps the answers apart, as WAIT_OBJECT_0 + index must stay below
  // WAIT_ABANDONED_0.
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (!lpHandles) {
    SetLastError(ERROR_NOACCESS);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<HandleObject>> objects;
  for (DWORD i = 0; i < nCount; ++i) {
    std::shared_ptr<HandleObject> object = WaitableOrFail(lpHandles[i]);
    if (!object) return WAIT_FAILED;
    // Compares objects and not handle values, so two handles made by DuplicateHandle for one event
    // are caught too. A wait for any accepts repeats and answers the lower index.
    if (bWaitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);  // one object twice in a wait for all
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  return WaitOn(objects, bWaitAll != FALSE, dwMilliseconds);
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
  // Pseudo-handles are not in the table, so closing one succeeds and does nothing.
  if (hObject == kCurrentProcess || hObject == kCurrentThread) return TRUE;
  return CloseTableHandle(hObject);
}

HANDLE WINAPI GetCurrentProcess() { return kCurrentProcess; }

HANDLE WINAPI GetCurrentThread() { return kCurrentThread; }

BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle, DWORD, BOOL, DWORD dwOptions) {
  if (hSourceProcessHandle != kCurrentProcess || hTargetProcessHandle != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);  // the stand-in has no other process's handle table
    return FALSE;
  }
  // A pseudo-handle is resolved here, so duplicating GetCurrentThread() yields a real handle to
  // the calling thread that other threads can use.
  std::shared_ptr<HandleObject> object = ReferenceHandle(hSourceHandle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpTargetHandle) *lpTargetHandle = InsertHandle(object);
  // Closing comes after the insertion: the handle count goes from 1 to 2 and back to 1, so
  // OnLastHandleClosed does not run. Without a target pointer nothing is inserted and this just
  // closes the source.
  if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSourceHandle);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Test controls.

namespace tarvole_testing {

std::u16string KernelObjectSddl(HANDLE handle) {
  std::shared_ptr<HandleObject> object = ReferenceHandle(handle);
  // An empty text means either an unknown handle or an object created without a descriptor.
  return object ? object->sddl : std::u16string();
}

// The qualified name is needed, since the plain one would call this function itself.
size_t OpenHandleCount() { return tarvole_posix::OpenHandleCount(); }

void AddThreadExitHook(void (*hook)()) { tarvole_posix::AddThreadExitHook(hook); }

}  // namespace tarvole_testing

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
