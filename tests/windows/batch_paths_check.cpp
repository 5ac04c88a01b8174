// The batch program's paths as Windows compares them, run under Wine (the
// unit tests do not build for Windows): another drive has no relative path,
// and drives and names match in either case. Prints each failed case and
// exits with 1 when any failed.
#include <cstdio>
#include <string>

#include "batch/batch.h"
#include "platform/file_system.h"

int main() {
  struct {
    const char* from;
    const char* to;
    const char* path;
  } cases[] = {
      {"C:\\rec", "C:\\rec\\take.wav", "take.wav"},
      {"C:\\rec\\a", "C:\\rec\\b\\take.wav", "..\\b\\take.wav"},
      {"C:\\Rec\\A", "c:\\rec\\a\\take.wav", "take.wav"},
      {"C:\\rec", "D:\\rec\\take.wav", ""},
      {"C:\\", "C:\\take.wav", "take.wav"},
      {"\\\\server\\share\\a", "\\\\SERVER\\Share\\b\\t.wav", "..\\b\\t.wav"},
  };
  int failed = 0;
  for (const auto& c : cases) {
    const std::string got = relative_path(c.from, c.to);
    if (got != c.path) {
      std::printf("relative_path(%s, %s) is '%s', not '%s'\n", c.from, c.to, got.c_str(), c.path);
      ++failed;
    }
  }
  if (!same_path_part("Take.WAV", "take.wav") || same_path_part("take.wav", "take.wa")) {
    std::printf("same_path_part does not compare names in either case\n");
    ++failed;
  }
  std::printf("%d of %d failed\n", failed, int(sizeof cases / sizeof cases[0]) + 1);
  return failed == 0 ? 0 : 1;
}
