#include "xpml/XPML_Buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/OTextUtilities.h"

XPML_Buffer::~XPML_Buffer() { free(data); }

INT32 XPML_Buffer::NextCapacity(INT32 capacity, INT64 needed) {
  if (needed > 0x7FFFFFFF) throw std::bad_alloc();
  INT64 next = capacity < 1 ? 64 : capacity;
  while (next < needed) next *= 2;
  // The last doubling may pass what 32 signed bits hold while the length needed still fits:
  // the block then stops at the largest size the length can count.
  if (next > 0x7FFFFFFF) next = 0x7FFFFFFF;
  return (INT32)next;
}

void XPML_Buffer::Grow(INT32 extra) {
  INT32 next = NextCapacity(capacity, (INT64)length + extra);
  BYTE* block = (BYTE*)(capacity < 1 ? malloc((size_t)next) : realloc(data, (size_t)next));
  if (block == nullptr) throw std::bad_alloc();
  if (capacity < 1) free(data);
  data = block;
  capacity = next;
}

void XPML_Buffer::Append(const XPML_Buffer& other) {
  if (other.length <= 0) return;
  Append(other.data, other.length);
}

void XPML_Buffer::Append(const char* text) {
  if (text == nullptr) return;
  size_t count = strlen(text);
  if (count > 0x7FFFFFFF) throw std::bad_alloc();
  Append(text, (INT32)count);
}

void XPML_Buffer::AppendNumber(INT32 value) {
  OString digits = IntToString(value);
  Append(digits.GetNarrow());
}

void XPML_Buffer::Free() {
  free(data);
  data = nullptr;
  length = 0;
  capacity = 0;
}
