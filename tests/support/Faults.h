// Test helper: functions that fault in a chosen way. They live in a file of their own and are
// kept from inlining and interprocedural analysis, so that no caller is compiled as if they
// returned normally or could not throw.
#pragma once

// Each sets *destroyed (when given) from the destructor of a local of the faulting frame, so that
// a test sees that frame unwound.
void WriteThrough(volatile void* target, bool* destroyed = nullptr);  // an access violation (write)
int ReadThrough(const volatile void* source);                         // an access violation (read)
int Divide(int a, int b, bool* destroyed = nullptr);                  // integer division by zero when b is 0
void IllegalInstruction();
// Recurses until the stack overflows; the depth limit only keeps the compiler from making it endless.
int OverflowStack(int depth = 0);
