// Linux stand-in: structured exceptions from synchronous fault signals.
//
// The handler runs on the thread's alternate stack (so that a stack overflow can be reported),
// copies the fault into the thread's record and context, and calls the thread's translator, which
// throws. The unwinder walks from the handler through the signal frame into the faulting frame;
// with -fnon-call-exceptions every instruction there has unwind information. The thread leaves
// the handler without sigreturn, so the handler restores the mask of the faulting code itself.
#include "platform/posix/exceptions.h"

#include "platform/posix/testing/exceptions.h"

#include <csignal>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

// Under AddressSanitizer: a thrown fault abandons frames whose red zones stay poisoned; they are
// cleared as __asan_handle_no_return does for an ordinary throw (which cannot here: it runs on
// the alternate stack).
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size) __attribute__((weak));

namespace {

constexpr size_t kAltStackSize = 256 * 1024;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct ThreadState {
  int depth = 0;
  TarvoleSehTranslator translator = nullptr;
  bool inHandler = false;
  bool ready = false;  // alternate stack and stack bounds set up
  char* altStack = nullptr;
  uintptr_t stackLow = 0;
  uintptr_t stackHigh = 0;
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{};
};

// The handler may run on any thread, in the middle of anything (malloc, the dynamic loader): all
// it touches of the thread is one pointer in static TLS, which needs neither an allocation nor a
// registration on first use. The state itself is made in ordinary code, when the thread first sets
// a translator or opens a scope, and freed by the key's destructor when the thread ends.
__attribute__((tls_model("initial-exec"))) thread_local ThreadState* t_state = nullptr;
pthread_key_t g_stateKey;
std::once_flag g_keyMade;
struct sigaction g_previous[NSIG];
std::once_flag g_installed;

void FreeState(void* state) {
  auto* s = static_cast<ThreadState*>(state);
  if (s->altStack) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(s->altStack, kAltStackSize);
  }
  if (t_state == s) t_state = nullptr;
  delete s;
}

ThreadState& State() {
  if (t_state == nullptr) {
    std::call_once(g_keyMade, [] { pthread_key_create(&g_stateKey, FreeState); });
    auto* s = new ThreadState;
    pthread_setspecific(g_stateKey, s);
    t_state = s;
  }
  return *t_state;
}

void Forward(int sig, siginfo_t* info, void* uc) {
  const struct sigaction& previous = g_previous[sig];
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
    previous.sa_sigaction(sig, info, uc);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
    previous.sa_handler(sig);
    return;
  }
  // The default action: for a fault, returning runs the instruction again, which now ends the
  // process with the right state; a signal sent by someone is sent again.
  signal(sig, SIG_DFL);
  if (info->si_code <= 0) raise(sig);
}

DWORD ExceptionCodeOf(int sig, const siginfo_t* info, bool* stackOverflow) {
  *stackOverflow = false;
  switch (sig) {
    case SIGSEGV: {
      uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
      uintptr_t low = t_state->stackLow;
      if (low && addr + (1u << 20) >= low && addr < low + 64 * 1024) {
        *stackOverflow = true;
        return EXCEPTION_STACK_OVERFLOW;
      }
      return EXCEPTION_ACCESS_VIOLATION;
    }
    case SIGBUS:
      return info->si_code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTOVF:
          return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV:
          return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
          return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND:
          return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES:
          return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTINV:
          return EXCEPTION_FLT_INVALID_OPERATION;
        case FPE_FLTSUB:
          return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default:
          return EXCEPTION_INT_DIVIDE_BY_ZERO;
      }
    default:
      return info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION
                                                                        : EXCEPTION_ILLEGAL_INSTRUCTION;
  }
}

__attribute__((no_sanitize_address)) void FillContext(const ucontext_t* uc, CONTEXT* c) {
  memset(c, 0, sizeof *c);
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  c->ContextFlags = 0x00100003;  // CONTEXT_AMD64 | CONTROL | INTEGER
  c->EFlags = static_cast<DWORD>(g[REG_EFL]);
  c->Rax = g[REG_RAX];
  c->Rcx = g[REG_RCX];
  c->Rdx = g[REG_RDX];
  c->Rbx = g[REG_RBX];
  c->Rsp = g[REG_RSP];
  c->Rbp = g[REG_RBP];
  c->Rsi = g[REG_RSI];
  c->Rdi = g[REG_RDI];
  c->R8 = g[REG_R8];
  c->R9 = g[REG_R9];
  c->R10 = g[REG_R10];
  c->R11 = g[REG_R11];
  c->R12 = g[REG_R12];
  c->R13 = g[REG_R13];
  c->R14 = g[REG_R14];
  c->R15 = g[REG_R15];
  c->Rip = g[REG_RIP];
#elif defined(__aarch64__)
  c->Rsp = uc->uc_mcontext.sp;
  c->Rip = uc->uc_mcontext.pc;
  c->Rbp = uc->uc_mcontext.regs[29];
#else
  (void)uc;
#endif
}

__attribute__((no_sanitize_address)) void Handler(int sig, siginfo_t* info, void* ucv) {
  // A thread without state never opened a scope.
  if (t_state == nullptr) {
    Forward(sig, info, ucv);
    return;
  }
  ThreadState& s = *t_state;
  // Only faults of this thread's own instructions inside a scope become exceptions; a fault while
  // one is being taken (the handler itself failing) takes the default action.
  if (s.depth <= 0 || !s.translator || info->si_code <= 0 || s.inHandler) {
    Forward(sig, info, ucv);
    return;
  }
  s.inHandler = true;
  if (__asan_unpoison_memory_region && s.altStack) __asan_unpoison_memory_region(s.altStack, kAltStackSize);
  const auto* uc = static_cast<const ucontext_t*>(ucv);
  FillContext(uc, &s.context);
  bool stackOverflow = false;
  EXCEPTION_RECORD& r = s.record;
  memset(&r, 0, sizeof r);
  r.ExceptionCode = ExceptionCodeOf(sig, info, &stackOverflow);
  r.ExceptionAddress = reinterpret_cast<PVOID>(static_cast<uintptr_t>(s.context.Rip));
  if (sig == SIGSEGV || sig == SIGBUS) {
    ULONG_PTR access = 0;  // read
#if defined(__x86_64__)
    greg_t err = uc->uc_mcontext.gregs[REG_ERR];
    if (err & 0x10)
      access = 8;  // instruction fetch: DEP
    else if (err & 0x2)
      access = 1;  // write
#endif
    r.NumberParameters = 2;
    r.ExceptionInformation[0] = access;
    r.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
    if (r.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) {
      r.NumberParameters = 3;
      r.ExceptionInformation[2] = EXCEPTION_IN_PAGE_ERROR;
    }
  }
  s.pointers.ExceptionRecord = &s.record;
  s.pointers.ContextRecord = &s.context;
  if (__asan_unpoison_memory_region && s.stackHigh > s.context.Rsp) {
    uintptr_t from = static_cast<uintptr_t>(s.context.Rsp) - 256;
    if (from < s.stackLow) from = s.stackLow;
    __asan_unpoison_memory_region(reinterpret_cast<void*>(from), s.stackHigh - from);
  }
  (void)stackOverflow;
  s.inHandler = false;
  // The thread leaves by a throw, not by sigreturn: it gets back the signal mask it had at the
  // fault, as sigreturn would give it. SA_NODEFER alone is not enough where a runtime interposes
  // its own handler (ThreadSanitizer installs ours with every signal blocked).
  pthread_sigmask(SIG_SETMASK, &uc->uc_sigmask, nullptr);
  s.translator(&s.pointers);
  // A translator that returns leaves the fault to its default action.
  Forward(sig, info, ucv);
}

void Install() {
  for (int sig : kSignals) {
    struct sigaction action {};
    action.sa_sigaction = Handler;
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, &g_previous[sig]);
  }
}

void PrepareThread(ThreadState& s) {
  s.ready = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      s.stackLow = reinterpret_cast<uintptr_t>(addr);
      s.stackHigh = s.stackLow + size;
    }
    pthread_attr_destroy(&attr);
  }
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackSize)
    return;  // the thread already has one big enough
  void* block = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return;
  stack_t alt{};
  alt.ss_sp = block;
  alt.ss_size = kAltStackSize;
  if (sigaltstack(&alt, nullptr) != 0) {
    munmap(block, kAltStackSize);
    return;
  }
  s.altStack = static_cast<char*>(block);
}

}  // namespace

TarvoleSehTranslator TarvoleSehSetTranslator(TarvoleSehTranslator translator) {
  ThreadState& s = State();
  TarvoleSehTranslator previous = s.translator;
  s.translator = translator;
  return previous;
}

void TarvoleSehEnterScope() {
  std::call_once(g_installed, Install);
  ThreadState& s = State();
  if (!s.ready) PrepareThread(s);
  ++s.depth;
}

void TarvoleSehLeaveScope() {
  if (t_state != nullptr && t_state->depth > 0) --t_state->depth;
}

namespace tarvole_testing {

int SehScopeDepth() { return t_state != nullptr ? t_state->depth : 0; }

}  // namespace tarvole_testing
