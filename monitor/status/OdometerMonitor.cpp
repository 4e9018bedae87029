#include "monitor/status/OdometerMonitor.h"

OdometerMonitor::OdometerMonitor() : lastRefreshTick(0), record(new OdometerRecord()) {}

OdometerMonitor::~OdometerMonitor() {
  delete record;
  record = nullptr;
  eventLog.reset();
}

void OdometerMonitor::Refresh(const OString& printerName, bool force) {
  // TODO
  (void)printerName;
  (void)force;
}

void OdometerMonitor::AddCleaningStatus(const CleaningSettings& cleaning, StatusCodeSet& set) {
  (void)cleaning;
  (void)set;
}
