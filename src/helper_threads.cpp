#include "helper_threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/process.h"

unsigned threads_setting(const char* setting) {
  if (setting == nullptr || *setting < '1' || *setting > '9') return 0;
  unsigned value = 0;
  for (const char* c = setting; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || value > 1000) return 0;
    value = value * 10 + unsigned(*c - '0');
  }
  return value;
}

namespace {

// How long a thread handing work to another spins before it sleeps.
constexpr std::chrono::microseconds SPIN_TIME{100};

// Spins for up to SPIN_TIME until ready() holds, and returns whether it did;
// the caller then sleeps on its condition variable instead. A hand-over that
// usually comes within microseconds (a streamed file's next block, the end
// of a step) then costs neither thread a system call: sleeping would cost
// the sleeper a wake-up and the other thread a call to wake it.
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

// How many helper threads a step may start beside the calling one: no more
// than there are other processors to run them. On one processor a helper
// only takes turns with the calling thread, and each hand-over then costs a
// switch (or a spin that the other thread waits out).
unsigned helpers_allowed(unsigned wanted) {
  static const unsigned spare = [] {
    const unsigned cores = usable_cores();
    const unsigned most = threads_setting(std::getenv("PCMTIDY_THREADS"));
    return (most != 0 && most < cores ? most : cores) - 1;
  }();
  return wanted < spare ? wanted : spare;
}

// The run's helper threads and the step they are given. Made once and never
// destroyed: the threads wait on it until the process ends.
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;      // a new step is there
  std::condition_variable finished;  // a helper has finished its part
  unsigned threads = 0;              // started so far
  bool refused = false;              // the system refused one: no more are asked for
  bool in_step = false;              // a step holds the helpers
  std::atomic<unsigned> step{0};     // counts the steps handed out
  void (*work)(void*, unsigned) = nullptr;
  void* context = nullptr;
  unsigned taking = 0;              // helpers 0 .. taking - 1 may run this step
  bool closed = false;              // join has begun: no helper starts the step any more
  std::atomic<unsigned> joined{0};  // how many of them have started it
  std::atomic<unsigned> done{0};    // how many of those have finished it
};

Pool* pool = nullptr;

void serve(Pool* p, unsigned index, unsigned seen) {
  std::unique_lock<std::mutex> lock(p->mutex);
  for (;;) {
    // A streamed file's next block, or the next pass, usually comes within
    // moments: wait for it briefly before sleeping.
    auto next_step = [&] { return p->step != seen; };
    lock.unlock();
    const bool soon = wait_briefly(next_step);
    lock.lock();
    if (!soon) p->wake.wait(lock, next_step);
    seen = p->step;
    if (index >= p->taking || p->closed) continue;
    ++p->joined;
    void (*work)(void*, unsigned) = p->work;
    void* context = p->context;
    lock.unlock();
    work(context, index);
    lock.lock();
    if (++p->done == p->joined && p->closed) p->finished.notify_all();
  }
}

// A child of fork() has none of the threads (a death test's, say): it starts
// its own.
void forget_pool() { pool = nullptr; }

Pool& the_pool() {
  if (pool == nullptr) {
    static const bool hooked = (after_fork_in_child(forget_pool), true);
    (void)hooked;
    pool = new Pool;
  }
  return *pool;
}

}  // namespace

unsigned HelperThreads::start(unsigned count, void (*work)(void*, unsigned), void* context) {
  join();
  count = helpers_allowed(count < MAX ? count : MAX);
  if (count == 0) return 0;
  Pool& p = the_pool();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.in_step) return 0;
  while (p.threads < count && !p.refused) {
    try {
      std::thread(serve, &p, p.threads, p.step.load()).detach();
    } catch (const std::exception&) {  // no thread, or no memory for one
      p.refused = true;
      break;
    }
    ++p.threads;
  }
  started_ = count < p.threads ? count : p.threads;
  if (started_ == 0) return 0;
  p.in_step = true;
  p.work = work;
  p.context = context;
  p.taking = started_;
  p.closed = false;
  p.joined = 0;
  p.done = 0;
  ++p.step;
  p.wake.notify_all();
  return started_;
}

void HelperThreads::join() {
  if (started_ == 0) return;
  Pool& p = *pool;
  {
    // A helper that has not woken for the step by now is not waited for:
    // the caller has done what it left, and on a processor that was idle
    // its waking can take longer than the step did.
    std::lock_guard<std::mutex> lock(p.mutex);
    p.closed = true;
  }
  auto all_done = [&] { return p.done == p.joined; };
  wait_briefly(all_done);
  std::unique_lock<std::mutex> lock(p.mutex);
  p.finished.wait(lock, all_done);
  p.in_step = false;
  started_ = 0;
}
