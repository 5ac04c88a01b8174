// Signals on Linux, console events on Windows: every handler the program
// installs, and all that each one touches. A handler touches only the state
// recorded here before it can run, and calls only what is safe in a signal
// handler (write, unlink, pause, _exit, signal, raise; DeleteFileA and
// TerminateProcess on Windows).
//
//   SIGPIPE, SIGXFSZ    ignored from the start (ignore_write_signals), so that
//                       a closed pipe or a file-size limit fails the write
//                       instead of ending the process.
//   every other signal  removes the guarded temporary file, then ends the
//   whose default       process with the same signal, so that the exit status
//   ends the process    tells what happened: SIGINT, SIGTERM, SIGHUP, SIGQUIT,
//                       SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
//                       SIGABRT, SIGTRAP, SIGSYS, SIGSTKFLT, SIGPWR, SIGIO, the
//                       real-time signals, and a crash's SIGSEGV, SIGILL,
//                       SIGFPE and SIGBUS. Installed with the first guard of
//                       either kind below. A signal that was ignored when the
//                       run began (under nohup, say) stays ignored, and one
//                       that a host had a handler for stays the host's (but
//                       SIGBUS, which goes on to that handler when it is not
//                       a failed read of the mapping).
//   SIGBUS inside the   the first thread to take it removes the guarded
//   guarded mapping     temporary file, writes the mapping's failure line to
//                       standard error and ends the process with status 1;
//                       any other thread that takes it waits for that end and
//                       writes nothing.
//   Windows             a console handler removes the guarded temporary file,
//                       if there is one, on Ctrl-C, Ctrl-Break and closing
//                       the console, then ends the process with
//                       STATUS_CONTROL_C_EXIT: installed first thing in
//                       pcmtidy's main (end_on_console_events), so that a run
//                       interrupted in any phase says so. A vectored
//                       exception handler does for a failed read of the
//                       guarded mapping what SIGBUS does on Linux, and passes
//                       every other exception on.
//   pcmtidy-all         its own handlers for SIGINT, SIGTERM and SIGHUP
//                       (Windows: the console events), which only mark the
//                       batch as interrupted and pass the signal on to its
//                       children: see catch_interrupts in child_process.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for the guarded file's path, terminator included.
constexpr size_t GUARDED_PATH_SIZE = 4096;

// Ignores SIGPIPE and SIGXFSZ. Nothing on Windows, where these failures are
// failed writes already.
void ignore_write_signals();

// Windows: from now on Ctrl-C, Ctrl-Break and closing the console end the
// process with STATUS_CONTROL_C_EXIT, the guarded temporary file removed
// first (see the table). Nothing on Linux, where until the first guard the
// signals' default actions end the process as the signal does, and leave
// nothing since nothing has been made. pcmtidy's main calls it first; the
// batch program has handlers of its own (child_process.h).
void end_on_console_events();

// Holds off the signals that can be sent (not a crash's) until the matching
// release, so that a file and the record of it below come into being, or go,
// together as far as those signals can tell.
void hold_terminating_signals();
void release_terminating_signals();

// Records `path` (copied; shorter than GUARDED_PATH_SIZE) as the temporary
// file that the handlers remove. Called while the signals are held, right
// after the file has got its name.
void guard_temporary_file(const char* path);

// Removes the guarded temporary file, if any, and forgets it. Safe to call
// from a handler.
void remove_guarded_file();

// Forgets the guarded file without removing it: it has been renamed.
void forget_guarded_file();

// Guards reads of [begin, begin + size), a read-only mapping of the input:
// a read there that fails (the file was cut short under it) ends the run with
// `failure_line` (a whole line, newline included; copied, and cut to 1 KiB)
// as described above. One mapping at a time; unguard_mapping ends the guard
// before the mapping goes. (unguard_mapping, the same on every system, lives
// in guarded_mapping.cpp; everything else here in the system's own
// signals_<system>.cpp.)
void guard_mapping(const void* begin, uint64_t size, const char* failure_line);
void unguard_mapping();
