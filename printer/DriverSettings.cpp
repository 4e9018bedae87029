#include "printer/DriverSettings.h"

namespace {

const char kLoadedSuffix[] = ":Loaded";

OString Decimal(INT32 value) {
  OString text;
  text.Format("%d", static_cast<int>(value));
  return text;
}

}  // namespace

// ---- DriverSettingsCore ----

DriverSettingsCore::~DriverSettingsCore() { m_registry.reset(); }

void DriverSettingsCore::SetRegistry(const PrinterRegistry& registry) {
  auto fresh = std::make_shared<PrinterRegistry>(registry);
  fresh->BasePath = OString("Settings:");
  OSynchronizerLock hold(Lock);
  m_registry = fresh;
  RemoveAll();
  ++m_generation;
}

bool DriverSettingsCore::HasRegistry() {
  OSynchronizerLock hold(Lock);
  return m_registry != nullptr;
}

// ---- DriverSettings ----

DriverSettings::DriverSettings(INT32 defaultMonitoringMode)
    : m_core(new DriverSettingsCore()), m_defaultMonitoringMode(defaultMonitoringMode) {}

DriverSettings::~DriverSettings() { delete m_core; }

OString DriverSettings::Get(const OString& key, Kind kind, const OString& defaultText) {
  const OString loadedKey = key + kLoadedSuffix;
  std::shared_ptr<PrinterRegistry> registry;
  UINT64 generation;
  {
    OSynchronizerLock hold(m_core->Lock);
    if (m_core->GetInt(loadedKey, 0) != 0) {
      const OString cached = m_core->GetString(key);
      return cached.IsEmpty() ? defaultText : cached;
    }
    // Before the owner has opened the printer's settings there is nothing to read: the default
    // is answered, and not kept, so the first read after the owner's refresh sees the registry.
    if (!m_core->m_registry) return defaultText;
    registry = m_core->m_registry;
    generation = m_core->m_generation;
  }

  OString value;
  {
    // The settings mutex may take up to its time-out: other readers of cached keys, and the
    // owner's refresh, are not held up by it.
    OSynchronizerLock settings(registry->Lock);
    switch (kind) {
      case Kind::Int: {
        INT32 number = 0;
        value = registry->GetValue(key, &number, sizeof number) == static_cast<int>(sizeof number) ? Decimal(number)
                                                                                                   : defaultText;
        break;
      }
      case Kind::Bool: {
        BYTE flag = 0;
        value = (registry->GetValue(key, &flag, sizeof flag) == 1 && flag != 0) ? OString("1") : OString("0");
        break;
      }
      case Kind::String:
        value = registry->GetString(key, defaultText);
        break;
    }
  }

  OSynchronizerLock hold(m_core->Lock);
  // A key pinned or read meanwhile keeps that entry; a cache emptied meanwhile does not get a
  // value read from the settings it replaced. Either way this read answers what it read, as it
  // would have had it run before the other.
  if (m_core->m_generation == generation && m_core->GetInt(loadedKey, 0) == 0) {
    m_core->SetString(key, value);
    m_core->SetInt(loadedKey, 1);
  }
  return value;
}

INT32 DriverSettings::GetInt(const OString& key, INT32 defaultValue) {
  const OString text = Get(key, Kind::Int, Decimal(defaultValue));
  if (text.IsEmpty()) return defaultValue;
  return static_cast<INT32>(atoi(text.GetNarrow()));
}

bool DriverSettings::GetBool(const OString& key) {
  const OString text = Get(key, Kind::Bool, OString("0"));
  return !text.IsEmpty() && atoi(text.GetNarrow()) != 0;
}

OString DriverSettings::GetString(const OString& key, const OString& defaultValue) {
  return Get(key, Kind::String, defaultValue);
}

void DriverSettings::ForceIntOff(const OString& key) {
  OSynchronizerLock hold(m_core->Lock);
  m_core->SetInt(key, 0);
  m_core->SetInt(key + kLoadedSuffix, 1);
}

void DriverSettings::ForceBoolOff(const OString& key) { ForceIntOff(key); }

INT32 DriverSettings::GetStatusMonitoringMode() {
  const INT32 mode = GetInt(OString("Status/Status Monitoring Mode"), m_defaultMonitoringMode);
  return (mode >= 0 && mode <= 3) ? mode : m_defaultMonitoringMode;
}

bool DriverSettings::IsPrintCodeRecordingEnabled() { return GetBool(OString("Logging/Print Code Recording")); }
