// Test controls of the Linux stand-in: security.
#pragma once
#include "platform/posix/types.h"
