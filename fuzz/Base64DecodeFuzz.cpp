// Base64 from requests ("/encode" in='base64').
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/OTextUtilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OBuffer<unsigned char> in(data, size);
  OBuffer<unsigned char> out;
  if (!Base64Decode(in, out)) return 0;
  if (out.count > 3 * (size / 4) + 2) __builtin_trap();
  // What decodes re-encodes to a text that decodes to the same bytes.
  OBuffer<unsigned char> again(out.data, out.count);
  Base64Encode(again);
  OBuffer<unsigned char> round;
  if (!Base64Decode(again, round) || round.count != out.count ||
      (out.count != 0 && memcmp(round.data, out.data, out.count) != 0))
    __builtin_trap();
  return 0;
}
