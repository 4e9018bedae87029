// A printer's life counts (kept in its printer data under "Kelvarine", so that every process
// serving the printer sees the same counts) and its cleaning-reminder settings.
#pragma once

#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "platform/win32.h"
#include "printer/PrinterRegistry.h"

class OdometerRecord {
 public:
  OdometerRecord();
  OdometerRecord(const OdometerRecord&) = delete;
  OdometerRecord& operator=(const OdometerRecord&) = delete;

  // Replaces all five values at once when both "Odometer Pages" and "Odometer Distance" were
  // read at their exact sizes; otherwise keeps the record and answers false.
  bool Load(HANDLE printer);
  // Writes all five values (each attempted); true only when every write succeeded.
  bool Save(HANDLE printer);

  static const WCHAR* const kKeyName;

  DWORD Pages;
  double Distance;
  DWORD LastCleaningPages;
  double LastCleaningDistance;
  DWORD HasBeenCleaned;
  // Guards the five values; owners that share the record hold it around their changes.
  OCriticalSection Lock;
};

template <class T>
struct CleaningSetting {
  T Value;
  OString Path;
};

class CleaningSettings {
 public:
  CleaningSettings();

  // Reads every setting through a copy of the printer's settings namespace, each at its exact
  // size; what cannot be read takes its default. The settings mutex is not taken.
  void Load(const PrinterRegistry& registry);

  CleaningSetting<bool> RemindersEnabled;
  CleaningSetting<bool> BlockEnabled;
  CleaningSetting<INT32> ReminderFrequency;
  CleaningSetting<INT32> ReminderCount;
  CleaningSetting<INT32> UsageDataSource;
  CleaningSetting<UINT64> LastReminderTime;

  static const INT32 kDefaultReminderFrequency = 240;
  static const INT32 kDefaultReminderCount = 1;
};
