// Linux stand-in: eventlog.
#pragma once
#include "platform/posix/types.h"
