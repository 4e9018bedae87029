// Linux stand-in: kernel.
#pragma once
#include "platform/posix/types.h"
