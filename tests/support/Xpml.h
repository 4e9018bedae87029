// Test helper: the bytes an XPML buffer holds.
#pragma once

#include <string>

#include "xpml/XPML_Buffer.h"

inline std::string Text(const XPML_Buffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data), static_cast<size_t>(buffer.length));
}
