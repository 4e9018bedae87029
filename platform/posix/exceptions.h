// Linux stand-in: exceptions.
#pragma once
#include "platform/posix/types.h"
