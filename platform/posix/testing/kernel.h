// Test controls of the Linux stand-in: kernel.
#pragma once
#include "platform/posix/types.h"

#include <cstddef>
#include <string>

// The SDDL text of the security descriptor an event or mutex was created with ("" when none).
std::u16string TestKernelObjectSddl(HANDLE handle);
// Handles open in this process (leak checks).
size_t TestOpenHandleCount();
