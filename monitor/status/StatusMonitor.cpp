#include "monitor/status/StatusMonitor.h"

StatusMonitor::StatusMonitor()
    : owner(nullptr),
      openJobs(0),
      jobState(0),
      pollsAllowed(false),
      sequenceRequested(false),
      running(false),
      threadHandle(nullptr),
      initializedEvent(nullptr),
      sendTimeoutOverride(0),
      responseTimeoutOverride(0),
      m_pollRequested(false) {}

StatusMonitor::~StatusMonitor() {
  if (initializedEvent != nullptr) CloseHandle(initializedEvent);
  if (threadHandle != nullptr) CloseHandle(threadHandle);
  ClearQuerySequence();
}

void StatusMonitor::SetPollRequested(bool value) {
  OSynchronizerLock hold(m_pollRequestLock);
  m_pollRequested = value;
}

bool StatusMonitor::IsPollRequested() {
  OSynchronizerLock hold(m_pollRequestLock);
  return m_pollRequested;
}

bool StatusMonitor::WaitForMonitorInterfaceInitialization() {
  if (initializedEvent == nullptr) return false;
  return WaitForSingleObject(initializedEvent, kInitializationWait) == WAIT_OBJECT_0;
}

void StatusMonitor::ClearQuerySequence() {}
