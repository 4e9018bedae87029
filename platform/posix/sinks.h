// Linux stand-in, internal to the text area: where a conversion loop puts its units. One loop
// serves the size query, a caller's buffer that may be too small, a buffer known to be large
// enough, and a string.
#pragma once

#include <cstddef>
#include <string>

namespace tarvole_posix {

// Only counts.
template <typename T>
struct CountSink {
  size_t count = 0;
  void Put(T) { ++count; }
};

// Writes what fits into the caller's buffer and counts everything.
template <typename T>
struct BoundedSink {
  T* out;
  size_t room;
  size_t count = 0;
  void Put(T unit) {
    if (count < room) out[count] = unit;
    ++count;
  }
};

// Writes into a buffer that the caller has sized for the longest result.
template <typename T>
struct DirectSink {
  T* out;
  size_t count = 0;
  void Put(T unit) { out[count++] = unit; }
};

template <typename T>
struct StringSink {
  std::basic_string<T>* out;
  void Put(T unit) { out->push_back(unit); }
};

}  // namespace tarvole_posix
