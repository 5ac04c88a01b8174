#include "helper_threads.h"

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// How many helper threads a step may start beside the calling one.
unsigned helpers_allowed(unsigned wanted) {
  static const bool one_thread = [] {
    const char* setting = std::getenv("PCMTIDY_THREADS");
    return setting != nullptr && std::strcmp(setting, "1") == 0;
  }();
  return one_thread ? 0 : wanted;
}

}  // namespace

unsigned HelperThreads::start(unsigned count, void (*work)(void*, unsigned), void* context) {
  count = helpers_allowed(count < MAX ? count : MAX);
  while (started_ < count) {
    try {
      threads_[started_] = std::thread(work, context, started_);
    } catch (const std::exception&) {  // no thread, or no memory for one
      break;                           // the caller does the rest itself
    }
    ++started_;
  }
  return started_;
}

void HelperThreads::join() {
  for (unsigned i = 0; i < started_; ++i) threads_[i].join();
  started_ = 0;
}
