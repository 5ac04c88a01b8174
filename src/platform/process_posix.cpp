/*
 * Maps process setup onto POSIX and Linux calls, keeping no state here.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>

#include "platform/signals.h"

void prepare_process() {
  // Ascending order matters: with 0 and 2 closed, the first open gets 0 and the next gets 2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor is this one.
      if (open("/dev/null", O_RDWR) != fd) break;
    }
  }
  ignore_write_signals();
}

void after_fork_in_child(void (*reset)()) { pthread_atfork(nullptr, nullptr, reset); }

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? unsigned(count) : 1;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  // An argc of 0 gives an empty range instead of one starting past its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void set_environment(const char* name, const char* value) { setenv(name, value, 1); }
