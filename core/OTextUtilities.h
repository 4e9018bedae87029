// Small self-contained text conversions shared by several subsystems.
#pragma once

#include <cstddef>

#include "core/OBuffer.h"
#include "core/OString.h"
#include "platform/win32.h"

// ---- UTF-8 ----------------------------------------------------------------------------------

// Encodes the zero-terminated UTF-16 text in `in` (up to its first zero unit, never beyond its
// count) as zero-terminated UTF-8; out holds exactly the bytes written, zero included.
void Utf8Encode(const OBuffer<WCHAR>& in, OBuffer<unsigned char>& out);
// Decodes zero-terminated UTF-8 (not validated; never read beyond its zero byte or its count);
// out holds exactly the units written, zero included.
void Utf8Decode(const OBuffer<unsigned char>& in, OBuffer<WCHAR>& out);
// A string holding the decoded text in its wide form, with code page 0.
OString OStringFromUtf8(const char* utf8);

// ---- Numbers --------------------------------------------------------------------------------

OString UIntToString(DWORD value);
OString IntToString(INT32 value);
OString UInt64ToString(UINT64 value);

// ---- Decimal reading ------------------------------------------------------------------------

// Reads as atoi does (leading white space, an optional sign, decimal digits up to the first
// other character; none gives 0); a value beyond 32 bits saturates at INT_MAX or INT_MIN.
INT32 AsciiToInt(const char* psz);

// ---- Fractions ------------------------------------------------------------------------------

// a x b where 0xFFFFFFFF stands for 1.0, rounded to nearest.
DWORD MulFraction32(DWORD a, DWORD b);

// ---- Language codes -------------------------------------------------------------------------

// The three-letter abbreviation of a language code, "enu" when none is known.
const char* LanguageCodeTo3Letter(const char* pszLanguage);

// ---- Pattern matching -----------------------------------------------------------------------

// True when the Perl-syntax pattern (a dot also matches a line break) matches anywhere in the
// text. A bad pattern, a match that reaches the library's work limits, and a build without the
// regular-expression library all answer false.
bool RegexMatch(const OString& text, const OString& pattern);

// ---- Hexadecimal ----------------------------------------------------------------------------

// The first eight characters as four hexadecimal pairs, most significant first; a pair cut short
// by the end of the text, or not made of two hexadecimal digits, counts 0. Null gives 0.
DWORD ParseHexDword(const char* psz);

// ---- Entity decoding ------------------------------------------------------------------------

// "%apos;", then "%amp;", then "%lt;" replaced by the characters they stand for.
OString UnescapeXpmlEntities(const OString& text);
// Decodes the XML character references of the text's narrow form; see the .cpp for the rules.
OString UnescapeXml(const OString& text);

// ---- Base64 ---------------------------------------------------------------------------------

// Writes 4 characters per group of up to 3 bytes ("=" filling the last); *pcchOut gets the length.
// pszOut needs room for 4 x ((cb + 2) / 3) characters.
void Base64EncodeBytes(const unsigned char* pb, size_t cb, char* pszOut, size_t* pcchOut);
// Replaces the buffer's contents by their Base64 text (not terminated).
bool Base64Encode(OBuffer<unsigned char>& buffer);
// Decodes up to the first "="; text that is not Base64 (a character outside the alphabet, a
// group of one character) answers false and leaves out unchanged.
bool Base64Decode(const OBuffer<unsigned char>& in, OBuffer<unsigned char>& out);

// ---- Lengths --------------------------------------------------------------------------------

// Lengths in ten-thousandths of a millimetre (1 inch = 254000).
const INT32 kLengthUnitsPerInch = 254000;

// The text trimmed of blanks, tabs, CR and LF, split into the leading run of "+-.0123456789"
// and the unit after any white space.
void SplitNumberAndUnit(const OString& text, OString& number, OString& unit);
// The number read as fixed point with the given decimals (further digits cut off).
INT64 ParseFixedPoint(const OString& number, int nDecimals);
// "pt", "pts", "point" or "points", without regard to case.
bool IsPointUnit(const OString& unit);
// A number with a unit (in, mm, cm, mils, points) in the system's length unit. False, with the
// value 0, for a missing number or unit or an unknown unit; values too large saturate.
bool ParseLength(INT32& value, const OString& text);
