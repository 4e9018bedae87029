// What the spooler and the printer driver say about one printer, and the per-thread cache that
// keeps one thread from asking the spooler about the same printer more than about once a second.
#pragma once

#include <vector>

#include "core/OHashMap.h"
#include "core/OString.h"
#include "core/OStringArray.h"
#include "platform/win32.h"

class PrinterInfo {
 public:
  PrinterInfo();
  // Every member empty, PrinterName set, then Load.
  explicit PrinterInfo(const OString& printerName);
  PrinterInfo(const PrinterInfo& other) = default;
  PrinterInfo& operator=(const PrinterInfo& other) = default;
  ~PrinterInfo() = default;

  // Fills this record from the calling thread's cache, reading the spooler when the cache has no
  // record of the printer or only one older than kCacheLifetime.
  void Load();
  // Reads the spooler part again, and the driver part until it has once been read.
  void Read();

  // Where the driver's modules are loaded from, and their file names.
  OString GetModuleDirectory() const;
  OString GetPrintModuleName() const;
  OString GetConfigModuleName() const;

  static const ULONGLONG kCacheLifetime = 1000;

  OString ServerName;
  OString PrinterName;
  OString ShareName;
  OString PortName;
  OString DriverName;
  OString Comment;
  OString Location;
  // A copy of the printer's DEVMODE (dmSize + dmDriverExtra bytes); empty when it has none.
  std::vector<BYTE> DevMode;
  OString SepFile;
  OString PrintProcessor;
  OString Datatype;
  OString Parameters;
  DWORD Attributes;
  DWORD DriverVersion;
  OString Environment;
  OString DriverDirectory;
  OString DriverFile;
  OString DataFile;
  OString ConfigFile;
  OString HelpFile;
  OStringArray DependentFiles;
  OString MonitorName;
  OString DefaultDataType;
  FILETIME DriverDate;
  ULONGLONG DriverVersionNumber;
  OString Manufacturer;
  OString HardwareId;
  OString Provider;
  bool IsRemote;
  OString ModelCode;
  OString OemCode;
  bool IsSessionPrinter;
  OString RegistryPrinterName;
  // The accepted "DriverPackage" location; empty when the printer has none or it was refused.
  OString DriverPackageLocation;
  OString ConfigModuleName;
  OString PrintModuleName;
  bool UsesDriverFiles;
  bool DriverRead;
  ULONGLONG ReadTick;

 private:
  // The names and server as the spooler's PRINTER_INFO_2 gives them; false when it could not be read.
  bool ReadPrinter(HANDLE printer);
  // The names of a printer of a terminal-services client, read from its printer data.
  void ReadSession(HANDLE printer);
  bool ReadDriver(HANDLE printer);
  void SetModuleNames();
};

// The session record of a terminal-services client's printer.
struct SessionPrinterName {
  DWORD SessionId = 0;
  OString PrinterName;
  OString ClientName;
};

// Cuts the printer and client names out of the spooler's name of a session printer
// ("printer/client/session") and stores them in the printer's data as "PrinterName" and
// "ClientName". The write needs a handle with the right to change the printer: one is opened for
// it, and when that is refused the write is skipped and logged.
void SplitSessionPrinterName(SessionPrinterName& session, HANDLE printer);

// 1 when the printer's driver path names the V3 print dispatcher, 0 when not, -1 when the
// printer cannot be opened or its driver cannot be read.
INT32 IsV3PrintDispatcher(const OString& printerName);
// True, with the value's text, when the printer's data holds a readable "DriverPackage" value.
bool IsDriverPackageLocationInitialized(const OString& printerName, OString& location);
// Whether a driver-package location may be loaded from: an absolute local path, without "." or
// ".." parts, at or below the printer driver directory or the system's driver store.
bool IsTrustedDriverPackageLocation(const OString& location);
// The path as "X:\a\b" (drive letter upper case, one '\' between parts, none at the end), or
// false when it is not an absolute local path of plain parts: a drive letter, no "." or ".." parts
// (nor parts of dots and blanks only), no ':' behind the drive, no wildcard or control character.
bool NormalizeLocalPath(const OString& path, OString& normalized);

// A module's file name and its version-information block.
struct ModuleVersionData {
  ModuleVersionData() = default;
  ModuleVersionData(const ModuleVersionData&) = delete;
  ModuleVersionData& operator=(const ModuleVersionData&) = delete;

  OString FileName;
  std::vector<BYTE> VersionBlock;
};

// The text of a version value ("ProductVersion"...), tried under the languages 0000, 0800, 0400
// and 0409 with the Unicode code page; empty when none holds it.
OString GetVersionInfoString(const ModuleVersionData& module, const OString& valueName);

// One instance per thread, in a thread-local-storage slot allocated when the library loads.
template <class T>
class ThreadLocalSingleton {
 public:
  virtual ~ThreadLocalSingleton() = default;

  // The calling thread's instance, made on first use; null only when it cannot be made.
  static T* GetInstance() {
    if (s_slot.index == TLS_OUT_OF_INDEXES) return nullptr;
    T* instance = static_cast<T*>(TlsGetValue(s_slot.index));
    if (instance == nullptr) {
      instance = new T();
      if (!TlsSetValue(s_slot.index, instance)) {
        delete instance;
        return nullptr;
      }
    }
    return instance;
  }
  // The calling thread's instance, or null when it has none.
  static T* PeekInstance() {
    if (s_slot.index == TLS_OUT_OF_INDEXES) return nullptr;
    return static_cast<T*>(TlsGetValue(s_slot.index));
  }
  // Deletes the calling thread's instance and clears the slot (the thread is ending).
  static void DeleteInstance() {
    if (s_slot.index == TLS_OUT_OF_INDEXES) return;
    T* instance = static_cast<T*>(TlsGetValue(s_slot.index));
    if (instance == nullptr) return;
    TlsSetValue(s_slot.index, nullptr);
    delete instance;
  }

 private:
  struct Slot {
    Slot() : index(TlsAlloc()) {}
    // Instances of threads still running when the library unloads are not deleted.
    ~Slot() {
      if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
      index = TLS_OUT_OF_INDEXES;
    }
    DWORD index;
  };
  static Slot s_slot;
};

// The records one thread has read, by printer name. The cache owns them and never hands one out:
// callers get copies, which stay valid however long they are kept, also after the cache is
// deleted with its thread.
class PrinterInfoCache : public ThreadLocalSingleton<PrinterInfoCache> {
 public:
  PrinterInfoCache() = default;
  ~PrinterInfoCache() override;
  PrinterInfoCache(const PrinterInfoCache&) = delete;
  PrinterInfoCache& operator=(const PrinterInfoCache&) = delete;

  // The record stored under the name, or null. It stays the cache's; it lives until it is
  // replaced under its name or the cache is deleted.
  PrinterInfo* Find(const OString& printerName) const;
  // Stores the record under its PrinterName, deleting one stored there before.
  void Store(PrinterInfo* record);
  // Copies the calling thread's record of the printer, re-reading its spooler part first when it
  // is older than PrinterInfo::kCacheLifetime. False when this thread has no record of it.
  static bool CopyRecord(const OString& printerName, PrinterInfo& copy);

  int GetCount() const { return m_records.GetCount(); }

 private:
  OStringMap<PrinterInfo*> m_records;
};

template <>
ThreadLocalSingleton<PrinterInfoCache>::Slot ThreadLocalSingleton<PrinterInfoCache>::s_slot;

// What the library's DllMain calls at DLL_THREAD_DETACH: frees the ending thread's cache.
void ReleaseThreadPrinterInfoCache();
