#include "helper_threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>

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

}  // namespace
