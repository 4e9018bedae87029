// Test helper: names of kernel objects, event sources and registry keys that nothing else uses.
#pragma once

#include <string>

// `prefix` followed by this process's id, a count of the calls made in it and the tick count, in
// hexadecimal: unique among the tests of a program, its runs and the processes of the machine.
std::string UniqueName(const std::string& prefix);
