/*
 * Reads, writes, lists, deletes and secures registry entries named by textual paths. SplitPath
 * joins a path to BasePath unless it is absolute, cuts off the last name and expands an alias such
 * as CRASHDUMP into a numbered root; ParseRoot turns that form into a root handle and a subkey,
 * and OpenKey opens it. Keys stay escaped until ParseRoot decodes them, while value names come out
 * of SplitPath decoded, so a name put back into a path must be escaped again. The alias table is
 * shared by all objects and filled by the first constructor.
 */
#include "core/ORegistry.h"

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/ORegistryNames.h"
#include "core/OSynchronizer.h"

using namespace ORegistryNames;

namespace ORegistryNames {

// One pass from left to right that never scans its own output, so replacing % by %25 ends. The
// pattern must not be empty, since an empty match would not advance i.
void ReplaceAll(WideText& text, const WCHAR* pattern, const WCHAR* replacement) {
  const WideText p(pattern), r(replacement);
  WideText out;
  size_t i = 0;
  bool changed = false;
  while (i < text.size()) {
    if (text.compare(i, p.size(), p) == 0) {
      out += r;
      i += p.size();
      changed = true;
    } else {
      out += text[i++];
    }
  }
  if (changed) text.swap(out);
}

void ReplaceChar(WideText& text, WCHAR from, WCHAR to) {
  for (WCHAR& c : text)
    if (c == from) c = to;
}

// The name must be escaped already. No slash follows a root's colon: 2: and SOFTWARE give
// 2:SOFTWARE, while 2:SOFTWARE and X give 2:SOFTWARE/X.
OString JoinKey(const OString& keyPath, const OString& name) {
  if (name.IsEmpty()) return keyPath;
  WideText joined = Wide(keyPath);
  if (!joined.empty() && joined.back() != ':' && joined.back() != '/') joined += WCHAR('/');
  joined += Wide(name);
  return Text(joined);
}

// Makes a raw name, as the enumerations return it, fit for a path. The backslash is replaced last,
// as EscapeKeyName would otherwise escape the percent sign of %5C again; left alone, it would be
// read as a separator.
OString PathElement(const OString& name) {
  WideText escaped = Wide(EscapeKeyName(name));
  ReplaceAll(escaped, TEXT("\\"), TEXT("%5C"));
  return Text(escaped);
}

}  // namespace ORegistryNames

namespace {

// The doubled escapes in their internal form, and '\' read as '/'.
void NormalizeSeparators(WideText& text) {
  ReplaceAll(text, TEXT("%%"), TEXT("%25"));
  ReplaceAll(text, TEXT("//"), TEXT("%2F"));
  ReplaceAll(text, TEXT("::"), TEXT("%3A"));
  // Done after the doubled slashes are handled, so that two backslashes in a row stay two
  // separators and do not become an escaped slash.
  ReplaceChar(text, '\\', '/');
}

// A path is absolute when it has a ':' at position 1 or later.
bool IsAbsolute(const WideText& path) { return path.size() > 1 && path.find(':', 1) != WideText::npos; }

bool HasWildcards(const OString& name) {
  for (const WCHAR* p = name.GetWide(); *p; ++p)
    if (*p == '*' || *p == '?') return true;
  return false;
}

// Upper case by ASCII rules only: no locale may turn another text into an alias name.
void AsciiUpper(WideText& text) {
  for (WCHAR& c : text)
    if (c >= 'a' && c <= 'z') c = WCHAR(c - 'a' + 'A');
}

// ---- The alias table ----

struct AliasEntry {
  const char* name;
  const char* expansion;
};

// Names must be in upper case, because ExpandAlias raises the text before it looks it up. Each
// expansion starts with a root number that ParseRoot understands; bracketed parts such as
// [PRINTER] are copied as they stand.
const AliasEntry kAliases[] = {
    {"CLASSES_ROOT", "0:"},
    {"CURRENT_USER", "1:"},
    {"USER", "1:SOFTWARE/Tarvolix/Drivers"},
    {"USERSETTINGS", "1:SOFTWARE/Tarvolix/Drivers/Printers/[PRINTER]/Settings"},
    {"USERSTOCK", "1:SOFTWARE/Tarvolix/Drivers/Paper Sizes/[PRINTER]"},
    {"USERPAPERSIZES", "1:SOFTWARE/Tarvolix/Drivers/Printers/[PRINTER]/PrinterDriverData/Paper Sizes"},
    {"LOCAL_MACHINE", "2:"},
    {"CONTROL", "2:SYSTEM/CurrentControlSet/Control"},
    {"PRINT", "2:SYSTEM/CurrentControlSet/Control/Print"},
    {"MONITOR", "2:SYSTEM/CurrentControlSet/Control/Print/Monitors/Tarvole Network Monitor"},
    {"PNPDATA", "2:SYSTEM/CurrentControlSet/Control/Print/Printers/[PRINTER]/PnPData"},
    {"DATA", "2:SYSTEM/CurrentControlSet/Control/Print/Printers/[PRINTER]/PrinterDriverData"},
    {"CACHE", "2:SYSTEM/CurrentControlSet/Control/Print/Printers/[PRINTER]/PrinterDriverData/Cache"},
    {"DEBUG", "2:SYSTEM/CurrentControlSet/Control/Print/Printers/[PRINTER]/PrinterDriverData/Development"},
    {"FONTS", "2:SYSTEM/CurrentControlSet/Control/Print/Printers/[PRINTER]/PrinterDriverData/Downloaded Fonts"},
    {"MODEL", "2:SYSTEM/CurrentControlSet/Control/Print/Printers/[PRINTER]/PrinterDriverData/Model"},
    {"PAPERSIZES", "2:SYSTEM/CurrentControlSet/Control/Print/Printers/[PRINTER]/PrinterDriverData/Paper Sizes"},
    {"PRESETS", "2:SYSTEM/CurrentControlSet/Control/Print/Printers/[PRINTER]/PrinterDriverData/Presets"},
    {"SECURITY", "2:SYSTEM/CurrentControlSet/Control/Print/Printers/[PRINTER]/PrinterDriverData/Security"},
    {"SETTINGS", "2:SYSTEM/CurrentControlSet/Control/Print/Printers/[PRINTER]/PrinterDriverData/Settings"},
    {"ENUM", "2:SYSTEM/CurrentControlSet/Enum"},
    {"LOCAL", "2:SOFTWARE/Tarvolix/Drivers"},
    {"CRASHDUMP", "2:SOFTWARE/Tarvolix/Drivers/Debug/CrashDump"},
    {"STOCK", "2:SOFTWARE/Tarvolix/Drivers/Paper Sizes"},
    {"GLOBAL", "2:SOFTWARE/Tarvolix/Drivers/GlobalSettings"},
    {"NETWORK", "2:SOFTWARE/Tarvolix/Drivers/Network/@[SERVER]"},
    {"PARAMETERSET", "2:SOFTWARE/Tarvolix/Drivers/Parameter Sets"},
    {"USERS", "3:"},
};

// Filled once by the first ORegistry, read without a lock afterwards.
std::map<WideText, WideText> g_aliases;
std::atomic<bool> g_aliasesFilled(false);

void FillAliasTable() {
  // The first test avoids the lock once the table is full. Its acquire pairs with the release
  // store below, so a thread that sees true also sees every entry.
  if (g_aliasesFilled.load(std::memory_order_acquire)) return;
  static OCriticalSection section;
  OSynchronizerLock lock(section);
  // Another thread may have filled the table while this one waited for the lock.
  if (g_aliasesFilled.load(std::memory_order_relaxed)) return;
  for (const AliasEntry& entry : kAliases) g_aliases[AsciiWide(entry.name)] = AsciiWide(entry.expansion);
  g_aliasesFilled.store(true, std::memory_order_release);
}

// The low four bits of a letter, in either case, count from 1, so adding 9 gives its value: F is
// 0x46, and 6 + 9 is 15. Expects a hexadecimal digit.
int HexDigit(WCHAR c) { return c >= '0' && c <= '9' ? c - '0' : (c & 15) + 9; }

}  // namespace

// ---- Names ----

OString EscapeKeyName(const OString& name) {
  WideText text = Wide(name);
  // The percent sign goes first; later it would also hit the escapes made for the other two,
  // turning %2F into %252F.
  ReplaceAll(text, TEXT("%"), TEXT("%25"));
  ReplaceAll(text, TEXT("/"), TEXT("%2F"));
  ReplaceAll(text, TEXT(":"), TEXT("%3A"));
  return Text(text);
}

OString UnescapeKeyName(const OString& text) {
  const WideText in = Wide(text);
  WideText out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // Two characters must follow the percent sign; a shorter rest, such as the end of a%2, is
    // copied unchanged.
    if (in[i] == '%' && i + 2 < in.size()) {
      out += WCHAR((HexDigit(in[i + 1]) * 16 + HexDigit(in[i + 2])) & 0xFF);
      i += 2;
    } else {
      out += in[i];
    }
  }
  return Text(out);
}

// Splits 2:SOFTWARE/Tarvolix into the local machine root and SOFTWARE\Tarvolix. It answers false
// without a known root or with an empty subkey, so 2: alone does not name a key that can be
// opened.
bool ParseRoot(const OString& keyPath, HKEY& root, OString& subKey) {
  root = nullptr;
  const WideText path = Wide(keyPath);
  const size_t colon = path.find(':');
  if (colon == WideText::npos || colon == 0) return false;
  // Read as atoi reads: white space, a sign, the leading digits.
  size_t i = 0;
  while (i < colon && (path[i] == ' ' || (path[i] >= '\t' && path[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < colon && (path[i] == '+' || path[i] == '-')) negative = path[i++] == '-';
  // Stays 0 when the prefix has no digits.
  INT64 number = 0;
  for (; i < colon && path[i] >= '0' && path[i] <= '9'; ++i) {
    // Further digits are skipped once the number reaches 1000, which prevents overflow; such a
    // number matches no root anyway.
    if (number < 1000) number = number * 10 + (path[i] - '0');
  }
  if (negative) number = -number;
  switch (number) {
    case 0:
      root = HKEY_CLASSES_ROOT;
      break;
    case 1:
      root = HKEY_CURRENT_USER;
      break;
    case 2:
      root = HKEY_LOCAL_MACHINE;
      break;
    case 3:
      root = HKEY_USERS;
      break;
    default:
      break;
  }
  WideText rest = path.substr(colon + 1);
  // Separators are converted before decoding, so that a %2F in a key name becomes a literal slash
  // and not another level.
  ReplaceChar(rest, '/', '\\');
  WideText decoded = Wide(UnescapeKeyName(Text(rest)));
  while (!decoded.empty() && decoded.back() == '\\') decoded.pop_back();
  subKey = Text(decoded);
  return root != nullptr && !decoded.empty();
}

// ---- ORegistry ----

ORegistry::ORegistry() : AccessFlags(0) { FillAliasTable(); }

ORegistry::~ORegistry() {}

// Leaves a path with an unknown prefix as it is. A path already expanded starts with a number that
// is no alias, so passing it through again, as the recursive and listing calls do, changes
// nothing.
void ORegistry::ExpandAlias(OString& keyPath) {
  const WideText path = Wide(keyPath);
  const size_t colon = path.find(':');
  if (colon == WideText::npos) return;
  WideText name = path.substr(0, colon);
  AsciiUpper(name);
  const auto found = g_aliases.find(name);
  if (found == g_aliases.end()) return;
  WideText result = found->second;
  const WideText rest = path.substr(colon + 1);
  // A slash is added only between two non-empty parts and not after a root's colon: LOCAL:Network
  // becomes 2:SOFTWARE/Tarvolix/Drivers/Network, and LOCAL: gets no trailing slash.
  if (!rest.empty() && !result.empty() && result.back() != ':' && result.back() != '/') result += WCHAR('/');
  result += rest;
  keyPath = Text(result);
}

// Expects an expanded path and answers a handle the caller must close, or null. Writing access is
// tried first and reading alone second, so a caller without the right to write can still read; a
// write through such a handle then fails in the caller.
HKEY ORegistry::OpenKey(const OString& keyPath, bool create) {
  HKEY root;
  OString subKey;
  if (!ParseRoot(keyPath, root, subKey)) return nullptr;
  const auto createKey = [&]() -> HKEY {
    HKEY created = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(root, subKey.GetWide(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE | AccessFlags,
                        nullptr, &created, &disposition) != ERROR_SUCCESS)
      created = nullptr;
    return created;
  };
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExW(root, subKey.GetWide(), 0, KEY_READ | KEY_WRITE | AccessFlags, &key);
  if (opened == ERROR_SUCCESS) return key;
  // A key that is missing is created straight away: should another process create it in the
  // meantime, the read-only fallback would hand a writer a handle it cannot write through.
  if (create && opened == ERROR_FILE_NOT_FOUND) {
    if (HKEY created = createKey()) return created;
  }
  key = nullptr;
  // Reached when the key could not be opened for writing, for instance because access was denied.
  if (RegOpenKeyExW(root, subKey.GetWide(), 0, KEY_READ | AccessFlags, &key) == ERROR_SUCCESS) return key;
  return create ? createKey() : nullptr;
}

// With an empty value the whole path is the key and value stays empty, which is how the
// enumerations use it. Otherwise the last name moves into value: CRASHDUMP:Type gives
// 2:SOFTWARE/Tarvolix/Drivers/Debug/CrashDump and Type. False means that the joined path has no
// separator; key and value are then unchanged.
bool ORegistry::SplitPath(OString& key, OString& value) {
  const bool valueWasEmpty = value.IsEmpty();
  WideText k = Wide(key);
  WideText v;
  NormalizeSeparators(k);
  if (!valueWasEmpty) {
    v = Wide(value);
    NormalizeSeparators(v);
  }
  WideText joined;
  // An absolute value replaces the key altogether, so BasePath counts only for relative paths.
  if (!IsAbsolute(v)) {
    joined = k;
    while (!joined.empty() && joined.back() == '/') joined.pop_back();
    if (!valueWasEmpty) {
      if (!joined.empty() && joined.back() != ':') joined += WCHAR('/');
      joined += v;
    }
  } else {
    joined = v;
  }
  const size_t separator = joined.find_last_of(TEXT(":/"));
  if (separator == WideText::npos) return false;
  if (valueWasEmpty) {
    key = Text(joined);
  } else {
    // A colon stays with the key because it ends the root or alias; a slash is dropped.
    key = Text(joined.substr(0, joined[separator] == ':' ? separator + 1 : separator));
    // Decoded only after the split, so an escaped slash or colon stays part of the name.
    value = UnescapeKeyName(Text(joined.substr(separator + 1)));
  }
  ExpandAlias(key);
  return true;
}

// Answers the number of bytes copied, or -2 for a path that does not split, -3 for a key that does
// not open, -4 for data larger than size and -1 for other failures. The value's type is not
// checked, and the buffer is written only on success.
int ORegistry::GetValue(const OString& path, void* buffer, DWORD size) {
  OString key = BasePath, value = path;
  if (!SplitPath(key, value)) return -2;
  HKEY h = OpenKey(key, false);
  if (!h) return -3;
  // Never a null data pointer: with one, a successful call reports the size without copying.
  std::vector<BYTE> block(size ? size : 1, 0);
  DWORD cb = size;
  const LONG rc = RegQueryValueExW(h, value.GetWide(), nullptr, nullptr, block.data(), &cb);
  RegCloseKey(h);
  if (rc == ERROR_MORE_DATA) return -4;
  if (rc != ERROR_SUCCESS || cb > size) return -1;
  if (cb) std::memcpy(buffer, block.data(), cb);
  return static_cast<int>(cb);
}

// Creates the key when it is missing. Answers the size written, or -1 for any failure.
int ORegistry::SetValue(const OString& path, const void* data, DWORD size, DWORD type) {
  OString key = BasePath, value = path;
  if (!SplitPath(key, value)) return -1;
  HKEY h = OpenKey(key, true);
  if (!h) return -1;
  const LONG rc = RegSetValueExW(h, value.GetWide(), 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(h);
  return rc == ERROR_SUCCESS ? static_cast<int>(size) : -1;
}

OString ORegistry::GetString(const OString& path, const OString& defaultValue) {
  std::vector<WCHAR> buffer(8192 / sizeof(WCHAR), 0);
  // Two bytes less than the zeroed buffer holds, so a string stored without its terminator still
  // ends in a zero: 8190 bytes fill 4095 of 4096 characters.
  int n = GetValue(path, buffer.data(), 8190);
  // Only data that is too large earns a second try, with room for 65535 characters.
  if (n == -4) {
    buffer.assign(131072 / sizeof(WCHAR), 0);
    n = GetValue(path, buffer.data(), 131070);
  }
  // Failures and values of no bytes give the default; a stored empty string with its terminator
  // has two bytes and reads as empty.
  if (n <= 0) return defaultValue;
  return OString(buffer.data());
}

// Data of more than 8192 bytes answers false, as does a missing or zero-length value; strings is
// then left as it was.
bool ORegistry::GetMultiString(const OString& path, OStringArray& strings) {
  std::vector<WCHAR> buffer(8192 / sizeof(WCHAR) + 1, 0);
  const int n = GetValue(path, buffer.data(), 8192);
  if (n <= 0) return false;
  strings.RemoveAll();
  const size_t units = static_cast<size_t>(n) / sizeof(WCHAR);
  // An empty string ends the list: for A, 0, B, C, 0, 0 the loop takes A from 0 to 1 and BC from 2
  // to 4, then finds nothing at 5 and stops. The bound on units covers a last string without a
  // terminator.
  for (size_t i = 0; i < units;) {
    size_t end = i;
    while (end < units && buffer[end] != 0) ++end;
    if (end == i) break;
    OString s;
    s.Assign(buffer.data() + i, end - i);
    strings.Add(s);
    i = end + 1;
  }
  return true;
}

bool ORegistry::KeyOpens(const OString& keyPath) {
  HKEY h = OpenKey(keyPath, false);
  if (!h) return false;
  const LONG rc = RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
  RegCloseKey(h);
  return rc == ERROR_SUCCESS;
}

bool ORegistry::KeyExists(const OString& path) {
  OString key = BasePath, value = path;
  if (!SplitPath(key, value)) return false;
  // SplitPath has cut off and decoded the last name as if it were a value's, so it is escaped and
  // joined again to name the key.
  return KeyOpens(JoinKey(key, EscapeKeyName(value)));
}

// Lists the raw names of the direct subkeys in sorted order and answers their count, or -1 when
// the key does not open. BasePath is not applied here. The handle is closed before returning, so
// callers can delete the listed keys without shifting the enumeration's indexes.
int ORegistry::EnumKeys(const OString& keyPath, OStringArray& names) {
  OString key = keyPath, value;
  if (!SplitPath(key, value)) return -1;
  HKEY h = OpenKey(key, false);
  if (!h) return -1;
  names.RemoveAll();
  WCHAR name[261];
  for (DWORD i = 0;; ++i) {
    name[0] = 0;
    if (RegEnumKeyW(h, i, name, 261) != ERROR_SUCCESS) break;
    names.Add(OString(name));
  }
  RegCloseKey(h);
  names.Sort();
  return names.GetSize();
}

// Like EnumKeys, for the values of a key; a default value that is set appears as an empty name.
int ORegistry::EnumValues(const OString& keyPath, OStringArray& names) {
  OString key = keyPath, value;
  if (!SplitPath(key, value)) return -1;
  HKEY h = OpenKey(key, false);
  if (!h) return -1;
  names.RemoveAll();
  WCHAR name[261];
  for (DWORD i = 0;; ++i) {
    std::memset(name, 0, sizeof(name));
    // Reset on each round, because the call overwrites it with the length of the name it found.
    DWORD cch = 261;
    if (RegEnumValueW(h, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.Add(OString(name));
  }
  RegCloseKey(h);
  names.Sort();
  return names.GetSize();
}

namespace {

typedef int (ORegistry::*EnumFunction)(const OString&, OStringArray&);

// Without wildcards the path names the key whose contents are listed; with them the last name is a
// pattern for the contents of the key before it. So A/B lists what is in B, and A/B* lists what in
// A begins with B.
int ListMatching(ORegistry& registry, EnumFunction enumerate, const OString& path, OStringArray& names) {
  OString key = registry.BasePath, value = path;
  if (!registry.SplitPath(key, value)) return -1;
  if (!HasWildcards(value)) return (registry.*enumerate)(JoinKey(key, EscapeKeyName(value)), names);
  // Wildcards stand only in the last name; in the key they are literal characters.
  WideText literalKey = Wide(key);
  ReplaceAll(literalKey, TEXT("*"), TEXT("%2A"));
  ReplaceAll(literalKey, TEXT("?"), TEXT("%3F"));
  OStringArray all;
  if ((registry.*enumerate)(Text(literalKey), all) < 0) return -1;
  names.RemoveAll();
  for (int i = 0; i < all.GetSize(); ++i)
    if (OString::WildcardMatch(value.GetWide(), all[i].GetWide())) names.Add(all[i]);
  return names.GetSize();
}

}  // namespace

int ORegistry::ListKeys(const OString& path, OStringArray& names) {
  return ListMatching(*this, &ORegistry::EnumKeys, path, names);
}

int ORegistry::ListValues(const OString& path, OStringArray& names) {
  return ListMatching(*this, &ORegistry::EnumValues, path, names);
}

// Deletes the key of that name when there is one, otherwise the value. Without recurse, a key that
// has subkeys stays and the answer is false.
bool ORegistry::DeleteKey(const OString& path, bool recurse) {
  OString key = BasePath, value = path;
  if (!SplitPath(key, value)) return false;
  // An empty name is the key's default value, never the key itself; a name holding '\' can
  // only be a value's.
  const OString full = JoinKey(key, EscapeKeyName(value));
  LONG rc;
  if (!value.IsEmpty() && value.Find('\\') < 0 && KeyOpens(full)) {
    if (recurse) {
      // RegDeleteKeyW refuses a key that still has subkeys, so they go first. Their results are
      // not collected: if one remains, the deletion of this key fails and reports it.
      OStringArray subKeys;
      if (EnumKeys(full, subKeys) > 0)
        for (int i = 0; i < subKeys.GetSize(); ++i) DeleteKey(JoinKey(full, PathElement(subKeys[i])), true);
    }
    HKEY parent = OpenKey(key, false);
    if (!parent) return false;
    rc = RegDeleteKeyW(parent, value.GetWide());
    RegCloseKey(parent);
  } else {
    HKEY parent = OpenKey(key, false);
    if (!parent) return false;
    rc = RegDeleteValueW(parent, value.GetWide());
    RegCloseKey(parent);
  }
  return rc == ERROR_SUCCESS;
}

// With wildcards the answer is true once the path splits, whether or not something matched or was
// deleted; without them it is DeleteKey's own answer.
bool ORegistry::DeleteMatching(const OString& path) {
  OString key = BasePath, value = path;
  if (!SplitPath(key, value)) return false;
  if (!HasWildcards(value)) return DeleteKey(path, true);
  OStringArray keys, values;
  if (ListKeys(path, keys) < 0) keys.RemoveAll();
  if (ListValues(path, values) < 0) values.RemoveAll();
  // Keys go before values, since DeleteKey prefers a key: once the key of a shared name is gone,
  // the second loop reaches the value.
  for (int i = 0; i < keys.GetSize(); ++i) DeleteKey(JoinKey(key, PathElement(keys[i])), true);
  for (int i = 0; i < values.GetSize(); ++i) {
    if (values[i].IsEmpty()) {
      // The default value: deleted as a value, so that the key itself stays.
      HKEY h = OpenKey(key, false);
      if (h) {
        RegDeleteValueW(h, TEXT(""));
        RegCloseKey(h);
      }
    } else {
      DeleteKey(JoinKey(key, PathElement(values[i])), true);
    }
  }
  return true;
}

// ---- Key security ----

bool ORegistry::SetKeySecurity(const OString& path, DWORD flags) {
  if (flags & kSecurityRecurse) {
    OStringArray subKeys;
    // Subkeys receive the recurse flag alone, so the mode and the create flag given by the caller
    // do not pass down to them.
    if (EnumKeys(path, subKeys) > 0)
      for (int i = 0; i < subKeys.GetSize(); ++i)
        SetKeySecurity(JoinKey(path, PathElement(subKeys[i])), kSecurityRecurse);
  }
  // The added last name is a dummy for SplitPath to cut off, which leaves the whole path as the
  // key.
  OString key = BasePath, value = JoinKey(path, OString("*"));
  if (!SplitPath(key, value)) return false;
  HKEY root;
  OString subKey;
  if (!ParseRoot(key, root, subKey)) return false;

  const DWORD mode = flags & 0xFF;
  // Mode 1 lets everyone read, mode 2 gives everyone full access, and mode 4 lets everyone read
  // and authenticated users do everything. A non-zero mode also gives full access to
  // administrators and SYSTEM; mode 0 leaves the list empty, so that only inherited entries apply.
  WideText sddl = AsciiWide("D:");
  if (mode == 1) sddl += AsciiWide("(A;OICI;KR;;;WD)");
  if (mode == 2) sddl += AsciiWide("(A;OICI;KA;;;WD)");
  if (mode == 4) sddl += AsciiWide("(A;OICI;KR;;;WD)(A;OICI;KA;;;AU)");
  if (mode != 0) sddl += AsciiWide("(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)");

  // Through the object's own key opening, so that a registry that redirects keys secures the
  // key it really uses; changing the access list needs full access.
  const DWORD savedAccess = AccessFlags;
  AccessFlags |= KEY_ALL_ACCESS;
  HKEY h = OpenKey(key, false);
  bool created = false;
  if (!h && (flags & kSecurityCreate)) {
    h = OpenKey(key, true);
    created = h != nullptr;
  }
  // Put back ahead of the returns below, so that later calls open keys with the flags set before.
  AccessFlags = savedAccess;
  if (!h) return false;
  if (created && mode == 0) {
    // A new key inherits from its parent already.
    RegCloseKey(h);
    return true;
  }

  OSecurityAttributes attributes(Text(sddl));
  bool ok = false;
  if (attributes.Build()) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // The list found here lies inside the descriptor held by attributes, which must therefore
    // outlive the SetSecurityInfo call.
    if (GetSecurityDescriptorDacl(attributes.GetDescriptor(), &present, &dacl, &defaulted)) {
      // A key created with a descriptor keeps what it inherits; an existing key is set apart
      // from its parent for a non-zero mode and handed back to inheritance for mode 0.
      SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
      info |= (mode != 0 && !created) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION;
      ok = SetSecurityInfo(h, SE_REGISTRY_KEY, info, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    }
  }
  RegCloseKey(h);
  return ok;
}
