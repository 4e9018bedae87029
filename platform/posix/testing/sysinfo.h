// Test controls of the Linux stand-in: sysinfo.
#pragma once
#include "platform/posix/types.h"
