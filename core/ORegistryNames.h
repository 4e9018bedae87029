// Helpers shared by the registry sources: wide working text and the joining of names into
// settings paths. Not for use outside the ORegistry family.
#pragma once

#include <string>

#include "core/OString.h"

namespace ORegistryNames {

typedef std::basic_string<WCHAR> WideText;

inline WideText Wide(const OString& s) { return WideText(s.GetWide()); }

inline OString Text(const WideText& w) {
  OString s;
  s.Assign(w.data(), w.size());
  return s;
}

// Text of the registry's own (hive names, value types, SDDL): ASCII, widened unit by unit.
inline WideText AsciiWide(const char* text) {
  WideText w;
  for (; *text; ++text) w += WCHAR(static_cast<unsigned char>(*text));
  return w;
}

void ReplaceAll(WideText& text, const WCHAR* pattern, const WCHAR* replacement);
void ReplaceChar(WideText& text, WCHAR from, WCHAR to);

// A name joined below a key path; no separator after a bare root ("2:"), as in SplitPath.
OString JoinKey(const OString& keyPath, const OString& name);

// A registry name as one path element: '\' would otherwise read as a separator.
OString PathElement(const OString& name);

}  // namespace ORegistryNames
