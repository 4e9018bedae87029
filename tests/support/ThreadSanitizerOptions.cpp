// Linked into every test program of the ThreadSanitizer build (not into the support library, from
// which nothing would pull it). The stand-in turns a fault inside an exception scope into an
// exception thrown from its signal handler, which allocates it; a fault outside any scope takes the
// default action, which ThreadSanitizer's own fault handlers would replace with a report of theirs.
extern "C" const char* __tsan_default_options() {
  return "report_signal_unsafe=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
}
