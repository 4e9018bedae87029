// Element text with character references.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/OTextUtilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  OString result = UnescapeXml(OString(text.c_str()));
  const char* p = result.GetNarrow();
  // Decoding never lengthens the text.
  if (p != nullptr && strlen(p) > text.size()) __builtin_trap();
  return 0;
}
