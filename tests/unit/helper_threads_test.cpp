#include "helper_threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Runs, in a process of its own restricted to `processors` of this one's,
// a step that asks for every helper, and ends with how many took it.
[[noreturn]] void count_helpers_on(unsigned processors) {
  cpu_set_t mine, chosen;
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) std::exit(100);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && unsigned(kept) < processors; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &chosen);
      ++kept;
    }
  }
  if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) std::exit(101);
  HelperThreads helpers;
  const unsigned started = helpers.start(
      HelperThreads::MAX, [](void*, unsigned) {}, nullptr);
  helpers.join();
  std::exit(int(started));
}

// Never more helpers than other processors to run them: on one, none (each
// would only take turns with the calling thread).
TEST(HelperThreads, NoMoreThanTheOtherProcessors) {
  // A fresh process for each count: the allowance is read once per run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  const unsigned available = unsigned(CPU_COUNT(&mine));
  for (unsigned processors : {1u, 2u, 4u}) {
    if (processors > available) continue;
    SCOPED_TRACE(processors);
    const unsigned expected =
        processors - 1 < HelperThreads::MAX ? processors - 1 : HelperThreads::MAX;
    EXPECT_EXIT(count_helpers_on(processors), testing::ExitedWithCode(int(expected)), "");
  }
}

// A step's context: live until its join returns.
struct StepContext {
  std::atomic<bool> live{true};
};
std::atomic<unsigned> late_calls{0};

void note_a_late_call(void* context, unsigned) {
  if (!static_cast<StepContext*>(context)->live) ++late_calls;
}

// Once join has returned, no helper runs the step, not even one that wakes
// for it only afterwards: the step's context may be gone by then. (The
// contexts are kept, marked as ended, so that such a call is seen.)
TEST(HelperThreads, NoHelperRunsAStepAfterItsJoin) {
  std::vector<std::unique_ptr<StepContext>> steps;
  for (int round = 0; round < 300; ++round) {
    steps.push_back(std::make_unique<StepContext>());
    HelperThreads helpers;
    helpers.start(HelperThreads::MAX, note_a_late_call, steps.back().get());
    helpers.join();
    steps.back()->live = false;
    // Now and then long enough for a helper to fall asleep between steps.
    if (round % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(late_calls, 0u);
}

TEST(HelperThreads, ThreadsSettingIsAWholeNumberFromOne) {
  struct {
    const char* text;
    unsigned threads;
  } cases[] = {{"1", 1},  {"4", 4},  {"16", 16}, {nullptr, 0}, {"", 0},           {"0", 0},
               {"-2", 0}, {"2x", 0}, {" 2", 0},  {"x", 0},     {"99999999999", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
    EXPECT_EQ(threads_setting(c.text), c.threads);
  }
}

}  // namespace
