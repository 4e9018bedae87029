// Registry text from outside: a restricted import must either change nothing or change only keys
// below its root, and a plain import of the same text must come through. Runs on the stand-in's
// registry, which lives in memory and is reset for every input. Input: lines separated by '\n',
// each byte one character.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ORegistry.h"
#include "platform/testing.h"

namespace {

const char kRoot[] = "1:SOFTWARE/Fuzz/Data";

std::string Everything() {
  std::string out;
  for (const char16_t* hive : {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE", u"HKEY_USERS"})
    out += tarvole_testing::DumpRegistry(hive);
  return out;
}

// The whole registry without the keys below the root (the root goes with them).
std::string Outside(ORegistry& reg) {
  const OString saved = reg.BasePath;
  reg.BasePath = OString();
  reg.DeleteKey(OString(kRoot), true);
  reg.BasePath = saved;
  return Everything();
}

void Seed(ORegistry& reg) {
  const DWORD one = 1;
  reg.SetValue(OString(kRoot) + "/old", &one, 4, REG_DWORD);
  reg.SetValue(OString("1:SOFTWARE/Fuzz/DataX/keep"), &one, 4, REG_DWORD);
  reg.SetValue(OString("1:SOFTWARE/Fuzz/keep"), &one, 4, REG_DWORD);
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

  tarvole_testing::ResetRegistry();
  ORegistry reg;
  Seed(reg);
  const std::string all = Everything();
  const std::string outside = Outside(reg);
  tarvole_testing::ResetRegistry();
  Seed(reg);
  const bool accepted = reg.ImportRestricted(lines, roots);
  if (!reg.BasePath.IsEmpty()) __builtin_trap();
  if (!accepted && Everything() != all) __builtin_trap();
  if (Outside(reg) != outside) __builtin_trap();

  // The plain import of the same text, then an export of what it made.
  tarvole_testing::ResetRegistry();
  Seed(reg);
  if (!reg.ImportLines(lines)) __builtin_trap();
  OStringArray exported;
  if (!reg.ExportKey(OString("1:SOFTWARE/Fuzz"), exported, ORegistry::kExportDeleteFirst | ORegistry::kExportStoreCrc))
    __builtin_trap();
  reg.BasePath = OString();
  reg.ImportLines(exported);
  return 0;
}
