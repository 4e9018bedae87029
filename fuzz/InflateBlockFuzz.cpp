// The "lz77" block reader: header checks and the zlib stream come from requests.
#include <cstddef>
#include <cstdint>

#include "core/OCompressedBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OBuffer<unsigned char> out;
  if (InflateBlock(data, size, out)) {
    DWORD cbRaw = static_cast<DWORD>(data[4]) | static_cast<DWORD>(data[5]) << 8 | static_cast<DWORD>(data[6]) << 16 |
                  static_cast<DWORD>(data[7]) << 24;
    if (out.count != cbRaw) __builtin_trap();
  }
  return 0;
}
