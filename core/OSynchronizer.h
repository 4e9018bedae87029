// The system's locks: one interface over in-process critical sections and named kernel mutexes,
// and the scoped holder through which every lock is held.
#pragma once

#include "core/OString.h"
#include "platform/win32.h"

#include <atomic>

class OSynchronizer {
 public:
  virtual ~OSynchronizer() = default;
  // True when the caller now holds the lock. In-process locks always succeed; a named mutex may
  // give up after its time-out, and its callers must then not act as if they held it.
  virtual bool Lock() = 0;
  virtual void Unlock() = 0;
};

class OCriticalSection : public OSynchronizer {
 public:
  OCriticalSection();
  ~OCriticalSection() override;
  OCriticalSection(const OCriticalSection&) = delete;
  OCriticalSection& operator=(const OCriticalSection&) = delete;

  bool Lock() override;
  void Unlock() override;

 private:
  CRITICAL_SECTION* m_section;
};

// The use lock of the connection objects: recursive for its holder like OCriticalSection, and
// TryLock, which takes it only while no thread holds it or waits for it, and never waits itself.
// The guard counts the holder and every waiter, so a second waiter does not make the lock look
// free when the first one gets it. The guard is never taken while the holder lock is held (a
// recursive hold is counted by the holding thread alone).
class OSemaphore : public OSynchronizer {
 public:
  OSemaphore() = default;
  bool Lock() override;
  void Unlock() override;
  bool TryLock();

 private:
  OCriticalSection m_guard;
  OCriticalSection m_holder;
  INT32 m_users = 0;  // under m_guard: the holder plus the waiters
  std::atomic<DWORD> m_owner{0};
  INT32 m_recursion = 0;  // the owner's holds
};

// Builds a SECURITY_ATTRIBUTES from SDDL text; frees the descriptor with the object.
class OSecurityAttributes {
 public:
  OSecurityAttributes();
  explicit OSecurityAttributes(const OString& sddl);
  ~OSecurityAttributes();
  OSecurityAttributes(const OSecurityAttributes&) = delete;
  OSecurityAttributes& operator=(const OSecurityAttributes&) = delete;

  // Turns the SDDL text into the descriptor (any earlier one is freed first). False on failure,
  // with the last error of the conversion.
  bool Build();
  void SetSddl(const OString& sddl) { m_sddl = sddl; }
  const OString& GetSddl() const { return m_sddl; }
  SECURITY_ATTRIBUTES* Get() { return &m_attributes; }
  PSECURITY_DESCRIPTOR GetDescriptor() const { return m_attributes.lpSecurityDescriptor; }

 private:
  void Free();

  SECURITY_ATTRIBUTES m_attributes;
  OString m_sddl;
};

// A named (or unnamed) kernel mutex, opened on the first Lock, waited for at most the time-out.
class OMutex : public OSynchronizer {
 public:
  OMutex(const OString& name, DWORD timeout);
  ~OMutex() override;
  OMutex(const OMutex&) = delete;
  OMutex& operator=(const OMutex&) = delete;

  bool Lock() override;
  void Unlock() override;

  // True when the calling thread owns the mutex through this object.
  bool IsOwnedByCurrentThread() const;
  const OString& GetName() const { return m_name; }
  DWORD GetTimeout() const { return m_timeout; }
  // Null until the first Lock opened the kernel object.
  HANDLE GetHandle() const { return m_handle; }

  // The descriptor of machine-wide mutexes: anyone may wait for and release the mutex, only
  // SYSTEM and Administrators may do more with it.
  static const WCHAR* const kSddl;
  static const DWORD kUserAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

 private:
  bool Open();

  HANDLE m_handle;
  DWORD m_timeout;
  OString m_name;
  CRITICAL_SECTION m_openLock;
  // Written only by the thread that holds the kernel mutex; read by others to tell they do not.
  std::atomic<DWORD> m_owner;
  DWORD m_recursion;
};

// Holds a lock for a scope. Released early with Unlock, it does nothing more at the end.
class OSynchronizerLock {
 public:
  explicit OSynchronizerLock(OSynchronizer* synchronizer);
  explicit OSynchronizerLock(OSynchronizer& synchronizer) : OSynchronizerLock(&synchronizer) {}
  ~OSynchronizerLock();
  OSynchronizerLock(const OSynchronizerLock&) = delete;
  OSynchronizerLock& operator=(const OSynchronizerLock&) = delete;

  // Whether the lock was obtained (a named mutex may have timed out) and is still held.
  bool IsLocked() const { return m_locked; }
  void Unlock();

 private:
  OSynchronizer* m_synchronizer;
  bool m_locked;
};
