// Test helper (Linux): a drive root of the test's own, in a fresh temporary folder.
#pragma once

#include <string>

// Makes /tmp/tarvole-<what>-XXXXXX, sets it as the stand-in's drive root and returns it.
std::string UseTemporaryDriveRoot(const char* what);
// Goes back to the default drive root and removes the folder.
void DropTemporaryDriveRoot(const std::string& root);
