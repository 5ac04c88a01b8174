// Child processes for the batch program: one run of a program, its standard
// output and error read through pipes, and interruption. No shell is ever
// involved: every argument reaches the child exactly as it is given.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The most children the batch program runs at once (its /j N): each runs on
// a thread of its own, one child at a time.
constexpr unsigned MAX_CHILDREN = 64;

// How much of each of a child's two outputs is kept; the rest is read and
// dropped, so that a child that writes without end costs no memory.
constexpr size_t CHILD_OUTPUT_KEPT = 64 * 1024;

// Why a child was not started.
enum StartFailure {
  START_FAILED,           // for another reason, which `err` gives
  START_WANTS_RESOURCES,  // the system had no room for it now (too many open
                          // files or processes, no memory): it may start once
                          // another child has ended
  START_FOLDER_TOO_LONG,  // Windows: its folder's path is longer than a
                          // program may start in (`err` gives the limit)
  START_INTERRUPTED,      // the run was interrupted first
};

// What a child did.
struct ChildOutcome {
  bool started = false;  // false: it could not be started; `failure` and `err` say why
  StartFailure failure = START_FAILED;
  int exit_code = -1;  // its exit status, when it exited
  int signal = 0;      // Linux: the signal that ended it, or 0
  std::string out;     // what it wrote to standard output, up to CHILD_OUTPUT_KEPT bytes
  std::string err;     // the same of standard error
};

// Appends to `kept` what of `length` bytes at `data` fits below
// CHILD_OUTPUT_KEPT.
inline void keep_output(std::string* kept, const char* data, size_t length) {
  if (kept->size() < CHILD_OUTPUT_KEPT) {
    kept->append(data, length < CHILD_OUTPUT_KEPT - kept->size()
                           ? length
                           : CHILD_OUTPUT_KEPT - kept->size());
  }
}

// Runs `program` (a path) with `args` after its own name, in the folder
// `folder`, with this process's environment and `settings` ("NAME=value",
// each replacing a variable of that name), its standard input the null
// device and its standard output and error read through pipes of their own
// until it ends; returns when it has ended. All text is UTF-8. Linux: an
// argument vector through posix_spawn. Windows: CreateProcessW with a
// command line quoted by the rules that CommandLineToArgvW and the C runtime
// undo, so that every legal name arrives unchanged (a folder whose path is
// longer than 258 characters is refused there, as Windows starts nothing in
// one). Several threads may each run a child at once (at most MAX_CHILDREN);
// a child inherits only its own three standard handles, no other handle or
// descriptor of this process or another child. A child that started but
// whose output cannot be read (Windows: no thread for it) is ended, and
// reported as not started.
ChildOutcome run_child(const std::string& program, const std::vector<std::string>& args,
                       const std::string& folder, const std::vector<std::string>& settings = {});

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
