// The per-thread seam between the exception scopes and the platform's structured exceptions: a
// translator called with the fault's record and context (copied when the fault happened), and a
// scope depth outside of which faults take their default action. The translator throws; the
// C++ exception leaves the faulting instruction (code is built with -fnon-call-exceptions).
#pragma once

#include "platform/win32.h"

typedef void (*OStructuredTranslator)(const EXCEPTION_POINTERS* pointers);

#ifdef _WIN32

OStructuredTranslator SetStructuredTranslator(OStructuredTranslator translator);
void EnterStructuredScope();
void LeaveStructuredScope();
// After a stack overflow was turned into an exception and the stack unwound: gives the thread's
// stack its guard page back, so that the next overflow is caught too.
void RestoreStackGuard();

#else

inline OStructuredTranslator SetStructuredTranslator(OStructuredTranslator translator) {
  return TarvoleSehSetTranslator(translator);
}
inline void EnterStructuredScope() { TarvoleSehEnterScope(); }
inline void LeaveStructuredScope() { TarvoleSehLeaveScope(); }
// The signal-based faults run on their own stack: nothing to restore.
inline void RestoreStackGuard() {}

#endif
