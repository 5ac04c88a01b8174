#include "platform/process.h"

#include <windows.h>

// The console and the C runtime already turn these failures into failed writes.
void prepare_process() {}

void after_fork_in_child(void (*)()) {}

unsigned usable_cores() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) return 1;
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}
