// Linux stand-in: text.
#pragma once
#include "platform/posix/types.h"
