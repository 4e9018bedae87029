// Linux stand-in: sysinfo.
#pragma once
#include "platform/posix/types.h"
