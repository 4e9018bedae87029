/*
 * Provokes memory, division and stack faults and checks whether they surface as C++ exceptions or
 * kill the process. ThrowFault, installed as the translator, copies the fault's record into a
 * Fault and throws it; a Scope has to be alive on the faulting thread for that to happen. The
 * tests then catch the Fault around the faulting call or, with no scope on that thread, run the
 * call in a child process and expect death by signal.
 */
#include "platform/testing.h"
#include "tests/support/Faults.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/mman.h>
#include <thread>

// The faults below are the subject of these tests: AddressSanitizer must leave them to the
// stand-in's handler.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1";
}

namespace {

struct Fault {
  DWORD code;
  PVOID address;
  DWORD parameters;
  // Both slots are copied whatever the parameter count says; a division fault reports 0
  // parameters, so its test leaves them unread.
  ULONG_PTR info[2];
  DWORD64 rip;
};

void ThrowFault(const EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* r = pointers->ExceptionRecord;
  throw Fault{r->ExceptionCode,
              r->ExceptionAddress,
              r->NumberParameters,
              {r->ExceptionInformation[0], r->ExceptionInformation[1]},
              pointers->ContextRecord->Rip};
}

// What the core library's exception scope does: translator in, scope open; both undone at the end.
class Scope {
 public:
  // The translator goes in before the scope opens and comes out after it closes, so a fault inside
  // the scope finds it in place. The previous one is put back, which lets scopes nest.
  Scope() : previous_(TarvoleSehSetTranslator(ThrowFault)) { TarvoleSehEnterScope(); }
  ~Scope() {
    TarvoleSehLeaveScope();
    TarvoleSehSetTranslator(previous_);
  }

 private:
  TarvoleSehTranslator previous_;
};

char* NoAccessPage() {
  static char* page = static_cast<char*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  return page;
}

TEST(StructuredExceptions, AccessViolationBecomesTheTranslatorsException) {
  char* page = NoAccessPage();
  ASSERT_NE(page, MAP_FAILED);
  struct Case {
    bool write;
    ULONG_PTR access;
  } cases[] = {{true, 1}, {false, 0}};
  for (const Case& c : cases) {
    bool destroyed = false;
    Scope scope;
    try {
      if (c.write)
        WriteThrough(page + 16, &destroyed);
      else
        ReadThrough(page + 16);
      ADD_FAILURE() << "no fault";
    } catch (const Fault& f) {
      EXPECT_EQ(f.code, EXCEPTION_ACCESS_VIOLATION);
      EXPECT_EQ(f.parameters, 2u);
      EXPECT_EQ(f.info[0], c.access);
      // The second parameter is the data address touched, here 16 bytes into the page, while the
      // record's address is that of the instruction.
      EXPECT_EQ(f.info[1], reinterpret_cast<ULONG_PTR>(page + 16));
      EXPECT_EQ(reinterpret_cast<DWORD64>(f.address), f.rip);
      EXPECT_NE(f.address, nullptr);
    }
    EXPECT_EQ(destroyed, c.write);  // the faulting frame's destructor ran
  }
}

TEST(StructuredExceptions, IntegerDivisionByZero) {
  Scope scope;
  try {
    Divide(7, 0);
    ADD_FAILURE() << "no fault";
  } catch (const Fault& f) {
    EXPECT_EQ(f.code, EXCEPTION_INT_DIVIDE_BY_ZERO);
    EXPECT_EQ(f.parameters, 0u);
  }
}

TEST(StructuredExceptions, ScopesNest) {
  EXPECT_EQ(tarvole_testing::SehScopeDepth(), 0);
  Scope outer;
  int caught = 0;
  {
    Scope inner;
    EXPECT_EQ(tarvole_testing::SehScopeDepth(), 2);
    try {
      ReadThrough(NoAccessPage());
    } catch (const Fault&) {
      ++caught;
    }
  }
  // Closing the inner scope takes the depth from 2 to 1, and the outer one must still translate.
  EXPECT_EQ(tarvole_testing::SehScopeDepth(), 1);
  try {
    Divide(1, 0);
  } catch (const Fault& f) {
    EXPECT_EQ(f.code, EXCEPTION_INT_DIVIDE_BY_ZERO);
    ++caught;
  }
  EXPECT_EQ(caught, 2);
}

TEST(StructuredExceptionsDeathTest, OutsideAnyScopeTheDefaultActionRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  { Scope once; }  // the handlers are installed, but no scope is open
  EXPECT_EXIT(ReadThrough(NoAccessPage()), ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(Divide(1, 0), ::testing::KilledBySignal(SIGFPE), "");
}

TEST(StructuredExceptionsDeathTest, AFaultOnAThreadThatNeverOpenedAScopeTakesTheDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Scope open;  // another thread's scope: the handlers are in place and one thread is inside
  // If the fault were swallowed, the child would reach _exit(0) and fail the signal check.
  EXPECT_EXIT(
      {
        std::thread([] { ReadThrough(NoAccessPage()); }).join();
        _exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

TEST(StructuredExceptions, StackOverflowIsReportedEveryTime) {
  int reported = 0;
  std::thread worker([&] {
    Scope scope;
    // The second pass shows that the thread can still report an overflow after recovering from the
    // first.
    for (int i = 0; i < 2; ++i) {
      try {
        OverflowStack();
      } catch (const Fault& f) {
        EXPECT_EQ(f.code, EXCEPTION_STACK_OVERFLOW);
        ++reported;
      }
    }
  });
  worker.join();
  EXPECT_EQ(reported, 2);
}

}  // namespace
