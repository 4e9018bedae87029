// Test controls of the Linux stand-in: kernel.
#pragma once
#include "platform/posix/types.h"

#include <cstddef>
#include <string>

namespace tarvole_testing {

// The SDDL text of the security descriptor an event or mutex was created with ("" when none).
std::u16string KernelObjectSddl(HANDLE handle);
// Handles open in this process (leak checks).
size_t OpenHandleCount();
// Runs `hook` on every thread that ends from now on, as the loader calls DllMain with
// DLL_THREAD_DETACH: after the thread's own code, before its handle is signalled and before the
// mutexes it still owns are abandoned, while its TLS slots still hold their values. Threads made by
// _beginthreadex and every other thread that used the stand-in's per-thread state run it; the main
// thread, whose end is the process's end, does not. Hooks run in the order they were added and stay
// for the life of the process.
void AddThreadExitHook(void (*hook)());

}  // namespace tarvole_testing
