// What the interfaces to the driver's modules share: the connection the modules write and read
// through, the lock that keeps a module loaded while a thread is inside it, the context record
// with its owned copies, and where a module file may be loaded from.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/OEventLog.h"
#include "core/OString.h"
#include "monitor/status/DriverModuleRecords.h"
#include "platform/win32.h"

// The part of the port's connection that the driver's modules reach through the callbacks of
// their context record. The port's Connection provides it; the interfaces never own it.
class DriverModuleConnection {
 public:
  virtual ~DriverModuleConnection() = default;
  // The connection type code (1 serial, 2 parallel, 4 USB, 8 TCP, 16, 32, 64, 0x8000 generic).
  virtual WORD GetTypeCode() const = 0;
  virtual bool Write(const void* data, DWORD size, DWORD* written) = 0;
  virtual bool Read(void* buffer, DWORD size, DWORD* read) = 0;
  virtual DWORD Command(DWORD id, const void* in, void* out, DWORD outSize) = 0;
  virtual DWORD QueryState(DWORD mask) = 0;
  virtual DWORD CommandEx(DWORD id, UINT64 extra1, const void* in, UINT64 extra2, void* out, DWORD outSize) = 0;
};

class DriverModuleOwner;

// What DllMain calls at process detach when the process is ending (a non-null reserved). From
// then on no driver module is called or unloaded: the other threads are gone, and what they held
// (a loader lock, a module's own state) stays as they left it. The interfaces only forget them.
void MarkDriverModulesProcessEnding();
bool IsDriverModulesProcessEnding();

// Counts the threads inside a module. Loading, unloading and every other change of what a module
// sees take it exclusively: they first wait until no thread is inside the module, and calls that
// come meanwhile are skipped (as if the module had nothing to say) rather than queued, so that a
// module that calls back into the port monitor cannot deadlock against its own unloading.
class DriverModuleUseLock {
 public:
  DriverModuleUseLock() = default;
  DriverModuleUseLock(const DriverModuleUseLock&) = delete;
  DriverModuleUseLock& operator=(const DriverModuleUseLock&) = delete;

  // True when the caller may go into the module; it must then call Leave.
  bool Enter();
  void Leave();
  // Waits for the threads inside the module to leave; until EndExclusive no thread enters.
  // Exclusive sections follow one another. The answer is false, with nothing waited for and
  // EndExclusive not to be called, when the calling thread is itself inside the module (a
  // callback of the module that would unload it: the thread must return into it) and when the
  // process is ending (threads that were inside are gone).
  bool BeginExclusive();
  void EndExclusive();

 private:
  std::mutex m_mutex;
  std::condition_variable m_idle;
  std::mutex m_exclusive;
  int m_users = 0;
  bool m_closed = false;
};

// One use of a module for a scope.
class DriverModuleCall {
 public:
  explicit DriverModuleCall(DriverModuleUseLock& lock) : m_lock(lock), m_entered(lock.Enter()) {}
  ~DriverModuleCall() {
    if (m_entered) m_lock.Leave();
  }
  DriverModuleCall(const DriverModuleCall&) = delete;
  DriverModuleCall& operator=(const DriverModuleCall&) = delete;
  explicit operator bool() const { return m_entered; }

 private:
  DriverModuleUseLock& m_lock;
  bool m_entered;
};

// An exclusive section for a scope.
class DriverModuleExclusive {
 public:
  explicit DriverModuleExclusive(DriverModuleUseLock& lock) : m_lock(lock), m_began(lock.BeginExclusive()) {}
  // False when the section could not be had (see BeginExclusive).
  explicit operator bool() const { return m_began; }
  ~DriverModuleExclusive() {
    if (m_began) m_lock.EndExclusive();
  }
  DriverModuleExclusive(const DriverModuleExclusive&) = delete;
  DriverModuleExclusive& operator=(const DriverModuleExclusive&) = delete;

 private:
  DriverModuleUseLock& m_lock;
  bool m_began;
};

// The context record and what it points to. The printer and port names the module reads are
// copies owned here; a rename publishes a new copy and keeps the old one until the record is
// freed, since a module may still read (or have kept) the old pointer.
class DriverModuleContextHolder {
 public:
  DriverModuleContextHolder() = default;
  ~DriverModuleContextHolder() { Free(); }
  DriverModuleContextHolder(const DriverModuleContextHolder&) = delete;
  DriverModuleContextHolder& operator=(const DriverModuleContextHolder&) = delete;

  // Makes the zero-filled record with the names, the type code, the five callbacks and the
  // owner (the object the callbacks find the connection through).
  bool Make(const OString& printer, const OString& port, WORD connectionType, DriverModuleOwner* owner);
  // Frees the record, the last-command copy and every name copy.
  void Free();
  DriverModuleContext* Get() const { return m_record; }

  void SetPrinterName(const OString& printer);
  // Replaces the copy of the last command (its extra value zeroed); false without a record or
  // when no memory can be had (the record then has no command).
  bool SetLastCommand(const void* data, DWORD length);
  void FreeLastCommand();
  // Points the record's query text at the caller's text (null clears it); the caller keeps the
  // text alive until it clears it again.
  void SetQueryText(const char* text);

 private:
  static WCHAR* Copy(const OString& text);

  DriverModuleContext* m_record = nullptr;
  std::vector<WCHAR*> m_names;  // every copy ever published, the current ones last
};

// What the record's back pointer points to: the interface object, through which the callbacks
// find the port's connection. Both module interfaces derive from it.
class DriverModuleOwner {
 public:
  DriverModuleConnection* GetModuleConnection() const { return m_connection.load(std::memory_order_acquire); }

 protected:
  void SetModuleConnection(DriverModuleConnection* connection) {
    m_connection.store(connection, std::memory_order_release);
  }

 private:
  std::atomic<DriverModuleConnection*> m_connection{nullptr};
};

// The full path of a driver module of the printer: its module directory, "\" and the file name.
// False when the directory is not an absolute local path (a UNC, device or relative path, or one
// with "." or ".." parts) or the file name is not a plain file name.
bool BuildDriverModulePath(const OString& directory, const OString& fileName, OString& path);

// Writes "function: text" on the log at the level when the log takes it.
void LogDriverModuleMessage(OEventLog* log, DWORD level, const char* function, const OString& text);
// Eight upper-case hexadecimal digits.
OString Hex8Upper(DWORD value);

// A module's export as the function type it has (GetProcAddress gives every export one type).
template <class Function>
Function ModuleFunction(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}
