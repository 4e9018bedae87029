// Registry text in the form of the registry editor's export files.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ORegistry.h"
#include "core/ORegistryNames.h"
#include "core/OTextUtilities.h"

using namespace ORegistryNames;

namespace {

bool StartsWith(const WideText& text, const WideText& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// A line break inside a name cannot be written into the line format: such names are left out.
bool HoldsLineBreak(const WCHAR* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] == '\r' || p[i] == '\n') return true;
  return false;
}
bool HoldsLineBreak(const OString& s) { return HoldsLineBreak(s.GetWide(), static_cast<size_t>(s.GetLength())); }

int HexDigit(WCHAR c) { return c >= '0' && c <= '9' ? c - '0' : (c & 15) + 9; }

const char* const kHives[4][2] = {
    {"0:", "HKEY_CLASSES_ROOT"},
    {"1:", "HKEY_CURRENT_USER"},
    {"2:", "HKEY_LOCAL_MACHINE"},
    {"3:", "HKEY_USERS"},
};

// Backslashes doubled, double quotes behind a backslash.
WideText QuoteText(const WideText& text) {
  WideText out;
  for (WCHAR c : text) {
    if (c == '\\' || c == '"') out += WCHAR('\\');
    out += c;
  }
  return out;
}

// The bytes as "xx," pairs after `line`, ended with '\' and continued on a new line that starts
// with two blanks whenever the line has grown beyond 76 characters.
void AppendBytes(OStringArray& lines, WideText line, const BYTE* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    if (line.size() > 76) {
      line += WCHAR('\\');
      lines.Add(Text(line));
      line = AsciiWide("  ");
    }
    line += WCHAR(kDigits[bytes[i] >> 4]);
    line += WCHAR(kDigits[bytes[i] & 15]);
    line += WCHAR(',');
  }
  if (count) line.pop_back();
  lines.Add(Text(line));
}

// The strings of REG_MULTI_SZ data up to the first empty one, rebuilt as each string and a zero
// unit, then one more zero unit, in UTF-16LE bytes.
std::vector<BYTE> RebuildMultiString(const WCHAR* units, size_t count) {
  std::vector<BYTE> out;
  auto put = [&out](WCHAR c) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>((c >> 8) & 0xFF));
  };
  for (size_t i = 0; i < count;) {
    size_t end = i;
    while (end < count && units[end] != 0) ++end;
    if (end == i) break;
    for (size_t k = i; k < end; ++k) put(units[k]);
    put(0);
    i = end + 1;
  }
  put(0);
  return out;
}

// Every value name of an open key, whatever its length.
std::vector<OString> AllValueNames(HKEY key) {
  std::vector<OString> names;
  DWORD longest = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr,
                       nullptr) != ERROR_SUCCESS)
    return names;
  std::vector<WCHAR> buffer(static_cast<size_t>(longest) + 2, 0);
  for (DWORD i = 0;;) {
    DWORD cch = static_cast<DWORD>(buffer.size());
    const LONG rc = RegEnumValueW(key, i, buffer.data(), &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA && buffer.size() < 65536) {
      // A longer name came in since the key was asked.
      buffer.assign(buffer.size() * 2, 0);
      continue;
    }
    if (rc != ERROR_SUCCESS) break;
    OString name;
    name.Assign(buffer.data(), cch);
    names.push_back(name);
    ++i;
  }
  return names;
}

// The whole data of a value; false when it cannot be read.
bool ReadValue(HKEY key, const OString& name, DWORD& type, std::vector<BYTE>& data) {
  DWORD size = 0;
  if (RegQueryValueExW(key, name.GetWide(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Room for a terminating zero unit behind the data, which the string forms read up to.
    data.assign(static_cast<size_t>(size) + sizeof(WCHAR) * 2, 0);
    DWORD cb = size;
    const LONG rc = RegQueryValueExW(key, name.GetWide(), nullptr, &type, data.data(), &cb);
    if (rc == ERROR_SUCCESS) {
      data.resize(cb);
      return true;
    }
    if (rc != ERROR_MORE_DATA) return false;
    size = cb > size ? cb : size * 2 + 2;
  }
  return false;
}

}  // namespace

// ---- Display names ----

OString ToDisplayName(const OString& keyPath) {
  WideText text = Wide(keyPath);
  // Only the root at the start: a name such as "COM1:" further on is part of a key name.
  for (const auto& hive : kHives) {
    const WideText root = AsciiWide(hive[0]);
    if (StartsWith(text, root)) {
      text = AsciiWide(hive[1]) + WCHAR('/') + text.substr(root.size());
      break;
    }
  }
  ReplaceChar(text, '/', '\\');
  return UnescapeKeyName(Text(text));
}

OString FromDisplayName(const OString& display) {
  WideText text = Wide(EscapeKeyName(display));
  for (const auto& hive : kHives) {
    const WideText name = AsciiWide(hive[1]) + WCHAR('\\');
    if (StartsWith(text, name)) {
      text = AsciiWide(hive[0]) + text.substr(name.size());
      break;
    }
  }
  ReplaceChar(text, '\\', '/');
  return Text(text);
}

bool StartsWithAny(const OString& text, const OStringArray& roots) {
  WideText t = Wide(text);
  while (!t.empty() && t.back() == '\\') t.pop_back();
  if (t.empty()) return false;
  auto fold = [](WCHAR c) { return c >= 'a' && c <= 'z' ? WCHAR(c - 'a' + 'A') : c; };
  for (int i = 0; i < roots.GetSize(); ++i) {
    WideText r = Wide(roots[i]);
    while (!r.empty() && r.back() == '\\') r.pop_back();
    if (r.empty() || r.size() > t.size()) continue;
    bool same = true;
    for (size_t k = 0; k < r.size() && same; ++k) same = fold(t[k]) == fold(r[k]);
    if (same && (t.size() == r.size() || t[r.size()] == '\\')) return true;
  }
  return false;
}

OString ORegistry::GetDisplayName(const OString& path) {
  OString key = path, value;
  if (!SplitPath(key, value)) return OString();
  return ToDisplayName(key);
}

bool ORegistry::KeysWithinRoots(const OStringArray& paths, const OStringArray& roots) {
  OStringArray rootDisplays;
  for (int i = 0; i < roots.GetSize(); ++i) rootDisplays.Add(GetDisplayName(roots[i]));
  for (int i = 0; i < paths.GetSize(); ++i)
    if (!StartsWithAny(GetDisplayName(paths[i]), rootDisplays)) return false;
  return true;
}

// ---- Export ----

bool ORegistry::ExportValues(const OString& keyPath, OStringArray& lines) {
  HKEY key = OpenKey(keyPath, false);
  if (!key) return false;
  // Read straight from the key, each value at its own size: the typed reads stop at fixed sizes
  // and name lengths.
  std::vector<OString> names = AllValueNames(key);
  OStringArray sorted;
  for (const OString& name : names) sorted.Add(name);
  sorted.Sort();
  const OString crcName("(CRC32)");
  for (int i = 0; i < sorted.GetSize(); ++i) {
    const OString& name = sorted[i];
    if (name.CompareNoCase(crcName) == 0 || HoldsLineBreak(name)) continue;
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!ReadValue(key, name, type, data)) continue;
    WideText line = WCHAR('"') + QuoteText(Wide(name)) + AsciiWide("\"=");
    const size_t units = data.size() / sizeof(WCHAR);
    std::vector<WCHAR> text(units + 1, 0);
    if (units) std::memcpy(text.data(), data.data(), units * sizeof(WCHAR));
    if (type == REG_SZ) {
      const WideText value(text.data());
      if (HoldsLineBreak(value.data(), value.size())) {
        // A line break would end the line and let the rest read as headers: as bytes instead.
        AppendBytes(lines, line + AsciiWide("hex(1):"), data.data(), data.size());
      } else {
        lines.Add(Text(line + WCHAR('"') + QuoteText(value) + WCHAR('"')));
      }
    } else if (type == REG_DWORD) {
      DWORD number = 0;
      if (data.size() == 4) number = DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
      char digits[16];
      wsprintfA(digits, "%08x", static_cast<unsigned>(number));
      lines.Add(Text(line + AsciiWide("dword:") + AsciiWide(digits)));
    } else if (type == REG_MULTI_SZ) {
      const std::vector<BYTE> rebuilt = RebuildMultiString(text.data(), units);
      AppendBytes(lines, line + AsciiWide("hex(7):"), rebuilt.data(), rebuilt.size());
    } else if (type == REG_BINARY) {
      AppendBytes(lines, line + AsciiWide("hex:"), data.data(), data.size());
    } else {
      char prefix[24];
      wsprintfA(prefix, "hex(%u):", static_cast<unsigned>(type));
      AppendBytes(lines, line + AsciiWide(prefix), data.data(), data.size());
    }
  }
  RegCloseKey(key);
  return true;
}

bool ORegistry::ExportKey(const OString& path, OStringArray& lines, DWORD flags) {
  OString key = path, value;
  if (!SplitPath(key, value)) return false;
  const int first = lines.GetSize();
  const OString display = ToDisplayName(key);
  if (flags & kExportDeleteFirst) {
    lines.Add(OString("[-") + display + "]");
    lines.Add(OString(""));
  }
  lines.Add(OString("[") + display + "]");
  BasePath = key;
  ExportValues(key, lines);
  lines.Add(OString(""));
  OStringArray subKeys;
  if (EnumKeys(key, subKeys) > 0) {
    for (int i = 0; i < subKeys.GetSize(); ++i) {
      if (HoldsLineBreak(subKeys[i])) continue;
      ExportKey(JoinKey(key, PathElement(subKeys[i])), lines, 0);
    }
  }
  if (flags & kExportStoreCrc) {
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<Bytef> bytes;
    for (int i = first; i < lines.GetSize(); ++i) {
      const WCHAR* p = lines[i].GetWide();
      const size_t n = static_cast<size_t>(lines[i].GetLength());
      bytes.assign((n + 1) * 2, 0);
      for (size_t k = 0; k < n; ++k) {
        bytes[2 * k] = static_cast<Bytef>(p[k] & 0xFF);
        bytes[2 * k + 1] = static_cast<Bytef>((p[k] >> 8) & 0xFF);
      }
      crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
    }
    const DWORD value32 = static_cast<DWORD>(crc);
    SetValue(JoinKey(key, OString("(CRC32)")), &value32, sizeof(value32), REG_DWORD);
  }
  return true;
}

// ---- Import ----

struct ORegistry::ImportStep {
  enum Kind { DeleteTree, Section, Entry } kind;
  OString text;
};

// Both the import and the check of its headers walk these steps, so nothing can pass the check
// and then be read differently.
std::vector<ORegistry::ImportStep> ORegistry::ParseImportLines(const OStringArray& lines) {
  std::vector<ImportStep> steps;
  bool inSection = false;
  WideText entry;
  for (int i = 0; i < lines.GetSize(); ++i) {
    WideText line = Wide(lines[i]);
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    size_t end = line.size();
    while (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r' ||
                           line[end - 1] == '\n' || line[end - 1] == '\\'))
      --end;
    line = line.substr(start, end - start);
    if (inSection) {
      if (line.empty()) {
        // An entry left open by a trailing ',' ends with its section, never in the next one.
        inSection = false;
        entry.clear();
        continue;
      }
      entry += line;
      if (line.back() != ',') {
        steps.push_back({ImportStep::Entry, Text(entry)});
        entry.clear();
      }
      continue;
    }
    if (line.empty() || line[0] != '[') continue;
    size_t a = 0, b = line.size();
    while (a < b && (line[a] == '[' || line[a] == ']')) ++a;
    while (b > a && (line[b - 1] == '[' || line[b - 1] == ']')) --b;
    WideText header = line.substr(a, b - a);
    if (!header.empty() && header[0] == '-') {
      size_t k = 0;
      while (k < header.size() && header[k] == '-') ++k;
      steps.push_back({ImportStep::DeleteTree, Text(header.substr(k))});
    } else {
      steps.push_back({ImportStep::Section, Text(header)});
      inSection = true;
    }
  }
  return steps;
}

namespace {

// Two characters as one byte; a pair cut short counts 0 for what is missing.
std::vector<BYTE> ParseHexBytes(const WideText& text) {
  std::vector<BYTE> bytes;
  size_t pos = text.find(':');
  pos = pos == WideText::npos ? text.size() : pos + 1;
  for (;;) {
    // A pair cut short by the end counts 0: "hex:" gives one zero byte.
    if (pos + 1 < text.size())
      bytes.push_back(static_cast<BYTE>((HexDigit(text[pos]) * 16 + HexDigit(text[pos + 1])) & 0xFF));
    else
      bytes.push_back(0);
    const size_t comma = text.find(',', pos);
    if (comma == WideText::npos) break;
    pos = comma + 1;
  }
  return bytes;
}

}  // namespace

void ORegistry::ApplyEntry(const OString& entryText) {
  const WideText entry = Wide(entryText);
  WideText name, value;
  size_t split = WideText::npos;
  for (size_t i = 0; i + 1 < entry.size(); ++i) {
    if (entry[i] == '"' && entry[i + 1] == '=') {
      split = i;
      break;
    }
  }
  if (split != WideText::npos) {
    name = entry.substr(0, split + 1);
    size_t a = 0, b = name.size();
    while (a < b && name[a] == '"') ++a;
    while (b > a && name[b - 1] == '"') --b;
    name = name.substr(a, b - a);
    value = entry.substr(split + 2);
  } else if (!entry.empty()) {
    value = entry.substr(1);
  }
  const OString path = EscapeKeyName(Text(name));
  if (!value.empty() && value[0] == '"') {
    size_t a = 0, b = value.size();
    while (a < b && value[a] == '"') ++a;
    while (b > a && value[b - 1] == '"') --b;
    const WideText inner = value.substr(a, b - a);
    // Escaped quotes first, then doubled backslashes, each in one pass from the left.
    WideText unquoted;
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '"') {
        unquoted += WCHAR('"');
        ++i;
      } else {
        unquoted += inner[i];
      }
    }
    WideText text;
    for (size_t i = 0; i < unquoted.size(); ++i) {
      text += unquoted[i];
      if (unquoted[i] == '\\' && i + 1 < unquoted.size() && unquoted[i + 1] == '\\') ++i;
    }
    SetValue(path, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)), REG_SZ);
  } else if (StartsWith(value, AsciiWide("dword:"))) {
    char digits[9] = {0};
    for (size_t i = 0; i < 8 && 6 + i < value.size(); ++i) {
      const WCHAR c = value[6 + i];
      digits[i] = c < 0x80 && c != 0 ? static_cast<char>(c) : 'x';
    }
    const DWORD number = ParseHexDword(digits);
    SetValue(path, &number, sizeof(number), REG_DWORD);
  } else if (StartsWith(value, AsciiWide("hex"))) {
    DWORD type = REG_BINARY;
    if (value.compare(3, 3, AsciiWide("(7)")) == 0)
      type = REG_MULTI_SZ;
    else if (value.compare(3, 3, AsciiWide("(1)")) == 0)
      type = REG_SZ;  // a string the export had to write as bytes
    std::vector<BYTE> bytes = ParseHexBytes(value);
    if (type == REG_MULTI_SZ) {
      std::vector<WCHAR> units(bytes.size() / 2);
      for (size_t i = 0; i < units.size(); ++i) units[i] = WCHAR(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      bytes = RebuildMultiString(units.data(), units.size());
    }
    const DWORD count = static_cast<DWORD>(bytes.size());
    // Some registries look one unit past the stated size of string data for a terminator: zeros
    // behind the data keep that look inside this block, and are not part of the value.
    bytes.push_back(0);
    bytes.push_back(0);
    bytes.push_back(0);
    SetValue(path, bytes.data(), count, type);
  }
}

OString ORegistry::StepTarget(const ImportStep& step, const OString& basePath) {
  if (step.kind == ImportStep::Section) return GetDisplayName(FromDisplayName(step.text));
  OString key = basePath, value = FromDisplayName(step.text);
  if (!SplitPath(key, value)) return OString();
  return ToDisplayName(JoinKey(key, EscapeKeyName(value)));
}

bool ORegistry::ImportLines(const OStringArray& lines) { return ApplySteps(ParseImportLines(lines)); }

bool ORegistry::ImportRestricted(const OStringArray& lines, const OStringArray& roots) {
  const std::vector<ImportStep> steps = ParseImportLines(lines);
  OStringArray rootDisplays;
  for (int i = 0; i < roots.GetSize(); ++i) rootDisplays.Add(GetDisplayName(roots[i]));
  OString base = BasePath;
  for (const ImportStep& step : steps) {
    if (step.kind == ImportStep::Entry) continue;
    if (!StartsWithAny(StepTarget(step, base), rootDisplays)) return false;
    if (step.kind == ImportStep::Section) base = FromDisplayName(step.text);
  }
  return ApplySteps(steps);
}

bool ORegistry::ApplySteps(const std::vector<ImportStep>& steps) {
  const OString saved = BasePath;
  for (const ImportStep& step : steps) {
    switch (step.kind) {
      case ImportStep::DeleteTree:
        DeleteKey(FromDisplayName(step.text), true);
        break;
      case ImportStep::Section: {
        BasePath = FromDisplayName(step.text);
        OString key = BasePath, value;
        if (SplitPath(key, value)) {
          if (HKEY h = OpenKey(key, true)) RegCloseKey(h);
        }
        // The section replaces the key's contents; its subkeys come back in their own sections.
        DeleteMatching(OString("*"));
        break;
      }
      case ImportStep::Entry:
        ApplyEntry(step.text);
        break;
    }
  }
  BasePath = saved;
  return true;
}
