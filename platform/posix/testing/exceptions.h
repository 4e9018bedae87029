// Test controls of the Linux stand-in: exceptions.
#pragma once
#include "platform/posix/types.h"
