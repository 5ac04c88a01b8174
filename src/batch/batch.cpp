#include "batch/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "file_name.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "platform/output_file.h"
#include "platform/process.h"
#include "utf16_text.h"
#include "version.h"

namespace {

const char NOT_NEEDED[] = "does not need to normalize and remove silence";

void say(std::FILE* stream, const std::string& text) {
  write_text(stream, text.data(), text.size());
  std::fflush(stream);
}

void print_usage(std::FILE* stream) {
  say(stream, "pcmtidy-all version " PCMTIDY_VERSION_FULL
              "\n"
              "        clean WAV recordings with pcmtidy, a folder or dropped files\n"
              "usage:  pcmtidy-all [/r] [/c] [/u] [/j N] SOURCE DEST\n"
              "        pcmtidy-all [/u] [/j N] FILE-OR-FOLDER...\n"
              "  SOURCE DEST  each *.wav of the folder SOURCE (not *.wav.wav) into DEST\n"
              "  FILE...      each file into its own folder, with the report line, and\n"
              "               each folder's *.wav into itself (not its subfolders)\n"
              "  /r           the subfolders of SOURCE too, into the same ones of DEST\n"
              "  /c           a file that needs nothing done is copied into DEST as it is\n"
              "  /u           a file whose copy is as new as the file or newer (by their\n"
              "               modification times) is not run again; without /c a file\n"
              "               that needs nothing has no copy, and is run again\n"
              "  /j N         up to N files at once (default: one per processor)\n"
              "               -r, -c, -u and -j N work too\n"
              "exit status: 0 when every file was cleaned, up to date or needed nothing,\n"
              "             1 when any file was skipped for another reason,\n"
              "             2 for a usage error, no pcmtidy, or a SOURCE not readable\n");
}

int refuse(const std::string& why) {
  say(stderr, "pcmtidy-all: " + shown_text(why) + "\n");
  return BATCH_REFUSED;
}

// Set once the run ends in a usage error.
bool usage_failed = false;

int usage_error(const std::string& why) {
  usage_failed = true;
  if (!why.empty()) say(stderr, "pcmtidy-all: " + shown_text(why) + "\n");
  print_usage(stderr);
  return BATCH_REFUSED;
}

// The first line of a child's output, without its line end ("\n" or, from
// a Windows child, "\r\n").
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool ends_with_wav(const std::string& name, size_t end) {
  if (end < 4) return false;
  const char* tail = name.c_str() + end - 4;
  return tail[0] == '.' && (tail[1] | 0x20) == 'w' && (tail[2] | 0x20) == 'a' &&
         (tail[3] | 0x20) == 'v';
}

// The first part is kept even when empty, as it stands for the root; later empty parts are
// dropped. "/a//b/" gives "", "a", "b".
std::vector<std::string> parts_of(const std::string& path) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    size_t end = path.find(PATH_SEPARATOR, begin);
    std::string part =
        path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (!part.empty() || parts.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return parts;
}

// An empty side leaves the other unchanged, which lets walk start with an empty `rel` and
// relative_path with an empty path.
std::string join(const std::string& folder, const std::string& name) {
  if (name.empty()) return folder;
  if (folder.empty()) return name;
  if (folder.back() == PATH_SEPARATOR) return folder + name;
  return folder + PATH_SEPARATOR + name;
}

std::string folder_part(const std::string& path) {
  size_t cut = path.find_last_of(PATH_SEPARATOR == '/' ? "/" : "\\/");
  if (cut == std::string::npos) return ".";
  // A root keeps its separator: "C:\a.wav" gives "C:\", because a bare "C:" means the current
  // folder of that drive.
  if (cut == 0 || (cut == 2 && path[1] == ':')) return path.substr(0, cut + 1);
  return path.substr(0, cut);
}

// One file to clean, or one line decided before any run (a folder that
// cannot be read, an entry that is not a file, a clashing copy).
struct Job {
  std::string name;     // as the lines show it
  std::string input;    // full path
  std::string folder;   // the copy's folder, full path: the child's working folder
  std::string decided;  // a skipped line already known; nothing is run
  std::string copy;     // the copy's file name, by pcmtidy's own rule
};

Job file_job(const std::string& name, const std::string& input, const std::string& folder) {
  return Job{name, input, folder, "", copy_name(input)};
}

Job decided_job(const std::string& name, const std::string& why) {
  return Job{name, "", "", "skipped: " + shown_text(name) + ": " + why + "\n", ""};
}

enum Kind { CLEANED, NOTHING_TO_DO, COPIED, SKIPPED, UP_TO_DATE, NOT_RUN };

struct Outcome {
  Kind kind = NOT_RUN;
  std::string lines;
};

struct Batch {
  std::string tool;
  bool copy_unchanged = false;
  bool update = false;
  std::vector<Job> jobs;
};

// How many children may start now. It starts at /j and is lowered to the
// number running whenever a start fails for want of resources (too many
// open files or processes), so that a small limit makes the run go with
// fewer at once rather than skip files.
struct Starts {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned running = 0;
  unsigned allowed = 1;
  size_t unfinished = 0;  // jobs not yet done, those running included
  unsigned cores = 1;     // the processors the run may use
  bool share = false;     // whether the children share them (see threads_for)
};

// The PCMTIDY_THREADS setting for a child that starts now, or "" for none.
// The children share the processors: each gets as many threads as the
// processors divided among the files that can run at once (one each when
// there are as many files as processors), so none starts helpers that only
// take turns with the others' threads; a file that runs alone (/j 1, or
// the last of a run) gets them all.
std::string threads_for(const Starts& starts) {
  if (!starts.share) return "";
  const size_t at_once = starts.unfinished < starts.allowed ? starts.unfinished : starts.allowed;
  const size_t threads = at_once > 0 ? starts.cores / at_once : starts.cores;
  if (threads >= starts.cores) return "";
  return "PCMTIDY_THREADS=" + std::to_string(threads > 0 ? threads : 1);
}

// Waits under `lock` until `ready`, or the run is interrupted (a signal
// handler cannot wake a condition variable, so the wait looks again each
// tenth of a second); false when interrupted.
template <typename Ready>
bool wait_until(Starts* starts, std::unique_lock<std::mutex>& lock, Ready ready) {
  while (!ready()) {
    if (interrupted()) return false;
    starts->changed.wait_for(lock, std::chrono::milliseconds(100));
  }
  return true;
}

// Runs the tool on `argument` in `folder`; a start that fails for want of
// resources while other children run waits for one of them to end and
// tries again with fewer at once. Only with nothing else running does such
// a failure reach the caller.
ChildOutcome start_child(const std::string& tool, const std::string& argument,
                         const std::string& folder, Starts* starts) {
  for (;;) {
    std::string threads;
    {
      std::unique_lock<std::mutex> lock(starts->mutex);
      if (!wait_until(starts, lock, [&] { return starts->running < starts->allowed; })) {
        ChildOutcome none;
        none.failure = START_INTERRUPTED;
        return none;
      }
      ++starts->running;
      threads = threads_for(*starts);
    }
    // The copy folder's leftovers were cleared before the run (see
    // clear_leftovers).
    std::vector<std::string> settings{"PCMTIDY_LEFTOVERS_CLEARED=1"};
    if (!threads.empty()) settings.push_back(threads);
    ChildOutcome run = run_child(tool, {argument}, folder, settings);
    std::unique_lock<std::mutex> lock(starts->mutex);
    --starts->running;
    starts->changed.notify_all();
    if (run.started || run.failure != START_WANTS_RESOURCES || starts->running == 0) return run;
    starts->allowed = starts->running;
    const unsigned before = starts->running;
    if (!wait_until(starts, lock, [&] { return starts->running < before; })) return run;
  }
}

bool up_to_date(const Job& job) {
  int64_t input = 0, copy = 0;
  return modification_time(join(job.folder, job.copy), &copy) &&
         modification_time(job.input, &input) && copy >= input;
}

Outcome clean(const Batch& batch, const Job& job, Starts* starts) {
  Outcome outcome;
  if (!job.decided.empty()) {
    outcome.kind = SKIPPED;
    outcome.lines = job.decided;
    return outcome;
  }
  if (interrupted()) return outcome;
  if (batch.update && up_to_date(job)) {
    outcome.kind = UP_TO_DATE;
    return outcome;
  }
  const std::string name = shown_text(job.name);
  auto skipped = [&](const std::string& why) {
    outcome.kind = SKIPPED;
    outcome.lines = "skipped: " + name + ": " + shown_text(why) + "\n";
    return outcome;
  };
  if (!make_folders(job.folder)) return skipped("unable to make the folder '" + job.folder + "'");
  // The shorter of the two ways to the input, in characters as the tool
  // counts them: it takes at most 249, and refuses a longer path with its
  // own message.
  std::string argument = job.input;
  std::string relative = relative_path(job.folder, job.input);
  if (!relative.empty() && utf8_characters(relative.data(), relative.size()) <
                               utf8_characters(argument.data(), argument.size())) {
    argument = relative;
  }
  // pcmtidy reads an argument that begins with "-h" or "-v" as a request
  // for its usage: a name that begins with a dash goes in behind "./".
  if (argument[0] == '-') argument = std::string(".") + PATH_SEPARATOR + argument;
  ChildOutcome run = start_child(batch.tool, argument, job.folder, starts);
  if (!run.started) {
    if (run.failure == START_INTERRUPTED || interrupted()) return Outcome{};
    if (run.failure == START_FOLDER_TOO_LONG) {
      return skipped("its copy's folder '" + job.folder + "' is longer than " + run.err +
                     " characters");
    }
    return skipped("unable to start '" + batch.tool + "' (" + run.err + ")");
  }
  const std::string message = message_of(run.err);
  // Cleaned only when pcmtidy ended well and said it wrote the copy: a
  // child killed from outside may end with status 0 (under Wine it does).
  if (run.exit_code == 0 && run.signal == 0 && wrote_copy(run.out, job.copy)) {
    outcome.kind = CLEANED;
    outcome.lines = "cleaned: " + name + "\n" + report_of(run.out, job.copy);
    return outcome;
  }
  const size_t tail = sizeof NOT_NEEDED - 1;
  if (run.exit_code == 1 && message.size() >= tail &&
      message.compare(message.size() - tail, tail, NOT_NEEDED) == 0) {
    if (!batch.copy_unchanged) {
      outcome.kind = NOTHING_TO_DO;
      outcome.lines = "skipped: " + name + ": " + shown_text(message) + "\n";
      return outcome;
    }
    const std::string copy = join(job.folder, job.copy);
    if (!copy_file_replacing(job.input.c_str(), copy.c_str())) {
      return skipped("unable to copy to '" + copy + "'");
    }
    outcome.kind = COPIED;
    outcome.lines = "copied: " + name + "\n";
    return outcome;
  }
  if (!message.empty()) return skipped(message);
  if (interrupted() && ended_by_interrupt(run)) {
    return skipped("interrupted");
  }
  if (run.signal != 0) return skipped("ended by signal " + std::to_string(run.signal));
  return skipped("ended without writing its copy (status " + std::to_string(run.exit_code) + ")");
}

// The line for a folder entry named like a recording that is no file, or
// whose kind cannot be learnt; empty for a file.
std::string trouble_of(const FolderEntry& entry) {
  switch (entry.kind) {
    case PATH_DANGLING:
      return "a link that leads nowhere";
    case PATH_UNKNOWN:
      return "cannot be looked at (" + entry.trouble + ")";
    case PATH_OTHER:
      return entry.trouble + ", not a file";
    default:
      return "";
  }
}

// Adds the files of `folder` (full path; `rel` its path below SOURCE), then
// with `recurse` its subfolders, each in name order; `dest` is DEST's full
// path, and each line names a file by `label` (empty, or a folder's path)
// and its path below SOURCE. False when `folder` cannot be read.
bool walk(Batch& batch, const std::string& folder, const std::string& rel, const std::string& dest,
          bool recurse, const std::string& label) {
  std::vector<FolderEntry> entries;
  if (!list_folder(folder, &entries)) return false;
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const FolderEntry& entry : entries) {
    const std::string name = join(label, join(rel, entry.name));
    // An entry of unknown kind may be a folder, which /r would walk.
    if (entry.kind == PATH_UNKNOWN && recurse && !takes_name(entry.name)) {
      batch.jobs.push_back(decided_job(name, trouble_of(entry)));
    }
    if (!takes_name(entry.name) || entry.kind == PATH_FOLDER) continue;
    if (entry.kind == PATH_FILE) {
      batch.jobs.push_back(file_job(name, join(folder, entry.name), join(dest, rel)));
    } else {
      batch.jobs.push_back(decided_job(name, trouble_of(entry)));
    }
  }
  if (!recurse) return true;
  for (const FolderEntry& entry : entries) {
    if (entry.kind != PATH_FOLDER) continue;
    const std::string path = join(folder, entry.name);
    // The copies' own folder is never cleaned again.
    if (same_file(path.c_str(), dest.c_str())) continue;
    const std::string below = join(rel, entry.name);
    if (!walk(batch, path, below, dest, true, label)) {
      batch.jobs.push_back(decided_job(join(label, below), "unable to read this folder"));
    }
  }
  return true;
}

// Two files of one run whose copies would be one file (as the system
// compares names): the later one in the order is a skipped line that names
// the earlier, so that no copy silently replaces another.
void refuse_clashes(std::vector<Job>* jobs) {
  std::unordered_map<std::string, size_t> taken;
  for (size_t i = 0; i < jobs->size(); ++i) {
    Job& job = (*jobs)[i];
    if (!job.decided.empty()) continue;
    auto found = taken.emplace(name_key(join(job.folder, job.copy)), i);
    if (found.second) continue;
    job = decided_job(job.name, "its copy would have the same name as that of " +
                                    shown_text((*jobs)[found.first->second].name));
  }
}

// Clears the leftovers of killed runs for every copy of the run, one
// reading of each copy folder that exists: the children are told that they
// are cleared, so that N files into one folder read it once, not N times.
void clear_leftovers(const std::vector<Job>& jobs) {
  std::unordered_map<std::string, std::unordered_set<std::string>> folders;
  for (const Job& job : jobs) {
    if (job.decided.empty()) folders[job.folder].insert(temporary_prefix(job.copy.c_str()));
  }
  for (const auto& folder : folders) {
    if (path_kind(folder.first) != PATH_FOLDER) continue;
    clear_leftovers_in(join(folder.first, "") + PATH_SEPARATOR, folder.second);
  }
}

// "1,234,567"
std::string grouped(size_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// The status line kept on a terminal or console on standard error while a
// file holds back the lines after it: written in place, never to a pipe or
// a file, and cleared before each ordinary line and at the end.
class StatusLine {
 public:
  StatusLine() : columns_(terminal_columns(stderr)) {}
  bool active() const { return columns_ > 1; }

  void show(const std::string& text) {
    if (!active()) return;
    const std::string line = fitted(text);
    if (line == line_) return;
    std::string out = "\r" + line;
    const size_t width = columns_of(line), before = columns_of(line_);
    if (width < before) out.append(before - width, ' ');
    say(stderr, out);
    line_ = line;
  }

  void clear() {
    if (!active() || line_.empty()) return;
    say(stderr, "\r" + std::string(columns_of(line_), ' ') + "\r");
    line_.clear();
  }

 private:
  // Columns a text may take, counted high: a character outside ASCII may be
  // a wide one.
  static size_t columns_of(const std::string& text) {
    size_t columns = 0;
    for (char c : text) {
      const unsigned byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        ++columns;
      } else if (byte >= 0xC0) {
        columns += 2;
      }
    }
    return columns;
  }

  // `text` cut to fit within one line of the terminal, at a character's start.
  std::string fitted(const std::string& text) const {
    if (columns_of(text) < columns_) return text;
    std::string cut;
    size_t columns = 3;  // "..."
    for (size_t i = 0; i < text.size();) {
      size_t length = 1;
      while (i + length < text.size() &&
             (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
        ++length;
      }
      const size_t width = columns_of(text.substr(i, length));
      if (columns + width >= columns_) break;
      cut += text.substr(i, length);
      columns += width;
      i += length;
    }
    return cut + "...";
  }

  unsigned columns_;
  std::string line_;
};

// Runs every job on up to `parallel` threads and prints the lines in order;
// returns the exit status.
int run_jobs(const Batch& batch, unsigned parallel) {
  const size_t count = batch.jobs.size();
  std::vector<Outcome> outcomes(count);
  std::vector<bool> done(count, false);
  size_t done_count = 0;
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<size_t> next{0};
  Starts starts;
  starts.allowed = parallel;
  starts.unfinished = count;
  starts.cores = usable_cores();
  // A setting of the user's own holds for every child.
  starts.share = std::getenv("PCMTIDY_THREADS") == nullptr;
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      Outcome outcome = clean(batch, batch.jobs[i], &starts);
      {
        std::lock_guard<std::mutex> lock(starts.mutex);
        --starts.unfinished;
      }
      std::lock_guard<std::mutex> lock(mutex);
      outcomes[i] = std::move(outcome);
      done[i] = true;
      ++done_count;
      finished.notify_all();
    }
  };
  // This thread prints the lines as they come; the workers clean.
  std::vector<std::thread> workers;
  const unsigned wanted = parallel < count ? parallel : unsigned(count);
  for (unsigned i = 0; i < wanted; ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::exception&) {
      break;  // fewer at once; the lines are the same
    }
  }
  if (workers.empty()) work();  // no thread at all: one file after another here
  StatusLine status;
  const std::string of_all = " of " + grouped(count) + " done: ";
  unsigned counts[NOT_RUN + 1] = {};
  for (size_t i = 0; i < count; ++i) {
    std::unique_lock<std::mutex> lock(mutex);
    // A file that holds the lines back for more than a moment is named on
    // the status line, with how many are done.
    if (!finished.wait_for(lock, std::chrono::milliseconds(200), [&] { return bool(done[i]); })) {
      while (!done[i]) {
        const std::string text = grouped(done_count) + of_all + shown_text(batch.jobs[i].name);
        lock.unlock();
        status.show(text);
        lock.lock();
        finished.wait_for(lock, std::chrono::milliseconds(500));
      }
    }
    const Outcome outcome = outcomes[i];
    lock.unlock();
    ++counts[outcome.kind];
    if (!outcome.lines.empty()) {
      status.clear();
      say(stdout, outcome.lines);
    }
  }
  status.clear();
  for (std::thread& worker : workers) worker.join();
  say(stdout, std::to_string(counts[CLEANED]) + " cleaned, " +
                  std::to_string(counts[SKIPPED] + counts[NOTHING_TO_DO]) + " skipped, " +
                  std::to_string(counts[COPIED]) + " copied unchanged" +
                  (batch.update ? ", " + std::to_string(counts[UP_TO_DATE]) + " up to date" : "") +
                  "\n");
  if (interrupted()) {
    say(stderr, "pcmtidy-all: interrupted; no further file was started\n");
    end_as_interrupted();
  }
  return counts[SKIPPED] > 0 ? BATCH_SKIPPED : BATCH_ALL_DONE;
}

// One run per processor it may use: many short recordings then go at up to
// seven times the pace of one at a time on 15 cores, and twice on 2 (from
// 1.03 to 0.14 and 0.54 of a `cp` loop); more at once gains nothing.
unsigned default_parallel() {
  unsigned cores = usable_cores();
  return cores < MAX_CHILDREN ? cores : MAX_CHILDREN;
}

// What the command line asks for.
struct Options {
  bool recurse = false;
  bool copy_unchanged = false;
  bool update = false;
  unsigned parallel = default_parallel();
  std::vector<std::string> names;  // SOURCE and DEST, or the files and folders
};

// Reads the options in front of the names into `options`; returns -1, or
// the exit status when the run ends here (the usage asked for, a usage
// error).
int read_options(const std::vector<std::string>& args, Options* options) {
  size_t at = 0;
  for (; at < args.size(); ++at) {
    const std::string& arg = args[at];
    auto is = [&](const char* name) {
      return arg == std::string("/") + name || arg == std::string("-") + name;
    };
    if (arg == "--") {
      ++at;
      break;
    }
    if (arg == "--version") {
      say(stdout, "pcmtidy-all version " PCMTIDY_VERSION_FULL "\n");
      return BATCH_ALL_DONE;
    }
    if (is("h") || is("?") || arg == "--help") {
      print_usage(stdout);
      return BATCH_ALL_DONE;
    }
    if (is("r")) {
      options->recurse = true;
    } else if (is("c")) {
      options->copy_unchanged = true;
    } else if (is("u")) {
      options->update = true;
    } else if (is("j")) {
      if (at + 1 >= args.size()) return usage_error("/j needs a number");
      const std::string& number = args[++at];
      char* end = nullptr;
      unsigned long n = std::strtoul(number.c_str(), &end, 10);
      if (number.empty() || *end != '\0' || n < 1 || n > MAX_CHILDREN || number[0] == '-') {
        return usage_error("/j takes a number from 1 to " + std::to_string(MAX_CHILDREN));
      }
      options->parallel = unsigned(n);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option '" + arg + "'");
    } else {
      break;
    }
  }
  options->names.assign(args.begin() + long(at), args.end());
  return options->names.empty() ? usage_error("") : -1;
}

// The jobs of the folder mode: SOURCE's files (and with `recurse` its
// subfolders') into DEST, made if missing. Returns -1, or the exit status
// when the run ends here.
int folder_jobs(const std::string& source_name, const std::string& dest_name, bool recurse,
                Batch* batch) {
  const std::string source = full_path(source_name);
  std::vector<FolderEntry> probe;
  if (source.empty() || !list_folder(source, &probe)) {
    return refuse("cannot read the folder '" + source_name + "'");
  }
  if (!make_folders(dest_name)) return refuse("cannot make the folder '" + dest_name + "'");
  const std::string dest = full_path(dest_name);
  if (dest.empty()) return refuse("cannot make the folder '" + dest_name + "'");
  if (same_file(source.c_str(), dest.c_str())) {
    return usage_error("DEST must not be SOURCE itself");
  }
  if (!walk(*batch, source, "", dest, recurse, "")) {
    return refuse("cannot read the folder '" + source_name + "'");
  }
  return -1;
}

// The jobs of the drop mode, in the order given: each file into its own
// folder, each folder's recordings (not its subfolders') into that folder,
// with the report line. A file is named by the path it was given as, so
// that a link is cleaned under its own name into its own folder.
void dropped_jobs(const std::vector<std::string>& names, Batch* batch) {
  set_environment("PCMTIDY_REPORT", "1");
  for (const std::string& name : names) {
    const PathKind kind = path_kind(name);
    const std::string input = kind == PATH_FOLDER ? full_path(name) : entry_path(name);
    if (input.empty()) {
      batch->jobs.push_back(decided_job(name, "cannot be found"));
    } else if (kind == PATH_FOLDER) {
      if (!walk(*batch, input, "", input, false, input)) {
        batch->jobs.push_back(decided_job(input, "unable to read this folder"));
      }
    } else if (kind == PATH_FILE) {
      batch->jobs.push_back(file_job(input, input, folder_part(input)));
    } else {
      batch->jobs.push_back(decided_job(input, "not a file"));
    }
  }
}

// Where the "wrote" line for `copy_name` ends in pcmtidy's standard output
// `out`, its line end included; npos when there is none. The line is the
// first one: the fragments in front of it have no line end, and the copy's
// name may hold one.
size_t wrote_line_end(const std::string& out, const std::string& copy_name) {
  const std::string wrote = "  wrote '" + copy_name + "'";
  const size_t at = out.find(wrote);
  if (at == std::string::npos || out.find('\n') < at) return std::string::npos;
  const size_t end = at + wrote.size();
  if (out.compare(end, 1, "\n") == 0) return end + 1;
  if (out.compare(end, 2, "\r\n") == 0) return end + 2;
  return std::string::npos;
}

// Runs the folder mode or the drop mode on the names after the options;
// returns the exit status, and sets `dropped` for the drop mode.
int run_names(const Options& options, bool* dropped) {
  const std::vector<std::string>& names = options.names;
  const bool folder_mode =
      names.size() == 2 && path_kind(names[0]) == PATH_FOLDER && path_kind(names[1]) != PATH_FILE;
  const bool all_exist = std::all_of(names.begin(), names.end(), [](const std::string& name) {
    return path_kind(name) != PATH_MISSING;
  });
  if (!folder_mode && (!all_exist || options.recurse || options.copy_unchanged)) {
    return usage_error(names.size() == 2 && !all_exist
                           ? "SOURCE must be a folder, DEST a folder"
                           : "give SOURCE and DEST folders, or files and folders");
  }
  Batch batch;
  batch.copy_unchanged = options.copy_unchanged;
  batch.update = options.update;
  batch.tool = find_program("pcmtidy");
  if (batch.tool.empty()) {
    return refuse("cannot find pcmtidy beside pcmtidy-all or on the PATH");
  }
  if (folder_mode) {
    const int status = folder_jobs(names[0], names[1], options.recurse, &batch);
    if (status >= 0) return status;
  } else {
    *dropped = true;
    dropped_jobs(names, &batch);
  }
  refuse_clashes(&batch.jobs);
  clear_leftovers(batch.jobs);
  return run_jobs(batch, options.parallel);
}

}  // namespace

std::string relative_path(const std::string& from, const std::string& to) {
  const std::vector<std::string> a = parts_of(from), b = parts_of(to);
  if (a.empty() || b.empty() || !same_path_part(a[0], b[0])) return "";
  size_t common = 0;
  while (common < a.size() && common < b.size() && same_path_part(a[common], b[common])) ++common;
  std::string path;
  for (size_t i = common; i < a.size(); ++i) path = join(path, "..");
  for (size_t i = common; i < b.size(); ++i) path = join(path, b[i]);
  return path;
}

bool takes_name(const std::string& name) {
  // The subtraction cannot wrap, as the first test has already required four characters.
  return ends_with_wav(name, name.size()) && !ends_with_wav(name, name.size() - 4);
}

std::string copy_name(const std::string& input) {
  return std::string(file_name_part(input.c_str())) + ".wav";
}

bool wrote_copy(const std::string& out, const std::string& copy_name) {
  return wrote_line_end(out, copy_name) != std::string::npos;
}

std::string message_of(const std::string& err) {
  std::string line = first_line(err);
  const std::string word = "pcmtidy: ";
  if (line.compare(0, word.size(), word) == 0) line.erase(0, word.size());
  return line;
}

std::string report_of(const std::string& out, const std::string& copy_name) {
  const size_t end = wrote_line_end(out, copy_name);
  if (end == std::string::npos) return "";
  const std::string line = first_line(out.substr(end));
  const std::string kept = "  kept ";
  if (line.compare(0, kept.size(), kept) != 0) return "";
  return shown_text(line) + "\n";
}

std::string shown_text(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

int run_batch(const std::vector<std::string>& args) {
  Options options;
  int status = read_options(args, &options);
  bool dropped = false;
  if (status < 0) status = run_names(options, &dropped);
  // Started from Explorer (files dropped on it), the window closes when the
  // program ends: its lines, or its usage error, stay until a key is
  // pressed. The folder mode never waits: a scheduled job with a console of
  // its own must end.
  if ((dropped || usage_failed) && owns_console_alone()) wait_for_key();
  return status;
}
