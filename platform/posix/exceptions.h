// Linux stand-in: structured exceptions.
//
// Inside an exception scope (TarvoleSehEnterScope ... TarvoleSehLeaveScope on the same thread), a
// synchronous fault of the thread (SIGSEGV or SIGBUS: access violation; SIGFPE: the arithmetic
// exception; SIGILL: illegal instruction; a fault on the guard of the thread's stack: stack
// overflow) calls the thread's translator with the fault's EXCEPTION_POINTERS. The translator is
// expected to throw; the C++ exception then leaves the faulting instruction as if it had thrown
// (the code is built with -fnon-call-exceptions), so destructors of the faulting frames run.
// The record and context are copies made at the moment of the fault, kept per thread until the
// thread's next fault. Outside any scope, or without a translator, the fault takes its default
// action (or goes to the handler that was installed before ours).
#pragma once
#include "platform/posix/types.h"

#define EXCEPTION_MAXIMUM_PARAMETERS 15
#define EXCEPTION_NONCONTINUABLE 0x1

#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define EXCEPTION_BREAKPOINT 0x80000003u
#define EXCEPTION_SINGLE_STEP 0x80000004u
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define EXCEPTION_FLT_DENORMAL_OPERAND 0xC000008Du
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_STACK_CHECK 0xC0000092u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_NONCONTINUABLE_EXCEPTION 0xC0000025u
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDu
#define EXCEPTION_INVALID_DISPOSITION 0xC0000026u
#define EXCEPTION_GUARD_PAGE 0x80000001u
#define EXCEPTION_INVALID_HANDLE 0xC0000008u

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;
static_assert(sizeof(EXCEPTION_RECORD) == 152, "EXCEPTION_RECORD is 152 bytes on 64-bit Windows");

// The registers the stand-in fills in: the integer registers, the instruction and stack pointers
// and the flags of the faulting thread (a small part of the Windows CONTEXT, by the same names).
typedef struct _CONTEXT {
  DWORD ContextFlags;
  DWORD EFlags;
  DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
} CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

typedef void (*TarvoleSehTranslator)(const EXCEPTION_POINTERS* pointers);

// Sets the calling thread's translator and answers the previous one (as _set_se_translator).
TarvoleSehTranslator TarvoleSehSetTranslator(TarvoleSehTranslator translator);
// Opens and closes an exception scope of the calling thread; scopes nest (a depth per thread).
// The first scope of a process installs the signal handlers; the first of a thread gives it an
// alternate signal stack, so that a stack overflow can still be reported.
void TarvoleSehEnterScope();
void TarvoleSehLeaveScope();
