#include "platform/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/temporary_file.h"

namespace {

char temp_path[TEMPORARY_NAME_SIZE];
// Set once the file exists and cleared once it is renamed or removed; the
// signal handlers read it.
volatile sig_atomic_t temp_exists = 0;

const int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void on_terminating_signal(int signal_number) {
  discard_temporary_output_from_signal();
  // The signal stays blocked until this handler returns, and then ends the
  // process as it would have.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void install_signal_handlers() {
  struct sigaction action = {};
  action.sa_handler = on_terminating_signal;
  sigemptyset(&action.sa_mask);
  for (int s : TERMINATING_SIGNALS) {
    struct sigaction old;
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

uint64_t random_bits() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == ssize_t(sizeof bits)) return bits;
  // Only a fallback: the exclusive create is what makes the name unique.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 30 ^ uint64_t(getpid()) << 40;
}

}  // namespace

std::FILE* open_temporary_file(const char* name) {
  install_signal_handlers();
  // The file and the record of it come into being together, as far as the
  // terminating signals can tell.
  sigset_t terminating, previous;
  sigemptyset(&terminating);
  for (int s : TERMINATING_SIGNALS) sigaddset(&terminating, s);
  pthread_sigmask(SIG_BLOCK, &terminating, &previous);
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    if (!temporary_name(temp_path, name, random_bits())) break;
    fd = open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd >= 0) temp_exists = 1;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return nullptr;

  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    discard_temporary_output_from_signal();
  }
  return stream;
}

bool rename_temporary_output(const char* name) {
  if (rename(temp_path, name) != 0) return false;
  temp_exists = 0;
  return true;
}

void discard_temporary_output_from_signal() {
  if (temp_exists == 0) return;
  unlink(temp_path);
  temp_exists = 0;
}
