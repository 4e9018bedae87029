// The one header through which system code reaches the Windows platform.
//
// On Windows it includes the SDK headers. On Linux it includes our stand-in (platform/posix/),
// which declares the same names with the same meanings and is implemented in tarvole_platform.
#pragma once

#ifdef _WIN32

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winspool.h>
#include <winsplp.h>
#include <sddl.h>
#include <aclapi.h>
#include <shlwapi.h>
#include <shlobj.h>
#include <dbghelp.h>
#include <iphlpapi.h>
#include <icmpapi.h>
#include <wincrypt.h>
#include <process.h>
#include <stdint.h>

#else

#include "platform/posix/types.h"
#include "platform/posix/base.h"
#include "platform/posix/text.h"
#include "platform/posix/kernel.h"
#include "platform/posix/security.h"
#include "platform/posix/registry.h"
#include "platform/posix/files.h"
#include "platform/posix/eventlog.h"
#include "platform/posix/sysinfo.h"
#include "platform/posix/exceptions.h"
#include "platform/posix/sockets.h"
#include "platform/posix/certstore.h"
#include "platform/posix/winspool.h"
#include "platform/posix/winsplp.h"
#include "platform/posix/version.h"

#endif
