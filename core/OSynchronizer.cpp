#include "core/OSynchronizer.h"

#include <cstdlib>
#include <new>

OCriticalSection::OCriticalSection()
    : m_section(static_cast<CRITICAL_SECTION*>(std::malloc(sizeof(CRITICAL_SECTION)))) {
  if (m_section == nullptr) {
    throw std::bad_alloc();
  }
  InitializeCriticalSection(m_section);
}

OCriticalSection::~OCriticalSection() {
  DeleteCriticalSection(m_section);
  std::free(m_section);
}

bool OCriticalSection::Lock() {
  EnterCriticalSection(m_section);
  return true;
}

void OCriticalSection::Unlock() { LeaveCriticalSection(m_section); }

bool OSemaphore::Lock() {
  const DWORD self = GetCurrentThreadId();
  if (m_owner.load(std::memory_order_relaxed) == self) {
    ++m_recursion;
    return true;
  }
  m_guard.Lock();
  ++m_users;
  m_guard.Unlock();
  m_holder.Lock();
  m_owner.store(self, std::memory_order_relaxed);
  m_recursion = 1;
  return true;
}

void OSemaphore::Unlock() {
  if (m_owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
  if (--m_recursion > 0) return;
  m_owner.store(0, std::memory_order_relaxed);
  // Released before the count drops: a TryLock that sees 0 then finds the holder free.
  m_holder.Unlock();
  m_guard.Lock();
  --m_users;
  m_guard.Unlock();
}

bool OSemaphore::TryLock() {
  // The holder itself counts as a user: refused without touching the guard.
  if (m_owner.load(std::memory_order_relaxed) == GetCurrentThreadId()) return false;
  OSynchronizerLock guard(m_guard);
  if (m_users != 0) return false;
  ++m_users;
  m_holder.Lock();
  m_owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
  m_recursion = 1;
  return true;
}

OSecurityAttributes::OSecurityAttributes() {
  m_attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  m_attributes.lpSecurityDescriptor = nullptr;
  m_attributes.bInheritHandle = FALSE;
}

OSecurityAttributes::OSecurityAttributes(const OString& sddl) : OSecurityAttributes() { m_sddl = sddl; }

OSecurityAttributes::~OSecurityAttributes() { Free(); }

void OSecurityAttributes::Free() {
  if (m_attributes.lpSecurityDescriptor != nullptr) {
    LocalFree(m_attributes.lpSecurityDescriptor);
    m_attributes.lpSecurityDescriptor = nullptr;
  }
}

bool OSecurityAttributes::Build() {
  Free();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(m_sddl.GetWide(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  m_attributes.lpSecurityDescriptor = descriptor;
  return true;
}

const WCHAR* const OMutex::kSddl = TEXT("D:(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;0x00100001;;;WD)");

OMutex::OMutex(const OString& name, DWORD timeout)
    : m_handle(nullptr), m_timeout(timeout), m_name(name), m_owner(0), m_recursion(0) {
  InitializeCriticalSection(&m_openLock);
}

OMutex::~OMutex() {
  if (m_handle != nullptr) {
    CloseHandle(m_handle);
  }
  DeleteCriticalSection(&m_openLock);
}

bool OMutex::Open() {
  EnterCriticalSection(&m_openLock);
  if (m_handle == nullptr) {
    OSecurityAttributes attributes{OString(kSddl)};
    SECURITY_ATTRIBUTES* sa = attributes.Build() ? attributes.Get() : nullptr;
    // Asking only for the rights every user is granted lets a process of an ordinary account
    // open a mutex that a service created first.
    m_handle = CreateMutexExW(sa, m_name.IsEmpty() ? nullptr : m_name.GetWide(), 0, kUserAccess);
  }
  bool open = m_handle != nullptr;
  LeaveCriticalSection(&m_openLock);
  return open;
}

bool OMutex::Lock() {
  if (!Open()) {
    return false;
  }
  DWORD result = WaitForSingleObject(m_handle, m_timeout);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
    return false;
  }
  // Now the kernel mutex excludes every other thread from these two fields. A mutex abandoned
  // by a thread that ended holding it through this object leaves that thread's count behind;
  // the new owner starts afresh, or its last Unlock would leave it marked as the owner.
  if (result == WAIT_ABANDONED) {
    m_recursion = 0;
  }
  m_owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
  ++m_recursion;
  return true;
}

bool OMutex::IsOwnedByCurrentThread() const { return m_owner.load(std::memory_order_relaxed) == GetCurrentThreadId(); }

void OMutex::Unlock() {
  // A thread that timed out, or never locked, releases nothing: it does not own the mutex. Only
  // an owner may look at the handle, which another thread may be opening at this moment.
  if (!IsOwnedByCurrentThread() || m_handle == nullptr) {
    return;
  }
  if (--m_recursion == 0) {
    m_owner.store(0, std::memory_order_relaxed);
  }
  ReleaseMutex(m_handle);
}

OSynchronizerLock::OSynchronizerLock(OSynchronizer* synchronizer)
    : m_synchronizer(synchronizer), m_locked(synchronizer != nullptr && synchronizer->Lock()) {}

OSynchronizerLock::~OSynchronizerLock() { Unlock(); }

void OSynchronizerLock::Unlock() {
  if (m_locked) {
    m_locked = false;
    m_synchronizer->Unlock();
  }
}
