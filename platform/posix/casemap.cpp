// Linux stand-in: case mapping (LCMapStringW, CharUpperW, CharLowerW) and the one upper- and
// lower-case table of the stand-in, which the registry's names and the sort order of lstrcmp use too.
#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/text.h"

#include <algorithm>
#include <cstdint>

namespace tarvole_posix {

namespace {

#include "platform/posix/text_case.inc"

// Binary search over rows of {unit, mapped unit}, so the table must be sorted by its first column.
// A unit with no row comes back unchanged.
template <size_t N>
char16_t MapUnit(const uint16_t (&table)[N][2], char16_t u) {
  const uint16_t(*end)[2] = table + N;
  auto it = std::lower_bound(table, end, u, [](const uint16_t(&row)[2], char16_t key) { return row[0] < key; });
  return (it != end && (*it)[0] == u) ? static_cast<char16_t>((*it)[1]) : u;
}

}  // namespace

// ASCII is done by arithmetic and needs no table: 'a' (0x61) minus 32 gives 'A' (0x41). One unit
// always maps to one unit, so a string keeps its length.
char16_t UpperCaseUnit(char16_t u) {
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? static_cast<char16_t>(u - 32) : u;
  return MapUnit(kUpperCase, u);
}

char16_t LowerCaseUnit(char16_t u) {
  if (u < 0x80) return (u >= 'A' && u <= 'Z') ? static_cast<char16_t>(u + 32) : u;
  return MapUnit(kLowerCase, u);
}

}  // namespace tarvole_posix

using tarvole_posix::LowerCaseUnit;
using tarvole_posix::UpperCaseUnit;

namespace {

// The locale is only accepted or refused here; the mapping itself is the same for each accepted
// one.
bool IsKnownLocale(LCID locale) {
  return locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT || locale == LOCALE_INVARIANT ||
         locale == LOCALE_NEUTRAL || locale == 0x0409;
}

}  // namespace

int WINAPI LCMapStringW(LCID Locale, DWORD dwMapFlags, LPCWSTR lpSrcStr, int cchSrc, LPWSTR lpDestStr, int cchDest) {
  if (lpSrcStr == nullptr || cchSrc == 0 || cchSrc < -1 || cchDest < 0 || (cchDest > 0 && lpDestStr == nullptr) ||
      !IsKnownLocale(Locale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD caseFlags = dwMapFlags & (LCMAP_UPPERCASE | LCMAP_LOWERCASE);
  // Exactly one of the two case flags must be set. LCMAP_LINGUISTIC_CASING is let through but does
  // not change the result.
  if ((dwMapFlags & ~static_cast<DWORD>(LCMAP_UPPERCASE | LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING)) != 0 ||
      caseFlags == 0 || caseFlags == (LCMAP_UPPERCASE | LCMAP_LOWERCASE)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t length = 0;
  if (cchSrc == -1) {
    while (lpSrcStr[length] != 0) ++length;
    // The terminator counts as part of the source, so it is copied and returned in the length:
    // "abc" gives 4 with cchSrc -1, but 3 and no terminator with cchSrc 3.
    ++length;
  } else {
    length = static_cast<size_t>(cchSrc);
  }
  // A size query: mapping keeps the length, so the source length is the answer.
  if (cchDest == 0) return static_cast<int>(length);
  // Checked before the loop, so a buffer that is too short is left untouched.
  if (length > static_cast<size_t>(cchDest)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Unit by unit, so the source and the destination may be the same buffer.
  for (size_t i = 0; i < length; ++i) {
    lpDestStr[i] = caseFlags == LCMAP_UPPERCASE ? UpperCaseUnit(lpSrcStr[i]) : LowerCaseUnit(lpSrcStr[i]);
  }
  return static_cast<int>(length);
}

LPWSTR WINAPI CharUpperW(LPWSTR lpsz) {
  auto value = reinterpret_cast<uintptr_t>(lpsz);
  // A pointer value below 0x10000 is a single character, not an address: 0x61 returns 0x41. Null
  // takes this path too and is returned as null without being read.
  if (value < 0x10000)
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(UpperCaseUnit(static_cast<char16_t>(value))));
  for (LPWSTR p = lpsz; *p; ++p) *p = UpperCaseUnit(*p);
  return lpsz;
}

LPWSTR WINAPI CharLowerW(LPWSTR lpsz) {
  auto value = reinterpret_cast<uintptr_t>(lpsz);
  // The same single-character rule as in CharUpperW; anything higher is a terminated string
  // changed in place.
  if (value < 0x10000)
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(LowerCaseUnit(static_cast<char16_t>(value))));
  for (LPWSTR p = lpsz; *p; ++p) *p = LowerCaseUnit(*p);
  return lpsz;
}
