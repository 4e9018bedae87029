/*
 * Converts test text between byte strings, wide strings and OString, unit by unit and without
 * regard to the system code page.
 */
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

std::string Narrow(const OString& text) {
  const WCHAR* wide = text.GetWide();
  return wide != nullptr ? Narrow(WideText(wide)) : std::string();
}

std::string EnvironmentText(const WCHAR* name) {
  WCHAR buffer[64] = {};
  DWORD n = GetEnvironmentVariableW(name, buffer, 64);
  // On success n excludes the terminator; when the buffer is too small it is the size needed. A
  // value of 63 units fits, while one of 64 gives 65 and so an empty result.
  return n == 0 || n >= 64 ? std::string() : Narrow(OString(buffer));
}

std::string Utf8(const OString& text) {
  std::string out;
  const WCHAR* p = text.GetWide();
  if (p == nullptr) return out;
  for (; *p; ++p) {
    // Only 16 bits are kept, so three bytes are the longest form: 0xE9 becomes C3 A9 and 0x20AC
    // becomes E2 82 AC.
    const unsigned c = static_cast<unsigned>(*p) & 0xFFFF;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
