// Linux stand-in: the one UTF-8 codec of the stand-in, for code page 65001 and for every text that
// crosses to Linux (paths, environment, event-log lines, registry dumps).
#include "platform/posix/internal.h"

namespace tarvole_posix {

namespace {

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u < 0xE000; }

// The range the byte after a lead byte may take: narrower than 80..BF for the leads whose full range
// would allow overlong forms, code points past U+10FFFF or (unless kept) surrogates.
void SecondByteRange(unsigned char lead, Utf8Errors errors, unsigned char* lo, unsigned char* hi) {
  *lo = 0x80;
  *hi = 0xBF;
  if (lead == 0xE0) *lo = 0xA0;
  if (lead == 0xED && errors != Utf8Errors::kKeepSurrogates) *hi = 0x9F;
  if (lead == 0xF0) *lo = 0x90;
  if (lead == 0xF4) *hi = 0x8F;
}

// The number of bytes that follow a lead byte and the bits the lead carries; 0 for a byte that
// begins no sequence.
size_t TrailCount(unsigned char lead, char32_t* bits) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    *bits = lead & 0x1F;
    return 1;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    *bits = lead & 0x0F;
    return 2;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    *bits = lead & 0x07;
    return 3;
  }
  return 0;
}

void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

void AppendCodePoint(std::u16string* out, char32_t cp) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool DecodeUtf8(const char* text, size_t length, Utf8Errors errors, std::u16string* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      out->push_back(s[i++]);
      continue;
    }
    char32_t cp = 0;
    const size_t need = TrailCount(s[i], &cp);
    unsigned char lo, hi;
    SecondByteRange(s[i], errors, &lo, &hi);
    // The ill-formed part is the longest start of a valid sequence, or the one byte.
    size_t taken = 1;
    for (; need != 0 && taken <= need && i + taken < length; ++taken) {
      const unsigned char c = s[i + taken];
      if (c < (taken == 1 ? lo : 0x80) || c > (taken == 1 ? hi : 0xBF)) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (need == 0 || taken <= need) {
      if (errors == Utf8Errors::kFail) return false;
      out->push_back(0xFFFD);
      i += taken;
      continue;
    }
    AppendCodePoint(out, cp);
    i += need + 1;
  }
  return true;
}

bool EncodeUtf8(const char16_t* text, size_t length, Utf8Errors errors, std::string* out) {
  for (size_t i = 0; i < length; ++i) {
    char32_t cp = text[i];
    if (IsHighSurrogate(cp) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if ((IsHighSurrogate(cp) || IsLowSurrogate(cp)) && errors != Utf8Errors::kKeepSurrogates) {
      if (errors == Utf8Errors::kFail) return false;
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return true;
}

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  out.reserve(length);
  EncodeUtf8(text, length, Utf8Errors::kKeepSurrogates, &out);
  return out;
}

std::string Utf16ToUtf8(const char16_t* text) {
  if (!text) return std::string();
  size_t n = 0;
  while (text[n]) ++n;
  return Utf16ToUtf8(text, n);
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  DecodeUtf8(text.data(), text.size(), Utf8Errors::kKeepSurrogates, &out);
  return out;
}

}  // namespace tarvole_posix
