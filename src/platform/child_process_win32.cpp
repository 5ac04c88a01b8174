#include "platform/child_process.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/wide_text.h"

namespace {

// Each child is handed its own three standard handles and no other (a list
// of handles to inherit), and the handles it is given are made inheritable
// only while it is being created, one child at a time: no child inherits
// another's pipes, which would keep them open until that child ended, nor
// anything this process was given (its caller's standard output, say).
std::mutex creating;
volatile LONG interrupted_by = 0;

// Appends `arg` to `line` so that CommandLineToArgvW and the C runtime give
// it back exactly: quoted, each quote escaped, and the backslashes before a
// quote (or before the closing one) doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

void read_all(HANDLE pipe, std::string* into) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    keep_output(into, buffer, got);
  }
}

std::string error_text(DWORD error) { return "error " + std::to_string(error); }

// Records why a child did not start: `error` is a Windows error code.
void not_started(DWORD error, ChildOutcome* outcome) {
  outcome->err = error == ERROR_CANCELLED ? "interrupted" : error_text(error);
  switch (error) {
    case ERROR_CANCELLED:
      outcome->failure = START_INTERRUPTED;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_COMMITMENT_LIMIT:
      outcome->failure = START_WANTS_RESOURCES;
      break;
    default:
      outcome->failure = START_FAILED;
  }
}

// This process's environment block with `settings` ("NAME=value") in place
// of the variables of their names (compared as Windows does, in either
// case); empty when there are no settings (the child then inherits it).
std::wstring environment_with(const std::vector<std::string>& settings) {
  if (settings.empty()) return L"";
  std::vector<std::wstring> wide;
  for (const std::string& setting : settings) wide.push_back(to_wide(setting));
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    const wchar_t* equals = wcschr(entry + 1, L'=');  // "=C:=C:\x" keeps its first '='
    const size_t length = equals == nullptr ? 0 : size_t(equals - entry) + 1;
    bool replaced = false;
    for (const std::wstring& setting : wide) {
      replaced = replaced || (length > 0 && setting.size() >= length &&
                              CompareStringOrdinal(setting.c_str(), int(length), entry, int(length),
                                                   TRUE) == CSTR_EQUAL);
    }
    if (!replaced) block.append(entry, wcslen(entry) + 1);
  }
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  for (const std::wstring& setting : wide) block.append(setting.c_str(), setting.size() + 1);
  block += L'\0';
  return block;
}

// Creates `process` with `startup`'s three handles as the only ones it
// inherits and `environment` as its environment (empty: this process's);
// false with `error` set when it cannot be.
bool create_with_handles(const std::wstring& program, std::wstring command,
                         const std::wstring& folder, std::wstring environment, STARTUPINFOW startup,
                         PROCESS_INFORMATION* process, DWORD* error) {
  HANDLE handles[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> room(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(room.data());
  if (size == 0 || InitializeProcThreadAttributeList(list, 1, 0, &size) == 0) {
    *error = GetLastError();
    return false;
  }
  BOOL created = FALSE;
  if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles,
                                nullptr, nullptr) == 0) {
    *error = GetLastError();
  } else {
    STARTUPINFOEXW extended = {};
    extended.StartupInfo = startup;
    extended.StartupInfo.cb = sizeof extended;
    extended.lpAttributeList = list;
    // CreateProcessW may write to the command line.
    created = CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, TRUE,
                             EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                             environment.empty() ? nullptr : &environment[0], folder.c_str(),
                             &extended.StartupInfo, process);
    if (created == 0) *error = GetLastError();
  }
  DeleteProcThreadAttributeList(list);
  return created != 0;
}

BOOL WINAPI on_console_event(DWORD event) {
  // The children of this console get the event themselves and end by their
  // own handlers; this process only starts no further file.
  InterlockedCompareExchange(&interrupted_by, LONG(event) + 1, 0);
  return TRUE;
}

// Starts the child with the pipes' write ends as its standard output and
// error and the null device as its input; false with `error` set when it
// cannot be (ERROR_CANCELLED once the run is interrupted). The read ends
// are left in `out_read` and `err_read` either way, for the caller to close.
bool create_child(const std::wstring& program, const std::wstring& line, const std::wstring& folder,
                  const std::wstring& environment, PROCESS_INFORMATION* process, HANDLE* out_read,
                  HANDLE* err_read, DWORD* error) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_write = nullptr, err_write = nullptr;
  HANDLE null_input = INVALID_HANDLE_VALUE;
  BOOL created = FALSE;
  std::lock_guard<std::mutex> lock(creating);
  if (interrupted_by != 0) {
    *error = ERROR_CANCELLED;
    return false;
  }
  if (CreatePipe(out_read, &out_write, &inherit, 0) == 0 ||
      CreatePipe(err_read, &err_write, &inherit, 0) == 0) {
    *error = GetLastError();
  } else {
    SetHandleInformation(*out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(*err_read, HANDLE_FLAG_INHERIT, 0);
    null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    if (null_input == INVALID_HANDLE_VALUE) {
      *error = GetLastError();
    } else {
      created = create_with_handles(program, line, folder, environment, startup, process, error);
    }
  }
  // The child has its own copies; the pipes now end when it does.
  if (out_write != nullptr) CloseHandle(out_write);
  if (err_write != nullptr) CloseHandle(err_write);
  if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
  return created != 0;
}

}  // namespace

ChildOutcome run_child(const std::string& program, const std::vector<std::string>& args,
                       const std::string& folder, const std::vector<std::string>& settings) {
  ChildOutcome outcome;
  const std::wstring wide_program = to_wide(program);
  std::wstring line;
  append_quoted(line, wide_program);
  for (const std::string& arg : args) {
    line += L' ';
    append_quoted(line, to_wide(arg));
  }
  const std::wstring wide_folder = to_wide(folder);
  // Windows starts no program in a folder whose path is longer than this
  // (a current directory has at most MAX_PATH units, its closing backslash
  // and terminator included).
  if (wide_folder.size() > MAX_PATH - 2) {
    outcome.failure = START_FOLDER_TOO_LONG;
    outcome.err = std::to_string(MAX_PATH - 2);
    return outcome;
  }

  HANDLE out_read = nullptr, err_read = nullptr;
  PROCESS_INFORMATION process = {};
  DWORD error = 0;
  if (!create_child(wide_program, line, wide_folder, environment_with(settings), &process,
                    &out_read, &err_read, &error)) {
    if (out_read != nullptr) CloseHandle(out_read);
    if (err_read != nullptr) CloseHandle(err_read);
    not_started(error, &outcome);
    return outcome;
  }
  CloseHandle(process.hThread);
  std::thread errors;
  try {
    errors = std::thread([&] { read_all(err_read, &outcome.err); });
  } catch (const std::system_error&) {
    // Its output cannot be read without a second thread: the child is ended
    // (its temporary copy, marked for deletion, goes with it) and counts as
    // not started.
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(out_read);
    CloseHandle(err_read);
    not_started(ERROR_NO_SYSTEM_RESOURCES, &outcome);
    return outcome;
  }
  outcome.started = true;
  read_all(out_read, &outcome.out);
  errors.join();
  CloseHandle(out_read);
  CloseHandle(err_read);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  outcome.exit_code = int(code);
  return outcome;
}

bool ended_by_interrupt(const ChildOutcome& outcome) {
  return DWORD(outcome.exit_code) == DWORD(STATUS_CONTROL_C_EXIT);
}

std::string find_program(const char* name) {
  const std::wstring file = to_wide(std::string(name) + ".exe");
  auto usable = [](const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  };
  std::wstring self(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, &self[0], DWORD(self.size()));
  if (length > 0 && length < self.size()) {
    self.resize(length);
    std::wstring beside = self.substr(0, self.find_last_of(L"\\/") + 1) + file;
    if (usable(beside)) return from_wide(beside);
  }
  DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return "";
  std::wstring path(size, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", &path[0], size));
  size_t begin = 0;
  for (;;) {
    size_t end = path.find(L';', begin);
    std::wstring folder = path.substr(begin, end == std::wstring::npos ? end : end - begin);
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (!folder.empty()) {
      std::wstring candidate = folder;
      if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
      candidate += file;
      if (usable(candidate)) {
        // Absolute, as the folder the batch started in completes it.
        DWORD room = GetFullPathNameW(candidate.c_str(), 0, nullptr, nullptr);
        std::wstring full(room, L'\0');
        DWORD got = room == 0 ? 0 : GetFullPathNameW(candidate.c_str(), room, &full[0], nullptr);
        if (got == 0 || got >= room) return "";
        full.resize(got);
        return from_wide(full);
      }
    }
    if (end == std::wstring::npos) break;
    begin = end + 1;
  }
  return "";
}

void catch_interrupts() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool interrupted() { return interrupted_by != 0; }

void end_as_interrupted() {
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}
