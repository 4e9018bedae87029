// Test controls of the Linux stand-in. Only tests include this header; the system never does.
// A test program that includes it is not marked PORTABLE in tests/CMakeLists.txt: it is built
// natively only, not by the Windows cross build.
#pragma once
#ifdef _WIN32
#error "platform/testing.h is the Linux stand-in's control panel; it has no Windows form"
#endif
#include "platform/win32.h"
#include "platform/posix/testing/base.h"
#include "platform/posix/testing/text.h"
#include "platform/posix/testing/kernel.h"
#include "platform/posix/testing/security.h"
#include "platform/posix/testing/registry.h"
#include "platform/posix/testing/files.h"
#include "platform/posix/testing/eventlog.h"
#include "platform/posix/testing/sysinfo.h"
#include "platform/posix/testing/exceptions.h"
#include "platform/posix/testing/sockets.h"
#include "platform/posix/testing/certstore.h"
#include "platform/posix/testing/spooler.h"
