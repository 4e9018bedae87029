// The status thread: its start, its set-up and poll cycles, the poll through the print path and its
// stop. The exchange of one poll with the monitor module is in StatusExchange.cpp.
#include "monitor/status/StatusMonitor.h"

#include <cstdlib>
#include <new>

#include "monitor/PortContext.h"
#include "monitor/PortEntryPoints.h"
#include "monitor/connections/ConnectionTCP.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"

namespace {

// The first argument of the port's Log calls in this file: kErrors for giving up on the printer,
// kWarnings for waits that ran out, kDetailInfo for start messages and unsupported ports.
const DWORD kErrors = 0x80000000;
const DWORD kWarnings = 0x40000000;
const DWORD kDetailInfo = 0x10000000;

// All these times are milliseconds. The waits bound how long a start condition may stay unmet, and
// the pauses set how often it is tried again.
const DWORD kPackageWait = 30000;
const DWORD kPackagePause = 250;
const DWORD kPrinterOpenWait = 30000;
const DWORD kSetupPause = 100;
const DWORD kBidiOffPause = 200;
const DWORD kIdleWait = 100;
const DWORD kCleaningPollInterval = 30000;
const DWORD kStateRequestWindow = 10000;
const DWORD kNotRespondingReceiveLimit = 2000;

// Bits of the monitor module's feature word. The two status-port bits are tested together here,
// and kFeatureOwnChannel takes precedence over them when a poll chooses its route.
const DWORD kFeatureStatusPortPlusOne = 0x2;
const DWORD kFeatureStatusPortPlusTwo = 0x4;
const DWORD kFeatureOwnChannel = 0x8;
const DWORD kFeatureCloseAtOnce = 0x10;

const DWORD kCodeReady = 1;
const DWORD kCodeConnectionUnsupported = 0x10000001;

// Decides in SetupCycle whether the port is monitored at all: a type not listed here ends the
// thread, and waiters learn that no monitoring runs.
bool HasStatusSupport(WORD type) {
  switch (type) {
    case kConnectionCom:
    case kConnectionParallel:
    case kConnectionUsb:
    case kConnectionTcp:
    case kConnectionCnus:
    case kConnectionCidc:
    case kConnectionTtn:
      return true;
    default:
      return false;
  }
}

// The printer's bidirectional switch, from this thread's cache of the printer's record.
bool ReadBidiEnabled(const OString& printerName) {
  PrinterInfo info;
  // A miss reads the printer's record afresh, so the answer below comes from a full record either
  // way.
  if (!PrinterInfoCache::CopyRecord(printerName, info)) {
    PrinterInfo fresh(printerName);
    info = fresh;
    PrinterInfoCache* cache = PrinterInfoCache::GetInstance();
    // A record with ReadTick 0 or an empty name still gives this call's answer but is not kept, so
    // that a failed read does not stand in for the printer's settings on later cycles.
    if (cache != nullptr && fresh.ReadTick != 0 && !fresh.PrinterName.IsEmpty()) cache->Store(new PrinterInfo(fresh));
  }
  return (info.Attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI) != 0;
}

}  // namespace

// The stop steps as a scope: they run when ThreadProc leaves, by its return or by an exception.
class StatusMonitorStop {
 public:
  explicit StatusMonitorStop(StatusMonitor& monitor) : m_monitor(monitor) {}
  ~StatusMonitorStop() {
    try {
      // RunStopSteps may throw, and an exception leaving a destructor would end the whole process,
      // the more so while another exception is already unwinding ThreadProc.
      m_monitor.RunStopSteps();
    } catch (...) {
      // The thread is ending; what the stop could not do is left to the port's close.
    }
  }
  StatusMonitorStop(const StatusMonitorStop&) = delete;
  StatusMonitorStop& operator=(const StatusMonitorStop&) = delete;

 private:
  StatusMonitor& m_monitor;
};

StatusMonitor::StatusMonitor()
    : initializedEvent(nullptr),
      running(false),
      threadHandle(nullptr),
      status(1),
      knownBidirectional(false),
      knownBidirectionalRead(false),
      openJobs(0),
      pollsAllowed(true),
      owner(nullptr),
      sequenceRequested(false),
      querying(false),
      receiveLimit(30000),
      bidiEnabled(true),
      monitoringMode(0),
      jobState(0),
      lastStateRequestTick(0),
      lastStatusCommandTick(0),
      lastPageEndTick(0),
      pollRequested(false),
      statusReceived(false),
      responseTimeoutOverride(0),
      sendTimeoutOverride(0),
      reloadCleaning(true),
      threadStarted(false),
      monitoringUnavailable(false),
      cycleCount(0),
      m_previousMode(0),
      m_previousBidi(true),
      m_lastCleaningPoll(0),
      m_stopStepsRun(false) {
  // Allocated before the events are created: a constructor that throws gets no destructor call, so
  // at this point there must be no handle left to close.
  receiveBuffer.data = static_cast<BYTE*>(std::malloc(1024));
  if (receiveBuffer.data == nullptr) throw std::bad_alloc();
  receiveBuffer.capacity = 1024;
  // Manual-reset, so that one SetEvent releases every waiter, including one that comes later.
  initializedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  exitedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// Does not wait for the thread, which works on this object until it ends. A Stop that returned
// true has to come first.
StatusMonitor::~StatusMonitor() {
  if (initializedEvent != nullptr) CloseHandle(initializedEvent);
  if (threadHandle != nullptr) CloseHandle(threadHandle);
  if (exitedEvent != nullptr) CloseHandle(exitedEvent);
  ClearQuerySequence();
  std::free(receiveBuffer.data);
}

// ---- Start and stop ----

bool StatusMonitor::Start() {
  if (owner == nullptr) return false;
  running.store(true);
  // Set before the thread exists, so that a waiter arriving early waits on initializedEvent
  // instead of being told that no thread was started. If the start fails,
  // MarkMonitoringUnavailable releases that waiter.
  threadStarted.store(true);
  uintptr_t started = _beginthreadex(nullptr, 0, &StatusMonitorThread, this, 0, nullptr);
  if (started == 0) {
    running.store(false);
    MarkMonitoringUnavailable();
    return false;
  }
  threadHandle = reinterpret_cast<HANDLE>(started);
  return true;
}

// Returns false when the time runs out, and keeps the handle so that the call can be repeated.
// Without a thread handle there is nothing to wait for, and the answer is true.
bool StatusMonitor::Stop(DWORD waitMs, bool underLoaderLock) {
  // Cleared first, then woken, so that a thread between its test and its wait still wakes.
  running.store(false);
  if (owner != nullptr && owner->wakeEvent != nullptr) SetEvent(owner->wakeEvent);
  if (threadHandle == nullptr) return true;
  // A Windows thread needs the loader lock to finish exiting, so a caller holding it would not see
  // the thread handle signalled in time. exitedEvent is set by the thread's own code before that
  // stage and therefore serves as a second sign of its end.
  if (underLoaderLock && exitedEvent != nullptr) {
    HANDLE ends[2] = {threadHandle, exitedEvent};
    DWORD result = WaitForMultipleObjects(2, ends, FALSE, waitMs);
    if (result != WAIT_OBJECT_0 && result != WAIT_OBJECT_0 + 1) return false;
  } else if (WaitForSingleObject(threadHandle, waitMs) != WAIT_OBJECT_0) {
    return false;
  }
  // Closing the handle only gives up this reference; it does not affect a thread that has
  // signalled exitedEvent and is still on its way out.
  CloseHandle(threadHandle);
  threadHandle = nullptr;
  return true;
}

// Used for the thread's plain waits. Testing running first avoids a needless wait after a stop,
// and testing it again afterwards tells the caller whether to go on.
bool StatusMonitor::Pause(DWORD ms) {
  if (!running.load()) return false;
  HANDLE wake = owner != nullptr ? owner->wakeEvent : nullptr;
  if (wake != nullptr) {
    WaitForSingleObject(wake, ms);
  } else {
    Sleep(ms);
  }
  return running.load();
}

void StatusMonitor::MarkMonitoringUnavailable() {
  // The flag goes first: a waiter woken by the event reads it next to tell a ready module from a
  // thread that gave up.
  monitoringUnavailable.store(true);
  if (initializedEvent != nullptr) SetEvent(initializedEvent);
}

namespace {

// Declared first in the thread, so it is the last thing the thread does in the library.
struct ThreadExitSignal {
  // A copy of the handle, so that signalling at the very end does not have to read the monitor
  // object.
  HANDLE event;
  ~ThreadExitSignal() {
    if (event != nullptr) SetEvent(event);
  }
};

}  // namespace

// Runs the driver wait and then ThreadProc. An exception that reaches this level is reported here,
// since it must not leave the thread function.
unsigned __stdcall StatusMonitorThread(void* argument) {
  StatusMonitor* monitor = static_cast<StatusMonitor*>(argument);
  ThreadExitSignal exited{monitor->exitedEvent};
  PortContext* owner = monitor->owner;
  ZandrelExceptionHandler scope("StatusMonitorThread", owner);
  scope.SetEventLog(owner->GetEventLog());
  try {
    // When this is false, WaitForDriverPackage has already marked monitoring as unavailable, so
    // only the clean-up remains.
    if (monitor->WaitForDriverPackage()) {
      owner->Log(kDetailInfo, "StatusMonitorThread",
                 OString("StatusMonitorThread started for printer: ") + owner->GetPrinterName());
      monitor->ThreadProc();
    }
    // The thread's own printer records go with it, whoever runs its end.
    ReleaseThreadPrinterInfoCache();
    return 0;
  } catch (...) {
    scope.ReportCurrentException();
  }
  // Whatever ended the thread, nobody is to wait for a module that will not come.
  monitor->MarkMonitoringUnavailable();
  scope.ResetEventLog();
  ReleaseThreadPrinterInfoCache();
  return 0;
}

// Polls every 250 ms for at most about 30 seconds. It succeeds when the package location is known
// or when the dispatcher check answers 0; on a stop or a time-out it releases the waiters and
// returns false.
bool StatusMonitor::WaitForDriverPackage() {
  const UINT64 start = GetTickCount64();
  INT32 dispatcher = -1;
  for (;;) {
    if (!running.load()) {
      MarkMonitoringUnavailable();
      return false;
    }
    OString printer = owner->GetPrinterName();
    OString location;
    if (IsDriverPackageLocationInitialized(printer, location)) return true;
    // Asked again only while the answer is still -1; any other answer is kept for the remaining
    // passes.
    if (dispatcher == -1) dispatcher = IsV3PrintDispatcher(printer);
    if (dispatcher == 0) return true;
    if (GetTickCount64() - start > kPackageWait) {
      owner->Log(kWarnings, "StatusMonitorThread",
                 OString("IsDriverPackageLocationInitialized timed out for printer: ") + printer);
      // Job starts would otherwise wait the full initialisation time for a module that never comes.
      MarkMonitoringUnavailable();
      return false;
    }
    // The result can be ignored, because the top of the loop tests running before anything else.
    Pause(kPackagePause);
  }
}

// ---- The thread body ----

void StatusMonitor::ThreadProc() {
  ZandrelExceptionHandler scope("StatusMonitor::ThreadProc", owner);
  scope.SetEventLog(owner->GetEventLog());
  try {
    // The stop steps run on every way out of the loop, an exception's included, before it is
    // reported.
    StatusMonitorStop stop(*this);
    odometer.eventLog = owner->GetEventLog();
    owner->EnsureInitialized();
    // Without a connection or a wake event the loop below is never entered, yet the stop steps
    // still run and release the waiters.
    if (owner->connection == nullptr || owner->wakeEvent == nullptr) running.store(false);
    bool setupDone = false;
    // 0 means that no attempt to open the printer has failed yet; SetupCycle stores the tick of
    // the first failure here.
    UINT64 firstFailureTick = 0;
    m_previousMode = 0;
    m_previousBidi = true;
    m_lastCleaningPoll = 0;
    while (running.load()) {
      cycleCount.fetch_add(1);
      if (!setupDone) {
        SetupCycle(setupDone, firstFailureTick);
      } else {
        PollCycle();
      }
    }
  } catch (...) {
    scope.ReportCurrentException();
  }
  scope.ResetEventLog();
}

// One attempt at set-up. It ends with setupDone set, with running cleared, or, for result 2 within
// the time limit, with neither, and then ThreadProc calls it again.
void StatusMonitor::SetupCycle(bool& setupDone, UINT64& firstFailureTick) {
  const char* name = "StatusMonitor::ThreadProc";
  int result = owner->monitorModule.Initialize(owner->GetPrinterName(), owner->portName, &owner->moduleConnection);
  // Only result 2 is retried. With a first failure at tick 1000, attempts go on until one fails
  // later than tick 31000, and that one shuts the monitor down.
  if (result == 2) {
    UINT64 now = GetTickCount64();
    if (firstFailureTick == 0) {
      firstFailureTick = now;
    } else if (now - firstFailureTick > kPrinterOpenWait) {
      owner->Log(kErrors, name, OString("Couldn't open printer. Now shutting down StatusMonitor"));
      running.store(false);
    }
  } else {
    owner->RefreshSettings(true);
    const WORD type = owner->connection->GetTypeCode();
    if (HasStatusSupport(type)) {
      odometer.Refresh(owner->GetPrinterName(), true);
      const DWORD features = owner->monitorModule.GetFeatureWord();
      // A module that polls on a channel of its own, or on the printer's status port, gets a
      // connection of its own: the print connection is never closed or switched under a job.
      if (IsNetworkConnectionType(type) && owner->statusConnection == nullptr &&
          (features & (kFeatureOwnChannel | kFeatureStatusPortPlusOne | kFeatureStatusPortPlusTwo)) != 0 &&
          type == kConnectionTcp) {
        // The null test above keeps this to one channel per port, and the channel then stays in
        // place for later polls.
        Connection_TCP* channel = new Connection_TCP();
        channel->SetOwner(owner);
        owner->HookStatusPortSource(channel);
        channel->ReadConfiguration(true);
        COMMTIMEOUTS channelTimeouts;
        channel->GetTimeouts(&channelTimeouts);
        {
          // The spooler's start of a document hands the port's time-outs on under this lock.
          OSynchronizerLock hold(owner->documentLock);
          owner->timeouts = channelTimeouts;
        }
        // Stored only once the hook, the configuration and the time-outs are in place, so a poll
        // that finds the pointer set has a channel ready to open.
        owner->statusConnection = channel;
      }
      // Comes before initializedEvent is set below, so that a released waiter already finds the
      // ready status.
      ResetToReadyStatus();
      setupDone = true;
    } else {
      owner->Log(kDetailInfo, name,
                 OString("Printer port doesn't support bidirectional communication. Now shutting down StatusMonitor"));
      running.store(false);
    }
  }
  if (setupDone) {
    if (initializedEvent != nullptr) SetEvent(initializedEvent);
  } else if (!running.load()) {
    MarkMonitoringUnavailable();
  }
  Pause(kSetupPause);
}

// One pass after set-up: refresh the settings, decide from the mode whether a poll is due, wait
// out the interval, then poll by one of the two routes. Each early return leads back to the loop
// in ThreadProc, which tests running again.
void StatusMonitor::PollCycle() {
  const UINT64 now = GetTickCount64();
  owner->RefreshSettings(false);
  const OString printer = owner->GetPrinterName();

  bool reloaded = false;
  {
    OSynchronizerLock hold(cleaningLock);
    // Taken and cleared under one lock, before the load: a reload asked for while the settings are
    // being read sets the flag again and is served by the next cycle.
    reloaded = reloadCleaning;
    reloadCleaning = false;
  }
  if (reloaded) {
    PrinterRegistry registry(printer);
    cleaning.Load(registry);
  }

  INT32 mode = owner->settings.GetStatusMonitoringMode();
  // An unknown mode counts as 0, in which only cleaning reminders cause polls.
  if (mode < 0 || mode > 3) mode = 0;
  odometer.Refresh(printer, false);

  const bool bidi = ReadBidiEnabled(printer);
  bidiEnabled.store(bidi);
  const bool reminders = cleaning.RemindersEnabled.Value;
  const bool pollingWanted = mode != 0 || reminders;

  const INT32 previous = m_previousMode;
  // True when the new mode may no longer refresh what the old one found. Going from 2 to 1 or from
  // 1 to 3 counts as leaving; going from 1 to 2 or from 3 to 1 does not.
  bool modeLeft =
      (previous == 1 && (mode == 0 || mode == 3)) || (previous == 2 && mode != 2) || (previous == 3 && mode == 0);
  if ((m_previousBidi && !bidi) || modeLeft) {
    // Polling may now stop, so an old fault code would otherwise stay in the spooler with nothing
    // to clear it.
    ResetToReadyStatus();
    statusReceived.store(false);
  }
  // The mode and the switch are saved before the early return below, so the reset above happens
  // once per change and not on every cycle while bidirectional support is off.
  monitoringMode.store(mode);
  m_previousMode = mode;
  m_previousBidi = bidi;
  if (!bidi) {
    Pause(kBidiOffPause);
    return;
  }

  const bool queryingNow = querying.load();
  bool ready = status.IsReady();
  const bool pendingQuery = HasPendingQuery();

  bool pollDue = false;
  if (pollingWanted) {
    switch (mode) {
      case 0:
        // Reminders alone need only one poll in 30 seconds, but freshly loaded cleaning settings
        // are acted on at once.
        if (reminders && (now - m_lastCleaningPoll >= kCleaningPollInterval || reloaded)) {
          pollDue = true;
          m_lastCleaningPoll = now;
        }
        break;
      case 1:
        // Polls while there is a reason to: a status other than ready, a request, a running job,
        // or a recent state request. A state request at tick 50000 keeps polls due for cycles that
        // begin before tick 60000.
        pollDue = !ready || IsPollRequested() || jobState.load() == 1 ||
                  now - lastStateRequestTick.load() < kStateRequestWindow;
        break;
      case 2:
        pollDue = true;
        break;
      case 3:
        // Mode 3 polls during jobs only. Once the job is over no poll would clear a remaining
        // fault, so the status is put back to ready here.
        if (jobState.load() == 1) {
          pollDue = true;
        } else if (!ready) {
          ResetToReadyStatus();
          ready = true;
        }
        break;
    }
  }

  if (pollDue && !owner->monitorModule.SupportsConnectionType()) {
    // Keeps the old set for comparison, so that the spooler is updated and statusAnsweredEvent set
    // only when the codes change, not on every cycle.
    StatusCodeSet before(status);
    status.SetSingle(kCodeConnectionUnsupported);
    odometer.AddCleaningStatus(cleaning, status);
    if (status.IsDifferent(before)) {
      PushStatus();
      SetEvent(owner->statusAnsweredEvent);
    }
    pollDue = false;
    ready = status.IsReady();
  }

  // Nothing to send and nothing to clear: a short wait keeps the thread from spinning while it
  // still notices changed settings soon.
  if (!queryingNow && ready && !pollDue && !pendingQuery) {
    Pause(kIdleWait);
    return;
  }

  if (pollDue && ready && IsPollRequested()) {
    // Replaces the ready set before the request is dropped, so that a ready status from before the
    // request no longer stands while the poll is under way.
    SetNoResponseStatus();
    SetPollRequested(false);
  }

  const DWORD interval = static_cast<DWORD>(GetPollingInterval());
  if (status.IsNotResponding()) {
    // This wait ends early only through the wake event, not through status or poll requests, so a
    // silent printer is not tried more often than the interval allows. The 2000 ms limit then
    // keeps each try short.
    Pause(interval);
    receiveLimit.store(kNotRespondingReceiveLimit);
  } else if (!queryingNow && !pendingQuery) {
    // The order matters: when several events are set, the wait reports the lowest index, so
    // WAIT_OBJECT_0 stands for a status request. A running or pending query skips this wait
    // altogether.
    HANDLE events[3] = {owner->statusRequestEvent, owner->pollRequestEvent, owner->wakeEvent};
    DWORD result = WaitForMultipleObjects(3, events, FALSE, interval);
    ResetEvent(owner->pollRequestEvent);
    // A return for one of the other two events means that no status request was set when the wait
    // ended. One that has arrived since then is left set and ends the next wait at once.
    if (result == WAIT_TIMEOUT || result == WAIT_OBJECT_0) ResetEvent(owner->statusRequestEvent);
    receiveLimit.store(static_cast<DWORD>(GetResponseTimeout()));
  }
  // The wait may have ended because of Stop, and no new exchange should begin then.
  if (!running.load()) return;

  const DWORD features = owner->monitorModule.GetFeatureWord();
  // A module with its own channel uses the print path only for queries. In that case the call
  // below gets false for pollDue, so that no status poll goes out there.
  if ((features & kFeatureOwnChannel) != 0 && !queryingNow && !pendingQuery) {
    if (pollDue) PollOverStatusChannel();
    return;
  }
  PollThroughPrintPath(pollingWanted, (features & kFeatureOwnChannel) == 0 ? pollDue : false);
}

void StatusMonitor::PollOverStatusChannel() {
  const DWORD features = owner->monitorModule.GetFeatureWord();
  Connection* channel = owner->statusConnection;
  if (channel != nullptr) {
    bool opened = channel->IsNetworkType() ? channel->OpenStatusChannel() : channel->Open();
    if (!opened) {
      SetNoResponseStatus();
      return;
    }
    // Cleared after the open, so a failed open leaves the request standing, and before the poll,
    // so a request made during the exchange is not lost.
    SetPollRequested(false);
    PollStatus(channel);
    if (!status.IsNotResponding() && (features & kFeatureCloseAtOnce) == 0) {
      channel->Close();
    } else {
      channel->CloseNow();
    }
    return;
  }
  // No channel of its own: the print connection, shared with the spooler's documents. The
  // document lock keeps a document from starting meanwhile; a connection in use is left alone, and
  // one that carries a document is used as it is, never opened or closed here.
  OSynchronizerLock document(owner->documentLock);
  Connection* print = owner->connection;
  // Trying instead of waiting keeps the thread from blocking behind a job. The poll is skipped
  // with the status unchanged, and a later cycle tries again.
  if (!print->TryLock()) return;
  const bool carriesDocument = owner->openDocuments.load() != 0 || jobState.load() == 1;
  bool opened = carriesDocument || (print->IsNetworkType() ? print->OpenStatusChannel() : print->Open());
  if (!opened) {
    print->Unlock();
    SetNoResponseStatus();
    return;
  }
  SetPollRequested(false);
  try {
    PollStatus(print);
  } catch (...) {
    // The use lock is released by hand on this path too; otherwise the print connection would stay
    // locked after the exception.
    print->Unlock();
    throw;
  }
  // Closes only what this call opened itself.
  if (!carriesDocument) {
    if (!status.IsNotResponding() && (features & kFeatureCloseAtOnce) == 0) {
      print->Close();
    } else {
      print->CloseNow();
    }
  }
  print->Unlock();
}

// Wraps the exchange in a short document of its own. The scopes unwind in reverse order on every
// return: the document ends first, then the connection is unlocked, then the document lock is
// released.
void StatusMonitor::PollThroughPrintPath(bool pollingWanted, bool pollDue) {
  OSynchronizerLock document(owner->documentLock);
  Connection* print = owner->connection;
  if (!print->TryLock()) return;
  struct Unlocker {
    Connection* connection;
    ~Unlocker() { connection->Unlock(); }
  } unlock{print};

  // A spooler document on the connection: the poll may use it but never close, reopen or switch it.
  const bool carriesDocument = owner->openDocuments.load() != 0 || jobState.load() == 1;
  // A writable array, because DOC_INFO_1 takes a non-const string pointer.
  WCHAR documentName[] = {'S', 't', 'a', 't', 'u', 's', ' ', 'M', 'o', 'n', 'i', 't', 'o', 'r', 0};
  DOC_INFO_1 info = {documentName, nullptr, nullptr};
  if (!owner->StartDocW(0, 1, &info)) {
    const WORD type = print->GetTypeCode();
    // A failed start counts as a silent printer only on network and USB ports, and only when
    // polling is wanted; elsewhere the status stays as it was.
    if (pollingWanted && (print->IsNetworkType() || type == kConnectionUsb)) SetNoResponseStatus();
    return;
  }
  struct DocumentEnd {
    PortContext* owner;
    ~DocumentEnd() {
      // EndDoc may run while an exception is unwinding, and a second one leaving this destructor
      // would end the process.
      try {
        owner->EndDoc(false);
      } catch (...) {
      }
    }
  } end{owner};

  owner->InitializeCustomPrinterInterface();
  ProcessQueries(owner);

  const DWORD features = owner->monitorModule.GetFeatureWord();
  // Read afresh rather than passed in by PollCycle, because the write path can start a sequence in
  // the meantime.
  const bool queryingNow = querying.load();
  // A cleaning poll in mode 0 has pollDue set but does not count here, so it stays on the print
  // connection.
  const bool commandDue = queryingNow || (pollDue && monitoringMode.load() != 0);
  // A module that asks on the printer's status port does so on the port's status connection, and
  // only when a command goes out.
  Connection* channel = print;
  bool ownChannel = false;
  if (print->IsNetworkType() && (features & (kFeatureStatusPortPlusOne | kFeatureStatusPortPlusTwo)) != 0 &&
      (features & kFeatureOwnChannel) == 0 && owner->statusConnection != nullptr && commandDue) {
    if (owner->statusConnection->OpenStatusChannel()) {
      channel = owner->statusConnection;
      ownChannel = true;
    } else {
      SetNoResponseStatus();
      return;
    }
  }

  bool polled = false;
  bool answered = false;
  if (queryingNow) {
    // A running sequence takes precedence and advances by one step per cycle. A due status poll
    // waits, and its request flag is left standing.
    StepQuerySequence(channel);
  } else if (pollDue) {
    SetPollRequested(false);
    // The result is false only when polls are not allowed, so true means that the exchange was
    // attempted, not that the printer replied.
    answered = PollStatus(channel);
    polled = true;
  }

  if (ownChannel) {
    if (!status.IsNotResponding() && (features & kFeatureCloseAtOnce) == 0) {
      channel->Close();
    } else {
      channel->CloseNow();
    }
  } else if (polled && answered && status.IsNotResponding() && !carriesDocument) {
    // Reached only after an attempted exchange on the print connection that left the printer not
    // responding; the reopen gives the next cycle a new connection to try.
    print->Reopen();
  }
}

void StatusMonitor::RunStopSteps() {
  if (m_stopStepsRun) return;
  m_stopStepsRun = true;
  running.store(false);
  if (owner == nullptr) return;
  // Otherwise the last fault would stay with the spooler after the thread that could clear it has
  // gone.
  if (!status.IsReady()) ResetToReadyStatus();
  if (owner->connection != nullptr && owner->connection->IsNetworkType()) {
    // A spooler document still on the print connection keeps it; the port's close ends it.
    if (owner->openDocuments.load() == 0) owner->connection->Close();
    if (owner->statusConnection != nullptr) owner->statusConnection->CloseNow();
  }
  // The event stays with the monitor (waiters may hold it); it now tells that no monitoring runs.
  MarkMonitoringUnavailable();
  // Comes last, after the closes and after the waiters have been told, so that nobody is still
  // directed to a module being unloaded.
  owner->monitorModule.Uninitialize();
}

// ---- Status ----

void StatusMonitor::PushStatus() {
  if (owner != nullptr) owner->UpdateJobStatus(status);
}

void StatusMonitor::SetNoResponseStatus() {
  // Makes the change and its push one step for threads that call this at the same time.
  OSynchronizerLock hold(noResponseLock);
  status.Clear();
  status.SetSingle(5);
  PushStatus();
}

void StatusMonitor::ResetToReadyStatus() {
  status.SetSingle(kCodeReady);
  // Added after SetSingle, which replaces the whole set and would drop the cleaning codes.
  odometer.AddCleaningStatus(cleaning, status);
  PushStatus();
  // Signalled after the push, so a thread woken by it finds the new status already handed on.
  if (owner != nullptr && owner->statusAnsweredEvent != nullptr) SetEvent(owner->statusAnsweredEvent);
}

void StatusMonitor::SetPollRequested(bool value) {
  OSynchronizerLock hold(pollRequestLock);
  pollRequested = value;
}

bool StatusMonitor::IsPollRequested() {
  OSynchronizerLock hold(pollRequestLock);
  return pollRequested;
}

bool StatusMonitor::WaitForMonitorInterfaceInitialization() {
  // These cases can be answered without a wait, which spares a job start up to 60 seconds.
  if (!threadStarted.load() || monitoringUnavailable.load() || initializedEvent == nullptr) return false;
  DWORD result = WaitForSingleObject(initializedEvent, kInitializationWait);
  if (result != WAIT_OBJECT_0) {
    if (owner != nullptr) {
      owner->Log(kWarnings, "StatusMonitor::WaitForMonitorInterfaceInitialization",
                 OString("WaitForSingleObject failed with 0x") + OString::Hex32(result));
    }
    return false;
  }
  // The event is set both for a ready module and for a thread that gave up, so the flag has to
  // decide.
  return !monitoringUnavailable.load();
}

INT32 StatusMonitor::GetPollingInterval() {
  INT32 value = jobState.load() == 1 ? owner->settings.GetInt(OString("Status/Active Polling Interval"), 1000)
                                     : owner->settings.GetInt(OString("Status/Idle Polling Interval"), 5000);
  // Zero and negative settings become 1 ms. A value of -1 cast to DWORD by PollCycle would be
  // INFINITE, and the wait would not end by itself.
  return value > 0 ? value : 1;
}

INT32 StatusMonitor::GetResponseTimeout() {
  // A positive override wins over the setting. A setting of zero or less falls back to 30000 ms,
  // so the receive limit taken from here is always positive.
  INT32 value = responseTimeoutOverride.load();
  if (value > 0) return value;
  value = owner->settings.GetInt(OString("Status/Response Timeout"), 30000);
  return value > 0 ? value : 30000;
}
