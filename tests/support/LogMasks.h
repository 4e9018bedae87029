// Test helper: the level mask of an event source, written where the sinks read it.
#pragma once

#include "core/OString.h"

void SetMask(const OString& source, DWORD mask);
