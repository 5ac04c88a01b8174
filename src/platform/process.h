// Sets up the process so that the run's failures come back as its own
// messages, whatever environment it was started in.
#pragma once

#include <string>
#include <vector>

// On Linux: opens /dev/null in place of any of descriptors 0, 1 and 2 that is
// closed (so that no file the run opens can become standard error), and
// ignores SIGPIPE and SIGXFSZ (so that a closed pipe or a file-size limit
// fails the write instead of killing the process). Nothing on Windows. Called
// first thing in main.
void prepare_process();

// Has `reset` called in the child after a fork() (Linux), where only the
// forking thread lives on; nothing on Windows, which has no fork.
void after_fork_in_child(void (*reset)());

// How many processors this process may run on (its affinity), at least 1.
unsigned usable_cores();

// The program's arguments after its name, as UTF-8 (on Windows read from
// the wide command line, whatever the code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// Sets an environment variable for this process and the children it starts.
void set_environment(const char* name, const char* value);
