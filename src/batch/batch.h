// pcmtidy-all: cleans a folder of recordings, or files dropped onto it, by
// running the unchanged pcmtidy once per file as a child process, so that no
// name is ever handed to a shell.
#pragma once

#include <string>
#include <vector>

// Exit statuses.
constexpr int BATCH_ALL_DONE = 0;  // every file cleaned, copied, or needing nothing
constexpr int BATCH_SKIPPED = 1;   // some file was skipped for another reason
constexpr int BATCH_REFUSED = 2;   // a usage error, no pcmtidy, or a SOURCE that cannot be read

// Runs the batch on `args` (the arguments after the program's name, UTF-8)
// and returns the exit status; an interrupted run ends the process instead
// (see end_as_interrupted), once its running children have ended.
//
// Folder mode, "[options] SOURCE DEST": every file of SOURCE whose name ends
// in ".wav" in any case, except earlier copies ("*.wav.wav"), is cleaned
// into DEST (made if missing), files in name order (ordinal) and then, with
// /r, each subfolder in name order into the same subfolder of DEST. Drop
// mode, "FILE...": each file into its own folder, with the report line. One
// line per file on standard output ("cleaned: NAME", "copied: NAME" or
// "skipped: NAME: MESSAGE", then the report line when it was asked for), in
// that fixed order however many run at once, and a summary line last.
int run_batch(const std::vector<std::string>& args);

// The path that leads from the folder `from` to `to`, both full paths
// written with PATH_SEPARATOR; empty when there is none (another drive).
std::string relative_path(const std::string& from, const std::string& to);

// Whether `name` is one the folder mode takes: it ends in ".wav" in any case
// and is not an earlier copy, whose name ends in ".wav.wav".
bool takes_name(const std::string& name);

// Whether pcmtidy's standard output `out` says that it wrote the copy
// `copy_name`: its first line ends in "  wrote '<copy_name>'".
bool wrote_copy(const std::string& out, const std::string& copy_name);

// pcmtidy's message from its standard error `err`: the first line, without
// the program word "pcmtidy: " in front.
std::string message_of(const std::string& err);

// What pcmtidy wrote to standard output `out` after its "wrote" line (the
// report line, when asked for), each line ending in a newline; empty when
// there is nothing after it.
std::string report_of(const std::string& out);
