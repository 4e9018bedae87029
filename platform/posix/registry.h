// Linux stand-in: registry.
#pragma once
#include "platform/posix/types.h"
