/*
 * Does the process setup through Win32, converting text between UTF-8 and wide strings.
 */
#include "platform/process.h"

#include <windows.h>

#include "platform/wide_text.h"

// The console and the C runtime already turn these failures into failed writes.
void prepare_process() {}

void after_fork_in_child(void (*)()) {}

unsigned usable_cores() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) return 1;
  unsigned count = 0;
  // Each step clears the lowest set bit: 1011 goes to 1010, 1000, then 0, giving 3.
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  // Starts at 1 to skip the program name; the strings live in the block freed below, so they are
  // converted first.
  for (int i = 1; i < count; ++i) args.push_back(from_wide(wide[i]));
  LocalFree(wide);
  return args;
}

void set_environment(const char* name, const char* value) {
  SetEnvironmentVariableW(to_wide(name).c_str(), to_wide(value).c_str());
}
