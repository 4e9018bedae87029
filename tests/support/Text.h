// Test helper: ASCII test text between the narrow and the wide forms the tests compare, and OString as
// UTF-8 for comparisons and messages.
#pragma once

#include <string>

#include "core/OString.h"
#include "platform/win32.h"

using WideText = std::basic_string<WCHAR>;

// Each byte one unit.
WideText Wide(const std::string& text);
// Each unit one byte; a unit outside ASCII becomes '?'.
std::string Narrow(const WideText& text);
std::string Narrow(const OString& text);

std::string Utf8(const OString& text);
