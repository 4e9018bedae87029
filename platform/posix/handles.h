// Linux stand-in, internal: the object behind every kernel HANDLE, the process's handle table,
// the one wait engine all waitable objects share, and the thread-exit hooks.
//
// Only platform/posix/*.cpp include this header; the system and the tests never do.
//
// How to add a handle kind (files, pipes...):
//   class FileObject : public tarvole_posix::HandleObject {
//    public:
//     FileObject() : HandleObject(tarvole_posix::HandleKind::File) {}
//     void OnLastHandleClosed() override { close(fd_); }   // CloseHandle of the last handle
//   };
//   HANDLE h = tarvole_posix::InsertHandle(std::make_shared<FileObject>());
//   auto file = tarvole_posix::ReferenceHandleAs<FileObject>(h, HandleKind::File);  // null if not one
// CloseHandle removes the handle from the table; the object lives on while any reference
// (another handle from DuplicateHandle, a call in progress on another thread) holds it.
//
// Waitable objects override TryAcquire (and UndoAcquire when acquiring changes their state).
// Their state changes only under WaitLock(), and whoever changes it calls NotifyWaiters().
#pragma once

#include "platform/posix/types.h"

#include <memory>
#include <string>
#include <mutex>

namespace tarvole_posix {

enum class HandleKind { Event, Mutex, Semaphore, Thread, Process, File, Other };

class HandleObject : public std::enable_shared_from_this<HandleObject> {
 public:
  explicit HandleObject(HandleKind kind) : kind_(kind) {}
  virtual ~HandleObject() = default;
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;

  HandleKind Kind() const { return kind_; }

  // Called (outside WaitLock) when the last handle of the object in this process is closed.
  virtual void OnLastHandleClosed() {}

  // Whether WaitForSingleObject/WaitForMultipleObjects accept the object.
  virtual bool IsWaitable() const { return false; }
  // Under WaitLock: when the object is signalled for thread `tid`, take it (reset an auto-reset
  // event, own a mutex) and answer true; set *abandoned when a mutex was taken over from an owner
  // that ended without releasing it.
  virtual bool TryAcquire(DWORD tid, bool* abandoned) {
    (void)tid;
    (void)abandoned;
    return false;
  }
  // Under WaitLock: give back what TryAcquire took (a wait for all objects that could not take
  // every one of them).
  virtual void UndoAcquire(DWORD tid, bool abandoned) {
    (void)tid;
    (void)abandoned;
  }
  // True for objects whose state lives outside this process (named mutexes): waits that include
  // one re-check it periodically, since no NotifyWaiters() tells them of a change.
  virtual bool NeedsPolling() const { return false; }

  // Security descriptor text the object was created with (empty when none was given).
  std::u16string sddl;

 private:
  friend HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
  friend BOOL CloseTableHandle(HANDLE handle);
  HandleKind kind_;
  size_t handleCount_ = 0;  // guarded by the handle table's lock
};

// Adds a handle for the object; never answers NULL or INVALID_HANDLE_VALUE.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
// The object behind a handle, or null (last error untouched) for a closed or unknown handle.
// GetCurrentThread()'s pseudo-handle answers the calling thread's object.
std::shared_ptr<HandleObject> ReferenceHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle, HandleKind kind) {
  std::shared_ptr<HandleObject> object = ReferenceHandle(handle);
  if (!object || object->Kind() != kind) return nullptr;
  return std::static_pointer_cast<T>(object);
}
// Removes a handle; FALSE with ERROR_INVALID_HANDLE when it is not open.
BOOL CloseTableHandle(HANDLE handle);
size_t OpenHandleCount();

// The lock under which every waitable object's state changes, and the wake-up of all waiters.
std::mutex& WaitLock();
void NotifyWaiters();  // call with or without WaitLock held

// The calling thread's id as GetCurrentThreadId answers it (the kernel's thread id).
DWORD CurrentThreadId();

// Thread-exit hooks: each hook runs on a thread that is ending, in the order of registration,
// before the thread's handle is signalled and before mutexes it still owns are abandoned (as the
// loader calls DllMain with DLL_THREAD_DETACH). They run for threads made by _beginthreadex and
// for every other thread that used the stand-in's per-thread state (TLS slots, mutexes, thread
// handles), but not for the main thread, whose end is the process's end. TLS slots still hold
// their values while the hooks run.
void AddThreadExitHook(void (*hook)());

}  // namespace tarvole_posix
