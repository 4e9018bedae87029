// The exported entry points of the library live in the subsystems; this translation unit only
// gives the shared library a body of its own so that it links while they are being built.
#include "platform/win32.h"
