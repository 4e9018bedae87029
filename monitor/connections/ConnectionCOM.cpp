#include "monitor/connections/ConnectionCOM.h"

#include <new>

#include "core/OException.h"
#include "monitor/PortContext.h"
#include "printer/PrinterRegistry.h"

DelayedCloseStep NextDelayedCloseStep(DWORD waitResult, bool due) {
  if (waitResult == WAIT_OBJECT_0) return DelayedCloseStep::CallOff;
  // A wait can end a little before the tick count reaches the due time.
  if (waitResult == WAIT_TIMEOUT && !due) return DelayedCloseStep::WaitAgain;
  return DelayedCloseStep::Close;
}

Connection_COM::Connection_COM()
    : Connection(kConnectionCom),
      m_closeThread(nullptr),
      m_closeNowEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_cancelEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_period(kDefaultPeriod),
      m_periodReadTime(0),
      m_periodRead(false),
      m_closeDue(0) {}

Connection_COM::~Connection_COM() {
  // The close thread uses this object: it must have ended before the object goes.
  CloseLateNow(true);
  if (m_closeNowEvent != nullptr) CloseHandle(m_closeNowEvent);
  if (m_cancelEvent != nullptr) CloseHandle(m_cancelEvent);
}

bool Connection_COM::CloseNow() { return Connection::EndDoc(); }

void Connection_COM::Abort() { CloseLateNow(false); }

bool Connection_COM::StartDoc(DWORD jobId, DWORD level, void* docInfo) {
  // The previous document's end reaches the monitor before this document's start.
  DWORD bound = 0;
  {
    OSynchronizerLock hold(m_periodLock);
    if (m_closeThread != nullptr) {
      UINT64 now = GetTickCount64();
      UINT64 left = m_closeDue > now ? m_closeDue - now : 0;
      UINT64 wait = left + kJoinAllowance;
      bound = wait < INFINITE ? static_cast<DWORD>(wait) : INFINITE - 1;
    }
  }
  if (bound != 0) JoinCloseThread(bound);
  return Connection::StartDoc(jobId, level, docInfo);
}

bool Connection_COM::EndDoc() {
  if (!m_delayedClose) return CloseNow();
  DWORD period = GetDelayedClosePeriod();
  if (period == 0) return CloseNow();
  for (;;) {
    {
      OSynchronizerLock hold(m_periodLock);
      if (m_closeThread != nullptr && WaitForSingleObject(m_closeThread, 0) == WAIT_OBJECT_0) {
        CloseHandle(m_closeThread);
        m_closeThread = nullptr;
      }
      if (m_closeThread == nullptr) {
        if (m_closeNowEvent == nullptr || m_cancelEvent == nullptr) break;
        // Reset here, not by the thread: a cancel or close-now sent before it runs must stay.
        ResetEvent(m_closeNowEvent);
        ResetEvent(m_cancelEvent);
        m_closeDue = GetTickCount64() + period;
        // Started suspended and published before it runs, so that a joiner always finds it.
        uintptr_t thread = _beginthreadex(nullptr, 0, &Connection_COM::CloseThread, this, CREATE_SUSPENDED, nullptr);
        if (thread == 0) break;
        m_closeThread = reinterpret_cast<HANDLE>(thread);
        ResumeThread(m_closeThread);
        return true;
      }
      // One pending close ends the port's document; a second thread would end it twice.
      if (WaitForSingleObject(m_cancelEvent, 0) != WAIT_OBJECT_0) return true;
    }
    // The pending close was called off and will not end this document: wait for its thread to
    // go, then start afresh.
    if (!JoinCloseThread(kJoinAllowance)) break;
  }
  return CloseNow();
}

void Connection_COM::GetDefaultTimeouts(COMMTIMEOUTS* out) {
  if (out != nullptr) *out = COMMTIMEOUTS{200, 0, 1000, 0, 0};
}

bool Connection_COM::IsDelayedCloseEnabled() {
  if (m_owner == nullptr) return false;
  PrinterRegistry registry(m_owner->GetPrinterName());
  BYTE on = 0;
  return registry.GetValue(OString("Settings:Bluetooth Delayed Close"), &on, 1) == 1 && on != 0;
}

void Connection_COM::SetDelayedClose(bool on) {
  m_delayedClose = on;
  if (!on) {
    OSynchronizerLock hold(m_periodLock);
    if (m_closeThread != nullptr && m_cancelEvent != nullptr) SetEvent(m_cancelEvent);
  }
}

void Connection_COM::FinishDelayedClose() {
  m_delayedClose = false;
  CloseLateNow(false);
}

DWORD Connection_COM::GetDelayedClosePeriod() {
  OSynchronizerLock hold(m_periodLock);
  UINT64 now = GetTickCount64();
  if (m_periodRead && now - m_periodReadTime < kPeriodCacheTime) return m_period;
  DWORD period = kDefaultPeriod;
  if (m_owner != nullptr) {
    PrinterRegistry registry(m_owner->GetPrinterName());
    DWORD value = 0;
    if (registry.GetValue(OString("Settings:Bluetooth Delayed Close Period"), &value, sizeof value) == sizeof value) {
      period = value;
    }
  }
  m_period = period;
  m_periodReadTime = now;
  m_periodRead = true;
  return period;
}

bool Connection_COM::IsClosingLate() {
  OSynchronizerLock hold(m_periodLock);
  return m_closeThread != nullptr && WaitForSingleObject(m_closeThread, 0) != WAIT_OBJECT_0;
}

bool Connection_COM::JoinCloseThread(DWORD bound) {
  HANDLE mine = nullptr;
  {
    OSynchronizerLock hold(m_periodLock);
    if (m_closeThread == nullptr) return true;
    // A handle of our own: another joiner may close the published one while we wait.
    if (!DuplicateHandle(GetCurrentProcess(), m_closeThread, GetCurrentProcess(), &mine, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      mine = nullptr;
    }
  }
  if (mine == nullptr) return false;
  DWORD result = WaitForSingleObject(mine, bound);
  bool ended = result == WAIT_OBJECT_0;
  if (ended) {
    OSynchronizerLock hold(m_periodLock);
    // Forget it, unless a newer thread took its place meanwhile.
    if (m_closeThread != nullptr && WaitForSingleObject(m_closeThread, 0) == WAIT_OBJECT_0) {
      CloseHandle(m_closeThread);
      m_closeThread = nullptr;
    }
    ended = m_closeThread == nullptr;
  }
  CloseHandle(mine);
  return ended;
}

void Connection_COM::CloseLateNow(bool unbounded) {
  {
    OSynchronizerLock hold(m_periodLock);
    if (m_closeThread == nullptr) return;
    if (m_closeNowEvent != nullptr) SetEvent(m_closeNowEvent);
  }
  // After close-now the thread only has the underlying EndDocPort left to do.
  while (!JoinCloseThread(kJoinAllowance) && unbounded) Sleep(100);
}

unsigned __stdcall Connection_COM::CloseThread(void* argument) {
  Connection_COM* self = static_cast<Connection_COM*>(argument);
  OExceptionHandler scope("Connection_COM::CloseThread");
  try {
    UINT64 due = 0;
    {
      OSynchronizerLock hold(self->m_periodLock);
      due = self->m_closeDue;
    }
    HANDLE events[2] = {self->m_cancelEvent, self->m_closeNowEvent};
    for (;;) {
      UINT64 now = GetTickCount64();
      UINT64 left = now >= due ? 0 : due - now;
      DWORD wait = left > 0xFFFFFFFEull ? 0xFFFFFFFE : static_cast<DWORD>(left);
      DWORD result = WaitForMultipleObjects(2, events, FALSE, wait);
      DelayedCloseStep step = NextDelayedCloseStep(result, GetTickCount64() >= due);
      // Called off: the document's end is not sent.
      if (step == DelayedCloseStep::CallOff) return 0;
      if (step == DelayedCloseStep::Close) break;
    }
    self->CloseNow();
  } catch (OException& e) {
    scope.Report(e);
  } catch (std::bad_alloc&) {
    scope.ReportOutOfMemory();
  } catch (OStdException& e) {
    scope.ReportStdException(e);
  }
  return 0;
}
