#include "monitor/status/StatusMonitor.h"

#include <cstdlib>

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
      monitoringUnavailable(false) {
  receiveBuffer.data = static_cast<BYTE*>(std::malloc(1024));
  receiveBuffer.capacity = receiveBuffer.data != nullptr ? 1024 : 0;
  initializedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

StatusMonitor::~StatusMonitor() {
  if (initializedEvent != nullptr) CloseHandle(initializedEvent);
  if (threadHandle != nullptr) CloseHandle(threadHandle);
  ClearQuerySequence();
  std::free(receiveBuffer.data);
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
  if (!threadStarted.load() || monitoringUnavailable.load() || initializedEvent == nullptr) return false;
  if (WaitForSingleObject(initializedEvent, kInitializationWait) != WAIT_OBJECT_0) return false;
  return !monitoringUnavailable.load();
}

void StatusMonitor::ClearQuerySequence() {}
