// The copy is written to a temporary file beside its final name and renamed
// onto that name only once it is complete, so that a run that fails or is
// killed leaves the directory as it was. One temporary file per run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "file_name.h"

// Creates a new, empty temporary file in the current directory for the copy
// called `name` (exclusively, under a random name no other run can pick, with
// the permissions of an ordinary new file) and returns it open for binary
// writing. From then on every signal that ends the process (on Windows:
// Ctrl-C, Ctrl-Break and closing the console) removes it first, and the
// process ends as the signal would (see signals.h). Returns null, having left nothing behind,
// when the file cannot be created.
std::FILE* create_temporary_output(const char* name);

// Reserves room for `size` bytes of the temporary file before it is written,
// so that writing it allocates nothing more (a new file's delayed allocation
// costs about a third of the time of writing it). False when the disk has not
// the room or a file-size limit forbids that size: the copy cannot be
// written, and the run can say so before writing any of it. True when the
// room is reserved, and when the file system cannot reserve it at all (the
// writing then allocates as it goes).
bool reserve_temporary_output(uint64_t size);

// Writes the `size` bytes at `data` at byte `offset` of the file that
// `stream` writes to, past its buffer, and returns false unless all of them
// were written (or when the stream has no file: a memory stream, say). The
// caller first flushes the stream, and afterwards sets its position: on
// Linux the position does not move, on Windows the file's own position
// does. May be called on several threads at once for ranges that do not
// overlap.
bool write_stream_at(std::FILE* stream, uint64_t offset, const uint8_t* data, size_t size);

// The position of `stream` in its file, and setting it: 64-bit on every
// system (Windows' `long` is 32 bits, too small for a copy of 2 GiB or
// more). False when the stream has no such position or the seek fails.
bool stream_position(std::FILE* stream, uint64_t* position);
bool set_stream_position(std::FILE* stream, uint64_t position);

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

// At most TEMPORARY_NAME_KEEP bytes of the copy's file name go into the
// temporary one; the whole path has room for a directory in front.
constexpr size_t TEMPORARY_NAME_KEEP = 200;
constexpr size_t TEMPORARY_NAME_SIZE = 4096;  // as GUARDED_PATH_SIZE, which holds it

// How many bytes of the file name `base` go into its temporary name: all of
// it, or TEMPORARY_NAME_KEEP cut back to a character boundary of UTF-8.
inline size_t temporary_name_keep(const char* base) {
  size_t keep = std::strlen(base);
  if (keep > TEMPORARY_NAME_KEEP) {
    keep = TEMPORARY_NAME_KEEP;
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  }
  return keep;
}

// Writes "<directory>.<file name>.<random as hex>.tmp" for the copy `name`
// into `out`: hidden on Linux, and in the copy's own directory so that the
// rename stays on one file system (the program's copies are always in the
// current directory). A long file name is cut, at a character boundary of
// UTF-8, so that the result stays within the 255 bytes a name may have.
// False when the directory part does not fit. The same on every system.
inline bool temporary_name(char (&out)[TEMPORARY_NAME_SIZE], const char* name, uint64_t random) {
  const char* base = file_name_part(name);
  int written =
      std::snprintf(out, sizeof out, "%.*s.%.*s.%016llx.tmp", int(base - name), name,
                    int(temporary_name_keep(base)), base, static_cast<unsigned long long>(random));
  return written > 0 && size_t(written) < sizeof out;
}

// The part of the temporary names of the copy `name` in front of their
// random hex: ".<file name, cut as temporary_name cuts it>.".
inline std::string temporary_prefix(const char* name) {
  const char* base = file_name_part(name);
  return "." + std::string(base, temporary_name_keep(base)) + ".";
}

// The temporary prefix of `entry`, a name in a directory, when it has the
// form of a temporary name, ".<file name>.<16 hex>.tmp"; empty otherwise.
// `entry` is a temporary name of the copy `name` exactly when this equals
// temporary_prefix(name).
inline std::string temporary_prefix_of(const char* entry) {
  const size_t length = std::strlen(entry);
  if (length < 23 || std::strcmp(entry + length - 4, ".tmp") != 0) return "";
  for (const char* hex = entry + length - 20; hex < entry + length - 4; ++hex) {
    if (!((*hex >= '0' && *hex <= '9') || (*hex >= 'a' && *hex <= 'f'))) return "";
  }
  return std::string(entry, length - 20);
}

// How many random names a temporary file is tried under before its
// creation counts as failed: another name is taken only when one is in use.
constexpr unsigned TEMPORARY_NAME_TRIES = 64;

// Random bits for the temporary name of the `attempt`-th try (the system's
// random source where it has one; the exclusive creation is what makes the
// name unique, so these only need to vary).
uint64_t temporary_random(unsigned attempt);

// What one try at a temporary name came to.
enum NameTry {
  NAME_TAKEN,   // the file now has that name
  NAME_IN_USE,  // another file has it: try another
  NAME_FAILED,  // for any other reason: give up
};

// Writes fresh temporary names for the copy `name` into `path` (see
// temporary_name) and calls `take(path)` for each, until it takes one (true)
// or fails for another reason than the name being in use, or
// TEMPORARY_NAME_TRIES names are in use (false). The one way both programs
// give a temporary file its name, on every system: creating it exclusively,
// or linking an unnamed file to it.
template <typename Take>
bool take_temporary_name(char (&path)[TEMPORARY_NAME_SIZE], const char* name, Take take) {
  for (unsigned attempt = 0; attempt < TEMPORARY_NAME_TRIES; ++attempt) {
    if (!temporary_name(path, name, temporary_random(attempt))) return false;
    const NameTry tried = take(path);
    if (tried != NAME_IN_USE) return tried == NAME_TAKEN;
  }
  return false;
}

// Removes each temporary file that an earlier run for the copy `name` left
// in the copy's directory (a run killed in the instant between naming its
// copy and renaming it, or one whose file system keeps no unnamed files),
// unless a run that is still alive holds it: every run holds its own for as
// long as it lives (Linux: an exclusive flock; Windows: its open handle), and
// the system lets go of it however the run ends. Touches nothing else.
void clear_leftover_temporaries(const char* name);

// The same for every copy whose temporary prefix (temporary_prefix) is in
// `prefixes`, all in `directory` (written as in front of a file name: empty
// for the current directory, else ending in a separator), through one
// reading of the directory: the batch program clears a folder's leftovers
// this way once for all its copies, and tells each pcmtidy it runs there
// that they are cleared (PCMTIDY_LEFTOVERS_CLEARED=1), so that cleaning N
// files into one folder reads it once, not N times.
void clear_leftovers_in(const std::string& directory,
                        const std::unordered_set<std::string>& prefixes);

// Whether the environment says that the leftovers of the run's copy have
// been cleared already (PCMTIDY_LEFTOVERS_CLEARED=1, set by the batch
// program): the run then does not clear them again.
inline bool leftovers_cleared_for_us() {
  const char* setting = std::getenv("PCMTIDY_LEFTOVERS_CLEARED");
  return setting != nullptr && std::strcmp(setting, "1") == 0;
}

// Copies the file `from` to `to` (any directory), replacing whatever file
// has that name, through the same kind of temporary copy a run writes: an
// unnamed or hidden file beside `to`, held (locked) until it is renamed onto
// `to`. The caller clears the leftovers of earlier copies for `to` first
// (the batch program does, with clear_leftovers_in, for all its copies). The
// signal handlers are not involved: this is for the batch program, whose
// interrupts let a copy finish, and where several threads may copy at once.
// A copy that fails leaves nothing (one killed in the instant before its
// rename leaves a leftover that the next run for `to` of either program
// clears). False on failure.
bool copy_file_replacing(const char* from, const char* to);
