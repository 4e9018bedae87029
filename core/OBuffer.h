// OBuffer<T>: the plain block in which conversion and encoding functions hand back their results,
// and the scratch block they work in: it frees itself on every road out, a thrown one included.
// Where running out of memory is an exception, Resize throws std::bad_alloc; where it is an answer
// (false), TryResize says so. Either way a block that cannot be had leaves the buffer unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

template <typename T>
class OBuffer {
 public:
  T* data;
  size_t count;  // in elements

  OBuffer() : data(static_cast<T*>(std::malloc(0))), count(0) {}

  // A block of n elements whose contents are not set; throws std::bad_alloc.
  explicit OBuffer(size_t n) : data(nullptr), count(0) { Resize(n); }

  // A copy of the given range.
  OBuffer(const T* source, size_t n) : data(nullptr), count(0) {
    Resize(n);
    if (n != 0 && source != nullptr) std::memmove(data, source, n * sizeof(T));
  }

  ~OBuffer() { std::free(data); }

  OBuffer(const OBuffer&) = delete;
  OBuffer& operator=(const OBuffer&) = delete;

  // Resizes the block to exactly n elements, keeping the elements that fit. Throws
  // std::bad_alloc when the block cannot be had; the buffer is then unchanged.
  void Resize(size_t n) {
    if (!TryResize(n)) throw std::bad_alloc();
  }

  // The same, answering false when the block cannot be had.
  bool TryResize(size_t n) {
    if (n == count && data != nullptr) return true;
    if (n > SIZE_MAX / sizeof(T)) return false;
    // realloc(p, 0) may free p and return null; keep a real (empty) block instead.
    void* block = std::realloc(data, n == 0 ? 1 : n * sizeof(T));
    if (block == nullptr) return false;
    data = static_cast<T*>(block);
    count = n;
    return true;
  }
};
