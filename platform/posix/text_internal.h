// Linux stand-in, internal to the text area (utf8.cpp and text.cpp): the UTF-8 codec's loops and
// the code-page conversions are written once over where their result goes (a string, a caller's
// buffer that may be too small, a buffer known to be large enough, or only a count).
#pragma once

#include <cstddef>
#include <string>

#include "platform/posix/internal.h"

namespace tarvole_posix {

// ---- Sinks: where a conversion loop puts its units --------------------------------------------

// Only counts.
template <typename T>
struct CountSink {
  size_t count = 0;
  void Put(T) { ++count; }
};

// Writes what fits into the caller's buffer and counts everything.
template <typename T>
struct BoundedSink {
  T* out;
  size_t room;
  size_t count = 0;
  void Put(T unit) {
    if (count < room) out[count] = unit;
    ++count;
  }
};

// Writes into a buffer that the caller has sized for the longest result.
template <typename T>
struct DirectSink {
  T* out;
  size_t count = 0;
  void Put(T unit) { out[count++] = unit; }
};

template <typename T>
struct StringSink {
  std::basic_string<T>* out;
  void Put(T unit) { out->push_back(unit); }
};

// ---- The UTF-8 codec ------------------------------------------------------------------------------

namespace utf8_detail {

inline bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
inline bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u < 0xE000; }

// The number of bytes that follow a lead byte and the bits the lead carries; 0 for a byte that
// begins no sequence.
inline size_t TrailCount(unsigned char lead, char32_t* bits) {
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

// The range the byte after a lead byte may take: narrower than 80..BF for the leads whose full range
// would allow overlong forms, code points past U+10FFFF or (unless kept) surrogates.
inline void SecondByteRange(unsigned char lead, Utf8Errors errors, unsigned char* lo, unsigned char* hi) {
  *lo = 0x80;
  *hi = 0xBF;
  if (lead == 0xE0) *lo = 0xA0;
  if (lead == 0xED && errors != Utf8Errors::kKeepSurrogates) *hi = 0x9F;
  if (lead == 0xF0) *lo = 0x90;
  if (lead == 0xF4) *hi = 0x8F;
}

}  // namespace utf8_detail

// One code point as one unit or a surrogate pair.
template <typename Sink>
void PutCodePoint(Sink& out, char32_t cp) {
  if (cp < 0x10000) {
    out.Put(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.Put(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

namespace utf8_detail {

template <typename Sink>
bool DecodeUtf8Loop(const char* text, size_t length, Utf8Errors errors, Sink& out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      out.Put(s[i++]);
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
      out.Put(0xFFFD);
      i += taken;
      continue;
    }
    PutCodePoint(out, cp);
    i += need + 1;
  }
  return true;
}

template <typename Sink>
bool EncodeUtf8Loop(const char16_t* text, size_t length, Utf8Errors errors, Sink& out) {
  for (size_t i = 0; i < length; ++i) {
    char32_t cp = text[i];
    if (cp < 0x80) {
      out.Put(static_cast<char>(cp));
      continue;
    }
    if (IsHighSurrogate(cp) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if ((IsHighSurrogate(cp) || IsLowSurrogate(cp)) && errors != Utf8Errors::kKeepSurrogates) {
      if (errors == Utf8Errors::kFail) return false;
      cp = 0xFFFD;
    }
    if (cp < 0x800) {
      out.Put(static_cast<char>(0xC0 | (cp >> 6)));
      out.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.Put(static_cast<char>(0xE0 | (cp >> 12)));
      out.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.Put(static_cast<char>(0xF0 | (cp >> 18)));
      out.Put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

}  // namespace utf8_detail

// The loops run on a copy of the sink: a local whose address stays inside, so that the bytes they
// write cannot alias its cursor and it stays in registers.

// At most one unit per byte. False (kFail only) at the first ill-formed part.
template <typename Sink>
bool DecodeUtf8Into(const char* text, size_t length, Utf8Errors errors, Sink& out) {
  Sink local = out;
  const bool ok = utf8_detail::DecodeUtf8Loop(text, length, errors, local);
  out = local;
  return ok;
}

// At most three bytes per unit. False (kFail only) at the first unpaired surrogate.
template <typename Sink>
bool EncodeUtf8Into(const char16_t* text, size_t length, Utf8Errors errors, Sink& out) {
  Sink local = out;
  const bool ok = utf8_detail::EncodeUtf8Loop(text, length, errors, local);
  out = local;
  return ok;
}

}  // namespace tarvole_posix
