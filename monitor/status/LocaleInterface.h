// Status message texts: the driver's status module ("Tarvole_V3_Status.dll") turns a message id
// into text in a language. One LocaleInterface per printer and language, kept in the process-wide
// storage from first use until the library unloads.
#pragma once

#include <memory>

#include "core/OEventLog.h"
#include "core/OHashMap.h"
#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "monitor/status/DriverModuleRecords.h"
#include "monitor/status/DriverModuleSupport.h"
#include "platform/win32.h"

class LocaleInterface {
 public:
  LocaleInterface(const OString& language, const OString& printerName);
  ~LocaleInterface();
  LocaleInterface(const LocaleInterface&) = delete;
  LocaleInterface& operator=(const LocaleInterface&) = delete;

  // Loads the module and its functions, makes the locale context.
  void Initialize(OEventLog* log);
  void LoadFunctionPointers(OEventLog* log);
  FARPROC LoadFunctionPointer(OEventLog* log, const char* name);
  // Deletes the locale context and unloads the module; afterwards the interface gives no text.
  // No thread is inside the module while this runs.
  void Release();

  // The text of a message id, empty when there is no context or GetString, or the module has
  // none for the id. Never reads past what the module was given.
  OString GetMessageText(DWORD messageId);
  // Whether the module is loaded with a context and GetString.
  bool CanGiveText();

  const OString& GetLanguage() const { return m_language; }
  const OString& GetPrinterName() const { return m_printerName; }
  const OString& GetModulePath() const { return m_modulePath; }
  HMODULE GetLibrary() const { return m_library; }
  void* GetLocaleContext() const { return m_localeContext; }

  // The first buffer offered to GetString, and the most a module may ask for.
  static const DWORD kFirstBufferChars = 4096;
  static const DWORD kMaxBufferChars = 65536;

 private:
  OString m_language;
  OString m_printerName;
  OString m_modulePath;
  HMODULE m_library;
  void* m_localeContext;
  CreateStatusLocaleContextFunction m_createStatusLocaleContext;
  DeleteStatusLocaleContextFunction m_deleteStatusLocaleContext;
  GetStringFunction m_getString;
  DriverModuleUseLock m_use;
};

// The cache of interfaces, keyed by printer name, "_" and language. It owns them.
class LocaleInterfaceStorage : public OStringMap<LocaleInterface*> {
 public:
  LocaleInterfaceStorage() = default;
  ~LocaleInterfaceStorage() override;

  // The interface of the printer and language, made and initialised on first use. Never null
  // (null only when no memory can be had).
  LocaleInterface* Get(const OString& printer, OEventLog* log, const OString& language);
  // Releases every interface's module (the interfaces stay, giving no text).
  void ReleaseModules();

 private:
  OCriticalSection m_lock;
};

// The process's storage. DllMain makes it at process attach; a program without our DllMain gets
// it on first use.
void CreateLocaleInterfaceStorage();
LocaleInterfaceStorage* GetLocaleInterfaceStorage();
// Unloads every status module while the loader lock is not held (the entry points call it before
// the library is unloaded where the host gives them a chance).
void ReleaseLocaleInterfaceModules();
// DllMain at process detach. When the process is ending (reserved not null) no module is called
// or unloaded: other threads are gone, and what they held stays as it is. At a dynamic unload
// the modules not yet released are released here, then the storage is deleted.
void DeleteLocaleInterfaceStorage(bool processTerminating);

LocaleInterface* GetLocaleInterface(const OString& printer, OEventLog* log, const OString& language);

// The language key: the three-letter abbreviation LanguageCodeTo3Letter gives (so "ENU", "enu"
// and "en-US" share one interface); the system's default language when empty.
OString StatusLanguageKey(const OString& language);

class StatusLocale {
 public:
  StatusLocale(const OString& printer, const std::shared_ptr<OEventLog>& log, const OString& language);
  StatusLocale(const StatusLocale&) = default;
  StatusLocale& operator=(const StatusLocale&) = default;

  OString language;
  OString printerName;
  LocaleInterface* localeInterface;  // the storage's
};
