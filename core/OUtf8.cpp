#include "core/OUtf8.h"

size_t WideLength(const WCHAR* text) {
  if (text == nullptr) return 0;
  const WCHAR* p = text;
  while (*p) ++p;
  return static_cast<size_t>(p - text);
}

size_t Utf8EncodeUnits(const WCHAR* in, size_t length, unsigned char* out) {
  size_t o = 0;
  UINT32 base = 0;
  bool haveBase = false;
  for (size_t i = 0; i < length; ++i) {
    const UINT32 u = static_cast<WORD>(in[i]);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate only prepares the code point; a unit other than a low surrogate
      // after it drops it.
      base = ((u - 0xD800) << 10) + 0x10000;
      haveBase = true;
      continue;
    }
    if (u < 0x80) {
      out[o++] = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
      out[o++] = static_cast<unsigned char>(0xC0 | (u >> 6));
      out[o++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      if (haveBase) {
        const UINT32 cp = base | (u - 0xDC00);
        out[o++] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        out[o++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        out[o++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[o++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      }
    } else {
      out[o++] = static_cast<unsigned char>(0xE0 | (u >> 12));
      out[o++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      out[o++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    }
    haveBase = false;
  }
  out[o] = 0;
  return o;
}

size_t Utf8DecodeBytes(const unsigned char* in, size_t length, WCHAR* out) {
  size_t o = 0;
  size_t i = 0;
  while (i < length) {
    const UINT32 b = in[i];
    if (b < 0x80) {
      out[o++] = static_cast<WCHAR>(b);
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      if (length - i < 2) break;  // cut short by the end of the text
      out[o++] = static_cast<WCHAR>(((b & 0x1F) << 6) | (in[i + 1] & 0x3F));
      i += 2;
    } else if ((b & 0xF0) == 0xE0) {
      if (length - i < 3) break;
      out[o++] = static_cast<WCHAR>(((b & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F));
      i += 3;
    } else {
      if (length - i < 4) break;
      // Unvalidated input may give a value below 0x10000 or above 0x10FFFF: the arithmetic stays
      // unsigned and each unit keeps its low 16 bits.
      const UINT32 cp =
          ((((((b & 0x0F) << 6) | (in[i + 1] & 0x3F)) << 6) | (in[i + 2] & 0x3F)) << 6 | (in[i + 3] & 0x3F)) - 0x10000u;
      out[o++] = static_cast<WCHAR>((0xD800u + (cp >> 10)) & 0xFFFFu);
      out[o++] = static_cast<WCHAR>((0xDC00u + (cp & 0x3FFu)) & 0xFFFFu);
      i += 4;
    }
  }
  out[o] = 0;
  return o;
}
