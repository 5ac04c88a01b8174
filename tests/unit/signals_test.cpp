#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/wav_fixture.h"

namespace {

volatile sig_atomic_t host_saw = 0;
void host_handler(int) { host_saw = 1; }

// A host that handles a signal itself (a fuzzer's alarm, say) keeps it;
// where the signal would end the process, the guard removes the file first.
TEST(Signals, LeaveTheHostsHandlersAndRemoveTheFileOtherwise) {
  TempDir dir;
  const std::string temp = dir.file(".copy.tmp");
  EXPECT_EXIT(
      {
        signal(SIGUSR1, host_handler);
        write_file(temp, Bytes{1, 2, 3});
        guard_temporary_file(temp.c_str());
        raise(SIGUSR1);
        // Still here, with the host's handler run and the file in place.
        std::_Exit(host_saw == 1 && access(temp.c_str(), F_OK) == 0 ? 7 : 8);
      },
      testing::ExitedWithCode(7), "");
  EXPECT_EXIT(
      {
        write_file(temp, Bytes{1, 2, 3});
        guard_temporary_file(temp.c_str());
        raise(SIGUSR2);
        std::_Exit(9);
      },
      testing::KilledBySignal(SIGUSR2), "");
  EXPECT_NE(access(temp.c_str(), F_OK), 0);
}

}  // namespace
