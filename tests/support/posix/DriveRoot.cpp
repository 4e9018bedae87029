/*
 * Gives a test a fresh folder as its drive root, and later resets the root before it deletes that
 * folder.
 */
#include "tests/support/posix/DriveRoot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/testing.h"

std::string UseTemporaryDriveRoot(const char* what) {
  std::string pattern = std::string("/tmp/tarvole-") + what + "-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "no temporary folder for the drive root";
    return std::string();
  }
  tarvole_testing::SetDriveRoot(pattern);
  return pattern;
}

void DropTemporaryDriveRoot(const std::string& root) {
  tarvole_testing::SetDriveRoot("");
  std::error_code ignored;
  if (!root.empty()) std::filesystem::remove_all(root, ignored);
}
