#include "platform/output_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cwchar>
#include <memory>
#include <new>

#include "platform/signals.h"
#include "platform/wide_text.h"

namespace {

// A temporary copy is a file marked for deletion until it is complete, so
// that a process ended from Task Manager or by a crash leaves nothing: the
// system removes it with its last handle. `kept` is a second handle that
// outlives the one it is written through; the mark is cleared through it just
// before it renames the file. Its open handles are what hold it: shared with
// no one who asks for it alone, so that clearing leftovers leaves it be. The
// run's own copy is guarded: the console handler removes it too.
struct TemporaryCopy {
  char path[TEMPORARY_NAME_SIZE] = {};
  HANDLE kept = INVALID_HANDLE_VALUE;
  bool guarded = false;
  bool cleared = false;  // the leftovers for its name are cleared already
};

static_assert(TEMPORARY_NAME_SIZE <= GUARDED_PATH_SIZE, "the handlers hold the whole name");
TemporaryCopy run_copy;
std::FILE* temp_stream = nullptr;  // open until closed or discarded

bool mark_for_deletion(HANDLE h, bool marked) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// How often, 20 ms apart, a copy is tried again when the file at its name is
// open in another program (an earlier run's copy just renamed, a player, a
// virus scanner) and so cannot be replaced yet: three seconds in all.
constexpr int REPLACE_ATTEMPTS = 150;

// Runs replace() until it succeeds, or fails for any other reason than an
// ordinary file at the copy's name (`attributes()` tells what is there) that
// is in use, or has been tried REPLACE_ATTEMPTS times.
template <typename Replace, typename Attributes>
bool replace_patiently(Replace replace, Attributes attributes) {
  for (int attempt = 1;; ++attempt) {
    if (replace()) return true;
    const DWORD error = GetLastError();
    const DWORD found = attributes();
    const bool in_use = (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
                        found != INVALID_FILE_ATTRIBUTES &&
                        (found & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
    if (!in_use || attempt == REPLACE_ATTEMPTS) return false;
    Sleep(20);
  }
}

// Renames the file of `h`, marked for deletion, onto `name` (UTF-8),
// replacing what is there. The
// mark is cleared for each attempt only: a run ended while it waits leaves
// nothing.
bool rename_by_handle(HANDLE h, const char* name) {
  // The full path, however long: the folder may be deep (the program is
  // long-path aware), and the name has up to 249 characters of any script.
  const std::wstring wide = to_wide(name);
  const DWORD room = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (room == 0) return false;
  std::wstring full(room, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), room, &full[0], nullptr);
  if (length == 0 || length >= room) return false;
  const size_t bytes = sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t);
  std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[bytes]);
  if (memory == nullptr) return false;
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(memory.get());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = DWORD(length * sizeof(wchar_t));
  std::wmemcpy(info->FileName, full.c_str(), length + 1);
  return replace_patiently(
      [&] {
        if (!mark_for_deletion(h, false)) return false;
        if (SetFileInformationByHandle(h, FileRenameInfo, info, DWORD(bytes)) != 0) return true;
        const DWORD error = GetLastError();
        mark_for_deletion(h, true);
        SetLastError(error);
        return false;
      },
      [&] { return GetFileAttributesW(full.c_str()); });
}

// A new temporary copy for `name`, created exclusively and marked for
// deletion, after the leftovers for `name` are cleared: the handle to write
// it through, or INVALID_HANDLE_VALUE.
HANDLE open_copy(TemporaryCopy& copy, const char* name) {
  if (!copy.cleared) clear_leftover_temporaries(name);
  HANDLE h = INVALID_HANDLE_VALUE;
  take_temporary_name(copy.path, name, [&](const char* path) {
    h = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (h != INVALID_HANDLE_VALUE) return NAME_TAKEN;
    return GetLastError() == ERROR_FILE_EXISTS ? NAME_IN_USE : NAME_FAILED;
  });
  if (h == INVALID_HANDLE_VALUE) return h;
  if (copy.guarded) guard_temporary_file(copy.path);
  // Where the file cannot be marked (or no second handle had), it is renamed
  // by its name as before, and only the console handler removes it.
  if (mark_for_deletion(h, true) &&
      DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy.kept, 0, FALSE,
                      DUPLICATE_SAME_ACCESS) == 0) {
    copy.kept = INVALID_HANDLE_VALUE;
    mark_for_deletion(h, false);
  }
  return h;
}

// Renames the closed copy onto `name`; false when that fails, the copy then
// left for discard_copy.
bool rename_copy(TemporaryCopy& copy, const char* name) {
  bool renamed;
  if (copy.kept != INVALID_HANDLE_VALUE) {
    renamed = rename_by_handle(copy.kept, name);
    CloseHandle(copy.kept);  // not renamed, it is still marked and goes with it
    copy.kept = INVALID_HANDLE_VALUE;
  } else {
    const std::wstring from = to_wide(copy.path), to = to_wide(name);
    renamed = replace_patiently(
        [&] { return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; },
        [&] { return GetFileAttributesW(to.c_str()); });
  }
  if (renamed && copy.guarded) forget_guarded_file();
  if (renamed) copy = TemporaryCopy{};
  return renamed;
}

// Removes a copy that is not to be renamed: closing the last handle of a
// marked one removes it; one that could not be marked goes by its name.
void discard_copy(TemporaryCopy& copy) {
  if (copy.kept != INVALID_HANDLE_VALUE) {
    CloseHandle(copy.kept);
  } else if (!copy.guarded && copy.path[0] != '\0') {
    DeleteFileW(to_wide(copy.path).c_str());
  }
  if (copy.guarded) remove_guarded_file();
  copy = TemporaryCopy{};
}

}  // namespace

uint64_t temporary_random(unsigned attempt) {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // Only a source of variety: the exclusive create is what makes the name unique.
  uint32_t high = GetCurrentProcessId() ^ uint32_t(counter.QuadPart >> 32);
  uint32_t low = uint32_t(counter.QuadPart) ^ GetTickCount() ^ GetCurrentThreadId() << 16;
  return (uint64_t{high} << 32 | low) + uint64_t{attempt} * 0x9E3779B97F4A7C15ull;
}

void clear_leftovers_in(const std::string& directory,
                        const std::unordered_set<std::string>& prefixes) {
  const std::string pattern = directory + "*";
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        prefixes.count(temporary_prefix_of(found.cFileName)) == 0) {
      continue;
    }
    const std::string path = directory + found.cFileName;
    // Shared with no one: a live run's open handle makes this fail, and its
    // copy is left alone.
    HANDLE h = CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    mark_for_deletion(h, true);
    CloseHandle(h);
  } while (FindNextFileA(search, &found) != 0);
  FindClose(search);
}

void clear_leftover_temporaries(const char* name) {
  const char* base = file_name_part(name);
  clear_leftovers_in(std::string(name, base), {temporary_prefix(name)});
}

std::FILE* create_temporary_output(const char* name) {
  run_copy = TemporaryCopy{};
  run_copy.guarded = true;
  run_copy.cleared = leftovers_cleared_for_us();
  HANDLE h = open_copy(run_copy, name);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    discard_temporary_output();
    return nullptr;
  }
  temp_stream = _fdopen(fd, "wb");
  if (temp_stream == nullptr) {
    _close(fd);
    discard_temporary_output();
  }
  return temp_stream;
}

bool reserve_temporary_output(uint64_t size) {
  // The clusters only: the end of the file stays where the writing puts it.
  FILE_ALLOCATION_INFO allocation = {};
  allocation.AllocationSize.QuadPart = LONGLONG(size);
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(temp_stream)));
  if (SetFileInformationByHandle(h, FileAllocationInfo, &allocation, sizeof allocation) != 0) {
    return true;
  }
  DWORD error = GetLastError();
  return error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL;
}

bool write_stream_at(std::FILE* stream, uint64_t offset, const uint8_t* data, size_t size) {
  const int fd = _fileno(stream);
  if (fd < 0) return false;
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return false;
  while (size > 0) {
    DWORD ask = DWORD(size < (size_t{1} << 30) ? size : size_t{1} << 30);
    OVERLAPPED at = {};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD done = 0;
    if (WriteFile(file, data, ask, &done, &at) == 0 || done == 0) return false;
    data += done;
    offset += done;
    size -= done;
  }
  return true;
}

bool close_temporary_output() {
  std::FILE* f = temp_stream;
  temp_stream = nullptr;
  bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
  return std::fclose(f) == 0 && written;
}

bool rename_temporary_output(const char* name) { return rename_copy(run_copy, name); }

void discard_temporary_output() {
  if (temp_stream != nullptr) {
    std::fclose(temp_stream);  // its data is being thrown away
    temp_stream = nullptr;
  }
  discard_copy(run_copy);
}

bool stream_position(std::FILE* stream, uint64_t* position) {
  const int64_t at = _ftelli64(stream);
  if (at < 0) return false;
  *position = uint64_t(at);
  return true;
}

bool set_stream_position(std::FILE* stream, uint64_t position) {
  return position <= uint64_t(INT64_MAX) && _fseeki64(stream, int64_t(position), SEEK_SET) == 0;
}

bool copy_file_replacing(const char* from, const char* to) {
  HANDLE in = CreateFileW(to_wide(from).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  TemporaryCopy copy;
  copy.cleared = true;
  HANDLE out = open_copy(copy, to);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return false;
  }
  static constexpr DWORD BUFFER_SIZE = 1 << 16;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[BUFFER_SIZE]);
  bool ok = buffer != nullptr;
  for (DWORD got = 0; ok;) {
    ok = ReadFile(in, buffer.get(), BUFFER_SIZE, &got, nullptr) != 0;
    if (!ok || got == 0) break;
    for (DWORD done = 0; ok && done < got;) {
      DWORD wrote = 0;
      ok = WriteFile(out, buffer.get() + done, got - done, &wrote, nullptr) != 0 && wrote > 0;
      done += wrote;
    }
  }
  CloseHandle(in);
  // A failed close means bytes that never arrived: checked before the
  // rename, so a bad copy never takes the name.
  ok = CloseHandle(out) != 0 && ok;
  if (ok && rename_copy(copy, to)) return true;
  discard_copy(copy);
  return false;
}
