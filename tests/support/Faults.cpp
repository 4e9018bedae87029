#include "tests/support/Faults.h"

namespace {

struct Flag {
  bool* set;
  ~Flag() {
    if (set) *set = true;
  }
};

volatile int g_result = 0;

}  // namespace

__attribute__((noipa, no_sanitize("undefined"))) void WriteThrough(volatile void* target, bool* destroyed) {
  Flag flag{destroyed};
  volatile char* volatile p = static_cast<volatile char*>(target);
  *p = 1;
}

__attribute__((noipa, no_sanitize("undefined"))) int ReadThrough(const volatile void* source) {
  const volatile char* volatile p = static_cast<const volatile char*>(source);
  return *p;
}

__attribute__((noipa, no_sanitize("undefined"))) int Divide(int a, int b, bool* destroyed) {
  Flag flag{destroyed};
  volatile int x = a, y = b;
  g_result = x / y;  // kept, so that the division is never left out
  return g_result;
}

__attribute__((noipa)) void IllegalInstruction() { __builtin_trap(); }

// Not instrumented for ThreadSanitizer, whose exit cleanup would give this frame unwind actions
// at a stack store that the compiler does not count as able to fault.
__attribute__((noipa, no_sanitize("thread"))) int OverflowStack(int depth) {
  volatile char block[2048];
  block[0] = static_cast<char>(depth);
  if (depth > 100000000) return block[0];
  return OverflowStack(depth + 1) + block[0];
}
