#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/guarded_mapping.h"

namespace {

// A crash's signals: a fault raises them whatever their disposition, so they
// are caught even when ignored (a sent one is then still ignored).
const int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// The others whose default action ends the process and that can be caught;
// SIGPIPE and SIGXFSZ are ignored instead. The real-time signals come on top.
const int SENT_SIGNALS[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT, SIGTRAP, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGIO
    SIGIO,
#endif
};

// The guarded temporary file: the path is written only while `guarded` is 0.
char guarded_path[GUARDED_PATH_SIZE];
volatile sig_atomic_t guarded = 0;

std::atomic_flag mapping_failure_reported = ATOMIC_FLAG_INIT;

bool installed = false;
bool ignored_at_start[NSIG];
sigset_t held_previous;
// What SIGBUS did before the guard took it over, for a SIGBUS that is not a
// failed read of the mapping.
struct sigaction bus_before;

void on_fatal_signal(int number, siginfo_t* info, void* context) {
  const bool sent = info->si_code <= 0;  // kill(), raise(), sigqueue() and the like
  if (number == SIGBUS && !sent && inside_guarded_mapping(info->si_addr)) {
    if (!mapping_failure_reported.test_and_set()) {
      remove_guarded_file();
      ssize_t ignored = write(STDERR_FILENO, guarded_mapping.line, guarded_mapping.line_length);
      (void)ignored;  // nothing is left to report a failure to
      _exit(1);
    }
    for (;;) pause();  // the thread that reported it ends the process
  }
  if (number == SIGBUS && bus_before.sa_handler != SIG_DFL && bus_before.sa_handler != SIG_IGN) {
    // The host's own handler (a test harness's, say) takes it from here.
    if ((bus_before.sa_flags & SA_SIGINFO) != 0) {
      bus_before.sa_sigaction(number, info, context);
    } else {
      bus_before.sa_handler(number);
    }
    return;
  }
  if (sent && ignored_at_start[number]) return;
  remove_guarded_file();
  // The signal stays blocked until this handler returns and is then taken
  // with its default action. A fault is taken at once, before the faulting
  // instruction could run again.
  signal(number, SIG_DFL);
  raise(number);
}

// Installs the handler for `number` where the signal would end the process:
// its default action, or, for a crash's signal, also where it was ignored. A
// handler that was there already (a host's, such as a fuzzer's) is left in
// place, but for SIGBUS, which the mapping's guard needs; see bus_before.
void install(int number, bool even_if_ignored) {
  struct sigaction old;
  if (sigaction(number, nullptr, &old) != 0) return;
  ignored_at_start[number] = old.sa_handler == SIG_IGN;
  if (ignored_at_start[number] && !even_if_ignored) return;
  const bool handled = old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN;
  if (number == SIGBUS) {
    bus_before = old;
  } else if (handled) {
    return;
  }
  struct sigaction action = {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
}

void install_handlers() {
  if (installed) return;
  installed = true;
  for (int number : CRASH_SIGNALS) install(number, true);
  for (int number : SENT_SIGNALS) install(number, false);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) install(number, false);
}

}  // namespace

void ignore_write_signals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void end_on_console_events() {}

void hold_terminating_signals() {
  sigset_t held;
  sigemptyset(&held);
  for (int number : SENT_SIGNALS) sigaddset(&held, number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&held, number);
  pthread_sigmask(SIG_BLOCK, &held, &held_previous);
}

void release_terminating_signals() { pthread_sigmask(SIG_SETMASK, &held_previous, nullptr); }

void guard_temporary_file(const char* path) {
  install_handlers();
  guarded = 0;
  std::strncpy(guarded_path, path, sizeof guarded_path - 1);
  guarded = 1;
}

void remove_guarded_file() {
  if (guarded == 0) return;
  guarded = 0;
  unlink(guarded_path);
}

void forget_guarded_file() { guarded = 0; }

void guard_mapping(const void* begin, uint64_t size, const char* failure_line) {
  record_guarded_mapping(begin, size, failure_line);
  install_handlers();
}
