// Helper threads for the steps that split their work: the peak search of the
// first pass and the filling of pieces in the second. Standard threads, the
// same on every system. The work must give the same result on however many
// threads actually start, none included.
#pragma once

#include <thread>

// How many helper threads a step may start beside the calling one: 0 when the
// environment sets PCMTIDY_THREADS=1 (everything on one thread), otherwise
// `wanted`.
unsigned helpers_allowed(unsigned wanted);

// Up to MAX helper threads, each running work(context, index) for its own
// index. start() returns how many did start: fewer than asked (perhaps none)
// when the system refuses a thread, for example under an address-space limit,
// and the caller does what is left itself. join() waits for all of them; the
// destructor joins too.
class Helpers {
 public:
  static constexpr unsigned MAX = 3;

  Helpers() = default;
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;
  ~Helpers() { join(); }

  unsigned start(unsigned count, void (*work)(void* context, unsigned index), void* context);
  void join();

 private:
  std::thread threads_[MAX];
  unsigned started_ = 0;
};
