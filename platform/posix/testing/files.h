// Test controls of the Linux stand-in: files.
#pragma once
#include "platform/posix/types.h"
