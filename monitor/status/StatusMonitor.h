// The port's status thread and the state it shares with the spooler threads: one per open port
// whose printer can talk back. The thread waits for the printer's driver, loads the driver's
// monitor module through the port, and then polls the printer's status (over a status channel of
// its own, or inside a short pseudo-document on the print path) and keeps the port's status set and
// the spooler's job and printer status up to date, until the port's close stops it.
//
// Lock order (a thread holding a lock may take only those to its right):
//   the port's documentLock -> the connection's use lock (TryLock only) -> stateLock;
//   noResponseLock -> the status set's lock; pollRequestLock and cleaningLock are taken alone.
#pragma once

#include <atomic>

#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "monitor/status/StatusCodeSet.h"
#include "platform/win32.h"
#include "printer/OdometerRecord.h"

class Connection;
class PortContext;

// The bytes of status and query replies: one block that only grows, up to its cap.
struct StatusReceiveBuffer {
  BYTE* data = nullptr;
  DWORD capacity = 0;
  DWORD used = 0;
};

class StatusMonitor /* the query queue is its base, added with the queue */ {
 public:
  StatusMonitor();
  ~StatusMonitor();
  StatusMonitor(const StatusMonitor&) = delete;
  StatusMonitor& operator=(const StatusMonitor&) = delete;

  // ---- The thread ----
  // The thread's body; returns when `running` is cleared or the thread gives up.
  void ThreadProc();
  // Starts the thread for the owner (the port's open): false, with `running` clear, when it
  // cannot be started.
  bool Start();
  // Clears `running`, wakes the thread and waits for it at most waitMs; true when it ended (or
  // none ran). The handle is closed only when the thread ended.
  bool Stop(DWORD waitMs);

  // ---- Status ----
  // status := {5} and into the spooler.
  void SetNoResponseStatus();
  // status := {1} plus the cleaning codes, into the spooler, statusAnsweredEvent set.
  void ResetToReadyStatus();
  void SetPollRequested(bool value);
  bool IsPollRequested();
  // Whether the monitor module became ready: false at once when no thread was started or the
  // thread has given up on monitoring, otherwise a wait of up to kInitializationWait.
  bool WaitForMonitorInterfaceInitialization();
  INT32 GetPollingInterval();
  INT32 GetResponseTimeout();
  // One poll cycle inside a pseudo-document on the print path.
  void PollThroughPrintPath(bool pollingWanted, bool pollDue);

  // ---- The status exchange ----
  // False only when polls are not allowed now.
  bool PollStatus(Connection* channel);
  bool SendStatusCommand(Connection* channel);
  bool ReceiveStatus(Connection* channel);
  bool IsKnownBidirectional();
  void SetKnownBidirectional();

  // ---- The query sequence (with the queue) ----
  // Drops the stored query sequence.
  void ClearQuerySequence();

  static const DWORD kInitializationWait = 60000;
  static const DWORD kReceivePiece = 4096;
  // A reply that grows past this without being parsed ends the exchange as failed.
  static const DWORD kReceiveCap = 65536;

  // Manual-reset; made with the monitor and closed with it, so a waiter never meets it released.
  // Set when the module is ready or when the thread gives up (then `monitoringUnavailable` too).
  HANDLE initializedEvent;
  std::atomic<bool> running;
  HANDLE threadHandle;
  StatusReceiveBuffer receiveBuffer;  // the status thread's only
  StatusCodeSet status;
  bool knownBidirectional;
  bool knownBidirectionalRead;
  OCriticalSection stateLock;
  OCriticalSection pollRequestLock;
  OCriticalSection noResponseLock;
  // Shared with the spooler threads without a lock.
  std::atomic<INT32> openJobs;
  std::atomic<bool> pollsAllowed;
  PortContext* owner;

  // The query sequence's members (with the queue).
  std::atomic<bool> sequenceRequested;  // written under the connection's use lock
  std::atomic<bool> querying;

  std::atomic<DWORD> receiveLimit;  // ms one status reply may take
  std::atomic<bool> bidiEnabled;
  std::atomic<INT32> monitoringMode;
  std::atomic<INT32> jobState;  // 1 while a counted job runs
  std::atomic<UINT64> lastStateRequestTick;
  UINT64 lastStatusCommandTick;  // the status thread's only
  std::atomic<UINT64> lastPageEndTick;
  bool pollRequested;  // under pollRequestLock
  std::atomic<bool> statusReceived;
  std::atomic<INT32> responseTimeoutOverride;  // ms, 0 = none
  std::atomic<INT32> sendTimeoutOverride;      // ms, 0 = none

  // The odometer monitor (with the spooler status).

  OCriticalSection cleaningLock;
  bool reloadCleaning;  // under cleaningLock
  CleaningSettings cleaning;

  // Set by the port's open just before it starts the thread: whether waiters have a thread to
  // wait for.
  std::atomic<bool> threadStarted;
  // Set with initializedEvent when the thread gave up (no driver package, no printer, a port
  // without a back channel, an exception) or stopped: waiters learn at once that no monitoring runs.
  std::atomic<bool> monitoringUnavailable;

 private:
  static unsigned __stdcall ThreadStart(void* monitor);
};
