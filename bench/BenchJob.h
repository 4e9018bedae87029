// The job the print-path benchmarks send: 100 MB of print data in the spooler's 64 KiB blocks.
#pragma once

#include <string>

#include "platform/win32.h"

namespace bench {

constexpr size_t kJobBytes = 100u * 1024 * 1024;
constexpr DWORD kBlock = 64 * 1024;

// Print data without XPML in it: every byte value, as a raster job carries them.
inline const std::string& Job() {
  static const std::string data = [] {
    std::string d(kJobBytes, '\0');
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>((i * 131) >> 3);
    return d;
  }();
  return data;
}

// Hands the job to a writer in 64 KiB blocks, each block written again from the first byte not
// taken, as the spooler does. False when a write fails or makes no progress.
template <class Write>
bool WriteJob(Write write) {
  const std::string& data = Job();
  size_t position = 0;
  while (position < data.size()) {
    DWORD size = static_cast<DWORD>(data.size() - position < kBlock ? data.size() - position : kBlock);
    DWORD written = 0;
    if (!write(reinterpret_cast<LPBYTE>(const_cast<char*>(data.data() + position)), size, &written) || written == 0) {
      return false;
    }
    position += written;
  }
  return true;
}

}  // namespace bench
