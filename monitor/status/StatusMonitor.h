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
#include "monitor/status/OdometerMonitor.h"
#include "monitor/status/QueryManager.h"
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

class StatusMonitor : public QueryManager {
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

  // ---- The query sequence ----
  // The commands that "/query" "execute" queues, sent one per print-path poll while the write
  // path holds the data after the job's end back. stateLock guards the list, the index, the reply
  // count, the state and the status text; the byte counters and the flags are read as they stand.
  //
  // One step of a running sequence (the status thread's print-path poll, querying set), over the
  // channel the poll uses (null: the port's connection).
  void StepQuerySequence(Connection* channel = nullptr);
  bool SendQueryCommand(Connection* channel = nullptr);
  bool ReceiveQueryReply(Connection* channel = nullptr);
  // The next entry (or the end of the sequence: the index on the last entry, querying cleared).
  void AdvanceQuerySequence();
  // The current entry's reply := the receive buffer.
  void StoreSequenceReply();
  // Drops every entry and resets the index, the reply count and the byte counters.
  void ClearQuerySequence();
  // A copy of the name of the entry at the index, empty when out of range.
  OString GetQueryPropertiesName(INT32 index);
  // The write path: starts the sequence unless it runs or has stored a reply (then false).
  bool StartQuerySequence();
  // The write path's wait: whether the sequence still runs. A sequence past its deadline, or one
  // that no living status thread can run, is failed here (state 2, querying cleared).
  bool IsQuerySequenceRunning();
  OString GetSequenceStatusText();

  // (sequenceRequested and querying stand with the members below.)
  OPointerArray<QueryProperties*> querySequence;  // owned
  INT32 sequenceIndex = 0;                        // -1 before the first entry
  INT32 sequenceRepliesStored = 0;
  std::atomic<INT32> sequenceBytesRead{0};
  std::atomic<INT32> sequenceBytesWritten{0};
  INT32 sequenceState = -1;    // -1 running, 2 failed, 3 cancelled; 1 counts as over too
  OString sequenceStatusText;  // "Querying", "Receiving"
  // When a started sequence is failed, whatever its steps are doing (0: none started).
  UINT64 sequenceDeadline = 0;  // under stateLock
  // Each entry may take its send and reply time-outs; the sequence as a whole this much more.
  static const DWORD kSequenceSlack = 30000;

  // Cycles the thread has run since it started (set-up and poll cycles), for the port's
  // diagnostics: a reader learns that the thread has come round again.
  UINT64 GetCycleCount() const { return cycleCount.load(); }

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
  std::atomic<bool> knownBidirectional;
  std::atomic<bool> knownBidirectionalRead;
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

  OdometerMonitor odometer;  // with its own copy of the port's event log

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
  friend unsigned __stdcall StatusMonitorThread(void* monitor);
  friend class StatusMonitorStop;
  // The waits of the thread: on the port's wake event, which the close sets, so that they end at
  // once then; false when `running` is clear afterwards.
  bool Pause(DWORD ms);
  // The thread's start: waits for the printer's driver package; false when it gave up.
  bool WaitForDriverPackage();
  void SetupCycle(bool& setupDone, UINT64& firstFailureTick);
  void PollCycle();
  // Over the module's own channel (feature 0x8).
  void PollOverStatusChannel();
  // The stop steps; run once, also when the thread leaves by an exception.
  void RunStopSteps();
  // Gives up monitoring: waiters of initializedEvent learn it at once.
  void MarkMonitoringUnavailable();
  // The status set into the spooler.
  void PushStatus();

  // The exchange's writes and reads: through the protocol module when it carries the exchange
  // (active, capabilities 0x2 and 0x4), else through the channel.
  bool ProtocolCarriesExchange();
  // Writes all of data, each pass from the first unwritten byte, within the send time-out; false
  // when it did not all go out.
  bool WriteExchangeBytes(Connection* channel, const BYTE* data, DWORD length);
  bool ReadExchangeBytes(Connection* channel, BYTE* buffer, DWORD size, DWORD* read);
  DWORD GetSendTimeout();
  // Appends to receiveBuffer; false when the reply would pass kReceiveCap (or memory ran out).
  bool AppendReceived(const BYTE* data, DWORD length);
  void DropReceived(DWORD count);

  std::atomic<UINT64> cycleCount;
  // The poll cycle's state, kept from one cycle to the next.
  INT32 m_previousMode;
  bool m_previousBidi;
  UINT64 m_lastCleaningPoll;
  bool m_stopStepsRun;
};

unsigned __stdcall StatusMonitorThread(void* monitor);
