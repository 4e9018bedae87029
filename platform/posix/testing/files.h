// Test controls of the Linux stand-in: files.
#pragma once
#include "platform/posix/types.h"

#include <string>

namespace tarvole_testing {

// Sets the directory that holds the drives (drive X is <directory>/X); an empty text goes back to
// TARVOLE_DRIVE_ROOT or the per-user default. The directory is made when missing.
void SetDriveRoot(const std::string& directory);
// The directory that holds the drives now.
std::string GetDriveRoot();
// The Linux path a Win32 path stands for ("" when it has none, such as a UNC path).
std::string NativePath(const std::u16string& path);
// The SDDL text of the descriptor CreateDirectoryW made the directory with; empty when it was made
// without one (it inherits) or not by CreateDirectoryW.
std::u16string DirectorySddl(const std::u16string& path);

}  // namespace tarvole_testing
