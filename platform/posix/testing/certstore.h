// Test controls of the Linux stand-in: the system certificate stores.
#pragma once
#include "platform/posix/types.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tarvole_testing {

// Adds a DER-encoded certificate to the "ROOT" store (seen by stores opened from now on).
void AddRootCertificate(const std::vector<BYTE>& der);
// Removes the certificates the tests have added.
void ClearRootCertificates();
// The PEM bundle whose certificates "ROOT" also holds; "" for none. ResetRootBundle goes back to
// the machine's bundle.
void SetRootBundle(const std::string& path);
void ResetRootBundle();
// From now on CertOpenSystemStoreW fails with this error (0: it opens again).
void FailCertStoreOpen(DWORD error);
// Stores opened and not closed, and certificate contexts handed out and not freed.
size_t OpenCertStoreCount();
size_t OpenCertContextCount();

}  // namespace tarvole_testing
