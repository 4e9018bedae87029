// Linux stand-in: last error, tick count, Sleep.
#pragma once
#include "platform/posix/types.h"
