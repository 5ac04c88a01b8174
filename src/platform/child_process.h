// Child processes for the batch program: one run of a program, its standard
// output and error read through pipes, and interruption. No shell is ever
// involved: every argument reaches the child exactly as it is given.
#pragma once

#include <string>
#include <vector>

// The most children the batch program runs at once (its /j N): each runs on
// a thread of its own, one child at a time.
constexpr unsigned MAX_CHILDREN = 64;

// What a child did.
struct ChildOutcome {
  bool started = false;  // false: it could not be started; `err` says why
  int exit_code = -1;    // its exit status, when it exited
  int signal = 0;        // Linux: the signal that ended it, or 0
  std::string out;       // all it wrote to standard output
  std::string err;       // all it wrote to standard error
};

// Runs `program` (a path) with `args` after its own name, in the folder
// `folder`, its standard input the null device and its standard output and
// error read through pipes of their own until it ends; returns when it has
// ended. All text is UTF-8. Linux: an argument vector through posix_spawn.
// Windows: CreateProcessW with a command line quoted by the rules that
// CommandLineToArgvW and the C runtime undo, so that every legal name arrives
// unchanged (a folder whose path is longer than 258 characters is refused
// there, as Windows starts nothing in one). Several threads may each run a
// child at once (at most MAX_CHILDREN); a child inherits no handle or
// descriptor of another.
ChildOutcome run_child(const std::string& program, const std::vector<std::string>& args,
                       const std::string& folder);

// Whether the child ended as an interrupt ends it: by SIGINT, SIGTERM or
// SIGHUP (Linux), or with STATUS_CONTROL_C_EXIT (Windows).
bool ended_by_interrupt(const ChildOutcome& outcome);

// The program called `name` ("pcmtidy"; ".exe" is added on Windows) beside
// the running program, else the first one on the PATH, as an absolute path
// (a relative PATH entry is taken from the folder the batch started in, not
// from the copy's folder that a child starts in); empty when there is none.
std::string find_program(const char* name);

// From now on SIGINT, SIGTERM and SIGHUP (Windows: Ctrl-C, Ctrl-Break and
// closing the console) only mark the run as interrupted: on Linux each is
// passed on to every running child, which ends by its own handler; on
// Windows the children of the console get the event themselves.
void catch_interrupts();
bool interrupted();

// Ends the process as an interrupted one: by the signal that interrupted it
// (Linux), or with STATUS_CONTROL_C_EXIT (Windows). Standard output and error
// are flushed first.
[[noreturn]] void end_as_interrupted();
