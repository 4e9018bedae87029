// Length texts from XPML attributes ("pitch").
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/OTextUtilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the string type holds zero-terminated text
  INT32 value = 1;
  if (!ParseLength(value, OString(text.c_str())) && value != 0) __builtin_trap();
  return 0;
}
