// Test controls of the Linux stand-in: security.
#pragma once
#include "platform/posix/types.h"

#include <string>

namespace tarvole_testing {

// The SDDL text a descriptor of ConvertStringSecurityDescriptorToSecurityDescriptorW was made
// from ("" for anything else).
std::u16string SecurityDescriptorSddl(PSECURITY_DESCRIPTOR descriptor);

}  // namespace tarvole_testing
