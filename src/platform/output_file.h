// The copy is written to a temporary file beside its final name and renamed
// onto that name only once it is complete, so that a run that fails or is
// killed leaves the directory as it was. One temporary file per run.
#pragma once

#include <cstdio>

// Creates a new, empty temporary file in the current directory for the copy
// called `name` (exclusively, under a random name no other run can pick, with
// the permissions of an ordinary new file) and returns it open for binary
// writing. From then on SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl-C, Ctrl-Break
// and closing the console) remove it and end the process as the signal would.
// Returns null, having left nothing behind, when the file cannot be created.
std::FILE* create_temporary_output(const char* name);

// Flushes and closes the stream from create_temporary_output; false when
// anything it held could not be written. The file stays until it is renamed
// or discarded.
bool close_temporary_output();

// Renames the closed temporary file onto `name`, replacing whatever file,
// link or FIFO has that name (never writing through it); false when that
// fails, for example because a directory has that name.
bool rename_temporary_output(const char* name);

// Closes and removes the temporary file if one exists and has not been
// renamed; otherwise does nothing. Called on every failure, before its
// message.
void discard_temporary_output();

// The part of discard_temporary_output that a signal handler may run: it only
// removes the file (async-signal-safe, no stream is touched).
void discard_temporary_output_from_signal();
