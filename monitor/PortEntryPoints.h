// The library's face towards the language-monitor host: the process-wide list of open ports, the
// exception scope of the port entry points, and what the library's DllMain does.
#pragma once

#include <memory>
#include <vector>

#include "core/OEventLog.h"
#include "core/OException.h"
#include "core/OSynchronizer.h"
#include "monitor/PortContext.h"
#include "platform/win32.h"

// A use of a port context by a thread other than the list's: while any hold lives, the port's
// close waits (bounded) before deleting the context.
class PortContextHold {
 public:
  PortContextHold() : m_context(nullptr) {}
  explicit PortContextHold(PortContext* acquired) : m_context(acquired) {}
  ~PortContextHold();
  PortContextHold(PortContextHold&& other) noexcept : m_context(other.m_context) { other.m_context = nullptr; }
  PortContextHold(const PortContextHold&) = delete;
  PortContextHold& operator=(const PortContextHold&) = delete;
  PortContextHold& operator=(PortContextHold&& other) noexcept;
  // Gives the hold up now.
  void Reset();
  PortContext* Get() const { return m_context; }
  explicit operator bool() const { return m_context != nullptr; }

 private:
  PortContext* m_context;
};

// The open ports in the order they were opened. The list owns its contexts; each entry counts the
// threads using its context.
class PortContextRegistry {
 public:
  PortContextRegistry();
  ~PortContextRegistry();

  void Add(PortContext* context);
  // A hold on the context when it is still in the list.
  PortContextHold Acquire(PortContext* context);
  void Release(PortContext* context);
  // Waits up to `wait` ms for the context's users to leave, then unlinks it under the list lock.
  // The caller deletes an idle context outside the lock; a context still in use after the wait is
  // unlinked but never freed under its user.
  enum UnlinkResult { kNotListed, kIdle, kStillInUse };
  UnlinkResult Unlink(PortContext* context, DWORD wait);
  // Unlinks and deletes a context that no other thread has seen (a failed open).
  void Remove(PortContext* context);
  // By port name without regard to case; "*" is the first port opened.
  PortContextHold FindByPortName(const OString& name);
  // The port of the printer; when none is open, the spooler is asked to start it and the list
  // looked at once more. The list lock is not held while the spooler is asked.
  PortContextHold FindForPrinter(const OString& printerName);
  // The port of the first local, shared printer whose share name is this one (without regard to
  // case), through FindForPrinter.
  PortContextHold FindForShareName(const OString& shareName);
  INT32 GetCount();
  // Process detach at a dynamic unload: every context deleted, in list order.
  void DeleteAll();

  static const DWORD kCloseWait = 60000;
  // How long an unload waits for each port's status thread.
  static const DWORD kUnloadThreadWait = 10000;

 private:
  struct Entry {
    PortContext* context;
    LONG users;
  };
  // Unlinked contexts still in use: their users' releases find their counts here.
  std::vector<Entry> m_abandoned;
  PortContextHold FindLocked(const OString& name);
  OCriticalSection m_lock;
  std::vector<Entry> m_entries;
  HANDLE m_released;  // manual-reset: a user left
};

// The process-wide list; null before process attach and after process detach.
PortContextRegistry* GetPortContextRegistry();

// The scope of each port entry point: reports an exception once per port and job in the port's
// log, but sets the last error every time.
class ZandrelExceptionHandler : public OExceptionHandler {
 public:
  ZandrelExceptionHandler(const char* name, PortContext* context);
  ~ZandrelExceptionHandler() override;
  void Report(OException& e) override;
  // Reports the exception being handled, of whatever kind; only for use inside a catch block.
  void ReportCurrentException();
  void SetContext(PortContext* context);

 private:
  PortContext* m_context;
};

// The process-wide log of the library, made at its first use.
std::shared_ptr<OEventLog> GetZandrelEventLog();

// DllMain's work: the list made at process attach; at a dynamic unload (reserved null) every
// port deleted; at process exit (reserved set) nothing, as the other threads are gone.
BOOL ZandrelDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
