// ORegistry: every registry access of the system, by settings path.
//
// A settings path is a root (a hive number 0..3 or a name of the alias table), ':', keys separated
// by '/' ('\' reads as '/') and the value name last. Inside names "//", "::" and "%%" stand for
// '/', ':' and '%', and '%' with two hexadecimal digits for the character of that code; a path
// carries names escaped and is decoded only when a Win32 call needs the name. A path without a
// ':' at position 1 or later is relative to the object's base path.
#pragma once

#include <vector>

#include "core/OString.h"
#include "core/OStringArray.h"
#include "platform/win32.h"

class ORegistry {
 public:
  ORegistry();
  ORegistry(const ORegistry& other) = default;
  ORegistry& operator=(const ORegistry& other) = default;
  virtual ~ORegistry();

  // Expands the alias root of a key path in place; PrinterRegistry adds its placeholders.
  virtual void ExpandAlias(OString& keyPath);
  // Opens (with create, creates) the key an expanded key path names; null when it does not open.
  // The caller closes the handle.
  virtual HKEY OpenKey(const OString& keyPath, bool create);

  // Resolves `value` (a path) against `key` (the base path, or a key path): on success `key`
  // holds the expanded key path, still escaped, and `value` the decoded value name. With an
  // empty `value` the whole of `key` is taken as a key path.
  bool SplitPath(OString& key, OString& value);

  // The byte count read, -1 any other failure, -2 the path does not split, -3 the key does not
  // open, -4 the value is larger than `size`.
  int GetValue(const OString& path, void* buffer, DWORD size);
  // `size`, or -1 on failure. The key is created when missing.
  int SetValue(const OString& path, const void* data, DWORD size, DWORD type);
  OString GetString(const OString& path, const OString& defaultValue);
  bool GetMultiString(const OString& path, OStringArray& strings);
  bool KeyExists(const OString& path);

  // The raw subkey or value names of a key path (the base path is not applied), sorted; the
  // count, or -1 (names untouched) when the key does not open.
  int EnumKeys(const OString& keyPath, OStringArray& names);
  int EnumValues(const OString& keyPath, OStringArray& names);
  // With '*' or '?' in the value name, the subkeys (values) of the key that match it; otherwise
  // the subkeys (values) of the key the whole path names.
  int ListKeys(const OString& path, OStringArray& names);
  int ListValues(const OString& path, OStringArray& names);

  // Deletes the key the path names (its subtree first with `recurse`), or else the value.
  bool DeleteKey(const OString& path, bool recurse);
  // With '*' or '?' in the value name, every matching subkey (with its subtree) and value.
  bool DeleteMatching(const OString& path);

  // Key security flags, besides the mode in the low byte.
  static const DWORD kSecurityCreate = 0x1000;
  static const DWORD kSecurityRecurse = 0x2000;
  // Sets the access list of the key the path names (its subtree too with kSecurityRecurse; the
  // key created when missing with kSecurityCreate) from the mode: 0 inherits from the parent.
  bool SetKeySecurity(const OString& path, DWORD flags);

  // ---- Registry text (ORegistryText.cpp) ----

  // Export flags.
  static const DWORD kExportDeleteFirst = 1;
  static const DWORD kExportStoreCrc = 2;

  // Appends the text of the key and its subtree; false only when the path does not split.
  // Leaves the base path at the last key exported.
  bool ExportKey(const OString& path, OStringArray& lines, DWORD flags);
  // Applies registry text; always true. The base path is kept.
  bool ImportLines(const OStringArray& lines);
  // Imports only when every key the text acts on lies under one of the roots (settings paths);
  // otherwise false and nothing is written.
  bool ImportRestricted(const OStringArray& lines, const OStringArray& roots);
  bool KeysWithinRoots(const OStringArray& paths, const OStringArray& roots);
  // "HKEY_LOCAL_MACHINE\..." of a path taken as a key; empty when it does not split.
  OString GetDisplayName(const OString& path);

  // Relative paths are resolved against it; the export moves it as it walks.
  OString BasePath;
  // OR-ed into the access rights of every key the object opens or creates.
  DWORD AccessFlags;

 private:
  struct ImportStep;
  // The one reading of registry text, walked by both the import and the check of its headers.
  static std::vector<ImportStep> ParseImportLines(const OStringArray& lines);
  bool ApplySteps(const std::vector<ImportStep>& steps);
  // The key a header acts on, as a display name, resolved as the import resolves it.
  OString StepTarget(const ImportStep& step, const OString& basePath);
  // The expanded key path names a key that opens and answers RegQueryInfoKeyW.
  bool KeyOpens(const OString& keyPath);
  bool ExportValues(const OString& keyPath, OStringArray& lines);
  void ApplyEntry(const OString& entry);
};

// '%' as "%25", then '/' as "%2F", then ':' as "%3A".
OString EscapeKeyName(const OString& name);
// Each '%' with two characters after it becomes the character of that hexadecimal code.
OString UnescapeKeyName(const OString& text);
// The root and the Win32 subkey of an expanded key path; false for a root other than 0..3 or an
// empty subkey.
bool ParseRoot(const OString& keyPath, HKEY& root, OString& subKey);

OString ToDisplayName(const OString& keyPath);
OString FromDisplayName(const OString& display);
// The text equals one of the roots or lies below one, without regard to ASCII case.
bool StartsWithAny(const OString& text, const OStringArray& roots);
