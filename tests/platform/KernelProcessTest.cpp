/*
 * Runs kernel object calls across two processes and reads back state that the Win32 interface does
 * not show, such as recorded SDDL and the number of open handles. A Child runs its lambda in the
 * other process, where a numbered return code names the step that failed and 0 means success.
 * TellParent, HearChild and their counterparts put the steps of both sides in order. One test adds
 * a thread-exit hook, which shares its data with the test through the globals beside it.
 */
#include "platform/testing.h"
#include "tests/support/Names.h"
#include "tests/support/Text.h"
#include "tests/support/posix/Child.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Named mutexes between processes of the machine, thread-exit hooks and recorded SDDL: Linux only.

TEST(KernelProcess, NamedMutexExcludesOtherProcess) {
  std::u16string name = Wide(UniqueName("Global\\tarvole-process-test-exclude-"));
  HANDLE mine = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(mine, nullptr);
  Child child([&](Child& self) -> int {
    HANDLE theirs = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!theirs) return 1;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return 2;
    // The parent owns the mutex from its creation, so waits of 50 ms here must run out.
    if (WaitForSingleObject(theirs, 50) != WAIT_TIMEOUT) return 3;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The event is never set, so a successful wait can only mean the mutex, at index 1.
    HANDLE both[2] = {event, theirs};
    if (WaitForMultipleObjects(2, both, FALSE, 50) != WAIT_TIMEOUT) return 4;
    if (ReleaseMutex(theirs) || GetLastError() != ERROR_NOT_OWNER) return 5;
    // Sent after the exclusion checks: the parent releases its mutex on hearing this, and an
    // earlier message could let the waits above succeed.
    self.TellParent();
    if (WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 6;
    if (WaitForSingleObject(theirs, 0) != WAIT_OBJECT_0) return 7;  // recursive in this process too
    // Two waits took the mutex, so two releases are due; otherwise the parent would later find it
    // abandoned.
    if (!ReleaseMutex(theirs) || !ReleaseMutex(theirs)) return 8;
    return 0;
  });
  ASSERT_TRUE(child.HearChild());
  EXPECT_TRUE(ReleaseMutex(mine));
  EXPECT_EQ(child.Status(), 0);
  EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mine));
  CloseHandle(mine);
}

TEST(KernelProcess, AbandonedWhenOwnerProcessDies) {
  std::u16string name = Wide(UniqueName("Global\\tarvole-process-test-abandon-"));
  HANDLE mine = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(mine, nullptr);
  Child child([&](Child&) -> int {
    HANDLE theirs = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (!theirs) return 1;
    if (WaitForSingleObject(theirs, INFINITE) != WAIT_OBJECT_0) return 2;
    // Leaves at once, without a release, so the mutex is still owned when the process dies.
    _exit(0);  // ends owning it
  });
  // Fetched before the wait below, because the mutex counts as abandoned only after its owner has
  // gone.
  EXPECT_EQ(child.Status(), 0);
  EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_ABANDONED);  // the child is gone already
  EXPECT_TRUE(ReleaseMutex(mine));
  EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0) << "abandonment is reported once";
  EXPECT_TRUE(ReleaseMutex(mine));
  CloseHandle(mine);
}

TEST(KernelProcess, NameEndsWithItsLastHandleOnTheMachine) {
  std::u16string name = Wide(UniqueName("Global\\tarvole-process-test-lifetime-"));
  Child child([&](Child& self) -> int {
    HANDLE theirs = CreateMutexW(nullptr, FALSE, name.c_str());
    // First message: the mutex exists. The child then holds its handle until the parent has opened
    // and closed one of its own, and the second message says that the last handle is closed.
    self.TellParent();
    self.HearParent();
    CloseHandle(theirs);
    self.TellParent();
    return 0;
  });
  ASSERT_TRUE(child.HearChild());
  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  EXPECT_NE(opened, nullptr) << "the child's mutex is visible here";
  CloseHandle(opened);
  child.TellChild();
  ASSERT_TRUE(child.HearChild());
  EXPECT_EQ(child.Status(), 0);
  SetLastError(0);
  // With no handle left in either process the name is unknown, and creating it again below reports
  // success instead of ERROR_ALREADY_EXISTS.
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE fresh = CreateMutexW(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(fresh);
}

TEST(KernelProcess, SddlIsRecorded) {
  const std::u16string sddl = u"D:(A;OICI;GA;;;WD)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  EXPECT_EQ(tarvole_testing::SecurityDescriptorSddl(descriptor), sddl);
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  std::u16string name = Wide(UniqueName("Global\\tarvole-process-test-sddl-"));
  HANDLE named = CreateMutexW(&attributes, FALSE, name.c_str());
  HANDLE plain = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Freed before the text is read back, so the mutex must have kept its own copy.
  LocalFree(descriptor);
  EXPECT_EQ(tarvole_testing::KernelObjectSddl(named), sddl);
  EXPECT_EQ(tarvole_testing::KernelObjectSddl(plain), u"");
  CloseHandle(named);
  CloseHandle(plain);

  // Memory that did not come from the conversion call must be refused as a descriptor.
  int garbage[8] = {};
  attributes.lpSecurityDescriptor = garbage;
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(&attributes, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
}

namespace {
DWORD g_slot = TLS_OUT_OF_INDEXES;
HANDLE g_hookEvent = nullptr;
void* g_seenInHook = nullptr;
DWORD g_threadSignalledInHook = 0;
HANDLE g_hookThread = nullptr;
void ExitHook() {
  if (TlsGetValue(g_slot) == nullptr) return;  // only the thread under test
  // A value found here shows that the thread's slots are still readable while the hook runs.
  g_seenInHook = TlsGetValue(g_slot);
  // A zero timeout, since the thread would otherwise wait for its own end.
  g_threadSignalledInHook = WaitForSingleObject(g_hookThread, 0);
  SetEvent(g_hookEvent);
}
}  // namespace

TEST(KernelProcess, ThreadExitHookRunsBeforeTheThreadIsSignalled) {
  g_slot = TlsAlloc();
  g_hookEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  tarvole_testing::AddThreadExitHook(ExitHook);
  static int value;
  // Static because the thread function captures nothing, as a plain function pointer requires.
  static HANDLE s_go;
  s_go = go;
  g_hookThread = reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, 0,
      [](void*) -> unsigned {
        TlsSetValue(g_slot, &value);
        // Holds the thread until g_hookThread has been assigned from _beginthreadex's return
        // value; the hook reads that handle when the thread ends.
        WaitForSingleObject(s_go, INFINITE);
        return 0;
      },
      nullptr, 0, nullptr));
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(g_hookThread, INFINITE), WAIT_OBJECT_0);
  // No waiting needed: the hook sets this event before the thread's handle is signalled.
  EXPECT_EQ(WaitForSingleObject(g_hookEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(g_seenInHook, &value);
  EXPECT_EQ(g_threadSignalledInHook, static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(g_hookThread);
  CloseHandle(go);
  CloseHandle(g_hookEvent);
  TlsFree(g_slot);
}

TEST(KernelProcess, HandlesDoNotLeak) {
  size_t before = tarvole_testing::OpenHandleCount();
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
  // A duplicate counts as a handle of its own, so one event with two handles adds 2.
  EXPECT_EQ(tarvole_testing::OpenHandleCount(), before + 2);
  CloseHandle(event);
  CloseHandle(copy);
  EXPECT_EQ(tarvole_testing::OpenHandleCount(), before);
}
