#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signals.h"

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor is this one.
      if (open("/dev/null", O_RDWR) != fd) break;
    }
  }
  ignore_write_signals();
}

void after_fork_in_child(void (*reset)()) { pthread_atfork(nullptr, nullptr, reset); }
