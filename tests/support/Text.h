// Test helper: OString as UTF-8 for comparisons and messages.
#pragma once

#include <string>

#include "core/OString.h"

std::string Utf8(const OString& text);
