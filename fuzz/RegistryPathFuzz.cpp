// Settings paths: a base path and a path, split, expanded and decoded. Input: bytes as UTF-16LE
// units; the first zero unit separates the base path from the path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ORegistry.h"

namespace {

typedef std::basic_string<WCHAR> WideText;

OString Text(const WideText& w) {
  OString s;
  s.Assign(w.data(), w.size());
  return s;
}

bool Same(const OString& a, const OString& b) { return WideText(a.GetWide()) == WideText(b.GetWide()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WideText units;
  for (size_t i = 0; i + 1 < size; i += 2) units += WCHAR(data[i] | (data[i + 1] << 8));
  const size_t zero = units.find(WCHAR(0));
  const WideText base = zero == WideText::npos ? WideText() : units.substr(0, zero);
  WideText path = zero == WideText::npos ? units : units.substr(zero + 1);
  path = WideText(path.c_str());

  ORegistry reg;
  OString key = Text(base), value = Text(path);
  if (reg.SplitPath(key, value)) {
    HKEY root;
    OString subKey;
    ParseRoot(key, root, subKey);
    const OString display = ToDisplayName(key);
    FromDisplayName(display);
    // A decoded value name escapes into one path element and decodes back to itself.
    const OString escaped = EscapeKeyName(value);
    for (const WCHAR* p = escaped.GetWide(); *p; ++p)
      if (*p == '/' || *p == ':') __builtin_trap();
    if (!Same(UnescapeKeyName(escaped), value)) __builtin_trap();
  }
  // Decoding never lengthens a text.
  const OString decoded = UnescapeKeyName(Text(path));
  if (decoded.GetLength() > static_cast<int>(path.size())) __builtin_trap();
  return 0;
}
