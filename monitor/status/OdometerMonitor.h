// The status thread's own copy of the printer's odometer, turned into the cleaning status codes
// that the spooler and the cleaning and state elements read. Used by the port's status thread
// alone; the record's lock guards only its loading.
#pragma once

#include <memory>

#include "core/OEventLog.h"
#include "core/OString.h"
#include "monitor/status/StatusCodeSet.h"
#include "platform/win32.h"
#include "printer/OdometerRecord.h"

// Codes added to a status set by AddCleaningStatus.
enum : DWORD {
  kStatusCleaned = 0x20000000u,
  kStatusNotCleanedYet = 0x20000001u,
  kStatusCleaningDue = 0x20020002u,
};

class OdometerMonitor {
 public:
  OdometerMonitor();
  ~OdometerMonitor();
  OdometerMonitor(const OdometerMonitor&) = delete;
  OdometerMonitor& operator=(const OdometerMonitor&) = delete;

  // Reloads the record from the printer's data, at most once every kRefreshInterval unless forced;
  // a printer that does not open keeps the old values and still counts as reloaded.
  void Refresh(const OString& printerName, bool force);
  // With the cleaning settings' usage source 2 (the odometer): stores the pages since the last
  // cleaning as the set's firstCounter and appends one cleaning code; otherwise leaves the set.
  void AddCleaningStatus(const CleaningSettings& cleaning, StatusCodeSet& set);

  static const UINT64 kRefreshInterval = 10000;
  static const INT32 kUsageFromOdometer = 2;

  UINT64 lastRefreshTick;
  OdometerRecord* record;  // owned
  std::shared_ptr<OEventLog> eventLog;
};
