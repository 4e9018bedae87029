// Linux stand-in: case mapping, the lstr functions and the wsprintf dialect.
#include "platform/posix/base.h"
#include "platform/posix/text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

#include "platform/posix/text_case.inc"

// Binary search over the first column, so the rows must be sorted by it in ascending order. A unit
// with no row comes back unchanged. The search sees one 16-bit unit at a time, so a surrogate pair
// is not mapped as one character.
template <size_t N>
char16_t MapUnit(const uint16_t (&table)[N][2], char16_t u) {
  const uint16_t(*end)[2] = table + N;
  auto it = std::lower_bound(table, end, u, [](const uint16_t(&row)[2], char16_t key) { return row[0] < key; });
  return (it != end && (*it)[0] == u) ? static_cast<char16_t>((*it)[1]) : u;
}

// ASCII is answered by arithmetic, 'a' (97) to 'A' (65), and the table is searched from 0x80 up.
char16_t ToUpperUnit(char16_t u) {
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? static_cast<char16_t>(u - 32) : u;
  return MapUnit(kUpperCase, u);
}

char16_t ToLowerUnit(char16_t u) {
  if (u < 0x80) return (u >= 'A' && u <= 'Z') ? static_cast<char16_t>(u + 32) : u;
  return MapUnit(kLowerCase, u);
}

// Callers use this to reject a locale; the accepted ones, 0x0400, 0x0800, 0x007F, 0 and 0x0409
// (English, United States), share one case mapping.
bool IsKnownLocale(LCID locale) {
  return locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT || locale == LOCALE_INVARIANT ||
         locale == LOCALE_NEUTRAL || locale == 0x0409;
}

// Linguistic order of the default table for the ASCII range, as CompareString gives it. Control
// characters, the apostrophe and the hyphen weigh nothing at first and only break ties; then come
// white space and punctuation, the mathematical signs, the digits, and the letters without regard to
// case (lower case before upper case when all else is equal).
constexpr char kIgnorableOrder[] =
    "\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f'-";
// A character's place in this string is its weight, so inserting or moving one shifts what
// follows: the space weighs 1, '0' 37 and '9' 46.
constexpr char kSymbolOrder[] = " \t\n\v\f\r!\"#$%&()*,./:;?@[\\]^_`{|}~+<=>0123456789";

// A nonzero entry in special marks a character as ignorable at first; the other ASCII characters
// but zero get their weight in primary. The two order strings must stay disjoint, because the
// comparison looks at special first.
struct SortWeights {
  int primary[128];
  int special[128];
  SortWeights() {
    for (int c = 0; c < 128; ++c) primary[c] = special[c] = 0;
    int w = 1;
    for (const char* p = kIgnorableOrder; *p; ++p) special[static_cast<unsigned char>(*p)] = w++;
    w = 1;
    for (const char* p = kSymbolOrder; *p; ++p) primary[static_cast<unsigned char>(*p)] = w++;
    // The weights go on from the digits, with both cases sharing one: 'a' and 'A' weigh 47, 'z'
    // and 'Z' 72.
    for (int c = 'a'; c <= 'z'; ++c) primary[c] = primary[c - 32] = w++;
  }
};
// Built on the first call and shared from then on; the language guards the initialisation of a
// local static against concurrent first calls.
const SortWeights& Weights() {
  static const SortWeights weights;
  return weights;
}

// Other characters sort after ASCII by their lower-case code point.
int PrimaryWeight(char16_t u) {
  if (u < 0x80) return Weights().primary[u];
  // The offset lifts these above the largest ASCII weight, 72, and the largest sum, 0x1FFFF, still
  // fits in an int.
  return 0x10000 + ToLowerUnit(u);
}

int Sign(long long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Splits each string into three lists and compares them in order of importance: a later list
// counts only when the earlier ones are equal. So "a" sorts before "B" by primary weight, "a"
// before "A" by case, and "coop" before "co-op" by the hyphen. Returns -1, 0 or 1.
int CompareLinguistic(const char16_t* a, const char16_t* b, bool ignoreCase) {
  struct Key {
    std::vector<int> primary, caseLevel, special;
  };
  auto keyOf = [](const char16_t* s) {
    Key k;
    for (; *s; ++s) {
      char16_t u = *s;
      // An ignorable character enters neither of the other lists, which keeps primary and
      // caseLevel the same length, with matching positions.
      if (u < 0x80 && Weights().special[u] != 0) {
        k.special.push_back(Weights().special[u]);
        continue;
      }
      k.primary.push_back(PrimaryWeight(u));
      // 1 marks upper case, so lower case sorts first at the leftmost position where the two
      // differ.
      k.caseLevel.push_back(ToLowerUnit(u) != u ? 1 : 0);
    }
    return k;
  };
  Key ka = keyOf(a), kb = keyOf(b);
  // A list that is the beginning of the other sorts first, so "ab" comes before "abc".
  auto cmp = [](const std::vector<int>& x, const std::vector<int>& y) {
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end())   ? -1
           : std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end()) ? 1
                                                                                  : 0;
  };
  if (int r = cmp(ka.primary, kb.primary)) return r;
  if (!ignoreCase) {
    if (int r = cmp(ka.caseLevel, kb.caseLevel)) return r;
  }
  return cmp(ka.special, kb.special);
}

// With a length of -1 the conversion includes the terminator, so the string holds a trailing zero
// unit; the callers read it through c_str() and stop there. A failed conversion gives an empty
// string, which then takes part in the comparison as such.
std::u16string AnsiToWide(LPCSTR s) {
  std::u16string out;
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, s, -1, &out[0], n);
  return out;
}

}  // namespace

// Checks the parameters first, then the flags, then the room; each failure sets the last error and
// returns 0 before anything is written. Success returns the number of units, so 0 means failure
// without ambiguity, an empty source count having been rejected.
int WINAPI LCMapStringW(LCID Locale, DWORD dwMapFlags, LPCWSTR lpSrcStr, int cchSrc, LPWSTR lpDestStr, int cchDest) {
  if (lpSrcStr == nullptr || cchSrc == 0 || cchSrc < -1 || cchDest < 0 || (cchDest > 0 && lpDestStr == nullptr) ||
      !IsKnownLocale(Locale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD caseFlags = dwMapFlags & (LCMAP_UPPERCASE | LCMAP_LOWERCASE);
  // Exactly one direction must be given. The linguistic flag is accepted but does not change the
  // mapping.
  if ((dwMapFlags & ~static_cast<DWORD>(LCMAP_UPPERCASE | LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING)) != 0 ||
      caseFlags == 0 || caseFlags == (LCMAP_UPPERCASE | LCMAP_LOWERCASE)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t length = 0;
  if (cchSrc == -1) {
    while (lpSrcStr[length] != 0) ++length;
    // The terminator is part of the source here and is copied too: "abc" gives 4 with a count of
    // -1, but 3 and no terminator with a count of 3.
    ++length;
  } else {
    length = static_cast<size_t>(cchSrc);
  }
  // A size query: the mapping is one unit to one unit, so the source length is the answer and the
  // destination may be null.
  if (cchDest == 0) return static_cast<int>(length);
  if (length > static_cast<size_t>(cchDest)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Unit by unit, so the source and the destination may be the same buffer.
  for (size_t i = 0; i < length; ++i) {
    lpDestStr[i] = caseFlags == LCMAP_UPPERCASE ? ToUpperUnit(lpSrcStr[i]) : ToLowerUnit(lpSrcStr[i]);
  }
  return static_cast<int>(length);
}

LPWSTR WINAPI CharUpperW(LPWSTR lpsz) {
  auto value = reinterpret_cast<uintptr_t>(lpsz);
  // A null pointer also lands here and comes back as null, without being read.
  if (value < 0x10000)
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(ToUpperUnit(static_cast<char16_t>(value))));
  // The text is overwritten, so it must be writable and end in a zero unit.
  for (LPWSTR p = lpsz; *p; ++p) *p = ToUpperUnit(*p);
  return lpsz;
}

LPWSTR WINAPI CharLowerW(LPWSTR lpsz) {
  auto value = reinterpret_cast<uintptr_t>(lpsz);
  if (value < 0x10000)
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(ToLowerUnit(static_cast<char16_t>(value))));
  for (LPWSTR p = lpsz; *p; ++p) *p = ToLowerUnit(*p);
  return lpsz;
}

// Counts 16-bit units, so a surrogate pair counts as two.
int WINAPI lstrlenW(LPCWSTR lpString) {
  if (lpString == nullptr) return 0;
  size_t n = 0;
  while (lpString[n] != 0) ++n;
  return static_cast<int>(n);
}

int WINAPI lstrlenA(LPCSTR lpString) { return lpString == nullptr ? 0 : static_cast<int>(std::strlen(lpString)); }

// A null string sorts before a non-null one, even an empty one, and two nulls are equal: null
// against "" gives Sign(0 - 1), which is -1.
int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return Sign((lpString1 != nullptr) - (lpString2 != nullptr));
  return CompareLinguistic(lpString1, lpString2, false);
}

int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return Sign((lpString1 != nullptr) - (lpString2 != nullptr));
  return CompareLinguistic(lpString1, lpString2, true);
}

int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return Sign((lpString1 != nullptr) - (lpString2 != nullptr));
  // Both sides go through the ANSI page to UTF-16, so narrow text sorts by the same weights as
  // wide text. The temporary strings live until the full expression ends, which covers the whole
  // comparison.
  return CompareLinguistic(AnsiToWide(lpString1).c_str(), AnsiToWide(lpString2).c_str(), false);
}

int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return Sign((lpString1 != nullptr) - (lpString2 != nullptr));
  return CompareLinguistic(AnsiToWide(lpString1).c_str(), AnsiToWide(lpString2).c_str(), true);
}

// The limit includes the terminator: with 4, "abcdef" becomes "abc"; with 1, just the terminator
// is written. A limit of 0 or less leaves the destination untouched, without a terminator.
LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
  if (lpString1 == nullptr || lpString2 == nullptr || iMaxLength <= 0) return lpString1;
  int i = 0;
  for (; i < iMaxLength - 1 && lpString2[i] != 0; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = 0;
  return lpString1;
}

// As in the wide form, but the limit counts bytes.
LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
  if (lpString1 == nullptr || lpString2 == nullptr || iMaxLength <= 0) return lpString1;
  int i = 0;
  for (; i < iMaxLength - 1 && lpString2[i] != 0; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = 0;
  return lpString1;
}

// Copies up to and including the terminator with no limit, so the caller must provide the room.
// With a null on either side nothing is written and null is returned, unlike lstrcpynW, which
// returns its destination.
LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return nullptr;
  size_t i = 0;
  for (; lpString2[i] != 0; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = 0;
  return lpString1;
}

LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return nullptr;
  // The destination must already be terminated, since its length decides where the copy starts,
  // and must have room for both texts.
  lstrcpyW(lpString1 + lstrlenW(lpString1), lpString2);
  return lpString1;
}

// ---- the wsprintf dialect ----

namespace {

constexpr size_t kFormatLimit = 1024;  // characters, the terminator included

// Bounded writer for the formatter. It knows the format limit but not the size of the caller's
// buffer, which must hold the result and its terminator, up to 1024 characters. Finish has to run
// on every way out, because Put writes no terminator.
template <typename Char>
class Output {
 public:
  explicit Output(Char* out) : out_(out) {}
  bool Put(Char c) {
    // The last place is kept for the terminator, so at most 1023 characters are accepted.
    if (count_ >= kFormatLimit - 1) return false;
    out_[count_++] = c;
    return true;
  }
  int Finish() {
    out_[count_] = 0;
    return static_cast<int>(count_);
  }

 private:
  Char* out_;
  size_t count_ = 0;
};

// Narrow text of the other kind of string: a wide argument in the A form is written in the ANSI page.
std::string WideToAnsi(const char16_t* s, int maxChars) {
  // The limit is tested before the unit is read, so a text cut by a precision needs no terminator
  // within that range. A negative limit means none.
  size_t n = 0;
  while ((maxChars < 0 || n < static_cast<size_t>(maxChars)) && s[n] != 0) ++n;
  if (n == 0) return {};
  std::string out;
  // The first call measures, the second fills. The length is given explicitly, so no terminator
  // ends up in the result.
  int bytes = WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return out;
  out.resize(static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), &out[0], bytes, nullptr, nullptr);
  return out;
}

// The limit counts source bytes, not resulting units, so double-byte text can give fewer units
// than the limit.
std::u16string AnsiToWideN(const char* s, int maxBytes) {
  size_t n = 0;
  while ((maxBytes < 0 || n < static_cast<size_t>(maxBytes)) && s[n] != 0) ++n;
  if (n == 0) return {};
  std::u16string out;
  int units = MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0);
  if (units <= 0) return out;
  out.resize(static_cast<size_t>(units));
  MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), &out[0], units);
  return out;
}

// Handles one directive per turn: reads flags, width, precision, size and type, builds the value
// in body and its sign or prefix in lead, then writes both with padding. When the output is full
// the text is cut there and still terminated. Returns the length without the terminator; a null
// format gives an empty string.
template <typename Char>
int Format(Char* out, const Char* fmt, va_list args) {
  constexpr bool kWide = sizeof(Char) == 2;
  Output<Char> o(out);
  if (fmt == nullptr) return o.Finish();
  auto finish = [&] { return o.Finish(); };
  while (*fmt) {
    if (*fmt != '%') {
      if (!o.Put(*fmt++)) return finish();
      continue;
    }
    ++fmt;
    bool left = false, prefix = false, zero = false;
    // The flags come in this order only: '-', '#', '0'.
    if (*fmt == '-') {
      left = true;
      ++fmt;
    }
    if (*fmt == '#') {
      prefix = true;
      ++fmt;
    }
    if (*fmt == '0') {
      zero = true;
      ++fmt;
    }
    unsigned width = 0;
    while (*fmt >= '0' && *fmt <= '9') width = std::min(width * 10 + static_cast<unsigned>(*fmt++ - '0'), 4096u);
    // -1 means no precision was given; a point without digits means 0, which empties a string but
    // still leaves a number one digit.
    int precision = -1;
    if (*fmt == '.') {
      ++fmt;
      precision = 0;
      while (*fmt >= '0' && *fmt <= '9') precision = std::min(precision * 10 + (*fmt++ - '0'), 4096);
    }
    // kLong does not widen an integer: "%ld" reads 32 bits, the size of a Windows long. Only
    // kWord64 and kPtr, and the type 'p', read 64.
    enum { kNone, kShort, kLong, kWord64, kPtr } size = kNone;
    if (*fmt == 'h') {
      size = kShort;
      ++fmt;
    } else if (*fmt == 'l' || *fmt == 'w') {
      size = kLong;
      ++fmt;
    } else if (*fmt == 'I' && fmt[1] == '6' && fmt[2] == '4') {
      size = kWord64;
      fmt += 3;
    } else if (*fmt == 'I' && (fmt[1] == 'x' || fmt[1] == 'X' || fmt[1] == 'd' || fmt[1] == 'i' || fmt[1] == 'u')) {
      // The 'I' counts as a size only before one of these types; otherwise it becomes the type
      // itself and is written as a plain letter.
      size = kPtr;
      ++fmt;
    }
    Char type = *fmt;
    // The format ended inside a directive, which is dropped: "50%" gives "50".
    if (type == 0) break;
    ++fmt;

    std::basic_string<Char> body;  // the text of the value, before padding
    std::basic_string<Char> lead;  // sign or "0x", kept in front of zero padding
    bool numeric = false;
    switch (type) {
      case 'c':
      case 'C': {
        // 'c' is this form's own character type, 'C' the other; h and l choose narrow and wide.
        bool wideArg = size == kShort ? false : size == kLong ? true : ((type == 'c') == kWide);
        // Narrow and wide characters both reach a variable argument list as int, so one read
        // serves both.
        int value = va_arg(args, int);
        if (wideArg) {
          char16_t u = static_cast<char16_t>(value);
          // A zero character adds nothing, as it would end the output early, but the width still
          // applies: "%3c" gives three spaces.
          if (u == 0) break;
          if constexpr (kWide) {
            body.push_back(u);
          } else {
            char16_t one[2] = {u, 0};
            for (char ch : WideToAnsi(one, 1)) body.push_back(ch);
          }
        } else {
          char ch = static_cast<char>(value);
          if (ch == 0) break;
          if constexpr (kWide) {
            char one[2] = {ch, 0};
            for (char16_t u : AnsiToWideN(one, 1)) body.push_back(u);
          } else {
            body.push_back(ch);
          }
        }
        break;
      }
      case 's':
      case 'S': {
        bool wideArg = size == kShort ? false : size == kLong ? true : ((type == 's') == kWide);
        const void* p = va_arg(args, const void*);
        if (p == nullptr) {
          const char* null = "(null)";
          // The precision cuts the substitute as well: "%.3s" with null gives "(nu".
          for (int i = 0; null[i] && (precision < 0 || i < precision); ++i) body.push_back(static_cast<Char>(null[i]));
          break;
        }
        if (wideArg) {
          const char16_t* s = static_cast<const char16_t*>(p);
          if constexpr (kWide) {
            for (int i = 0; (precision < 0 || i < precision) && s[i]; ++i) body.push_back(s[i]);
          } else {
            // The precision counts wide units here, so the converted text may be longer in bytes;
            // the width is later measured on those bytes.
            for (char ch : WideToAnsi(s, precision)) body.push_back(ch);
          }
        } else {
          const char* s = static_cast<const char*>(p);
          if constexpr (kWide) {
            body = AnsiToWideN(s, precision);
          } else {
            for (int i = 0; (precision < 0 || i < precision) && s[i]; ++i) body.push_back(s[i]);
          }
        }
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'p': {
        numeric = true;
        unsigned long long magnitude;
        bool negative = false;
        bool is64 = size == kWord64 || size == kPtr || type == 'p';
        if (type == 'd' || type == 'i') {
          long long v = is64 ? va_arg(args, long long) : static_cast<long long>(va_arg(args, int));
          // Keeps the low 16 bits: 70000 with "%hd" gives 4464.
          if (size == kShort) v = static_cast<short>(v);
          negative = v < 0;
          // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose positive
          // counterpart does not fit in a long long.
          magnitude = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        } else if (type == 'p') {
          magnitude = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        } else {
          magnitude = is64 ? va_arg(args, unsigned long long) : static_cast<unsigned long long>(va_arg(args, unsigned));
          if (size == kShort) magnitude = static_cast<unsigned short>(magnitude);
        }
        const char* digits = (type == 'x') ? "0123456789abcdef" : "0123456789ABCDEF";
        unsigned base = (type == 'x' || type == 'X' || type == 'p') ? 16 : 10;
        char buf[32];
        int n = 0;
        // Digits come out lowest first and are reversed below. The loop body runs at least once,
        // so 0 gives "0"; 64 bits need at most 20 digits, which buf holds.
        do {
          buf[n++] = digits[magnitude % base];
          magnitude /= base;
        } while (magnitude != 0);
        // The precision counts the minus sign too.
        int minDigits = type == 'p' ? 16 : (precision <= 0 ? 1 : precision - (negative ? 1 : 0));
        // For -42 with "%.5d" minDigits is 4, so body is "0042" and the result "-0042". A pointer
        // gets 16 digits whatever the precision.
        for (int i = n; i < minDigits; ++i) body.push_back('0');
        while (n > 0) body.push_back(static_cast<Char>(buf[--n]));
        if (negative) lead.push_back('-');
        if (prefix && (type == 'x' || type == 'X')) {
          lead.push_back('0');
          lead.push_back(type == 'x' ? 'x' : 'X');
        }
        break;
      }
      default:
        // Not a type: the character itself is written, and no argument is taken.
        body.push_back(type);
        // Dropping the width leaves the character unpadded: "%5%" gives "%". As no argument is
        // taken, the next directive reads the one that would have belonged here.
        width = 0;
        break;
    }
    // The width counts the sign but not the hexadecimal prefix.
    size_t length = body.size() + (lead.size() == 1 ? 1 : 0);
    // A lead of one character is a sign, one of two is the prefix. "%6d" with -42 pads by 3 to "
    // -42", while "%#6x" with 255 pads by 4 and gives eight characters, "    0xff".
    size_t padCount = width > length ? width - length : 0;
    // The zeros go between lead and body: "%06d" with -42 gives "-00042". Text and characters
    // ignore the '0' flag, and '-' overrides it; both are padded with spaces below.
    if (numeric && zero && !left) {
      for (Char c : lead)
        if (!o.Put(c)) return finish();
      for (size_t i = 0; i < padCount; ++i)
        if (!o.Put('0')) return finish();
      for (Char c : body)
        if (!o.Put(c)) return finish();
      continue;
    }
    if (!left) {
      for (size_t i = 0; i < padCount; ++i)
        if (!o.Put(' ')) return finish();
    }
    for (Char c : lead)
      if (!o.Put(c)) return finish();
    for (Char c : body)
      if (!o.Put(c)) return finish();
    if (left) {
      for (size_t i = 0; i < padCount; ++i)
        if (!o.Put(' ')) return finish();
    }
  }
  return finish();
}

}  // namespace

// A null destination gives -1 and sets the last error. The argument list is consumed, so the
// caller must not read from it again afterwards.
int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) {
  if (lpOut == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return Format<char>(lpOut, lpFmt, arglist);
}

int WINAPI wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist) {
  if (lpOut == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return Format<char16_t>(lpOut, lpFmt, arglist);
}

int __cdecl wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
  va_list args;
  va_start(args, lpFmt);
  // The result is held so that va_end runs before returning, also when the destination is null.
  int n = wvsprintfA(lpOut, lpFmt, args);
  va_end(args);
  return n;
}

int __cdecl wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...) {
  va_list args;
  va_start(args, lpFmt);
  int n = wvsprintfW(lpOut, lpFmt, args);
  va_end(args);
  return n;
}
