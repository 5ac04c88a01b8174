// What the batch program asks of the file system: what a path names, a
// folder's entries, making folders, full paths, and how the system compares
// the parts of a path. All names are UTF-8; on Windows they are converted to
// UTF-16 for the system, so that any legal name works. (Whether two paths
// name one file: file_identity.h; copying a file: output_file.h.)
#pragma once

#include <string>
#include <vector>

// The separator this system writes between the parts of a path.
#ifdef _WIN32
constexpr char PATH_SEPARATOR = '\\';
#else
constexpr char PATH_SEPARATOR = '/';
#endif

enum PathKind { PATH_MISSING, PATH_FILE, PATH_FOLDER, PATH_OTHER };

// What `path` names, following links.
PathKind path_kind(const std::string& path);

struct FolderEntry {
  std::string name;
  PathKind kind;  // PATH_FOLDER only for a real folder: a link to one (a
                  // symlink, a junction) is PATH_OTHER, so a walk never
                  // leaves the tree; a link to a file counts as the file
};

// The entries of the folder `path` other than "." and "..", in no order;
// false when it cannot be read.
bool list_folder(const std::string& path, std::vector<FolderEntry>* entries);

// Makes the folder `path` and any missing folders above it; true when it
// exists as a folder afterwards.
bool make_folders(const std::string& path);

// The absolute form of an existing `path`, with links resolved (Linux) or
// as the system completes it (Windows); empty when that fails.
std::string full_path(const std::string& path);

// Whether two parts of a path (a drive, a folder's or a file's name) name
// the same thing as this system's paths compare them: byte for byte on
// Linux, ASCII letters in either case on Windows.
bool same_path_part(const std::string& a, const std::string& b);
