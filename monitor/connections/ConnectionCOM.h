// Serial ports (Bluetooth serial links among them): pass-through, with the end of a document
// optionally delayed on a thread of its own so that a slow link drains before the underlying
// monitor closes the port.
#pragma once

#include "core/OSynchronizer.h"
#include "monitor/connections/Connection.h"

// What the close thread does after one wait on its cancel and close-now events (in that order).
enum class DelayedCloseStep { CallOff, Close, WaitAgain };
// `due`: the period is over by the tick count. Only the cancel event calls the close off; a wait
// that ends early waits again; close-now, the period's end and a failed wait close, so that the
// document's end is never lost.
DelayedCloseStep NextDelayedCloseStep(DWORD waitResult, bool due);

class Connection_COM : public Connection {
 public:
  Connection_COM();
  // A pending delayed close happens now; returns once the close thread has ended.
  ~Connection_COM() override;

  // The underlying EndDocPort, at once.
  bool CloseNow() override;
  // A pending delayed close happens now; returns once the close thread has ended (or after the
  // bound of a join, when the underlying monitor does not return).
  void Abort() override;
  // Waits for a pending delayed close to happen first.
  bool StartDoc(DWORD jobId, DWORD level, void* docInfo) override;
  // With delayed close on and a period above 0, the underlying EndDocPort runs that long after
  // this call, on the close thread; otherwise at once.
  bool EndDoc() override;
  void GetDefaultTimeouts(COMMTIMEOUTS* out) override;
  // The one-byte printer setting "Settings:Bluetooth Delayed Close", read on every call.
  bool IsDelayedCloseEnabled() override;
  // Turning it off calls off a pending delayed close: the document's end is then not sent.
  void SetDelayedClose(bool on) override;

  // The port's close: a pending delayed close happens now (not called off), and the close thread
  // is joined, so that the underlying monitor sees the document's end before the port's close.
  // Delayed close is off afterwards.
  void FinishDelayedClose();

  // "Settings:Bluetooth Delayed Close Period" (1000 ms unless it is four bytes), read again at
  // most every 5000 ms.
  DWORD GetDelayedClosePeriod();

  // True while a close thread has not yet ended.
  bool IsClosingLate();

  static unsigned __stdcall CloseThread(void* connection);

  static const DWORD kDefaultPeriod = 1000;
  static const DWORD kPeriodCacheTime = 5000;
  // How long a join waits beyond the period: the underlying EndDocPort's own time.
  static const DWORD kJoinAllowance = 60000;

 private:
  // Waits up to `bound` ms for the close thread to end and then forgets it; true when no close
  // thread is left.
  bool JoinCloseThread(DWORD bound);
  // Signals close-now and joins; the destructor waits for as long as it takes.
  void CloseLateNow(bool unbounded);

  OCriticalSection m_periodLock;  // also guards the close thread's handle and its due time
  HANDLE m_closeThread;           // published before the thread runs; cleared by its joiner
  HANDLE m_closeNowEvent;
  HANDLE m_cancelEvent;
  DWORD m_period;
  UINT64 m_periodReadTime;
  bool m_periodRead;
  UINT64 m_closeDue;  // the tick at which the pending close is due
};
