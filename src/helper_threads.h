// Helper threads for the steps that split their work: the peak search of the
// first pass and the filling of pieces in the second. Standard threads, the
// same on every system. The work must give the same result on however many
// threads actually start, none included.
#pragma once

#include <chrono>
#include <thread>

// Up to MAX helper threads, each running work(context, index) for its own
// index. The threads are the run's, not the step's: each is started by the
// first step that needs it and then waits (briefly spinning, then asleep)
// for the next step, so a streamed file's blocks start no threads of their
// own (the process ends with them waiting). start() returns how many may
// take the step: fewer than asked (perhaps none) when the system refuses a
// thread, for example under an address-space limit (a refused thread is not
// asked for again in the run), or while another step holds them; none when
// the environment sets PCMTIDY_THREADS=1 (everything on one thread). The
// caller does what is left itself, so that its part ends only when nothing
// is left. join() keeps the helpers that have not yet started the step from
// starting it (a thread woken on an idle processor may first run a
// millisecond or two later, when the caller has long done the work), and
// waits until every one that started it has finished; the destructor joins
// too.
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
  unsigned started_ = 0;
};

// How long a thread handing work to another spins before it sleeps.
constexpr std::chrono::microseconds SPIN_TIME{100};

// Spins for up to SPIN_TIME until ready() holds, and returns whether it did;
// the caller then sleeps on its condition variable instead. A hand-over that
// usually comes within microseconds (a piece filled, a slot freed) then costs
// neither thread a system call: sleeping would cost the sleeper a wake-up and
// the other thread a call to wake it for every piece.
template <class Ready>
bool wait_briefly(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + SPIN_TIME;
  for (unsigned n = 1;; ++n) {
    if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
    if (n % 64 == 0 && std::chrono::steady_clock::now() > until) return false;
  }
}
