#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// The children running now, for the interrupt handler: a slot holds a pid or
// 0. Each thread that runs children runs one at a time.
constexpr unsigned CHILD_SLOTS = MAX_CHILDREN;
std::atomic<pid_t> running[CHILD_SLOTS];
// Set before the handler looks at the slots; a child recorded after the
// handler looked is stopped by the thread that started it, which looks at
// this once its slot is taken (both in sequentially consistent order).
std::atomic<int> interrupting_signal{0};
// The signals catch_interrupts took over, which each child gets back at
// their default action (one ignored from the start stays ignored in it too).
sigset_t caught;

int take_slot(pid_t pid) {
  for (int i = 0; i < int(CHILD_SLOTS); ++i) {
    pid_t free_slot = 0;
    if (running[i].compare_exchange_strong(free_slot, pid)) return i;
  }
  return -1;
}

void on_interrupt(int number) {
  int none = 0;
  interrupting_signal.compare_exchange_strong(none, number);
  for (auto& slot : running) {
    pid_t pid = slot.load();
    if (pid > 0) kill(pid, number);
  }
}

// Reads both pipes until each is closed.
void read_both(int out_fd, int err_fd, std::string* out, std::string* err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {out, err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        keep_output(into[i], buffer, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// How the child starts: its standard input the null device, its output and
// error the pipes' write ends, in `folder`, with the default action for the
// signals this process catches and none blocked. 0, or the first error.
int prepare_spawn(posix_spawn_file_actions_t* actions, posix_spawnattr_t* attributes, int out,
                  int err, const std::string& folder) {
  sigset_t none;
  sigemptyset(&none);
  int failed = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  if (failed == 0) failed = posix_spawn_file_actions_adddup2(actions, out, 1);
  if (failed == 0) failed = posix_spawn_file_actions_adddup2(actions, err, 2);
  if (failed == 0) failed = posix_spawn_file_actions_addchdir_np(actions, folder.c_str());
  if (failed == 0) failed = posix_spawnattr_setsigdefault(attributes, &caught);
  if (failed == 0) failed = posix_spawnattr_setsigmask(attributes, &none);
  if (failed == 0) {
    failed = posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  return failed;
}

// Starts the child and records it for the interrupt handler; returns 0, or
// the error (EINTR once the run is interrupted). `slot` is the child's slot,
// or -1.
int spawn_recorded(const std::string& program, char* const* argv, char* const* environment,
                   const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
                   pid_t* pid, int* slot) {
  // Hold the interrupt off until the child is recorded, so that it is passed on.
  sigset_t interrupts, before;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  sigaddset(&interrupts, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &interrupts, &before);
  int failed = interrupting_signal != 0
                   ? EINTR
                   : posix_spawn(pid, program.c_str(), actions, attributes, argv, environment);
  *slot = failed == 0 ? take_slot(*pid) : -1;
  // The handler may have run on another thread meanwhile, before the slot
  // was taken: then the signal is passed on here.
  if (failed == 0 && interrupting_signal != 0) kill(*pid, interrupting_signal);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return failed;
}

// This process's environment with `settings` in place of the variables of
// their names, null-terminated; it points into `settings` and `environ`.
std::vector<char*> environment_with(const std::vector<std::string>& settings) {
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    const size_t length = equals == nullptr ? 0 : size_t(equals - *entry) + 1;  // "NAME="
    bool replaced = false;
    for (const std::string& setting : settings) {
      replaced = replaced || (length > 0 && setting.compare(0, length, *entry, length) == 0);
    }
    if (!replaced) environment.push_back(*entry);
  }
  for (const std::string& setting : settings)
    environment.push_back(const_cast<char*>(setting.c_str()));
  environment.push_back(nullptr);
  return environment;
}

// Records why a child did not start: `error` is an errno value.
void not_started(int error, ChildOutcome* outcome) {
  outcome->err = error == EINTR ? "interrupted" : std::strerror(error);
  switch (error) {
    case EINTR:
      outcome->failure = START_INTERRUPTED;
      break;
    case EAGAIN:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      outcome->failure = START_WANTS_RESOURCES;
      break;
    default:
      outcome->failure = START_FAILED;
  }
}

}  // namespace

ChildOutcome run_child(const std::string& program, const std::vector<std::string>& args,
                       const std::string& folder, const std::vector<std::string>& settings) {
  ChildOutcome outcome;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    not_started(errno, &outcome);
    return outcome;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    not_started(errno, &outcome);
    close(out_pipe[0]);
    close(out_pipe[1]);
    return outcome;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> environment = environment_with(settings);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int failed = posix_spawn_file_actions_init(&actions);
  const bool have_actions = failed == 0;
  if (failed == 0) failed = posix_spawnattr_init(&attributes);
  const bool have_attributes = have_actions && failed == 0;
  if (failed == 0) failed = prepare_spawn(&actions, &attributes, out_pipe[1], err_pipe[1], folder);
  pid_t pid = 0;
  int slot = -1;
  if (failed == 0)
    failed = spawn_recorded(program, argv.data(), environment.data(), &actions, &attributes, &pid,
                            &slot);
  if (have_actions) posix_spawn_file_actions_destroy(&actions);
  if (have_attributes) posix_spawnattr_destroy(&attributes);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (failed != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    not_started(failed, &outcome);
    return outcome;
  }
  outcome.started = true;
  read_both(out_pipe[0], err_pipe[0], &outcome.out, &outcome.err);
  close(out_pipe[0]);
  close(err_pipe[0]);
  // The child's slot is emptied while it is a zombie, before it is reaped:
  // the interrupt handler never signals a process id that may be reused.
  siginfo_t ended;
  while (waitid(P_PID, id_t(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  if (slot >= 0) running[slot].store(0);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

bool ended_by_interrupt(const ChildOutcome& outcome) {
  return outcome.signal == SIGINT || outcome.signal == SIGTERM || outcome.signal == SIGHUP;
}

std::string find_program(const char* name) {
  auto usable = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string beside(self, size_t(n));
    beside = beside.substr(0, beside.rfind('/') + 1) + name;
    if (usable(beside)) return beside;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  for (const char* p = path;; ++p) {
    const char* end = std::strchr(p, ':');
    std::string folder(p, end == nullptr ? std::strlen(p) : size_t(end - p));
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (usable(candidate)) {
      char* resolved = realpath(candidate.c_str(), nullptr);
      if (resolved == nullptr) return "";
      std::string absolute = resolved;
      std::free(resolved);
      return absolute;
    }
    if (end == nullptr) break;
    p = end;
  }
  return "";
}

void catch_interrupts() {
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigemptyset(&caught);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old = {};
    // A signal ignored when the run began (under nohup, say) stays ignored.
    if (sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaddset(&caught, number);
    sigaction(number, &action, nullptr);
  }
}

bool interrupted() { return interrupting_signal != 0; }

void end_as_interrupted() {
  std::fflush(stdout);
  std::fflush(stderr);
  int number = interrupting_signal != 0 ? interrupting_signal.load() : SIGINT;
  signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
  _exit(128 + number);
}
