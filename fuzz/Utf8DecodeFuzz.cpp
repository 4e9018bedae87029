// UTF-8 from outside (code page 1208 texts): decoding must stay inside both buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/OTextUtilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The decoder takes zero-terminated text; the buffer holds exactly the input and its zero.
  std::vector<unsigned char> bytes(data, data + size);
  bytes.push_back(0);
  OBuffer<unsigned char> in(bytes.data(), bytes.size());
  OBuffer<WCHAR> out;
  Utf8Decode(in, out);
  if (out.count == 0 || out.data[out.count - 1] != 0) __builtin_trap();
  OBuffer<unsigned char> back;
  Utf8Encode(out, back);
  return 0;
}
