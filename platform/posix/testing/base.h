// Test controls of the Linux stand-in: base.
#pragma once
#include "platform/posix/types.h"
