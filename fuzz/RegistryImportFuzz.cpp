// Registry text from outside: a restricted import must either change nothing or change only keys
// below its root, and a plain import of the same text must come through. Runs on the stand-in's
// registry, which lives in memory and is reset for every input. Input: lines separated by '\n',
// each byte one character.
//
// The registry before the import is the same for every input, so its two views (all of it, and
// all of it without the root's keys) are taken once; per input only the view that the outcome
// calls for is taken. The set-up and the views use the registry calls themselves, not ORegistry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ORegistry.h"
#include "platform/testing.h"

namespace {

const char kRoot[] = "1:SOFTWARE/Fuzz/Data";
const char16_t kRootKey[] = u"SOFTWARE\\Fuzz\\Data";  // below HKEY_CURRENT_USER

std::string Everything() {
  std::string out;
  for (const char16_t* hive : {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE", u"HKEY_USERS"})
    out += tarvole_testing::DumpRegistry(hive);
  return out;
}

void DeleteTree(HKEY parent, const char16_t* name) {
  HKEY key;
  if (RegOpenKeyExW(parent, name, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  WCHAR child[256];
  for (;;) {
    DWORD length = 256;
    if (RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    DeleteTree(key, child);
  }
  RegCloseKey(key);
  RegDeleteKeyW(parent, name);
}

// The whole registry without the keys below the root (the root goes with them). Changes the
// registry: the caller resets it afterwards.
std::string Outside() {
  DeleteTree(HKEY_CURRENT_USER, kRootKey);
  return Everything();
}

void SetDword(const char16_t* key, const char16_t* name) {
  HKEY h;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
    __builtin_trap();
  const DWORD one = 1;
  RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(h);
}

// A fresh machine with a value in the root, one in a sibling whose name extends the root's, and
// one in the root's parent.
void Reset() {
  tarvole_testing::ResetRegistry();
  SetDword(kRootKey, u"old");
  SetDword(u"SOFTWARE\\Fuzz\\DataX", u"keep");
  SetDword(u"SOFTWARE\\Fuzz", u"keep");
}

struct Views {
  std::string all, outside;
};

const Views& Before() {
  static const Views views = [] {
    Views v;
    Reset();
    v.all = Everything();
    v.outside = Outside();
    return v;
  }();
  return views;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  OStringArray lines;
  std::basic_string<WCHAR> line;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\n') {
      OString s;
      s.Assign(line.data(), line.size());
      lines.Add(s);
      line.clear();
    } else if (data[i] != 0) {
      line += WCHAR(data[i]);
    }
  }
  OStringArray roots;
  roots.Add(OString(kRoot));
  const Views& before = Before();

  // Refused: nothing changed. Accepted: nothing outside the root changed.
  Reset();
  ORegistry reg;
  const bool accepted = reg.ImportRestricted(lines, roots);
  if (!reg.BasePath.IsEmpty()) __builtin_trap();
  if (!accepted && Everything() != before.all) __builtin_trap();
  if (accepted && Outside() != before.outside) __builtin_trap();

  // The plain import of the same text, then an export of what it made.
  Reset();
  if (!reg.ImportLines(lines)) __builtin_trap();
  OStringArray exported;
  if (!reg.ExportKey(OString("1:SOFTWARE/Fuzz"), exported, ORegistry::kExportDeleteFirst | ORegistry::kExportStoreCrc))
    __builtin_trap();
  reg.BasePath = OString();
  reg.ImportLines(exported);
  return 0;
}
