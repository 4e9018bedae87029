#include "tests/support/Text.h"

WideText Wide(const std::string& text) {
  WideText out;
  for (char c : text) out += static_cast<WCHAR>(static_cast<unsigned char>(c));
  return out;
}

std::string Narrow(const WideText& text) {
  std::string out;
  for (WCHAR c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string Narrow(const OString& text) { return Narrow(WideText(text.GetWide())); }
