// The UTF-8 codec on raw ranges of units and bytes, and the length of a wide text. A leaf: it
// needs nothing of the core but the platform's types, so the string body, the string array and
// the text utilities can all convert without depending on one another.
#pragma once

#include <cstddef>

#include "platform/win32.h"

// The number of units before the first zero unit; 0 for a null text.
size_t WideLength(const WCHAR* text);

// Both write a terminating zero and return the number of elements written before it.
// Utf8EncodeUnits needs room for 3 x length + 1 bytes; Utf8DecodeBytes for length + 1 units.
size_t Utf8EncodeUnits(const WCHAR* in, size_t length, unsigned char* out);
size_t Utf8DecodeBytes(const unsigned char* in, size_t length, WCHAR* out);
