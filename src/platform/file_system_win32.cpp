/*
 * Converts each UTF-8 path to UTF-16 for the wide Windows calls and converts names back on the way
 * out. Kinds come from attribute bits, both for single paths and for the entries of a folder
 * search. Folder creation recurses towards the drive, and full paths are completed as text first
 * and then checked for existence. Names and path parts are compared under two different case
 * rules.
 */
#include "platform/file_system.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace {

DWORD attributes_of(const std::string& path) { return GetFileAttributesW(to_wide(path).c_str()); }

}  // namespace

PathKind path_kind(const std::string& path) {
  DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PATH_MISSING;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PATH_FOLDER;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PATH_OTHER;
  return PATH_FILE;
}

bool list_folder(const std::string& path, std::vector<FolderEntry>* entries) {
  std::wstring pattern = to_wide(path);
  // The search takes a pattern, not a folder: "C:\data" becomes "C:\data\*", and "C:\" gets no
  // second separator.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  entries->clear();
  // FindFirstFileW has already filled in the first entry, so the loop handles it before asking for
  // the next.
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry entry{from_wide(name), PATH_FILE, ""};
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A junction or a link to a folder is not walked into.
      entry.kind = PATH_FOLDER;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        entry.kind = PATH_OTHER;
        entry.trouble = "a link to a folder";
      }
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
      entry.kind = PATH_OTHER;
      entry.trouble = "a device";
    }
    entries->push_back(entry);
  } while (FindNextFileW(search, &found) != 0);
  // Read before FindClose, which may change the last error. Any code but ERROR_NO_MORE_FILES means
  // the listing broke off early.
  bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return complete;
}

bool make_folders(const std::string& path) {
  if (path_kind(path) == PATH_FOLDER) return true;
  size_t cut = path.find_last_of("\\/");
  // For "C:\x" the cut falls right after the colon, so the recursion stops there and does not try
  // to create "C:".
  if (cut != std::string::npos && cut > 0 && path[cut - 1] != ':' &&
      !make_folders(path.substr(0, cut))) {
    return false;
  }
  // A failed creation still counts when the folder exists, for instance because another process
  // made it meanwhile.
  return CreateDirectoryW(to_wide(path).c_str(), nullptr) != 0 || path_kind(path) == PATH_FOLDER;
}

std::string full_path(const std::string& path) {
  const std::wstring wide = to_wide(path);
  // This first call returns the size with the terminator, the second the length without it: 5 and
  // then 4 for "C:\a". A length not below the size means the buffer was too small.
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return "";
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) return "";
  full.resize(length);
  // A folder's full path has no separator at its end, but a drive's root.
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  std::string text = from_wide(full);
  // GetFullPathNameW works on the text alone and succeeds for names that do not exist, so
  // existence is checked here.
  return attributes_of(text) == INVALID_FILE_ATTRIBUTES ? "" : text;
}

// full_path resolves no links on this system, so the last part is already kept as given.
std::string entry_path(const std::string& path) { return full_path(path); }

bool modification_time(const std::string& path, int64_t* time) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(to_wide(path).c_str(), GetFileExInfoStandard, &data) == 0) return false;
  *time = int64_t((uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                  data.ftLastWriteTime.dwLowDateTime);
  return true;
}

std::string name_key(const std::string& name) {
  std::wstring wide = to_wide(name);
  if (!wide.empty()) {
    // Uppercasing may write over its own source. The empty name is skipped because the call
    // rejects a length of zero.
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), int(wide.size()), &wide[0],
                  int(wide.size()), nullptr, nullptr, 0);
  }
  return from_wide(wide);
}

bool same_path_part(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). The bytes of non-ASCII characters lie
    // outside the range and must match exactly, so "É" and "é" differ here.
    if (x >= 'A' && x <= 'Z') x = char(x | 0x20);
    if (y >= 'A' && y <= 'Z') y = char(y | 0x20);
    if (x != y) return false;
  }
  return true;
}
