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
// Folder mode, "[options] SOURCE DEST" (exactly two names, SOURCE a folder
// and DEST a folder or a name not yet taken): every file of SOURCE whose name
// ends in ".wav" in any case, except earlier copies ("*.wav.wav"), is cleaned
// into DEST (made if missing), files in name order (ordinal) and then, with
// /r, each subfolder in name order into the same subfolder of DEST. Drop
// mode, any other set of existing files and folders: each file into its own
// folder, each folder's recordings into that folder (its subfolders not
// walked), in the order given, with the report line. One line per file on
// standard output ("cleaned: NAME", "copied: NAME" or "skipped: NAME:
// MESSAGE", then the report line when it was asked for), in that fixed order
// however many run at once, and a summary line last; with /u, a file whose
// copy is at least as new is counted "up to date" and has no line. While a
// file holds the lines back, a status line on a terminal's standard error
// says how many are done. Where the program owns its console alone (Windows,
// started from Explorer), the drop mode and a usage error wait for a key
// before they return.
int run_batch(const std::vector<std::string>& args);

// The path that leads from the folder `from` to `to`, both full paths
// written with PATH_SEPARATOR; empty when there is none (another drive).
std::string relative_path(const std::string& from, const std::string& to);

// Whether `name` is one the folder mode takes: it ends in ".wav" in any case
// and is not an earlier copy, whose name ends in ".wav.wav".
bool takes_name(const std::string& name);

// The name pcmtidy gives the copy of `input` (a path): its last part, after
// the last "/" or a backslash (pcmtidy takes either on every system), and ".wav".
std::string copy_name(const std::string& input);

// Whether pcmtidy's standard output `out` says that it wrote the copy
// `copy_name`: its first line (which the copy's name may break) ends in
// "  wrote '<copy_name>'".
bool wrote_copy(const std::string& out, const std::string& copy_name);

// pcmtidy's message from its standard error `err`: the first line, without
// the program word "pcmtidy: " in front.
std::string message_of(const std::string& err);

// The report line that pcmtidy wrote to standard output `out` after its
// "wrote" line for `copy_name` ("  kept ...", when asked for), ending in a
// newline; empty when there is none of that form.
std::string report_of(const std::string& out, const std::string& copy_name);

// `text` with every control character (U+0000-U+001F, U+007F) as '?', as
// every line the batch prints shows names and messages: one file is always
// one line, and no name or child can send a terminal its escape sequences.
std::string shown_text(const std::string& text);
