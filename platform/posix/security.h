// Linux stand-in: security descriptors from SDDL text. The text is checked for form and kept with
// the descriptor (and with the objects created with it); no access is enforced.
#pragma once
#include "platform/posix/types.h"

#define SDDL_REVISION_1 1
#define SDDL_REVISION SDDL_REVISION_1

// Free the descriptor with LocalFree.
BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor,
                                                                 DWORD StringSDRevision,
                                                                 PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                 PULONG SecurityDescriptorSize);

// The descriptor's length in bytes; 0 for anything that is not a descriptor of this stand-in.
DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR pSecurityDescriptor);
