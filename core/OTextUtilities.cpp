#include "core/OTextUtilities.h"

#include <cstring>

#include "core/OUtf8.h"

// ---- UTF-8 ----------------------------------------------------------------------------------

void Utf8Encode(const OBuffer<WCHAR>& in, OBuffer<unsigned char>& out) {
  size_t length = 0;
  while (in.data != nullptr && length < in.count && in.data[length] != 0) ++length;
  const size_t needed = 3 * length + 1;
  if (out.count < needed) out.Resize(needed);
  const size_t written = Utf8EncodeUnits(in.data, length, out.data);
  out.Resize(written + 1);
}

void Utf8Decode(const OBuffer<unsigned char>& in, OBuffer<WCHAR>& out) {
  size_t length = 0;
  while (in.data != nullptr && length < in.count && in.data[length] != 0) ++length;
  const size_t needed = length + 1;
  if (out.count < needed) out.Resize(needed);
  const size_t written = Utf8DecodeBytes(in.data, length, out.data);
  out.Resize(written + 1);
}

OString OStringFromUtf8(const char* utf8) {
  OString result;
  result.SetCodePage(OSTRING_CP_UTF8);
  result = utf8;
  result.SetCodePage(0);
  return result;
}

// ---- Numbers --------------------------------------------------------------------------------

static OString DecimalText(UINT64 magnitude, bool negative) {
  char digits[24];
  char* p = digits + sizeof(digits);
  *--p = 0;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  return OString(static_cast<const char*>(p));
}

OString UIntToString(DWORD value) { return DecimalText(value, false); }

OString IntToString(INT32 value) {
  // The magnitude is taken in unsigned arithmetic so that the most negative value has one too.
  const UINT32 magnitude = value < 0 ? 0u - static_cast<UINT32>(value) : static_cast<UINT32>(value);
  return DecimalText(magnitude, value < 0);
}

OString UInt64ToString(UINT64 value) { return DecimalText(value, false); }

// ==== Decimal reading, fractions, language codes, patterns, hexadecimal, entities, Base64 and
// ==== lengths ====================================================================================

#include <string>
#include <string_view>

#ifdef TARVOLE_HAVE_PCRE2
#include <pcre2.h>
#endif
// ---- Fractions ----

DWORD MulFraction32(DWORD a, DWORD b) {
  if (a == 0xFFFFFFFFu) return b;
  if (b == 0xFFFFFFFFu) return a;
  return static_cast<DWORD>((static_cast<UINT64>(a) * b + 0x7FFFFFFFu) / 0xFFFFFFFFu);
}

// ---- Language codes ----

namespace {

struct LanguagePrefix {
  const char* prefix;
  const char* code;
};

const LanguagePrefix kLanguagePrefixes[] = {
    {"chs", "chs"}, {"zhi", "chs"}, {"cht", "cht"}, {"zhh", "cht"}, {"zhm", "cht"}, {"cs", "csy"}, {"da", "dan"},
    {"de", "deu"},  {"el", "ell"},  {"en", "enu"},  {"es", "esp"},  {"fi", "fin"},  {"fr", "fra"}, {"hu", "hun"},
    {"it", "ita"},  {"jpn", "jpn"}, {"ko", "kor"},  {"nl", "nld"},  {"no", "nor"},  {"pl", "plk"}, {"ptg", "ptg"},
    {"pt", "ptb"},  {"ru", "rus"},  {"sv", "sve"},  {"th", "tha"},  {"tr", "trk"},
};

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const char* psz, const char* pszPrefix) {
  for (; *pszPrefix != '\0'; ++psz, ++pszPrefix)
    if (AsciiLower(*psz) != *pszPrefix)
      return false;  // also stops at the end of psz, whose zero matches no prefix letter
  return true;
}

}  // namespace

const char* LanguageCodeTo3Letter(const char* pszLanguage) {
  if (pszLanguage != nullptr)
    for (const LanguagePrefix& row : kLanguagePrefixes)
      if (StartsWithNoCase(pszLanguage, row.prefix)) return row.code;
  return "enu";
}

// ---- Hexadecimal ----

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

DWORD ParseHexDword(const char* psz) {
  DWORD dwValue = 0;
  bool bEnded = (psz == nullptr);
  for (int i = 0; i < 4; ++i) {
    DWORD dwByte = 0;
    if (!bEnded) {
      if (psz[0] == '\0' || psz[1] == '\0') {
        bEnded = true;
      } else {
        // A pair that is not two hexadecimal digits counts 0, like one cut short.
        int hi = HexDigitValue(psz[0]);
        int lo = HexDigitValue(psz[1]);
        if (hi >= 0 && lo >= 0) dwByte = static_cast<DWORD>(hi << 4 | lo);
        psz += 2;
      }
    }
    dwValue = dwValue << 8 | dwByte;
  }
  return dwValue;
}

// ---- Decimal reading ----

int AsciiToInt(const char* psz) {
  if (psz == nullptr) return 0;
  while (*psz == ' ' || (*psz >= '\t' && *psz <= '\r')) ++psz;
  bool bNegative = false;
  if (*psz == '+' || *psz == '-') bNegative = (*psz++ == '-');
  long long n = 0;
  for (; *psz >= '0' && *psz <= '9'; ++psz) {
    n = n * 10 + (*psz - '0');
    if (n > 0x80000000LL) n = 0x80000000LL;  // saturated; further digits change nothing
  }
  if (bNegative) return static_cast<int>(-n);
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

// ---- Base64 ----

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 for every byte outside the alphabet; '=' is handled by the decoder itself.
struct Base64Table {
  signed char index[256];
  constexpr Base64Table() : index() {
    for (int i = 0; i < 256; ++i) index[i] = -1;
    for (int i = 0; i < 64; ++i) index[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<signed char>(i);
  }
};
constexpr Base64Table kBase64Table;

}  // namespace

void Base64EncodeBytes(const unsigned char* pb, size_t cb, char* pszOut, size_t* pcchOut) {
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= cb; i += 3) {
    DWORD v = static_cast<DWORD>(pb[i]) << 16 | static_cast<DWORD>(pb[i + 1]) << 8 | pb[i + 2];
    pszOut[o++] = kBase64Alphabet[v >> 18];
    pszOut[o++] = kBase64Alphabet[(v >> 12) & 0x3F];
    pszOut[o++] = kBase64Alphabet[(v >> 6) & 0x3F];
    pszOut[o++] = kBase64Alphabet[v & 0x3F];
  }
  if (cb - i == 1) {
    DWORD v = static_cast<DWORD>(pb[i]) << 16;
    pszOut[o++] = kBase64Alphabet[v >> 18];
    pszOut[o++] = kBase64Alphabet[(v >> 12) & 0x3F];
    pszOut[o++] = '=';
    pszOut[o++] = '=';
  } else if (cb - i == 2) {
    DWORD v = static_cast<DWORD>(pb[i]) << 16 | static_cast<DWORD>(pb[i + 1]) << 8;
    pszOut[o++] = kBase64Alphabet[v >> 18];
    pszOut[o++] = kBase64Alphabet[(v >> 12) & 0x3F];
    pszOut[o++] = kBase64Alphabet[(v >> 6) & 0x3F];
    pszOut[o++] = '=';
  }
  if (pcchOut != nullptr) *pcchOut = o;
}

// Encoded in place: the block grows to the text's size first and the groups are written from the
// last to the first, so that no group overwrites bytes still to be read (group g reads bytes 3g
// to 3g + 2 and writes 4g to 4g + 3). Out of memory throws std::bad_alloc and leaves the buffer
// as it was.
bool Base64Encode(OBuffer<unsigned char>& buffer) {
  const size_t cb = buffer.count;
  const size_t groups = cb / 3;
  const size_t rest = cb % 3;
  buffer.Resize(4 * ((cb + 2) / 3));
  unsigned char* p = buffer.data;
  if (rest != 0) {
    const unsigned char* in = p + 3 * groups;
    unsigned char* out = p + 4 * groups;
    const DWORD v = static_cast<DWORD>(in[0]) << 16 | (rest == 2 ? static_cast<DWORD>(in[1]) << 8 : 0);
    out[0] = kBase64Alphabet[v >> 18];
    out[1] = kBase64Alphabet[(v >> 12) & 0x3F];
    out[2] = rest == 2 ? kBase64Alphabet[(v >> 6) & 0x3F] : '=';
    out[3] = '=';
  }
  for (size_t g = groups; g-- > 0;) {
    const unsigned char* in = p + 3 * g;
    const DWORD v = static_cast<DWORD>(in[0]) << 16 | static_cast<DWORD>(in[1]) << 8 | in[2];
    unsigned char* out = p + 4 * g;
    out[0] = kBase64Alphabet[v >> 18];
    out[1] = kBase64Alphabet[(v >> 12) & 0x3F];
    out[2] = kBase64Alphabet[(v >> 6) & 0x3F];
    out[3] = kBase64Alphabet[v & 0x3F];
  }
  return true;
}

// Input that is not Base64 (a character outside the alphabet, a group of a single character)
// answers false and leaves out as it was; nothing is written outside the output. Out of memory
// throws std::bad_alloc, out as it was.
//
// The decoding stops at the first character outside the alphabet: at a "=" that ends the text,
// at anything else it fails, as it does when the characters before it end in a group of one. A
// first pass finds that point, so that the result's size is known and the bytes are decoded
// straight into out (in place when out is the input).
bool Base64Decode(const OBuffer<unsigned char>& in, OBuffer<unsigned char>& out) {
  const unsigned char* p = in.data;
  const size_t n = in.count;
  const signed char* index = kBase64Table.index;
  size_t m = 0;
  while (m + 4 <= n && (index[p[m]] | index[p[m + 1]] | index[p[m + 2]] | index[p[m + 3]]) >= 0) m += 4;
  while (m < n && index[p[m]] >= 0) ++m;
  if (m < n && p[m] != '=') return false;
  const size_t rest = m % 4;
  if (rest == 1) return false;  // one character cannot make a byte
  const size_t groups = m / 4;
  const size_t cb = 3 * groups + (rest == 0 ? 0 : rest - 1);
  const bool inPlace = out.data == in.data;
  if (!inPlace) out.Resize(cb);
  // Forward in place: group g reads 4g to 4g + 3 and writes 3g to 3g + 2.
  unsigned char* q = out.data;
  for (size_t g = 0; g < groups; ++g) {
    const unsigned char* c = p + 4 * g;
    const DWORD v = static_cast<DWORD>(index[c[0]]) << 18 | static_cast<DWORD>(index[c[1]]) << 12 |
                    static_cast<DWORD>(index[c[2]]) << 6 | static_cast<DWORD>(index[c[3]]);
    q[3 * g] = static_cast<unsigned char>(v >> 16);
    q[3 * g + 1] = static_cast<unsigned char>(v >> 8);
    q[3 * g + 2] = static_cast<unsigned char>(v);
  }
  if (rest >= 2) {
    const unsigned char* c = p + 4 * groups;
    const int a = index[c[0]], b = index[c[1]];
    q[3 * groups] = static_cast<unsigned char>(a << 2 | b >> 4);
    if (rest == 3) q[3 * groups + 1] = static_cast<unsigned char>(b << 4 | index[c[2]] >> 2);
  }
  if (inPlace) out.Resize(cb);
  return true;
}

// ---- Pattern matching -----------------------------------------------------------------------

namespace {

#ifdef TARVOLE_HAVE_PCRE2
// Patterns and texts can come from outside (printer replies, requests): a pathological pattern
// must not hold the thread, so the matcher works within fixed limits and a limit reached is no
// match.
const uint32_t kRegexMatchLimit = 1000000;
const uint32_t kRegexDepthLimit = 10000;
const uint32_t kRegexHeapLimitKiB = 8192;
#endif

const WCHAR kEmptyWide[1] = {0};

}  // namespace

bool RegexMatch(const OString& text, const OString& pattern) {
#ifdef TARVOLE_HAVE_PCRE2
  static_assert(sizeof(WCHAR) == sizeof(PCRE2_UCHAR16), "16-bit code units");
  const WCHAR* pszPattern = pattern.GetWide();
  const WCHAR* pszText = text.GetWide();
  if (pszPattern == nullptr) pszPattern = kEmptyWide;
  if (pszText == nullptr) pszText = kEmptyWide;

  int nError = 0;
  PCRE2_SIZE nErrorOffset = 0;
  pcre2_code* pCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pszPattern), WideLength(pszPattern), PCRE2_DOTALL,
                                    &nError, &nErrorOffset, nullptr);
  if (pCode == nullptr) return false;
  bool bMatch = false;
  pcre2_match_context* pContext = pcre2_match_context_create(nullptr);
  pcre2_match_data* pMatch = pcre2_match_data_create_from_pattern(pCode, nullptr);
  if (pContext != nullptr && pMatch != nullptr) {
    pcre2_set_match_limit(pContext, kRegexMatchLimit);
    pcre2_set_depth_limit(pContext, kRegexDepthLimit);
    pcre2_set_heap_limit(pContext, kRegexHeapLimitKiB);
    int rc = pcre2_match(pCode, reinterpret_cast<PCRE2_SPTR>(pszText), WideLength(pszText), 0, 0, pMatch, pContext);
    bMatch = rc >= 0;
  }
  pcre2_match_data_free(pMatch);
  pcre2_match_context_free(pContext);
  pcre2_code_free(pCode);
  return bMatch;
#else
  (void)text;
  (void)pattern;
  (void)kEmptyWide;
  return false;
#endif
}

// ---- Entity decoding ------------------------------------------------------------------------

OString UnescapeXpmlEntities(const OString& text) {
  OString result(text);
  result.Replace(OString("%apos;"), OString("'"));
  result.Replace(OString("%amp;"), OString("&"));
  result.Replace(OString("%lt;"), OString("<"));
  return result;
}

namespace {

// The replacement of a complete entity ("&" up to, not including, ";").
void AppendEntity(std::string& out, const char* pEntity, size_t cb) {
  std::string_view entity(pEntity, cb);
  if (entity == "&amp")
    out += '&';
  else if (entity == "&lt")
    out += '<';
  else if (entity == "&gt")
    out += '>';
  else if (entity == "&quot")
    out += '"';
  else if (cb > 2 && entity[1] == '#') {
    int nValue = 0;
    for (size_t i = 2; i < cb; ++i) {
      if (entity[i] < '0' || entity[i] > '9') {
        out += '?';
        return;
      }
      nValue = nValue * 10 + (entity[i] - '0');  // at most 8 digits: no overflow
    }
    if (nValue >= 256)
      out += '?';
    else if (nValue != 0)
      out += static_cast<char>(nValue);
  } else
    out += '?';
}

}  // namespace

// Byte by byte: an entity is "&" and at most nine more bytes up to ";"; ten bytes without one
// are copied unchanged, a further "&" copies what was collected and starts anew, an entity still
// open at the end is dropped. "&amp;", "&lt;", "&gt;", "&quot;" and "&#" decimal ";" (1 to 255)
// are decoded, "&#0;" gives nothing, every other entity "?".
OString UnescapeXml(const OString& text) {
  const char* p = text.GetNarrow();
  std::string out;
  if (p != nullptr) {
    const size_t kMaxEntity = 10;
    char entity[kMaxEntity];
    size_t cbEntity = 0;
    bool bInEntity = false;
    for (; *p != '\0'; ++p) {
      char c = *p;
      if (!bInEntity) {
        if (c == '&') {
          entity[0] = c;
          cbEntity = 1;
          bInEntity = true;
        } else
          out += c;
      } else if (c == '&') {
        out.append(entity, cbEntity);
        entity[0] = c;
        cbEntity = 1;
      } else if (c == ';') {
        AppendEntity(out, entity, cbEntity);
        bInEntity = false;
      } else {
        entity[cbEntity++] = c;
        if (cbEntity == kMaxEntity) {
          out.append(entity, cbEntity);
          bInEntity = false;
        }
      }
    }
  }
  OString result;
  result.Assign(out.data(), out.size());
  return result;
}

// ---- Lengths --------------------------------------------------------------------------------

namespace {

bool IsLengthBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EqualsNoCase(const char* psz, const char* pszLower) {
  for (; *pszLower != '\0'; ++psz, ++pszLower)
    if (AsciiLower(*psz) != *pszLower) return false;
  return *psz == '\0';
}

// MulDiv's rounding (half away from zero) on 64 bits.
INT64 MulDivRound(INT64 a, INT64 b, INT64 c) {
  INT64 p = a * b;
  bool bNegative = (p < 0) != (c < 0);
  UINT64 up = p < 0 ? static_cast<UINT64>(-p) : static_cast<UINT64>(p);
  UINT64 uc = c < 0 ? static_cast<UINT64>(-c) : static_cast<UINT64>(c);
  INT64 q = static_cast<INT64>((up + uc / 2) / uc);
  return bNegative ? -q : q;
}

INT32 Saturate32(INT64 v) {
  if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFFLL - 1) return static_cast<INT32>(-0x7FFFFFFFLL - 1);
  return static_cast<INT32>(v);
}

// 0 stays 0; at or beyond the limit the value saturates; otherwise x x mul / div rounded.
INT32 ScaleLength(INT64 x, INT64 nLimit, INT64 nMul, INT64 nDiv) {
  if (x == 0) return 0;
  if (nLimit != 0) {
    if (x >= nLimit) return 0x7FFFFFFF;
    if (x <= -nLimit) return static_cast<INT32>(-0x7FFFFFFFLL - 1);
  }
  // Without a limit (points with a fraction) the product saturates instead of overflowing.
  const INT64 kMaxFactor = 0x7FFFFFFFFFFFLL;
  if (x > kMaxFactor)
    x = kMaxFactor;
  else if (x < -kMaxFactor)
    x = -kMaxFactor;
  return Saturate32(MulDivRound(x, nMul, nDiv));
}

}  // namespace

void SplitNumberAndUnit(const OString& text, OString& number, OString& unit) {
  const char* p = text.GetNarrow();
  if (p == nullptr) p = "";
  size_t cb = strlen(p);
  size_t b = 0;
  while (b < cb && IsLengthBlank(p[b])) ++b;
  while (cb > b && IsLengthBlank(p[cb - 1])) --cb;
  size_t e = b;
  while (e < cb && (p[e] == '+' || p[e] == '-' || p[e] == '.' || (p[e] >= '0' && p[e] <= '9'))) ++e;
  size_t u = e;
  while (u < cb && IsLengthBlank(p[u])) ++u;
  number = OString();
  number.Assign(p + b, e - b);
  unit = OString();
  unit.Assign(p + u, cb - u);
}

INT64 ParseFixedPoint(const OString& number, int nDecimals) {
  // The whole part runs to the first '.', the fraction from behind it; the fraction's digits
  // end at the first character that is not one, a second '.' included.
  const int nPoint = number.Find('.');
  const OString whole = nPoint < 0 ? number : number.Left(nPoint);
  const char* pszWhole = whole.GetNarrow();
  if (pszWhole == nullptr) pszWhole = "";
  INT64 nWhole = AsciiToInt(pszWhole);
  const char* q = pszWhole;
  while (*q == ' ' || (*q >= '\t' && *q <= '\r')) ++q;
  bool bNegative = (*q == '-');
  INT64 nScale = 1;
  for (int i = 0; i < nDecimals; ++i) nScale *= 10;
  INT64 nMagnitude = (nWhole < 0 ? -nWhole : nWhole) * nScale;
  if (nDecimals > 0 && nPoint >= 0) {
    const OString fraction = number.Mid(nPoint + 1);
    const char* pszFraction = fraction.GetNarrow();
    INT64 nPlace = nScale / 10;
    for (int i = 0; i < nDecimals && pszFraction != nullptr && pszFraction[i] >= '0' && pszFraction[i] <= '9';
         ++i, nPlace /= 10)
      nMagnitude += (pszFraction[i] - '0') * nPlace;
  }
  return bNegative ? -nMagnitude : nMagnitude;
}

bool IsPointUnit(const OString& unit) {
  const char* p = unit.GetNarrow();
  if (p == nullptr) return false;
  return EqualsNoCase(p, "pt") || EqualsNoCase(p, "pts") || EqualsNoCase(p, "point") || EqualsNoCase(p, "points");
}

bool ParseLength(INT32& value, const OString& text) {
  value = 0;
  OString number, unit;
  SplitNumberAndUnit(text, number, unit);
  if (number.IsEmpty() || unit.IsEmpty()) return false;

  enum Unit { kInch, kMillimetre, kCentimetre, kMil, kPoint } eUnit;
  const char* pszUnit = unit.GetNarrow();
  if (AsciiLower(pszUnit[0]) == 'i' && AsciiLower(pszUnit[1]) == 'n')
    eUnit = kInch;
  else if (EqualsNoCase(pszUnit, "mm"))
    eUnit = kMillimetre;
  else if (EqualsNoCase(pszUnit, "cm"))
    eUnit = kCentimetre;
  else if (EqualsNoCase(pszUnit, "mils"))
    eUnit = kMil;
  else if (IsPointUnit(unit))
    eUnit = kPoint;
  else
    return false;

  if (number.Find('.') < 0) {
    INT64 n = AsciiToInt(number.GetNarrow());
    switch (eUnit) {
      case kInch:
        value = ScaleLength(n, 8454, 254000, 1);
        break;
      case kMillimetre:
        value = ScaleLength(n, 214748, 10000, 1);
        break;
      case kCentimetre:
        value = ScaleLength(n * 10, 214748, 10000, 1);
        break;
      case kMil:
        value = ScaleLength(n, 8454660, 254, 1);
        break;
      case kPoint:
        value = ScaleLength(n, 608688, 254000, 72);
        break;
    }
  } else {
    switch (eUnit) {
      case kInch:
        value = ScaleLength(ParseFixedPoint(number, 3), 8454660, 254, 1);
        break;
      case kMillimetre:
        value = ScaleLength(ParseFixedPoint(number, 3), 214748364, 10, 1);
        break;
      case kCentimetre:
        value = ScaleLength(ParseFixedPoint(number, 4), 214748364, 10, 1);
        break;
      case kMil:
        value = ScaleLength(ParseFixedPoint(number, 0), 8454660, 254, 1);
        break;
      case kPoint:
        value = ScaleLength(ParseFixedPoint(number, 3), 0, 254, 72);
        break;
    }
  }
  return true;
}
