// Runs a program under an address-space limit, for the benchmark:
//
//   limit_as BYTES PROGRAM [ARG...]
//
// sets RLIMIT_AS to BYTES (0: leaves it as it is) and executes PROGRAM in
// its place. A Python caller that set the limit in a preexec function would
// have to fork itself, which costs a millisecond or more that a run without
// the limit does not pay; through this, runs with and without a limit start
// the same way.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: limit_as BYTES PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  const rlim_t limit = std::strtoull(argv[1], nullptr, 10);
  if (limit != 0) {
    const struct rlimit r = {limit, limit};
    if (setrlimit(RLIMIT_AS, &r) != 0) {
      std::perror("limit_as: setrlimit");
      return 2;
    }
  }
  execv(argv[2], argv + 2);
  std::perror("limit_as: execv");
  return 127;
}
