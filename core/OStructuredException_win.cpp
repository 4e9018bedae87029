// Structured exceptions on Windows, built with what mingw-w64 offers (no __try, no
// _set_se_translator): a vectored handler sees a fault of a thread inside a scope first, copies
// its record and context into the thread's storage, and resumes the thread in a thunk that looks
// as if the faulting instruction had called it. The thunk calls the thread's translator, which
// throws; the unwinder walks from the thunk (which has unwind information of its own) into the
// faulting frame, whose trapping instructions have landing pads (-fnon-call-exceptions).
#include "core/OStructuredException.h"

#include <malloc.h>

#include <cstring>
#include <mutex>

namespace {

// One thread's state. The fault handler reaches it through a native TLS slot that is set when the
// thread's first scope opens: thread_local storage here is emulated, allocated on a thread's first
// use, and the handler runs for every exception of every thread, on a heap or a stack that the
// fault may have left unusable. A thread that never opened a scope has no state to look at.
struct ThreadState {
  int depth = 0;
  OStructuredTranslator translator = nullptr;
  bool stackOverflowed = false;
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{};
  bool published = false;
  ~ThreadState();
};

DWORD g_slot = TLS_OUT_OF_INDEXES;
thread_local ThreadState t_state;

ThreadState::~ThreadState() {
  if (published && g_slot != TLS_OUT_OF_INDEXES) TlsSetValue(g_slot, nullptr);
}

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
  ThreadState& s = t_state;
  s.translator(&s.pointers);
  // A translator that returns has nothing to resume: the fault cannot be undone.
  RaiseFailFastException(&s.record, &s.context, 0);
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
  // TlsGetValue clears the last error; a fault that is passed on must find it as it was.
  const DWORD lastError = GetLastError();
  auto* s = static_cast<ThreadState*>(TlsGetValue(g_slot));
  SetLastError(lastError);
  if (s == nullptr || s->depth <= 0 || s->translator == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record == nullptr || info->ContextRecord == nullptr || !IsFault(record->ExceptionCode))
    return EXCEPTION_CONTINUE_SEARCH;
  memcpy(&s->record, record, sizeof s->record);
  s->record.ExceptionRecord = nullptr;
  memcpy(&s->context, info->ContextRecord, sizeof s->context);
  s->pointers.ExceptionRecord = &s->record;
  s->pointers.ContextRecord = &s->context;
  if (record->ExceptionCode == EXCEPTION_STACK_OVERFLOW) s->stackOverflowed = true;
  CONTEXT* context = info->ContextRecord;
  context->Rax = context->Rip + 1;
  context->Rip = reinterpret_cast<DWORD64>(&TarvoleFaultEntry);
  return EXCEPTION_CONTINUE_EXECUTION;
}

void Install() {
  g_slot = TlsAlloc();
  // Without a slot no fault can be told to its thread: the scopes then leave faults alone.
  if (g_slot != TLS_OUT_OF_INDEXES) AddVectoredExceptionHandler(1, VectoredFaultHandler);
}

}  // namespace

OStructuredTranslator SetStructuredTranslator(OStructuredTranslator translator) {
  ThreadState& s = t_state;
  OStructuredTranslator previous = s.translator;
  s.translator = translator;
  return previous;
}

void EnterStructuredScope() {
  std::call_once(g_installed, Install);
  ThreadState& s = t_state;
  if (!s.published && g_slot != TLS_OUT_OF_INDEXES) s.published = TlsSetValue(g_slot, &s) != FALSE;
  if (s.depth == 0) {
    // Room on the stack for taking a stack overflow.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
  }
  ++s.depth;
}

void LeaveStructuredScope() {
  ThreadState& s = t_state;
  if (s.depth > 0) --s.depth;
  RestoreStackGuard();
}

void RestoreStackGuard() {
  ThreadState& s = t_state;
  if (!s.stackOverflowed) return;
  s.stackOverflowed = false;
  _resetstkoflw();
}
