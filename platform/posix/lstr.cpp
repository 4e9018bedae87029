// Linux stand-in: the lstr functions. lstrcmp and lstrcmpi compare as CompareString does with the
// default table (linguistically, word sort), not code unit by code unit.
#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tarvole_posix::LowerCaseUnit;

// Linguistic order of the default table for the ASCII range, as CompareString gives it. Control
// characters, the apostrophe and the hyphen weigh nothing at first and only break ties; then come
// white space and punctuation, the mathematical signs, the digits, and the letters without regard to
// case (lower case before upper case when all else is equal).
constexpr char kIgnorableOrder[] =
    "\x01\x02\x03\x04\x05\x06\x07\x08\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f'-";
// A character's place here is its weight, counted from 1: the space gets 1, '+' 33, '0' 37 and '9'
// 46. Moving a character changes the sort order. Together with the ignorable characters and the
// letters this covers ASCII 1 to 127, each character once.
constexpr char kSymbolOrder[] = " \t\n\v\f\r!\"#$%&()*,./:;?@[\\]^_`{|}~+<=>0123456789";

// Two tables indexed by ASCII code. A character other than NUL has a nonzero entry in just one of
// them, which is how the comparison tells ignorable characters from the rest.
struct SortWeights {
  int primary[128];
  int special[128];
  SortWeights() {
    for (int c = 0; c < 128; ++c) primary[c] = special[c] = 0;
    int w = 1;
    // Counting starts at 1 because 0 in this table means that the character is not ignorable.
    for (const char* p = kIgnorableOrder; *p; ++p) special[static_cast<unsigned char>(*p)] = w++;
    w = 1;
    for (const char* p = kSymbolOrder; *p; ++p) primary[static_cast<unsigned char>(*p)] = w++;
    // Both cases share one weight, continuing after the digits: 'a' and 'A' get 47, 'z' and 'Z'
    // get 72. Case is left to a later level.
    for (int c = 'a'; c <= 'z'; ++c) primary[c] = primary[c - 32] = w++;
  }
};
const SortWeights& Weights() {
  // Built on the first call; the language makes that initialisation thread-safe, and the tables
  // are read-only afterwards.
  static const SortWeights weights;
  return weights;
}

// Other characters sort after ASCII by their lower-case code point.
int PrimaryWeight(char16_t u) {
  if (u < 0x80) return Weights().primary[u];
  // The offset lifts these characters above the largest ASCII weight, 72.
  return 0x10000 + LowerCaseUnit(u);
}

int Sign(long long v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Builds three keys per string and compares them level by level, a later level counting only when
// the earlier ones tie. "coop" and "co-op" tie on letters and case; the hyphen then leaves an
// empty list against one entry, so "coop" comes first.
int CompareLinguistic(const char16_t* a, const char16_t* b, bool ignoreCase) {
  struct Key {
    std::vector<int> primary, caseLevel, special;
  };
  auto keyOf = [](const char16_t* s) {
    Key k;
    for (; *s; ++s) {
      char16_t u = *s;
      if (u < 0x80 && Weights().special[u] != 0) {
        k.special.push_back(Weights().special[u]);
        // Skipping here keeps the primary and case lists the same length, entry for entry.
        continue;
      }
      k.primary.push_back(PrimaryWeight(u));
      k.caseLevel.push_back(LowerCaseUnit(u) != u ? 1 : 0);
    }
    return k;
  };
  Key ka = keyOf(a), kb = keyOf(b);
  // A list that is a prefix of the other sorts first, so "ab" comes before "abc".
  auto cmp = [](const std::vector<int>& x, const std::vector<int>& y) {
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end())   ? -1
           : std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end()) ? 1
                                                                                  : 0;
  };
  // Letters decide before case does: "a" against "B" is 47 against 48 and gives -1, although 'B'
  // has the smaller code unit.
  if (int r = cmp(ka.primary, kb.primary)) return r;
  if (!ignoreCase) {
    if (int r = cmp(ka.caseLevel, kb.caseLevel)) return r;
  }
  return cmp(ka.special, kb.special);
}

std::u16string AnsiToWide(LPCSTR s) {
  std::u16string out;
  // The length -1 makes the count include the terminator, so the result carries a trailing NUL
  // inside its size; callers read it through c_str(). A failed conversion gives an empty string.
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, s, -1, &out[0], n);
  return out;
}

}  // namespace

int WINAPI lstrlenW(LPCWSTR lpString) {
  if (lpString == nullptr) return 0;
  size_t n = 0;
  while (lpString[n] != 0) ++n;
  return static_cast<int>(n);
}

int WINAPI lstrlenA(LPCSTR lpString) { return lpString == nullptr ? 0 : static_cast<int>(std::strlen(lpString)); }

int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
  // A null pointer sorts before a non-null string, even an empty one, and two nulls are equal:
  // null against "" is 0 - 1, so -1.
  if (lpString1 == nullptr || lpString2 == nullptr) return Sign((lpString1 != nullptr) - (lpString2 != nullptr));
  return CompareLinguistic(lpString1, lpString2, false);
}

int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return Sign((lpString1 != nullptr) - (lpString2 != nullptr));
  return CompareLinguistic(lpString1, lpString2, true);
}

int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return Sign((lpString1 != nullptr) - (lpString2 != nullptr));
  // The converted temporaries live until the whole expression ends, so both c_str() pointers stay
  // valid during the comparison.
  return CompareLinguistic(AnsiToWide(lpString1).c_str(), AnsiToWide(lpString2).c_str(), false);
}

int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return Sign((lpString1 != nullptr) - (lpString2 != nullptr));
  return CompareLinguistic(AnsiToWide(lpString1).c_str(), AnsiToWide(lpString2).c_str(), true);
}

LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
  // With no room even for a terminator the destination is left untouched.
  if (lpString1 == nullptr || lpString2 == nullptr || iMaxLength <= 0) return lpString1;
  int i = 0;
  // The limit includes the terminator: "abcdef" with a limit of 4 is stored as "abc" and a NUL.
  for (; i < iMaxLength - 1 && lpString2[i] != 0; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = 0;
  return lpString1;
}

LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
  if (lpString1 == nullptr || lpString2 == nullptr || iMaxLength <= 0) return lpString1;
  int i = 0;
  // The limit counts bytes here, not characters of a multi-byte code page.
  for (; i < iMaxLength - 1 && lpString2[i] != 0; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = 0;
  return lpString1;
}

LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
  // No size is passed, so the caller must provide room for the source and its terminator.
  if (lpString1 == nullptr || lpString2 == nullptr) return nullptr;
  size_t i = 0;
  for (; lpString2[i] != 0; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = 0;
  return lpString1;
}

LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (lpString1 == nullptr || lpString2 == nullptr) return nullptr;
  // Copying starts on the old terminator, so the strings must not overlap: the end of the source
  // could be overwritten before it is reached.
  lstrcpyW(lpString1 + lstrlenW(lpString1), lpString2);
  return lpString1;
}
