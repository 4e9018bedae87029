// The settings namespace of one printer: an ORegistry that fills in the printer's placeholders
// and sends the keys of a printer whose settings live on another machine into a local mirror.
#pragma once

#include "core/ORegistry.h"
#include "core/OString.h"
#include "core/OStringArray.h"
#include "core/OSynchronizer.h"
#include "platform/win32.h"

// The machine-wide lock of every settings reader and writer. A wait that gives up (or a mutex
// that cannot be made) is logged as a warning: the holder then goes on without the lock.
class PrinterRegistryMutex : public OMutex {
 public:
  explicit PrinterRegistryMutex(DWORD timeout = kTimeout);
  bool Lock() override;

  static const WCHAR* const kName;
  static const DWORD kTimeout = 30000;
};

class PrinterRegistry : public ORegistry {
 public:
  explicit PrinterRegistry(const OString& printerName);
  PrinterRegistry(const PrinterRegistry& other);
  PrinterRegistry& operator=(const PrinterRegistry&) = delete;
  ~PrinterRegistry() override;

  // Fills in "[PRINTER]" (escaped as one key name), "[SERVER]", "[PORT]" and "[OEM]". A path
  // that would need a printer name this object does not have expands to empty text, which opens
  // no key, rather than to a key shared by every such printer.
  void ExpandAlias(OString& keyPath) override;
  // Opens the key; a remote printer's keys are opened in its server's mirror on this machine.
  HKEY OpenKey(const OString& keyPath, bool create) override;

  // "DATA:" and "LOCAL:" with each of their subkeys, except LOCAL's "X16", "XPML" and "Network".
  void ListSettingGroups(OStringArray& out);
  // Rewrites the section headers of registry text between rootPath and its display form.
  void ExpandSectionHeaders(const OString& rootPath, OStringArray& lines);
  void CollapseSectionHeaders(const OString& rootPath, OStringArray& lines);

  const OString PrinterName;
  const OString RegistryPrinterName;
  const OString DriverName;
  const OString PortName;
  const OString ServerName;
  const OString OemCode;
  const bool IsRemote;
  const bool Redirect;
  PrinterRegistryMutex Lock;

 private:
  struct Names;
  explicit PrinterRegistry(const Names& names);
  void RewriteHeaders(const OString& from, const OString& to, OStringArray& lines);
};
