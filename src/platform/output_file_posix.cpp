#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

char temp_path[TEMPORARY_NAME_SIZE];
std::FILE* temp_stream = nullptr;  // open until closed or discarded

uint64_t random_bits() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == ssize_t(sizeof bits)) return bits;
  // Only a fallback: the exclusive create is what makes the name unique.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 30 ^ uint64_t(getpid()) << 40;
}

}  // namespace

std::FILE* create_temporary_output(const char* name) {
  hold_terminating_signals();
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    if (!temporary_name(temp_path, name, random_bits())) break;
    fd = open(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd >= 0) guard_temporary_file(temp_path);
  release_terminating_signals();
  if (fd < 0) return nullptr;

  temp_stream = fdopen(fd, "wb");
  if (temp_stream == nullptr) {
    close(fd);
    remove_guarded_file();
  }
  return temp_stream;
}

bool close_temporary_output() {
  std::FILE* f = temp_stream;
  temp_stream = nullptr;
  bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
  return std::fclose(f) == 0 && written;
}

bool rename_temporary_output(const char* name) {
  if (rename(temp_path, name) != 0) return false;
  forget_guarded_file();
  return true;
}

void discard_temporary_output() {
  if (temp_stream != nullptr) {
    std::fclose(temp_stream);  // its data is being thrown away
    temp_stream = nullptr;
  }
  remove_guarded_file();
}
