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

// The codec on raw ranges, for the string body that converts straight into its own buffers.
// Both write a terminating zero and return the number of elements written before it.
// Utf8EncodeUnits needs room for 3 x length + 1 bytes; Utf8DecodeBytes for length + 1 units.
size_t Utf8EncodeUnits(const WCHAR* in, size_t length, unsigned char* out);
size_t Utf8DecodeBytes(const unsigned char* in, size_t length, WCHAR* out);

// ---- Numbers --------------------------------------------------------------------------------

OString UIntToString(DWORD value);
OString IntToString(INT32 value);
OString UInt64ToString(UINT64 value);
