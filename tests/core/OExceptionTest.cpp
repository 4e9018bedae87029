/*
 * Checks that faults such as a null write, a division by zero or a stack overflow arrive as C++
 * exceptions while an OExceptionHandler is open, with the expected code, text and exception
 * pointers. The usual path is to open a scope, provoke a fault inside a try block, catch the
 * OException and hand it to the scope's Report, which leaves a code in GetLastError. Other tests
 * throw directly or call TranslateStructuredException without a fault. The last error belongs to
 * the calling thread, so it is read on the thread that reported.
 */
#include "core/OException.h"

#include "core/OSynchronizer.h"
#include "tests/support/Faults.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#ifndef _WIN32
// The faults below are the subject of these tests: AddressSanitizer must leave them to the scopes.
extern "C" const char* __asan_default_options() {
  // The AddressSanitizer runtime calls this while it starts, before main, so the options hold
  // without any environment variable.
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1";
}
#endif

namespace {

// Asks the system at run time, so the expectations follow its language. For a code without a
// message FormatMessageA returns 0, which gives an empty string.
std::string SystemText(DWORD code) {
  char buffer[1024] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof buffer, nullptr);
  return std::string(buffer, n);
}

// noipa keeps callers from being optimised with knowledge of this body, and no_sanitize keeps the
// undefined behaviour check from stepping in before the write faults. The write never completes,
// so the lock is released by unwinding or not at all.
__attribute__((noipa, no_sanitize("undefined"))) void FaultWhileLocked(OCriticalSection* section) {
  OSynchronizerLock hold(section);
  // The pointer itself is volatile: the compiler has to load it and cannot treat the write as one
  // through a known null.
  volatile int* volatile p = nullptr;
  *p = 2;
}

TEST(OException, TextIsTheSystemsWhenNoneIsGiven) {
  OException given(5, "given", nullptr);
  EXPECT_EQ(given.GetCode(), 5);
  EXPECT_STREQ(given.GetText(), "given");
  EXPECT_EQ(given.GetExceptionPointers(), nullptr);

  OException system(487, nullptr, nullptr);
  EXPECT_EQ(system.GetText(), SystemText(487));
  // Codes of zero and below borrow the text of 1359, yet the zero is still what GetCode returns.
  OException zero(0, nullptr, nullptr);
  EXPECT_EQ(zero.GetCode(), 0);
  EXPECT_EQ(zero.GetText(), SystemText(1359));
  OException negative(-3, nullptr, nullptr);
  EXPECT_EQ(negative.GetText(), SystemText(1359));
  // A code the system has no message for keeps no text.
  OException unknown(0x7FFF1234, nullptr, nullptr);
  EXPECT_EQ(unknown.GetText(), nullptr);
}

TEST(OException, CopiesOwnTheirText) {
  OException* original = new OException(7, "seven", nullptr);
  OException copy(*original);
  // Starts with a different code and no given text, so the assignment has to replace both.
  OException assigned(1, nullptr, nullptr);
  assigned = *original;
  // Compares addresses, not characters: a shared buffer would dangle after the delete that
  // follows.
  EXPECT_NE(copy.GetText(), original->GetText());
  delete original;
  EXPECT_STREQ(copy.GetText(), "seven");
  EXPECT_STREQ(assigned.GetText(), "seven");
  EXPECT_EQ(assigned.GetCode(), 7);
}

TEST(TranslateStructuredException, CodeAndTextOfEachException) {
  const std::string floating = "Floating point error.";
  struct Case {
    DWORD exception;
    INT32 code;
    std::string text;
  } cases[] = {
      {0xC0000005u, 487, SystemText(487)},
      {0x80000002u, 487, SystemText(487)},
      {0xC0000006u, 487, SystemText(487)},
      {0xC000008Du, 1359, floating},
      {0xC000008Eu, 1359, floating},
      {0xC000008Fu, 1359, floating},
      {0xC0000090u, 1359, floating},
      {0xC0000091u, 1359, floating},
      {0xC0000092u, 1359, floating},
      {0xC0000093u, 1359, floating},
      {0xC0000094u, 1359, "Division by zero."},
      {0xC0000095u, 534, SystemText(534)},
      {0xC000001Du, 1359, "Illegal instruction."},
      {0xC00000FDu, 1001, SystemText(1001)},
      // (Wine has no text for 1287: the exception then has none either.)
      {0xC000008Cu, 1287, SystemText(1287)},
      {0x80000003u, 1287, SystemText(1287)},
  };
  // Both members are null, so the translation has to work from the code argument alone. The
  // struct's address is what must come back from the exception.
  EXCEPTION_POINTERS pointers{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exception);
    try {
      TranslateStructuredException(c.exception, &pointers);
      ADD_FAILURE() << "nothing thrown";
    } catch (const OException& e) {
      EXPECT_EQ(e.GetCode(), c.code);
      // An empty expected text means SystemText found no message. GetText is then null, which must
      // not be compared with a std::string.
      if (c.text.empty()) {
        EXPECT_EQ(e.GetText(), nullptr);
      } else {
        ASSERT_NE(e.GetText(), nullptr);
        EXPECT_EQ(e.GetText(), c.text);
      }
      EXPECT_EQ(e.GetExceptionPointers(), &pointers);
    }
  }
}

TEST(OExceptionHandler, DivisionByZeroInsideAScope) {
  // Divide receives the flag's address, and the flag must be true once the catch block runs: the
  // fault has to unwind the stack as a throw does.
  bool destroyed = false;
  OExceptionHandler scope("DivisionTest");
  try {
    Divide(1, 0, &destroyed);
    ADD_FAILURE() << "no exception";
  } catch (OException& e) {
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(e.GetCode(), 1359);
    EXPECT_STREQ(e.GetText(), "Division by zero.");
    ASSERT_NE(e.GetExceptionPointers(), nullptr);
    EXPECT_EQ(e.GetExceptionPointers()->ExceptionRecord->ExceptionCode, 0xC0000094u);
    // Cleared first, so that the 1359 read afterwards can only come from Report.
    SetLastError(0);
    scope.Report(e);
    EXPECT_EQ(GetLastError(), 1359u);
  }
}

TEST(OExceptionHandler, AccessViolationInsideAScope) {
  bool destroyed = false;
  OExceptionHandler scope("AccessTest");
  try {
    WriteThrough(nullptr, &destroyed);
    ADD_FAILURE() << "no exception";
  } catch (OException& e) {
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(e.GetCode(), 487);
    EXPECT_EQ(e.GetText(), SystemText(487));
    ASSERT_NE(e.GetExceptionPointers(), nullptr);
    const EXCEPTION_RECORD* record = e.GetExceptionPointers()->ExceptionRecord;
    EXPECT_EQ(record->ExceptionCode, 0xC0000005u);
    // Stops the test before the two array elements are read if the record holds a different number
    // of parameters.
    ASSERT_EQ(record->NumberParameters, 2u);
    EXPECT_EQ(record->ExceptionInformation[0], 1u);  // a write
    EXPECT_EQ(record->ExceptionInformation[1], 0u);
    // The report's last error survives the crash dump that follows it.
    SetLastError(0);
    scope.Report(e);
    EXPECT_EQ(GetLastError(), 487u);
  }
}

TEST(OExceptionHandler, StackOverflowIsTakenEachTime) {
#ifdef _WIN32
  // Wine commits a thread's whole stack with a single guard page above the last one, so the stack
  // guarantee gives the overflow no room below it: Wine ends the thread while the exception is
  // being thrown. Windows keeps the guaranteed bytes below the guard.
  if (GetProcAddress(GetModuleHandleW(TEXT("ntdll.dll")), "wine_get_version") != nullptr)
    GTEST_SKIP() << "Wine leaves no stack for taking an overflow";
#endif
  int taken = 0;
  // The overflow happens on a thread of its own, so the stack of the test runner is not the one
  // used up.
  std::thread worker([&] {
    OExceptionHandler scope("Overflow");
    // The second round shows that the first overflow left the thread able to detect and survive
    // another one.
    for (int i = 0; i < 2; ++i) {
      try {
        OverflowStack();
        ADD_FAILURE() << "no exception";
      } catch (OException& e) {
        EXPECT_EQ(e.GetCode(), 1001);
        // Inside the lambda a failed ASSERT only leaves the lambda. The count then stays below 2
        // and the check after the join fails as well.
        ASSERT_NE(e.GetExceptionPointers(), nullptr);
        EXPECT_EQ(e.GetExceptionPointers()->ExceptionRecord->ExceptionCode, 0xC00000FDu);
        SetLastError(0);
        scope.Report(e);
        EXPECT_EQ(GetLastError(), 1001u);
        ++taken;
      }
    }
  });
  worker.join();
  EXPECT_EQ(taken, 2);
}

TEST(OExceptionHandler, UnwindingLeavesNoLockHeld) {
  OCriticalSection section;
  {
    OExceptionHandler scope("LockTest");
    EXPECT_THROW(FaultWhileLocked(&section), OException);
  }
  bool taken = false;
  // A critical section lets its owner enter again, so a lock left behind would go unnoticed on
  // this thread. Another thread has to try it.
  std::thread other([&] {
    taken = section.Lock();
    if (taken) section.Unlock();
  });
  other.join();
  EXPECT_TRUE(taken);
}

TEST(OExceptionHandler, ScopesNestAndEachFaultIsTakenAgain) {
  OExceptionHandler outer("Outer");
  for (int i = 0; i < 3; ++i) {
    {
      OExceptionHandler inner("Inner");
      bool destroyed = false;
      // The dividend runs through 0, 1 and 2; an integer division 0 / 0 faults like the others.
      EXPECT_THROW(Divide(i, 0, &destroyed), OException);
    }
    bool destroyed = false;
    // The inner scope is closed by now, so the outer one must still take faults, and must do so
    // again in each round.
    EXPECT_THROW(WriteThrough(nullptr, &destroyed), OException);
    EXPECT_TRUE(destroyed);
  }
}

TEST(OExceptionHandler, DefaultsAndLastErrorOfEachReport) {
  OExceptionHandler scope("Defaults");
  EXPECT_STREQ(scope.GetName(), "Defaults");
  EXPECT_EQ(scope.GetFlags(), 9u);
  EXPECT_FALSE(scope.GetEventLog());

  OException zero(0, nullptr, nullptr);
  // Preset to a value other than 1359, so that a Report that sets nothing would be noticed.
  SetLastError(5);
  scope.Report(zero);
  EXPECT_EQ(GetLastError(), 1359u);

  scope.ReportOutOfMemory();
  EXPECT_EQ(GetLastError(), 14u);

  OStdException withText("standard");
  SetLastError(5);
  scope.ReportStdException(withText);
  EXPECT_EQ(GetLastError(), 1359u);
  OStdException withoutText;
  SetLastError(5);
  scope.ReportStdException(withoutText);
  EXPECT_EQ(GetLastError(), 1359u);

  OException positive(32, nullptr, nullptr);
  scope.Report(positive);
  EXPECT_EQ(GetLastError(), 32u);
}

// What an entry point does with what its scope catches.
DWORD EntryPoint(void (*body)()) {
  // Declared outside the try block, because the catch clauses still need the scope for reporting.
  OExceptionHandler scope("EntryPoint");
  try {
    body();
    return 0;
  } catch (OException& e) {
    scope.Report(e);
  } catch (std::bad_alloc&) {
    scope.ReportOutOfMemory();
  } catch (OStdException& e) {
    scope.ReportStdException(e);
  }
  // Reached only after a catch clause. The value is read before the scope's destructor runs, so
  // closing the scope cannot change the result.
  return GetLastError();
}

TEST(OExceptionHandler, EntryPointCatchClauses) {
  EXPECT_EQ(EntryPoint([] { throw std::bad_alloc(); }), 14u);
  EXPECT_EQ(EntryPoint([] { throw OStdException("what"); }), 1359u);
  EXPECT_EQ(EntryPoint([] { throw OException(6, nullptr, nullptr); }), 6u);
  EXPECT_EQ(EntryPoint([] {
              bool destroyed = false;
              Divide(3, 0, &destroyed);
            }),
            1359u);
}

TEST(OExceptionHandler, FaultsOnOtherThreadsHaveTheirOwnScopes) {
  // Each thread writes its own element, and both are read only after the joins, so no lock is
  // needed.
  INT32 codes[2] = {};
  std::thread a([&] {
    OExceptionHandler scope("ThreadA");
    bool destroyed = false;
    try {
      Divide(1, 0, &destroyed);
    } catch (OException& e) {
      codes[0] = e.GetCode();
    }
  });
  std::thread b([&] {
    OExceptionHandler scope("ThreadB");
    bool destroyed = false;
    try {
      WriteThrough(nullptr, &destroyed);
    } catch (OException& e) {
      codes[1] = e.GetCode();
    }
  });
  a.join();
  b.join();
  EXPECT_EQ(codes[0], 1359);
  EXPECT_EQ(codes[1], 487);
}

}  // namespace
