// Test controls of the Linux stand-in: security.
#pragma once
#include "platform/posix/types.h"

#include <string>

// The SDDL text a descriptor of ConvertStringSecurityDescriptorToSecurityDescriptorW was made
// from ("" for anything else).
std::u16string TestSecurityDescriptorSddl(PSECURITY_DESCRIPTOR descriptor);
