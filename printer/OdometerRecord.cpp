/*
 * Keeps a printer's page and distance counters in the spooler's printer data and reads the
 * cleaning settings from the registry. Load fills the record only when both current counters can
 * be read, and Save writes the same five values one by one, so the two must agree on each value's
 * name and size. Both hold the record's Lock while they work. CleaningSettings fixes its registry
 * paths in the constructor, and its Load puts defaults in place of values that cannot be read.
 */
#include "printer/OdometerRecord.h"

#include <cstring>

const WCHAR* const OdometerRecord::kKeyName = TEXT("Kelvarine");

namespace {

LPCWSTR const kPages = TEXT("Odometer Pages");
LPCWSTR const kDistance = TEXT("Odometer Distance");
LPCWSTR const kLastCleaningPages = TEXT("Odometer Last Cleaning Page Count");
LPCWSTR const kLastCleaningDistance = TEXT("Odometer Last Cleaning Distance");
LPCWSTR const kHasBeenCleaned = TEXT("Odometer Has Been Cleaned");

// A value of exactly `size` bytes: a shorter or longer one is not this value.
bool ReadExact(HANDLE printer, LPCWSTR name, void* data, DWORD size) {
  BYTE block[8] = {};
  DWORD type = 0, needed = 0;
  // Must come before the call, which is told it may fill size bytes; eight is enough for the
  // largest value read here, a double.
  if (size > sizeof block) return false;
  const DWORD rc = GetPrinterDataExW(printer, OdometerRecord::kKeyName, name, &type, block, size, &needed);
  // A longer value fails with ERROR_MORE_DATA; a shorter one succeeds and shows only in needed.
  if (rc != ERROR_SUCCESS || needed != size) return false;
  std::memcpy(data, block, size);
  return true;
}

bool Write(HANDLE printer, LPCWSTR name, DWORD type, const void* data, DWORD size) {
  return SetPrinterDataExW(printer, OdometerRecord::kKeyName, name, type, static_cast<LPBYTE>(const_cast<void*>(data)),
                           size) == ERROR_SUCCESS;
}

template <class T>
void ReadSetting(ORegistry& registry, CleaningSetting<T>& setting, T defaultValue) {
  T value{};
  setting.Value =
      registry.GetValue(setting.Path, &value, sizeof value) == static_cast<int>(sizeof value) ? value : defaultValue;
}

void ReadFlag(ORegistry& registry, CleaningSetting<bool>& setting) {
  BYTE flag = 0;
  setting.Value = registry.GetValue(setting.Path, &flag, 1) == 1 && flag != 0;
}

}  // namespace

OdometerRecord::OdometerRecord()
    : Pages(0), Distance(0.0), LastCleaningPages(0), LastCleaningDistance(0.0), HasBeenCleaned(0) {}

bool OdometerRecord::Load(HANDLE printer) {
  OSynchronizerLock hold(Lock);
  DWORD pages = 0, lastPages = 0, cleaned = 0;
  double distance = 0.0, lastDistance = 0.0;
  const bool havePages = ReadExact(printer, kPages, &pages, sizeof pages);
  const bool haveDistance = ReadExact(printer, kDistance, &distance, sizeof distance);
  if (!ReadExact(printer, kLastCleaningPages, &lastPages, sizeof lastPages)) lastPages = 0;
  if (!ReadExact(printer, kLastCleaningDistance, &lastDistance, sizeof lastDistance)) lastDistance = 0.0;
  const bool haveCleaned = ReadExact(printer, kHasBeenCleaned, &cleaned, sizeof cleaned);
  // Everything was read into locals, so a refusal leaves the members as they were. A missing
  // last-cleaning value does not refuse the record; it counts as 0.
  if (!havePages || !haveDistance) return false;
  Pages = pages;
  Distance = distance;
  LastCleaningPages = lastPages;
  LastCleaningDistance = lastDistance;
  HasBeenCleaned = (haveCleaned && cleaned != 0) ? 1 : 0;
  return true;
}

bool OdometerRecord::Save(HANDLE printer) {
  OSynchronizerLock hold(Lock);
  const DWORD cleaned = HasBeenCleaned != 0 ? 1 : 0;
  bool all = true;
  // The &= does not short-circuit, so the remaining values are still tried after a failure; false
  // means that at least one failed, and the others may be stored.
  all &= Write(printer, kPages, REG_DWORD, &Pages, sizeof Pages);
  all &= Write(printer, kDistance, REG_BINARY, &Distance, sizeof Distance);
  all &= Write(printer, kLastCleaningPages, REG_DWORD, &LastCleaningPages, sizeof LastCleaningPages);
  all &= Write(printer, kLastCleaningDistance, REG_BINARY, &LastCleaningDistance, sizeof LastCleaningDistance);
  all &= Write(printer, kHasBeenCleaned, REG_DWORD, &cleaned, sizeof cleaned);
  return all;
}

CleaningSettings::CleaningSettings()
    : RemindersEnabled{false, OString("Settings:Cleaning/Reminders Enabled")},
      BlockEnabled{false, OString("Settings:Cleaning/Block Enabled")},
      ReminderFrequency{0, OString("Settings:Cleaning/Reminder Frequency")},
      ReminderCount{0, OString("Settings:Cleaning/Reminder Count")},
      UsageDataSource{0, OString("Settings:Cleaning/Usage Data Source")},
      LastReminderTime{0, OString("Settings:Cleaning/Last Reminder Time")} {}

void CleaningSettings::Load(const PrinterRegistry& registry) {
  // The read helpers take a non-const registry, hence the copy.
  PrinterRegistry copy(registry);
  // The type is named because a plain 0 would deduce int against the setting's UINT64.
  ReadSetting<UINT64>(copy, LastReminderTime, 0);
  ReadFlag(copy, RemindersEnabled);
  ReadSetting<INT32>(copy, ReminderFrequency, kDefaultReminderFrequency);
  ReadFlag(copy, BlockEnabled);
  ReadSetting<INT32>(copy, ReminderCount, kDefaultReminderCount);
  ReadSetting<INT32>(copy, UsageDataSource, 0);
}
