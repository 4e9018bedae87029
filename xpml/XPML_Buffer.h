// Growable byte buffer that holds every text of an XPML document and of its elements.
#pragma once
#include <cstdint>
#include <cstring>

#include "platform/win32.h"

class XPML_Buffer {
 public:
  BYTE* data;      // owned block, null until something was stored
  INT32 length;    // bytes in use
  INT32 capacity;  // bytes in the block

  XPML_Buffer() : data(nullptr), length(0), capacity(0) {}
  ~XPML_Buffer();
  XPML_Buffer(const XPML_Buffer&) = delete;
  XPML_Buffer& operator=(const XPML_Buffer&) = delete;

  // Every append throws std::bad_alloc, leaving the buffer as it was, when the block cannot
  // grow to the length needed (also when that length does not fit in 32 signed bits).
  void Append(const void* bytes, INT32 count) {
    if (count <= 0 || bytes == nullptr) return;
    if (count > capacity - length) {
      // The bytes may be a piece of this very block, which growing moves.
      uintptr_t from = (uintptr_t)bytes;
      uintptr_t block = (uintptr_t)data;
      bool own = data != nullptr && from >= block && from < block + (uintptr_t)capacity;
      Grow(count);
      if (own) bytes = data + (from - block);
    }
    memmove(data + length, bytes, (size_t)count);
    length += count;
  }
  void AppendByte(BYTE value) {
    if (length == capacity) Grow(1);
    data[length++] = value;
  }
  void Append(const XPML_Buffer& other);
  void Append(const char* text);   // a zero-terminated text, without its terminator
  void AppendNumber(INT32 value);  // decimal, read as signed

  // Drops the bytes and keeps the block.
  void Empty() { length = 0; }
  // Drops the bytes and the block.
  void Free();

  // The capacity that the doubling rule gives for a needed length; throws std::bad_alloc when
  // no capacity of 32 signed bits holds it.
  static INT32 NextCapacity(INT32 capacity, INT64 needed);

 private:
  void Grow(INT32 extra);
};
