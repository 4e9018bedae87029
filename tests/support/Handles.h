// Test helper: stand-ins for the two types the handle table hands out; the table never
// dereferences what it keeps.
#pragma once

#include "core/OHandle.h"

inline int g_handlerObject = 1;
inline int g_responseObject = 2;
inline WebServerHandler* Handler() { return reinterpret_cast<WebServerHandler*>(&g_handlerObject); }
inline ResponseContainer* Response() { return reinterpret_cast<ResponseContainer*>(&g_responseObject); }
