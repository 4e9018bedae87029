/*
 * Loads a printer's status module, asks it for message texts in one language, and keeps one such
 * interface per printer and language for the process. GetLocaleInterface goes to the storage,
 * created on first use, which makes and initializes an interface that is missing. After
 * construction, an interface's module pointers change only in an exclusive section of its use lock
 * and are read within a counted use, so a release cannot unload the module during a call. Callers
 * receive plain pointers to interfaces the storage owns and must not use them once it is deleted.
 */
#include "monitor/status/LocaleInterface.h"

#include <atomic>
#include <new>
#include <vector>

#include "core/OEventLogBase.h"
#include "core/OTextUtilities.h"
#include "printer/PrinterInfo.h"

namespace {

const char kStatusModuleName[] = "Tarvole_V3_Status.dll";

}  // namespace

// ---- LocaleInterface ----

LocaleInterface::LocaleInterface(const OString& language, const OString& printerName)
    : m_language(language),
      m_printerName(printerName),
      m_library(nullptr),
      m_localeContext(nullptr),
      m_createStatusLocaleContext(nullptr),
      m_deleteStatusLocaleContext(nullptr),
      m_getString(nullptr) {}

LocaleInterface::~LocaleInterface() { Release(); }

// Reports failure only through the log. Whatever goes wrong, the pointers that could not be had
// stay null, and GetMessageText then answers with empty text.
void LocaleInterface::Initialize(OEventLog* log) {
  DriverModuleExclusive exclusive(m_use);
  if (!exclusive) return;
  PrinterInfo info(m_printerName);
  // Such a printer gets no module at all, so its interface stays empty.
  if (info.UsesDriverFiles) {
    LogDriverModuleMessage(log, kLogErrors, "LocaleInterface::Initialize",
                           OString("Attempt to use the refactored LocaleInterface on a Legacy driver!"));
    return;
  }
  const OString directory = info.GetModuleDirectory();
  const OString fileName(kStatusModuleName);
  DWORD error = 0;
  if (BuildDriverModulePath(directory, fileName, m_modulePath)) {
    m_library = LoadLibraryW(m_modulePath.GetWide());
    // Read directly after the load, before another system call can overwrite it.
    if (m_library == nullptr) error = GetLastError();
  } else {
    // Only a local absolute directory is loaded from; a UNC or relative one is refused.
    m_modulePath = directory + "\\" + fileName;
    error = ERROR_BAD_PATHNAME;
  }
  // Both a failed load and a refused directory arrive here. The refused one logs 0x000000A1, the
  // value of ERROR_BAD_PATHNAME.
  if (m_library == nullptr) {
    OString text("Could not load: \"");
    text += m_modulePath;
    text += "\" Last error: 0x";
    text += Hex8Upper(error);
    LogDriverModuleMessage(log, kLogErrors, "LocaleInterface::Initialize", text);
    return;
  }
  LoadFunctionPointers(log);
  // The module may still answer with a null context, which is why the text methods test it
  // separately.
  if (m_createStatusLocaleContext != nullptr) m_localeContext = m_createStatusLocaleContext(m_language.GetWide());
}

// Each export is looked up even when an earlier one is missing, so the log names all that are
// absent. The module stays loaded in that case; without GetString it gives no text.
void LocaleInterface::LoadFunctionPointers(OEventLog* log) {
  m_createStatusLocaleContext =
      ModuleFunction<CreateStatusLocaleContextFunction>(LoadFunctionPointer(log, "CreateStatusLocaleContext"));
  m_deleteStatusLocaleContext =
      ModuleFunction<DeleteStatusLocaleContextFunction>(LoadFunctionPointer(log, "DeleteStatusLocaleContext"));
  m_getString = ModuleFunction<GetStringFunction>(LoadFunctionPointer(log, "GetString"));
  if (m_createStatusLocaleContext != nullptr && m_deleteStatusLocaleContext != nullptr && m_getString != nullptr) {
    OString text("Successfully loaded locale function pointers from: \"");
    text += m_modulePath;
    LogDriverModuleMessage(log, kLogDetailInfo, "LocaleInterface::LoadFunctionPointers", text);
  }
}

FARPROC LocaleInterface::LoadFunctionPointer(OEventLog* log, const char* name) {
  FARPROC function = GetProcAddress(m_library, name);
  if (function == nullptr) {
    // Saved before the message is built, since the string work could change the thread's last
    // error.
    const DWORD error = GetLastError();
    OString text("GetProcAddress(\"");
    text += name;
    text += "\") on \"";
    text += m_modulePath;
    text += "\" failed. GetLastError: 0x";
    text += Hex8Upper(error);
    LogDriverModuleMessage(log, kLogErrors, "LocaleInterface::LoadFunctionPointer", text);
  }
  return function;
}

void LocaleInterface::Release() {
  DriverModuleExclusive exclusive(m_use);
  // With the process ending, or when called from inside this module, nothing is released and the
  // pointers stay as they are.
  if (!exclusive) return;
  // The context is deleted by the module's own code, so this has to come before the module is
  // freed. The function pointers lead into the module too and are cleared with it.
  if (m_deleteStatusLocaleContext != nullptr && m_localeContext != nullptr)
    m_deleteStatusLocaleContext(m_localeContext);
  m_localeContext = nullptr;
  m_createStatusLocaleContext = nullptr;
  m_deleteStatusLocaleContext = nullptr;
  m_getString = nullptr;
  FreeDriverModule(m_library);
  m_library = nullptr;
}

// Only a snapshot: a release may follow at once, so GetMessageText tests the same conditions again
// within its own use.
bool LocaleInterface::CanGiveText() {
  DriverModuleCall call(m_use);
  return call && m_localeContext != nullptr && m_getString != nullptr;
}

OString LocaleInterface::GetMessageText(DWORD messageId) {
  // Lasts until the function returns, so the module stays loaded across both calls to it and every
  // early return still leaves.
  DriverModuleCall call(m_use);
  if (!call || m_localeContext == nullptr || m_getString == nullptr) return OString();
  try {
    // Zero-filled, one unit more than offered: whatever the module does, the text ends inside.
    std::vector<WCHAR> buffer(kFirstBufferChars + 1, 0);
    DWORD size = kFirstBufferChars;
    DWORD needed = 0;
    BOOL written = m_getString(m_localeContext, messageId, buffer.data(), size, &needed);
    // One retry, and only when the module asks for more than the first buffer but no more than
    // kMaxBufferChars. A larger request gives empty text, which bounds what a module can make this
    // allocate.
    if (!written && needed > kFirstBufferChars && needed <= kMaxBufferChars) {
      size = needed;
      buffer.assign(static_cast<size_t>(size) + 1, 0);
      needed = 0;
      written = m_getString(m_localeContext, messageId, buffer.data(), size, &needed);
    }
    if (!written) return OString();
    // Index size is the extra unit in either buffer, so a text the module left unterminated still
    // ends here.
    buffer[size] = 0;
    return OString(buffer.data());
  } catch (const std::bad_alloc&) {
    // Running out of memory counts as having no text rather than reaching the caller as an
    // exception.
    return OString();
  }
}

// ---- LocaleInterfaceStorage ----

LocaleInterfaceStorage::~LocaleInterfaceStorage() {
  // Deleting an interface also releases its module. No lock is taken, so no thread may still be
  // using the storage.
  for (int i = 0; i < GetCount(); ++i) delete GetValueAt(i);
}

LocaleInterface* LocaleInterfaceStorage::Get(const OString& printer, OEventLog* log, const OString& language) {
  // Printer "Office" with language "ENU" gives the key "Office_ENU".
  OString key = printer;
  key += "_";
  key += language;
  // Held across the load, so two threads asking for the same key load the module once.
  OSynchronizerLock hold(m_lock);
  LocaleInterface* found = Lookup(key, nullptr);
  if (found != nullptr) return found;
  LocaleInterface* made = new (std::nothrow) LocaleInterface(language, printer);
  if (made == nullptr) return nullptr;
  made->Initialize(log);
  // A failed load stays stored: it is not retried for this printer and language.
  if (SetAt(key, made) < 0) {
    // An interface that could not be stored would have no owner, so it is deleted here; the next
    // request for the key starts over.
    delete made;
    return nullptr;
  }
  return made;
}

// The emptied interfaces stay stored, so pointers held by callers remain valid. A later Get
// returns them as they are and does not load the module again.
void LocaleInterfaceStorage::ReleaseModules() {
  OSynchronizerLock hold(m_lock);
  for (int i = 0; i < GetCount(); ++i) GetValueAt(i)->Release();
}

// ---- The process's storage ----

namespace {

std::atomic<LocaleInterfaceStorage*> g_storage{nullptr};
// The storage of an ending process: left as it is, neither its modules called nor its memory freed.
std::atomic<LocaleInterfaceStorage*> g_abandoned{nullptr};

// Never destroyed: the storage outlives static destruction, as the library's DllMain runs last.
OCriticalSection& StorageLock() {
  static OCriticalSection* lock = new OCriticalSection();
  return *lock;
}
// Makes the lock during static initialization instead of leaving its creation to the first caller.
[[maybe_unused]] OCriticalSection& g_storageLockAtLoad = StorageLock();

}  // namespace

void CreateLocaleInterfaceStorage() {
  OSynchronizerLock hold(StorageLock());
  // Tested under the lock, so that two threads arriving together do not both create a storage.
  if (g_storage.load(std::memory_order_acquire) == nullptr)
    g_storage.store(new LocaleInterfaceStorage(), std::memory_order_release);
}

// The usual path is a single atomic load; the lock is taken only while there is no storage. The
// pointer is read again afterwards because another thread may have been the one to create it.
LocaleInterfaceStorage* GetLocaleInterfaceStorage() {
  LocaleInterfaceStorage* storage = g_storage.load(std::memory_order_acquire);
  if (storage != nullptr) return storage;
  CreateLocaleInterfaceStorage();
  return g_storage.load(std::memory_order_acquire);
}

// Does not create a storage just to empty it.
void ReleaseLocaleInterfaceModules() {
  LocaleInterfaceStorage* storage = g_storage.load(std::memory_order_acquire);
  if (storage != nullptr) storage->ReleaseModules();
}

void DeleteLocaleInterfaceStorage(bool processTerminating) {
  // The exchange hands the pointer to one caller only, so two calls cannot delete the same
  // storage. A later GetLocaleInterfaceStorage would make a new one.
  LocaleInterfaceStorage* storage = g_storage.exchange(nullptr, std::memory_order_acq_rel);
  if (storage == nullptr) return;
  if (processTerminating) {
    g_abandoned.store(storage, std::memory_order_release);
    return;
  }
  delete storage;
}

LocaleInterface* GetLocaleInterface(const OString& printer, OEventLog* log, const OString& language) {
  LocaleInterfaceStorage* storage = GetLocaleInterfaceStorage();
  return storage != nullptr ? storage->Get(printer, log, language) : nullptr;
}

OString StatusLanguageKey(const OString& language) {
  if (language.IsEmpty()) {
    // Room for a three-letter abbreviation such as "ENU" and its terminator.
    char abbreviation[4] = {};
    if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SABBREVLANGNAME, abbreviation, sizeof abbreviation) == 0)
      abbreviation[0] = 0;
    return OString(LanguageCodeTo3Letter(abbreviation));
  }
  // Outside input (XPML, HTTP) reaches this: only a short head of it is looked at, and the key
  // is always one of the known abbreviations.
  const OString head = language.Left(16);
  return OString(LanguageCodeTo3Letter(head.GetNarrow()));
}

// ---- StatusLocale ----

StatusLocale::StatusLocale(const OString& printer, const std::shared_ptr<OEventLog>& log, const OString& language)
    : language(StatusLanguageKey(language)), printerName(printer), localeInterface(nullptr) {
  // this->language is the normalized key, while the parameter of the same name is the raw input.
  // Passing the key lets different spellings of one language share an interface. The log is only
  // used during this call and is not kept by the interface.
  localeInterface = GetLocaleInterface(printerName, log.get(), this->language);
}
