// Structured exceptions on Windows, built with what mingw-w64 offers (no __try, no
// _set_se_translator): a vectored handler sees a fault of a thread inside a scope first, copies
// its record and context into the thread's storage, and resumes the thread in a thunk that looks
// as if the faulting instruction had called it. The thunk calls the thread's translator, which
// throws; the unwinder walks from the thunk (which has unwind information of its own) into the
// faulting frame, whose trapping instructions have landing pads (-fnon-call-exceptions).
#ifdef _WIN32

#include "core/OStructuredException.h"

#include <malloc.h>

#include <cstring>
#include <mutex>

namespace {

thread_local int t_depth = 0;
thread_local OStructuredTranslator t_translator = nullptr;
thread_local bool t_stackOverflowed = false;
thread_local EXCEPTION_RECORD t_record;
thread_local CONTEXT t_context;
thread_local EXCEPTION_POINTERS t_pointers;

std::once_flag g_installed;

// Only the synchronous faults of the thread's own instructions; everything else raised through
// the dispatcher (C++ throws among them) goes its usual way.
bool IsFault(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_STACK_OVERFLOW:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {
// Entered with the faulting instruction's address + 1 in rax: pushes it as a return address and
// goes on into TarvoleFaultThunk, which then looks called from the faulting instruction.
void TarvoleFaultEntry();
void TarvoleFaultThunk();
[[noreturn]] void TarvoleThrowFault() {
  t_translator(&t_pointers);
  // A translator that returns has nothing to resume: the fault cannot be undone.
  RaiseFailFastException(&t_record, &t_context, 0);
  for (;;) {
  }
}
}

asm(R"(
    .text
    .globl TarvoleFaultEntry
    .def TarvoleFaultEntry; .scl 2; .type 32; .endef
TarvoleFaultEntry:
    pushq %rax
    jmp TarvoleFaultThunk

    .globl TarvoleFaultThunk
    .def TarvoleFaultThunk; .scl 2; .type 32; .endef
    .seh_proc TarvoleFaultThunk
TarvoleFaultThunk:
    pushq %rbp
    .seh_pushreg %rbp
    movq %rsp, %rbp
    .seh_setframe %rbp, 0
    .seh_endprologue
    andq $-16, %rsp
    subq $32, %rsp
    call TarvoleThrowFault
    int3
    .seh_endproc
)");

namespace {

LONG CALLBACK VectoredFaultHandler(EXCEPTION_POINTERS* info) {
  if (t_depth <= 0 || t_translator == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record == nullptr || info->ContextRecord == nullptr || !IsFault(record->ExceptionCode))
    return EXCEPTION_CONTINUE_SEARCH;
  memcpy(&t_record, record, sizeof t_record);
  t_record.ExceptionRecord = nullptr;
  memcpy(&t_context, info->ContextRecord, sizeof t_context);
  t_pointers.ExceptionRecord = &t_record;
  t_pointers.ContextRecord = &t_context;
  if (record->ExceptionCode == EXCEPTION_STACK_OVERFLOW) t_stackOverflowed = true;
  CONTEXT* context = info->ContextRecord;
  context->Rax = context->Rip + 1;
  context->Rip = reinterpret_cast<DWORD64>(&TarvoleFaultEntry);
  return EXCEPTION_CONTINUE_EXECUTION;
}

void Install() { AddVectoredExceptionHandler(1, VectoredFaultHandler); }

}  // namespace

OStructuredTranslator SetStructuredTranslator(OStructuredTranslator translator) {
  OStructuredTranslator previous = t_translator;
  t_translator = translator;
  return previous;
}

void EnterStructuredScope() {
  std::call_once(g_installed, Install);
  if (t_depth == 0) {
    // Room on the stack for taking a stack overflow.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
  }
  ++t_depth;
}

void LeaveStructuredScope() {
  if (t_depth > 0) --t_depth;
  RestoreStackGuard();
}

void RestoreStackGuard() {
  if (!t_stackOverflowed) return;
  t_stackOverflowed = false;
  _resetstkoflw();
}

#endif  // _WIN32
