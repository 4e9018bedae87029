// Linux stand-in, internal to the kernel area: what kernel.cpp (handles, waits, events, named
// objects), mutexes.cpp and threads.cpp (with their thread-local slots) share. Only those three
// include this header; the handle objects every area builds on are in handles.h.
#pragma once

#include "platform/posix/handles.h"
#include "platform/posix/types.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarvole_posix {

// ---- the wait engine (kernel.cpp) ------------------------------------------------------------

// Under WaitLock: blocks until the next NotifyWaiters() (or spuriously; callers loop on their
// condition).
void WaitForChange(std::unique_lock<std::mutex>& lock);

// ---- mutexes (mutexes.cpp) -------------------------------------------------------------------

class MutexBase : public HandleObject {
 public:
  MutexBase() : HandleObject(HandleKind::Mutex) {}
  bool IsWaitable() const override { return true; }
  // Under WaitLock, on the ending thread: leave the mutex abandoned if the thread owns it.
  virtual void AbandonByEndingThread() = 0;
  virtual BOOL Release() = 0;
  // A wait on this mutex alone, blocking on its own lock outside WaitLock: WAIT_OBJECT_0,
  // WAIT_ABANDONED or WAIT_TIMEOUT. Only for mutexes that NeedsPolling (named ones).
  virtual DWORD WaitAlone(DWORD ms) {
    (void)ms;
    return WAIT_FAILED;
  }
};

// ---- threads (threads.cpp) -------------------------------------------------------------------

// The calling thread took `mutex`: it is abandoned if the thread ends still owning it.
void NoteOwned(const std::shared_ptr<MutexBase>& mutex);
// The object behind GetCurrentThread()'s pseudo-handle, made on first use for threads that
// _beginthreadex did not start.
std::shared_ptr<HandleObject> CurrentThreadObject();

// ---- the namespace of named objects in this process (kernel.cpp) -----------------------------

std::mutex& NamesLock();
// By name without its namespace prefix; guarded by NamesLock.
std::map<std::u16string, std::weak_ptr<HandleObject>>& Names();
// The name without its namespace prefix; false with the last error for a name Windows refuses.
bool NormaliseName(LPCWSTR lpName, std::u16string* name);
// The SDDL text the attributes carry; false with the last error for a descriptor that is not one.
bool AttributesSddl(LPSECURITY_ATTRIBUTES attributes, std::u16string* sddl);
// A new handle to the object of that name and kind in this process; null with the last error
// (ERROR_FILE_NOT_FOUND when no object has the name) otherwise.
HANDLE OpenNamed(LPCWSTR lpName, HandleKind kind);

}  // namespace tarvole_posix
