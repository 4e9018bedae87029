// Test controls of the Linux stand-in: text.
#pragma once
#include "platform/posix/types.h"

namespace tarvole_testing {

// Sets the process's ANSI code page, what GetACP returns and what code page 0 (CP_ACP) means.
// Returns FALSE, leaving the page unchanged, when the stand-in cannot convert that page.
BOOL SetAnsiCodePage(UINT codePage);

// Back to the default ANSI code page, 1252.
void ResetAnsiCodePage();

}  // namespace tarvole_testing
