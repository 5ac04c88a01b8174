// Helper threads for the steps that split their work: the peak search of the
// first pass and the filling of pieces in the second. Standard threads, the
// same on every system. The work must give the same result on however many
// threads actually start, none included.
#pragma once

#include <cstdint>

// A step over fewer bytes than this is done on the calling thread alone: a
// run this short takes less time without helpers at all than with them,
// since starting one and ending the process with it costs more than it
// saves (2 and 4 MiB files: 6-10 % less time alone; 6 and 8 MiB: 5-10 %
// more).
constexpr uint64_t HELPED_BYTES = 5 * 1024 * 1024;

// A loud file's copy (its samples copied as they are, with no table to look
// up) gains from a helper only from about this size: below it the copy is
// bound by the writes, which one thread keeps up with. One thread against
// the default, medians of 15-25 runs, the peak early or late in the file:
// 8 MiB 0.82-0.85, 16 MiB 0.84-1.00, 32 MiB 0.92-1.04, 48 MiB and more
// 1.02-1.10 (the runs vary by some 5 %).
constexpr uint64_t LOUD_HELPED_BYTES = 24 * 1024 * 1024;

// Up to MAX helper threads, each running work(context, index) for its own
// index. The threads are the run's, not the step's: each is started by the
// first step that needs it and then waits (briefly spinning, then asleep)
// for the next step, so a streamed file's blocks start no threads of their
// own (the process ends with them waiting). start() returns how many may
// take the step: fewer than asked (perhaps none) when the system refuses a
// thread, for example under an address-space limit (a refused thread is not
// asked for again in the run), or while another step holds them; at most
// N - 1 when the environment sets PCMTIDY_THREADS=N (none for 1: everything
// on one thread), and never more than there are other processors. The
// caller does what is left itself, so that its part ends only when nothing
// is left. join() keeps the helpers that have not yet started the step from
// starting it (a thread woken on an idle processor may first run a
// millisecond or two later, when the caller has long done the work), and
// waits until every one that started it has finished; the destructor joins
// too.
// The number PCMTIDY_THREADS sets, from its text `setting` (null when it is
// not set): a whole number from 1, or 0 (no limit) for anything else.
unsigned threads_setting(const char* setting);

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
