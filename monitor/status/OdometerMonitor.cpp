#include "monitor/status/OdometerMonitor.h"

OdometerMonitor::OdometerMonitor() : lastRefreshTick(0), record(new OdometerRecord()) {}

OdometerMonitor::~OdometerMonitor() {
  delete record;
  record = nullptr;
  eventLog.reset();
}

void OdometerMonitor::Refresh(const OString& printerName, bool force) {
  const UINT64 now = GetTickCount64();
  if (!force && now - lastRefreshTick <= kRefreshInterval) return;
  HANDLE printer = nullptr;
  if (!printerName.IsEmpty() && OpenPrinterW(const_cast<LPWSTR>(printerName.GetWide()), &printer, nullptr)) {
    record->Load(printer);
  }
  if (printer != nullptr) ClosePrinter(printer);
  // Also after a failed open: a printer that is not there is not asked again at once.
  lastRefreshTick = now;
}

void OdometerMonitor::AddCleaningStatus(const CleaningSettings& cleaning, StatusCodeSet& set) {
  if (cleaning.UsageDataSource.Value != kUsageFromOdometer) return;
  DWORD pages;
  DWORD lastCleaningPages;
  DWORD cleaned;
  {
    OSynchronizerLock hold(record->Lock);
    pages = record->Pages;
    lastCleaningPages = record->LastCleaningPages;
    cleaned = record->HasBeenCleaned;
  }
  // Unsigned: a last cleaning count above the pages (a reset odometer) counts as long overdue.
  const DWORD pagesSince = pages - lastCleaningPages;
  const DWORD reminderCount = static_cast<DWORD>(cleaning.ReminderCount.Value);
  DWORD code = kStatusCleaningDue;
  if (pagesSince < reminderCount) code = cleaned == 0 ? kStatusNotCleanedYet : kStatusCleaned;
  OSynchronizerLock hold(set.lock);
  set.firstCounter = static_cast<INT32>(pagesSince);
  set.Add(code);
}
