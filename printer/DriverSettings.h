// The port's cached, typed view of its printer's "Status/..." and "Logging/..." settings: the
// first read of a key goes to the registry under the machine-wide settings mutex, later reads
// are answered from memory until the owner empties the cache.
#pragma once

#include <memory>

#include "core/OPropertySet.h"
#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "platform/win32.h"
#include "printer/PrinterRegistry.h"

class DriverSettingsCore : public OPropertySet {
 public:
  DriverSettingsCore() = default;
  ~DriverSettingsCore() override;

  // What the owner does when it (re)opens the printer's settings: under the lock, the registry
  // becomes a copy of the given one with the base path "Settings:", and every cached value and
  // pin is dropped.
  void SetRegistry(const PrinterRegistry& registry);
  bool HasRegistry();

  OCriticalSection Lock;

 private:
  friend class DriverSettings;
  // Shared, so that a reader can use it outside the lock while the owner replaces it.
  std::shared_ptr<PrinterRegistry> m_registry;
  // Counts the refreshes, so that a read begun before one is not stored after it.
  UINT64 m_generation = 0;
};

class DriverSettings {
 public:
  explicit DriverSettings(INT32 defaultMonitoringMode = 0);
  virtual ~DriverSettings();
  DriverSettings(const DriverSettings&) = delete;
  DriverSettings& operator=(const DriverSettings&) = delete;

  INT32 GetInt(const OString& key, INT32 defaultValue);
  // False for every value that cannot be read as one byte.
  bool GetBool(const OString& key);
  OString GetString(const OString& key, const OString& defaultValue);
  // Pins the key to 0 (false) until the cache is emptied.
  void ForceIntOff(const OString& key);
  void ForceBoolOff(const OString& key);

  // "Status/Status Monitoring Mode": 0..3 as read, anything else the default monitoring mode.
  INT32 GetStatusMonitoringMode();
  bool IsPrintCodeRecordingEnabled();

  DriverSettingsCore* GetCore() { return m_core; }
  INT32 GetDefaultMonitoringMode() const { return m_defaultMonitoringMode; }

 private:
  enum class Kind { Int, Bool, String };
  // The cached text of the key, read from the registry on a miss. The core's lock is not held
  // while the settings mutex is waited for.
  OString Get(const OString& key, Kind kind, const OString& defaultText);

  DriverSettingsCore* m_core;
  INT32 m_defaultMonitoringMode;
};
