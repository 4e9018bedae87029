// Test controls of the Linux stand-in: eventlog.
#pragma once
#include "platform/posix/types.h"
