// Daily serial numbers for the "/serial" element: a per-printer counter that starts again at 1
// every calendar day (local time), continues across jobs and hands a reprinted job the same
// numbers again. The counter lives in the printer's settings under "SETTINGS:SerialNumber/..." so
// that every port and process of the printer shares it; each keeps its own next number and the
// last save wins.
#pragma once

#include <functional>

#include "core/ORegistry.h"
#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "platform/win32.h"

class ISerialGenerator {
 public:
  virtual ~ISerialGenerator() {}
  // At job start, and when the generator is made.
  virtual void Load(DWORD jobId) = 0;
  // At job end.
  virtual void Save() = 0;
  // One serial.
  virtual DWORD Next() = 0;
};

class DailySerialGenerator : public ISerialGenerator {
 public:
  // Makes the settings of the owner's printer (the port context gives a PrinterRegistry for its
  // printer name); the generator owns what it returns. Called without the generator's lock held.
  typedef std::function<ORegistry*()> RegistryMaker;

  explicit DailySerialGenerator(const RegistryMaker& makeRegistry);
  // Only when no other thread can be inside Load, Save or Next: the owner sees to that.
  ~DailySerialGenerator() override;
  DailySerialGenerator(const DailySerialGenerator&) = delete;
  DailySerialGenerator& operator=(const DailySerialGenerator&) = delete;

  void Load(DWORD jobId) override;
  void Save() override;
  DWORD Next() override;

  // Serials run from 1 to kLastSerial, then start again at 1.
  static const DWORD kLastSerial = 999999;

 private:
  void CheckNewDay();
  void WriteDword(const char* path, DWORD value);
  void WriteSystemTime();

  RegistryMaker m_makeRegistry;
  ORegistry* m_registry;  // made by the first Load
  DWORD m_current;
  OString m_systemTime;  // local time of the last check: decimal text of a 64-bit FILETIME
  DWORD m_jobId;
  DWORD m_prevJobId;
  DWORD m_serialBegin;
  DWORD m_serialEnd;
  // Spooler threads (job start and end, "/serial" in print data) and web-host threads ("/serial"
  // over HTTP) share the generator. Lock order: this lock, then the printer registry's mutex.
  OCriticalSection m_lock;
};
