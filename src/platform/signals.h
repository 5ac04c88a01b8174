// Signals on Linux, console events on Windows: every handler the program
// installs, and all that each one touches. A handler touches only the state
// recorded here before it can run, and calls only what is safe in a signal
// handler (write, unlink, _exit, signal, raise; DeleteFileA on Windows).
//
//   SIGPIPE, SIGXFSZ   ignored from the start (ignore_write_signals), so that
//                      a closed pipe or a file-size limit fails the write
//                      instead of ending the process.
//   SIGINT, SIGTERM,   remove the guarded temporary file, then end the process
//   SIGHUP             as the signal would. Installed with the first guard,
//                      except for a signal that was ignored when the run began
//                      (under nohup), which stays ignored. On Windows a
//                      console handler does the same for Ctrl-C, Ctrl-Break
//                      and closing the console.
//   SIGBUS             inside the guarded mapping: remove the guarded
//                      temporary file, write the mapping's failure line to
//                      standard error and exit with status 1. Anywhere else
//                      the signal ends the process as it would without it.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the guarded file's path, terminator included.
constexpr size_t GUARDED_PATH_SIZE = 4096;

// Ignores SIGPIPE and SIGXFSZ. Nothing on Windows, where these failures are
// failed writes already.
void ignore_write_signals();

// Records `path` (copied; shorter than GUARDED_PATH_SIZE) as the temporary file that the handlers
// remove, and installs the terminating handlers if they are not yet. Called between
// hold_terminating_signals and release_terminating_signals, right after the
// file has been created, so that the file and the record come into being
// together as far as those signals can tell.
void guard_temporary_file(const char* path);
void hold_terminating_signals();
void release_terminating_signals();

// Removes the guarded temporary file, if any, and forgets it. Safe to call
// from a handler.
void remove_guarded_file();

// Forgets the guarded file without removing it: it has been renamed.
void forget_guarded_file();

// Guards reads of [begin, begin + size), a read-only mapping of the input:
// a read there that fails (the file was cut short under it) ends the run with
// `failure_line` (a whole line, newline included; copied, and cut to 1 KiB)
// as described above. One mapping at a time; unguard_mapping ends the guard
// before the mapping goes.
void guard_mapping(const void* begin, uint64_t size, const char* failure_line);
void unguard_mapping();
