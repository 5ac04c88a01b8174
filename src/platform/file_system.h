// What the batch program asks of the file system: what a path names, a
// folder's entries, making folders, full paths, and how the system compares
// the parts of a path. All names are UTF-8; on Windows they are converted to
// UTF-16 for the system, so that any legal name works. (Whether two paths
// name one file: file_identity.h; copying a file: output_file.h.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The separator this system writes between the parts of a path.
#ifdef _WIN32
constexpr char PATH_SEPARATOR = '\\';
#else
constexpr char PATH_SEPARATOR = '/';
#endif

enum PathKind {
  PATH_MISSING,
  PATH_FILE,
  PATH_FOLDER,
  PATH_OTHER,     // something else: a device, a FIFO, a link to a folder
  PATH_DANGLING,  // in a folder's entries: a link that leads nowhere
  PATH_UNKNOWN,   // in a folder's entries: its kind could not be learnt
};

// What `path` names, following links.
PathKind path_kind(const std::string& path);

struct FolderEntry {
  std::string name;
  PathKind kind;        // PATH_FOLDER only for a real folder: a link to one
                        // (a symlink, a junction) is PATH_OTHER, so a walk
                        // never leaves the tree; a link to a file counts as
                        // the file
  std::string trouble;  // for PATH_UNKNOWN, the system's reason (a link
                        // loop, an entry removed while the folder was read);
                        // for PATH_OTHER, what it is ("a FIFO", "a device",
                        // "a socket", "a link to a folder")
};

// The entries of the folder `path` other than "." and "..", in no order;
// false only when the folder cannot be listed (an entry whose kind cannot be
// learnt is one entry of kind PATH_UNKNOWN).
bool list_folder(const std::string& path, std::vector<FolderEntry>* entries);

// Makes the folder `path` and any missing folders above it; true when it
// exists as a folder afterwards.
bool make_folders(const std::string& path);

// The absolute form of an existing `path`, with links resolved (Linux) or
// as the system completes it (Windows); empty when that fails.
std::string full_path(const std::string& path);

// The absolute form of an existing `path` whose last part is kept as it is
// given: a link there is not followed, so a link to a file is named by the
// link, as pcmtidy names its copy. Empty when that fails.
std::string entry_path(const std::string& path);

// The last modification time of what `path` names (following links), in
// this system's own unit (ns on Linux, 100 ns on Windows); false when it
// cannot be learnt.
bool modification_time(const std::string& path, int64_t* time);

// A form of the file name `name` that is equal for two names exactly when
// this system's file systems take them as one: the name itself on Linux,
// the name in capitals (every script, as NTFS compares) on Windows.
std::string name_key(const std::string& name);

// Whether two parts of a path (a drive, a folder's or a file's name) name
// the same thing as this system's paths compare them: byte for byte on
// Linux, ASCII letters in either case on Windows.
bool same_path_part(const std::string& a, const std::string& b);
