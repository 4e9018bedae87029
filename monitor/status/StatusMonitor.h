// The port's status thread and the state it shares with the spooler threads. This build has no
// status thread yet: the state below is what the port context reads and writes, and with no thread
// running it behaves as a port whose thread never started (no monitor module gets ready, no poll
// is answered).
#pragma once

#include <atomic>

#include "core/OSynchronizer.h"
#include "platform/win32.h"

class PortContext;

class StatusMonitor {
 public:
  StatusMonitor();
  ~StatusMonitor();
  StatusMonitor(const StatusMonitor&) = delete;
  StatusMonitor& operator=(const StatusMonitor&) = delete;

  void SetPollRequested(bool value);
  bool IsPollRequested();
  // Whether the monitor module became ready: false at once without the event (no thread made
  // it), otherwise a wait of up to kInitializationWait.
  bool WaitForMonitorInterfaceInitialization();
  // Drops the stored query sequence.
  void ClearQuerySequence();

  static const DWORD kInitializationWait = 60000;

  PortContext* owner;
  // Shared with the spooler threads without a lock.
  std::atomic<INT32> openJobs;
  std::atomic<INT32> jobState;  // 1 while a counted job runs
  std::atomic<bool> pollsAllowed;
  std::atomic<bool> sequenceRequested;  // written under the connection's use lock
  std::atomic<bool> running;
  HANDLE threadHandle;
  HANDLE initializedEvent;                     // manual-reset; null until the thread makes it
  std::atomic<INT32> sendTimeoutOverride;      // ms, 0 = none
  std::atomic<INT32> responseTimeoutOverride;  // ms, 0 = none

 private:
  OCriticalSection m_pollRequestLock;
  bool m_pollRequested;
};
