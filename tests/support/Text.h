// Test helper: ASCII test text between the narrow and the wide forms the tests compare.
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
// The environment variable's value (up to 63 units), empty when it is unset.
std::string EnvironmentText(const WCHAR* name);
// UTF-8, for texts that may hold any character (printer and client names).
std::string Utf8(const OString& text);
