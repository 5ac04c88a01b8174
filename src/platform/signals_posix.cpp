#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

const int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The guarded temporary file: the path is written only while `guarded` is 0.
char guarded_path[GUARDED_PATH_SIZE];
volatile sig_atomic_t guarded = 0;
bool terminating_installed = false;
sigset_t held_previous;

// The guarded mapping, and what a failed read of it says. Set before the
// handler is installed and cleared before the mapping goes.
const uint8_t* volatile mapping_begin = nullptr;
volatile uint64_t mapping_size = 0;
char mapping_line[1024];
size_t mapping_line_length = 0;
struct sigaction previous_bus_action;

void on_terminating_signal(int signal_number) {
  remove_guarded_file();
  // The signal stays blocked until this handler returns, and then ends the
  // process as it would have.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void on_bus_error(int signal_number, siginfo_t* info, void*) {
  uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  uintptr_t begin = reinterpret_cast<uintptr_t>(mapping_begin);
  if (begin != 0 && info->si_code > 0 && address - begin < mapping_size) {
    remove_guarded_file();
    ssize_t ignored = write(STDERR_FILENO, mapping_line, mapping_line_length);
    (void)ignored;  // nothing is left to report a failure to
    _exit(1);
  }
  // Not a read of the mapping: end the process as the signal would. A fault
  // repeats on return and then takes the default action; a sent signal is
  // sent again.
  signal(signal_number, SIG_DFL);
  if (info->si_code <= 0) raise(signal_number);
}

void install_terminating_handlers() {
  if (terminating_installed) return;
  terminating_installed = true;
  struct sigaction action = {};
  action.sa_handler = on_terminating_signal;
  sigemptyset(&action.sa_mask);
  for (int s : TERMINATING_SIGNALS) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

}  // namespace

void ignore_write_signals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void hold_terminating_signals() {
  sigset_t terminating;
  sigemptyset(&terminating);
  for (int s : TERMINATING_SIGNALS) sigaddset(&terminating, s);
  pthread_sigmask(SIG_BLOCK, &terminating, &held_previous);
}

void release_terminating_signals() { pthread_sigmask(SIG_SETMASK, &held_previous, nullptr); }

void guard_temporary_file(const char* path) {
  install_terminating_handlers();
  guarded = 0;
  std::strncpy(guarded_path, path, sizeof guarded_path - 1);
  guarded = 1;
}

void remove_guarded_file() {
  if (guarded == 0) return;
  unlink(guarded_path);
  guarded = 0;
}

void forget_guarded_file() { guarded = 0; }

void guard_mapping(const void* begin, uint64_t size, const char* failure_line) {
  size_t length = std::strlen(failure_line);
  if (length > sizeof mapping_line) length = sizeof mapping_line;
  std::memcpy(mapping_line, failure_line, length);
  mapping_line_length = length;
  mapping_size = size;
  mapping_begin = static_cast<const uint8_t*>(begin);
  struct sigaction action = {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previous_bus_action);
}

void unguard_mapping() {
  sigaction(SIGBUS, &previous_bus_action, nullptr);
  mapping_begin = nullptr;
  mapping_size = 0;
}
