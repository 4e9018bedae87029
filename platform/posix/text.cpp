// Linux stand-in: code pages and their conversions.
//
// The double-byte pages take their mapping tables from glibc's iconv, read once per page at first
// use; the decoding rules (lead bytes, undefined sequences, default characters, the buffer-size
// protocol and the last errors) are those of Windows and are ours.
#include "platform/posix/text.h"

#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/testing/text.h"
#include "platform/posix/text_internal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using tarvole_posix::BoundedSink;
using tarvole_posix::CountSink;
using tarvole_posix::DirectSink;

constexpr tarvole_posix::Utf8Errors kReplace = tarvole_posix::Utf8Errors::kReplace;
constexpr tarvole_posix::Utf8Errors kFail = tarvole_posix::Utf8Errors::kFail;

constexpr UINT kDefaultAnsiCodePage = 1252;
std::atomic<UINT> g_ansiCodePage{kDefaultAnsiCodePage};

constexpr uint16_t kNoCode = 0xFFFF;

// Code page 1252 from 0x80 to 0x9F. Windows gives its five undefined bytes (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) the C1 control of the same value, both ways; every other byte is its own Latin-1 code point.
constexpr char16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// One single- or double-byte code page: bytes to UTF-16 and UTF-16 to bytes.
struct CodePageTable {
  UINT codePage = 0;
  bool lead[256] = {};
  char16_t single[256] = {};
  bool singleDefined[256] = {};
  std::vector<char16_t> pair;      // lead << 8 | trail -> unit; 0 when undefined
  std::vector<uint16_t> fromWide;  // unit -> byte (below 0x100) or lead << 8 | trail; kNoCode when none
  char16_t defaultUnicode = u'?';  // what an undefined byte sequence becomes
  uint16_t defaultCode = '?';      // what an unmappable unit becomes
  // GB18030 four-byte sequences of the Basic Multilingual Plane, by their linear index.
  std::vector<char16_t> four;
  std::vector<uint32_t> fourFromWide;  // unit -> linear index + 1, 0 when none
};

const char* IconvName(UINT codePage) {
  switch (codePage) {
    case 932:
      return "WINDOWS-31J";
    case 936:
      return "GBK";
    case 949:
      return "UHC";
    case 950:
      return "BIG5";
    case 1361:
      return "JOHAB";
    case 54936:
      return "GB18030";
    default:
      return nullptr;
  }
}

bool IsTableCodePage(UINT codePage) { return codePage == 1252 || IconvName(codePage) != nullptr; }

// Converts bytes to UTF-16 units with an open descriptor; false unless it converts completely.
bool IconvUnits(iconv_t cd, const char* in, size_t inLen, char16_t* out, size_t* outUnits) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  size_t srcLeft = inLen;
  char* dst = reinterpret_cast<char*>(out);
  size_t dstLeft = *outUnits * 2;
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0) return false;
  *outUnits = (*outUnits * 2 - dstLeft) / 2;
  return true;
}

bool IconvBytes(iconv_t cd, const char16_t* in, size_t inUnits, unsigned char* out, size_t* outLen) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = reinterpret_cast<char*>(const_cast<char16_t*>(in));
  size_t srcLeft = inUnits * 2;
  char* dst = reinterpret_cast<char*>(out);
  size_t dstLeft = *outLen;
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0) return false;
  *outLen -= dstLeft;
  return true;
}

size_t Gb18030Index(const unsigned char* b) {
  return ((static_cast<size_t>(b[0] - 0x81) * 10 + (b[1] - 0x30)) * 126 + (b[2] - 0x81)) * 10 + (b[3] - 0x30);
}
constexpr size_t kGb18030BmpCount = 39420;            // linear indexes of 81308130 .. 8431A439
constexpr size_t kGb18030SupplementaryBase = 189000;  // linear index of 90308130, U+10000

void Build1252(CodePageTable& t) {
  for (int b = 0; b < 256; ++b) {
    t.single[b] = (b >= 0x80 && b < 0xA0) ? k1252High[b - 0x80] : static_cast<char16_t>(b);
    t.singleDefined[b] = true;
  }
}

// The lead-byte ranges that Windows gives each double-byte page, assigned rows or not.
bool IsLeadByte(UINT codePage, int b) {
  switch (codePage) {
    case 932:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 1361:
      return (b >= 0x84 && b <= 0xD3) || (b >= 0xD8 && b <= 0xDE) || (b >= 0xE0 && b <= 0xF9);
    default:
      return b >= 0x81 && b <= 0xFE;
  }
}

bool BuildFromIconv(CodePageTable& t, const char* name) {
  iconv_t toWide = iconv_open("UTF-16LE", name);
  if (toWide == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_t fromWide = iconv_open(name, "UTF-16LE");
  if (fromWide == reinterpret_cast<iconv_t>(-1)) {
    iconv_close(toWide);
    return false;
  }
  t.pair.assign(65536, 0);
  for (int b = 0; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    char16_t out[4];
    size_t units = 4;
    if (IconvUnits(toWide, in, 1, out, &units) && units == 1) {
      t.single[b] = out[0];
      t.singleDefined[b] = true;
      continue;
    }
    if (!IsLeadByte(t.codePage, b)) continue;
    t.lead[b] = true;
    for (int trail = 0x21; trail < 0xFF; ++trail) {
      char two[2] = {static_cast<char>(b), static_cast<char>(trail)};
      units = 4;
      if (IconvUnits(toWide, two, 2, out, &units) && units == 1) t.pair[(b << 8) | trail] = out[0];
    }
  }
  t.fromWide.assign(65536, kNoCode);
  if (t.codePage == 54936) {
    t.four.assign(kGb18030BmpCount, 0);
    t.fourFromWide.assign(65536, 0);
  }
  for (uint32_t w = 0; w < 0x10000; ++w) {
    if (w >= 0xD800 && w < 0xE000) continue;
    char16_t unit = static_cast<char16_t>(w);
    unsigned char out[8];
    size_t len = sizeof out;
    if (!IconvBytes(fromWide, &unit, 1, out, &len)) continue;
    if (len == 1) {
      t.fromWide[w] = out[0];
    } else if (len == 2) {
      t.fromWide[w] = static_cast<uint16_t>((out[0] << 8) | out[1]);
    } else if (len == 4 && t.codePage == 54936) {
      size_t index = Gb18030Index(out);
      if (index < kGb18030BmpCount) {
        t.four[index] = unit;
        t.fourFromWide[w] = static_cast<uint32_t>(index + 1);
      }
    }
  }
  iconv_close(toWide);
  iconv_close(fromWide);
  // Every defined byte sequence converts back, even where the reverse table chose another one.
  for (int b = 0; b < 256; ++b) {
    if (t.singleDefined[b] && t.fromWide[t.single[b]] == kNoCode) t.fromWide[t.single[b]] = static_cast<uint16_t>(b);
  }
  for (uint32_t code = 0x8100; code < 0x10000; ++code) {
    char16_t w = t.pair[code];
    if (w != 0 && t.fromWide[w] == kNoCode) t.fromWide[w] = static_cast<uint16_t>(code);
  }
  return true;
}

// Windows' own additions to the iconv tables.
void AdjustForWindows(CodePageTable& t) {
  auto setSingle = [&t](int b, char16_t w) {
    t.single[b] = w;
    t.singleDefined[b] = true;
    t.lead[b] = false;
    t.fromWide[w] = static_cast<uint16_t>(b);
  };
  // End-user-defined characters: rows of the page laid over the private use area in order.
  auto userDefined = [&t](int leadFrom, int leadTo, std::initializer_list<std::pair<int, int>> trails, char16_t first) {
    char16_t w = first;
    for (int lead = leadFrom; lead <= leadTo; ++lead) {
      for (auto [from, to] : trails) {
        for (int trail = from; trail <= to; ++trail, ++w) {
          uint16_t code = static_cast<uint16_t>((lead << 8) | trail);
          if (t.pair[code] == 0) t.pair[code] = w;
          if (t.fromWide[w] == kNoCode) t.fromWide[w] = code;
        }
      }
    }
  };
  switch (t.codePage) {
    case 932:
      t.defaultUnicode = 0x30FB;
      userDefined(0xF0, 0xF9, {{0x40, 0x7E}, {0x80, 0xFC}}, 0xE000);
      setSingle(0x80, 0x0080);
      setSingle(0xA0, 0xF8F0);
      setSingle(0xFD, 0xF8F1);
      setSingle(0xFE, 0xF8F2);
      setSingle(0xFF, 0xF8F3);
      break;
    case 936:
      setSingle(0x80, 0x20AC);
      setSingle(0xFF, 0xF8F5);
      userDefined(0xAA, 0xAF, {{0xA1, 0xFE}}, 0xE000);
      userDefined(0xF8, 0xFE, {{0xA1, 0xFE}}, 0xE234);
      userDefined(0xA1, 0xA7, {{0x40, 0x7E}, {0x80, 0xA0}}, 0xE4C6);
      break;
    case 949:
      setSingle(0x80, 0x0080);
      setSingle(0xFF, 0xF8F7);
      userDefined(0xC9, 0xC9, {{0xA1, 0xFE}}, 0xE000);
      userDefined(0xFE, 0xFE, {{0xA1, 0xFE}}, 0xE05E);
      break;
    case 950:
      setSingle(0x80, 0x0080);
      setSingle(0xFF, 0xF8F8);
      userDefined(0x81, 0xA0, {{0x40, 0x7E}, {0xA1, 0xFE}}, 0xEEB8);
      userDefined(0xC6, 0xC8, {{0xA1, 0xFE}}, 0xF6B1);
      userDefined(0xFA, 0xFE, {{0x40, 0x7E}, {0xA1, 0xFE}}, 0xE000);
      break;
    case 1361:
      for (int b = 0x80; b <= 0x83; ++b) setSingle(b, static_cast<char16_t>(b));
      setSingle(0xFD, 0xF8F4);
      setSingle(0xFE, 0xF8F5);
      setSingle(0xFF, 0xF8F6);
      break;
    default:
      break;
  }
}

const CodePageTable* TableFor(UINT codePage) {
  struct Slot {
    std::once_flag once;
    std::unique_ptr<CodePageTable> table;
  };
  static Slot slots[7];
  static const UINT pages[7] = {1252, 932, 936, 949, 950, 1361, 54936};
  for (int i = 0; i < 7; ++i) {
    if (pages[i] != codePage) continue;
    std::call_once(slots[i].once, [&] {
      auto t = std::make_unique<CodePageTable>();
      t->codePage = codePage;
      if (codePage == 1252) {
        Build1252(*t);
      } else {
        if (!BuildFromIconv(*t, IconvName(codePage))) return;
        AdjustForWindows(*t);
      }
      slots[i].table = std::move(t);
    });
    return slots[i].table.get();
  }
  return nullptr;
}

UINT ResolveCodePage(UINT codePage) {
  if (codePage == CP_ACP || codePage == CP_THREAD_ACP) return g_ansiCodePage.load(std::memory_order_relaxed);
  return codePage;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u < 0xE000; }

// Bytes of a table page to UTF-16, at most one unit per byte; false (strict only) at the first
// undefined sequence.
template <typename Sink>
bool DecodeTableLoop(const CodePageTable& t, const unsigned char* s, size_t n, bool strict, Sink& out) {
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (!t.lead[b]) {
      if (t.singleDefined[b]) {
        out.Put(t.single[b]);
      } else {
        if (strict) return false;
        out.Put(t.defaultUnicode);
      }
      ++i;
      continue;
    }
    if (t.codePage == 54936 && i + 3 < n && s[i + 1] >= 0x30 && s[i + 1] <= 0x39 && s[i + 2] >= 0x81 &&
        s[i + 2] <= 0xFE && s[i + 3] >= 0x30 && s[i + 3] <= 0x39) {
      size_t index = Gb18030Index(s + i);
      if (index < kGb18030BmpCount && t.four[index] != 0) {
        out.Put(t.four[index]);
      } else if (index >= kGb18030SupplementaryBase && index - kGb18030SupplementaryBase < 0x100000) {
        tarvole_posix::PutCodePoint(out, static_cast<char32_t>(0x10000 + index - kGb18030SupplementaryBase));
      } else {
        if (strict) return false;
        out.Put(t.defaultUnicode);
      }
      i += 4;
      continue;
    }
    if (i + 1 >= n || s[i + 1] == 0) {
      // A lead byte with nothing (or the terminator) after it.
      if (strict) return false;
      out.Put(t.defaultUnicode);
      ++i;
      continue;
    }
    char16_t w = t.pair[(b << 8) | s[i + 1]];
    if (w == 0) {
      if (strict) return false;
      out.Put(t.defaultUnicode);
    } else {
      out.Put(w);
    }
    i += 2;
  }
  return true;
}

template <typename Sink>
void PutCode(Sink& out, uint16_t code) {
  if (code > 0xFF) out.Put(static_cast<char>(code >> 8));
  out.Put(static_cast<char>(code & 0xFF));
}

template <typename Sink>
void PutBytes(Sink& out, const unsigned char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) out.Put(static_cast<char>(b[i]));
}

// The longest result of encoding `units` units into a page: one byte a unit for 1252, two for
// the double-byte pages, four for GB18030, three for UTF-8.
size_t MostBytes(UINT page, size_t units) {
  if (page == 1252) return units;
  if (page == 54936) return 4 * units;
  if (page == CP_UTF8) return 3 * units;
  return 2 * units;
}

// The 1252 byte of the units 0x80 to 0xFFFF, by their place in the table of 0x80 to 0x9F.
int Byte1252(char16_t w) {
  for (int k = 0; k < 32; ++k)
    if (k1252High[k] == w) return 0x80 + k;
  return -1;
}

// UTF-16 to a table page; returns whether the default character was used.
template <typename Sink>
bool EncodeTableLoop(const CodePageTable& t, const char16_t* s, size_t n, uint16_t defaultCode, Sink& out) {
  bool usedDefault = false;
  for (size_t i = 0; i < n; ++i) {
    char16_t w = s[i];
    if (t.codePage == 1252) {
      if (w < 0x80 || (w >= 0xA0 && w < 0x100)) {
        out.Put(static_cast<char>(w));
        continue;
      }
      if (const int b = Byte1252(w); b >= 0) {
        out.Put(static_cast<char>(b));
        continue;
      }
    } else if (IsHighSurrogate(w) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
      if (t.codePage == 54936) {
        size_t index = kGb18030SupplementaryBase + ((static_cast<size_t>(w) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        unsigned char b[4];
        b[3] = static_cast<unsigned char>(0x30 + index % 10);
        index /= 10;
        b[2] = static_cast<unsigned char>(0x81 + index % 126);
        index /= 126;
        b[1] = static_cast<unsigned char>(0x30 + index % 10);
        b[0] = static_cast<unsigned char>(0x81 + index / 10);
        PutBytes(out, b, 4);
        ++i;
        continue;
      }
      // A pair that the page cannot hold is one character, so one default character.
      ++i;
    } else if (!IsHighSurrogate(w) && !IsLowSurrogate(w)) {
      if (t.fromWide[w] != kNoCode) {
        PutCode(out, t.fromWide[w]);
        continue;
      }
      if (t.codePage == 54936 && t.fourFromWide[w] != 0) {
        size_t index = t.fourFromWide[w] - 1;
        unsigned char b[4];
        b[3] = static_cast<unsigned char>(0x30 + index % 10);
        index /= 10;
        b[2] = static_cast<unsigned char>(0x81 + index % 126);
        index /= 126;
        b[1] = static_cast<unsigned char>(0x30 + index % 10);
        b[0] = static_cast<unsigned char>(0x81 + index / 10);
        PutBytes(out, b, 4);
        continue;
      }
    }
    PutCode(out, defaultCode);
    usedDefault = true;
  }
  return usedDefault;
}

// The loops run on a copy of the sink, which the bytes they write cannot alias (see text_internal.h).
template <typename Sink>
bool DecodeTable(const CodePageTable& t, const unsigned char* s, size_t n, bool strict, Sink& out) {
  Sink local = out;
  const bool ok = DecodeTableLoop(t, s, n, strict, local);
  out = local;
  return ok;
}

template <typename Sink>
bool EncodeTable(const CodePageTable& t, const char16_t* s, size_t n, uint16_t defaultCode, Sink& out) {
  Sink local = out;
  const bool usedDefault = EncodeTableLoop(t, s, n, defaultCode, local);
  out = local;
  return usedDefault;
}

}  // namespace

int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  (void)Locale;
  if (LCType != LOCALE_SABBREVLANGNAME) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  static const char kAbbreviation[] = "ENU";
  const int needed = static_cast<int>(sizeof kAbbreviation);
  if (cchData == 0) return needed;
  if (cchData < 0 || lpLCData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cchData < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(lpLCData, kAbbreviation, sizeof kAbbreviation);
  return needed;
}

UINT WINAPI GetACP() { return g_ansiCodePage.load(std::memory_order_relaxed); }

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && lpWideCharStr == nullptr) ||
      (cchWideChar > 0 && static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT page = ResolveCodePage(CodePage);
  if (page != CP_UTF8 && !IsTableCodePage(page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  constexpr DWORD kKnownFlags = MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  if ((dwFlags & ~kKnownFlags) != 0 || (dwFlags & (MB_PRECOMPOSED | MB_COMPOSITE)) == (MB_PRECOMPOSED | MB_COMPOSITE) ||
      ((page == CP_UTF8 || page == 54936) && (dwFlags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
  size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);

  const CodePageTable* table = nullptr;
  if (page != CP_UTF8) {
    table = TableFor(page);
    if (table == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  auto decode = [&](auto& sink) {
    return page == CP_UTF8 ? tarvole_posix::DecodeUtf8Into(lpMultiByteStr, length, strict ? kFail : kReplace, sink)
                           : DecodeTable(*table, bytes, length, strict, sink);
  };
  // No page gives more units than bytes: a buffer that long takes the result in one pass. A
  // strict conversion first makes sure that it succeeds, since a failure writes nothing.
  if (!strict && static_cast<size_t>(cchWideChar) >= length) {
    DirectSink<char16_t> sink{lpWideCharStr};
    decode(sink);
    return static_cast<int>(sink.count);
  }
  CountSink<char16_t> counted;
  if (!decode(counted)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (counted.count > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cchWideChar == 0) return static_cast<int>(counted.count);
  // What fits is written also when the buffer is too small.
  BoundedSink<char16_t> sink{lpWideCharStr, static_cast<size_t>(cchWideChar)};
  decode(sink);
  if (counted.count > static_cast<size_t>(cchWideChar)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<int>(counted.count);
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && lpMultiByteStr == nullptr) ||
      (cbMultiByte > 0 && static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT page = ResolveCodePage(CodePage);
  if (page != CP_UTF8 && !IsTableCodePage(page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  constexpr DWORD kKnownFlags =
      WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_ERR_INVALID_CHARS | WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS;
  if ((dwFlags & ~kKnownFlags) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (page == CP_UTF8) {
    if ((dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    if (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  } else if (page == 54936) {
    if ((dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
  } else if ((dwFlags & WC_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  const bool strict = (dwFlags & WC_ERR_INVALID_CHARS) != 0;
  size_t length = 0;
  if (cchWideChar == -1) {
    while (lpWideCharStr[length] != 0) ++length;
    ++length;
  } else {
    length = static_cast<size_t>(cchWideChar);
  }

  const CodePageTable* table = nullptr;
  uint16_t defaultCode = 0;
  if (page != CP_UTF8) {
    table = TableFor(page);
    if (table == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (strict) {
      // Only a lone surrogate cannot be written in GB18030.
      for (size_t i = 0; i < length; ++i) {
        bool paired = IsHighSurrogate(lpWideCharStr[i]) && i + 1 < length && IsLowSurrogate(lpWideCharStr[i + 1]);
        if (paired) {
          ++i;
        } else if (IsHighSurrogate(lpWideCharStr[i]) || IsLowSurrogate(lpWideCharStr[i])) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
      }
    }
    defaultCode = table->defaultCode;
    if (lpDefaultChar != nullptr) {
      auto first = static_cast<unsigned char>(lpDefaultChar[0]);
      defaultCode = first;
      if (table->lead[first] && lpDefaultChar[1] != 0)
        defaultCode = static_cast<uint16_t>((first << 8) | static_cast<unsigned char>(lpDefaultChar[1]));
    }
  }
  // Whether the default character was used; the UTF-8 encoder fails (strict) or uses none.
  bool usedDefault = false;
  auto encode = [&](auto& sink) {
    if (page == CP_UTF8) return tarvole_posix::EncodeUtf8Into(lpWideCharStr, length, strict ? kFail : kReplace, sink);
    usedDefault = EncodeTable(*table, lpWideCharStr, length, defaultCode, sink);
    return true;
  };
  // A buffer as long as the longest result takes it in one pass; a strict UTF-8 conversion
  // first makes sure that it succeeds, since a failure writes nothing.
  if (!(strict && page == CP_UTF8) && static_cast<size_t>(cbMultiByte) >= MostBytes(page, length)) {
    DirectSink<char> sink{lpMultiByteStr};
    encode(sink);
    if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    return static_cast<int>(sink.count);
  }
  CountSink<char> counted;
  if (!encode(counted)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (counted.count > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  if (cbMultiByte == 0) return static_cast<int>(counted.count);
  // What fits is written also when the buffer is too small.
  BoundedSink<char> sink{lpMultiByteStr, static_cast<size_t>(cbMultiByte)};
  encode(sink);
  if (counted.count > static_cast<size_t>(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<int>(counted.count);
}

namespace tarvole_testing {

BOOL SetAnsiCodePage(UINT codePage) {
  if (codePage == CP_UTF8 || (IsTableCodePage(codePage) && TableFor(codePage) != nullptr)) {
    g_ansiCodePage.store(codePage, std::memory_order_relaxed);
    return TRUE;
  }
  return FALSE;
}

void ResetAnsiCodePage() { g_ansiCodePage.store(kDefaultAnsiCodePage, std::memory_order_relaxed); }

}  // namespace tarvole_testing
