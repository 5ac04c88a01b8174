// Helper threads for the steps that split their work: the peak search of the
// first pass and the filling of pieces in the second. Standard threads, the
// same on every system. The work must give the same result on however many
// threads actually start, none included.
#pragma once

#include <thread>

// Up to MAX helper threads, each running work(context, index) for its own
// index. start() returns how many did start: fewer than asked (perhaps none)
// when the system refuses a thread, for example under an address-space limit,
// and the caller does what is left itself; none when the environment sets
// PCMTIDY_THREADS=1 (everything on one thread). join() waits for all of them;
// the destructor joins too.
class HelperThreads {
 public:
  static constexpr unsigned MAX = 3;

  HelperThreads() = default;
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;
  ~HelperThreads() { join(); }

  unsigned start(unsigned count, void (*work)(void* context, unsigned index), void* context);
  void join();

 private:
  std::thread threads_[MAX];
  unsigned started_ = 0;
};
