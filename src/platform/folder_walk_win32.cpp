/*
 * Does the same path and copy work through the wide Windows calls, converting names with to_wide
 * and from_wide at the edges. path_kind and list_folder judge by attributes, whereas same_path
 * opens both paths and compares what the handles lead to. copy_file_replacing copies to a
 * temporary name beside the target and then moves that over it, trying new names only while the
 * chosen one is taken.
 */
#include "platform/folder_walk.h"

#include <windows.h>

#include "platform/output_file.h"
#include "platform/wide_text.h"

namespace {

DWORD attributes_of(const std::string& path) { return GetFileAttributesW(to_wide(path).c_str()); }

// The file's volume and number, through a handle that follows links.
bool identity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  // Access 0 is enough to query the file and asks for no right to read its data. Without
  // FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened.
  HANDLE h =
      CreateFileW(to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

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
  // "C:\a" becomes "C:\a\*" and "C:\" becomes "C:\*"; an empty path gives "*", the current folder.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  entries->clear();
  do {
    std::wstring name = found.cFileName;
    // In a do loop, continue still evaluates the condition, so the search moves on to the next
    // entry.
    if (name == L"." || name == L"..") continue;
    PathKind kind = PATH_FILE;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A junction or a link to a folder is not walked into.
      kind = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? PATH_OTHER : PATH_FOLDER;
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
      kind = PATH_OTHER;
    }
    entries->push_back(FolderEntry{from_wide(name), kind});
  } while (FindNextFileW(search, &found) != 0);
  // Read before FindClose, which could replace the error that ended the loop.
  bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return complete;
}

bool make_folders(const std::string& path) {
  if (path_kind(path) == PATH_FOLDER) return true;
  size_t cut = path.find_last_of("\\/");
  // The test for ':' stops the recursion at a drive: for "C:\a" it does not try to create "C:".
  if (cut != std::string::npos && cut > 0 && path[cut - 1] != ':' &&
      !make_folders(path.substr(0, cut))) {
    return false;
  }
  return CreateDirectoryW(to_wide(path).c_str(), nullptr) != 0 || path_kind(path) == PATH_FOLDER;
}

std::string full_path(const std::string& path) {
  const std::wstring wide = to_wide(path);
  // With no buffer the call returns the size including the final null, 5 for "C:\a"; the second
  // call returns the length without it, 4. A second result of size or more means the path grew in
  // between.
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return "";
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) return "";
  full.resize(length);
  // A folder's full path has no separator at its end, but a drive's root.
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  std::string text = from_wide(full);
  // GetFullPathNameW only works on the text and succeeds for names that do not exist, so existence
  // is checked here.
  return attributes_of(text) == INVALID_FILE_ATTRIBUTES ? "" : text;
}

bool same_path(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!identity(a, &ia) || !identity(b, &ib)) return false;
  // The file index is unique only within its volume, and comes in two halves that must both match.
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool copy_file_replacing(const std::string& from, const std::string& to) {
  char temp[TEMPORARY_NAME_SIZE];
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const std::wstring source = to_wide(from);
  for (int attempt = 0; attempt < 64; ++attempt) {
    // The counter is read once, so the attempt number is what changes the name after a clash.
    // Multiplying by an odd constant gives each attempt a different value.
    uint64_t random = uint64_t(counter.QuadPart) ^ uint64_t(GetCurrentThreadId()) << 40 ^
                      uint64_t(attempt) * 0x9E3779B97F4A7C15ull;
    if (!temporary_name(temp, to.c_str(), random)) return false;
    const std::wstring wide_temp = to_wide(temp);
    // TRUE makes the copy fail if the name exists, so another run's temporary file is not
    // overwritten.
    if (CopyFileW(source.c_str(), wide_temp.c_str(), TRUE) == 0) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      DeleteFileW(wide_temp.c_str());
      return false;
    }
    // MOVEFILE_COPY_ALLOWED is left out, so this is a rename within the volume or a failure, not a
    // second copy.
    if (MoveFileExW(wide_temp.c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
      return true;
    }
    DeleteFileW(wide_temp.c_str());
    return false;
  }
  return false;
}
