// Linux stand-in: security.
#pragma once
#include "platform/posix/types.h"
