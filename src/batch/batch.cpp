#include "batch/batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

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
              "usage:  pcmtidy-all [/r] [/c] [/j N] SOURCE DEST\n"
              "        pcmtidy-all [/j N] FILE...\n"
              "  SOURCE DEST  each *.wav of the folder SOURCE (not *.wav.wav) into DEST\n"
              "  FILE...      each file into its own folder, with the report line\n"
              "  /r           the subfolders of SOURCE too, into the same ones of DEST\n"
              "  /c           a file that needs nothing done is copied into DEST as it is\n"
              "  /j N         up to N files at once (default: one per processor)\n"
              "               -r, -c and -j N work too\n"
              "exit status: 0 when every file was cleaned or needed nothing,\n"
              "             1 when any file was skipped for another reason,\n"
              "             2 for a usage error, no pcmtidy, or a SOURCE not readable\n");
}

int refuse(const std::string& why) {
  say(stderr, "pcmtidy-all: " + why + "\n");
  return BATCH_REFUSED;
}

int usage_error(const std::string& why) {
  if (!why.empty()) say(stderr, "pcmtidy-all: " + why + "\n");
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

std::string join(const std::string& folder, const std::string& name) {
  if (name.empty()) return folder;
  if (folder.empty()) return name;
  if (folder.back() == PATH_SEPARATOR) return folder + name;
  return folder + PATH_SEPARATOR + name;
}

std::string folder_part(const std::string& path) {
  size_t cut = path.find_last_of(PATH_SEPARATOR == '/' ? "/" : "\\/");
  if (cut == std::string::npos) return ".";
  if (cut == 0 || (cut == 2 && path[1] == ':')) return path.substr(0, cut + 1);
  return path.substr(0, cut);
}

// One file to clean, or one line decided before any run (a folder that
// cannot be read).
struct Job {
  std::string name;     // as the lines show it
  std::string input;    // full path
  std::string folder;   // the copy's folder, full path: the child's working folder
  std::string decided;  // a skipped line already known; nothing is run
};

enum Kind { CLEANED, NOTHING_TO_DO, COPIED, SKIPPED, NOT_RUN };

struct Outcome {
  Kind kind = NOT_RUN;
  std::string lines;
};

struct Batch {
  std::string tool;
  bool copy_unchanged = false;
  std::vector<Job> jobs;
};

Outcome clean(const Batch& batch, const Job& job) {
  Outcome outcome;
  if (!job.decided.empty()) {
    outcome.kind = SKIPPED;
    outcome.lines = job.decided;
    return outcome;
  }
  if (interrupted()) return outcome;
  auto skipped = [&](const std::string& why) {
    outcome.kind = SKIPPED;
    outcome.lines = "skipped: " + job.name + ": " + why + "\n";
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
  ChildOutcome run = run_child(batch.tool, {argument}, job.folder);
  if (!run.started) {
    if (interrupted()) return Outcome{};
    return skipped("unable to start '" + batch.tool + "' (" + run.err + ")");
  }
  const std::string message = message_of(run.err);
  // Cleaned only when pcmtidy ended well and said it wrote the copy: a
  // child killed from outside may end with status 0 (under Wine it does).
  const std::string copy_name = std::string(file_name_part(job.input.c_str())) + ".wav";
  if (run.exit_code == 0 && run.signal == 0 && wrote_copy(run.out, copy_name)) {
    outcome.kind = CLEANED;
    outcome.lines = "cleaned: " + job.name + "\n" + report_of(run.out);
    return outcome;
  }
  const size_t tail = sizeof NOT_NEEDED - 1;
  if (run.exit_code == 1 && message.size() >= tail &&
      message.compare(message.size() - tail, tail, NOT_NEEDED) == 0) {
    if (!batch.copy_unchanged) {
      outcome.kind = NOTHING_TO_DO;
      outcome.lines = "skipped: " + job.name + ": " + message + "\n";
      return outcome;
    }
    const std::string copy = join(job.folder, copy_name);
    if (!copy_file_replacing(job.input.c_str(), copy.c_str())) {
      return skipped("unable to copy to '" + copy + "'");
    }
    outcome.kind = COPIED;
    outcome.lines = "copied: " + job.name + "\n";
    return outcome;
  }
  if (!message.empty()) return skipped(message);
  if (interrupted() && ended_by_interrupt(run)) {
    return skipped("interrupted");
  }
  if (run.signal != 0) return skipped("ended by signal " + std::to_string(run.signal));
  return skipped("ended without writing its copy (status " + std::to_string(run.exit_code) + ")");
}

// Adds the files of `folder` (full path; `rel` its path below SOURCE), then
// with `recurse` its subfolders, each in name order; `dest` is DEST's full
// path. False when `folder` cannot be read.
bool walk(Batch& batch, const std::string& folder, const std::string& rel, const std::string& dest,
          bool recurse) {
  std::vector<FolderEntry> entries;
  if (!list_folder(folder, &entries)) return false;
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const FolderEntry& entry : entries) {
    if (entry.kind != PATH_FILE || !takes_name(entry.name)) continue;
    batch.jobs.push_back(Job{join(rel, entry.name), join(folder, entry.name), join(dest, rel), ""});
  }
  if (!recurse) return true;
  for (const FolderEntry& entry : entries) {
    if (entry.kind != PATH_FOLDER) continue;
    const std::string path = join(folder, entry.name);
    // The copies' own folder is never cleaned again.
    if (same_file(path.c_str(), dest.c_str())) continue;
    const std::string below = join(rel, entry.name);
    if (!walk(batch, path, below, dest, true)) {
      batch.jobs.push_back(
          Job{below, "", "", "skipped: " + below + ": unable to read this folder\n"});
    }
  }
  return true;
}

// Runs every job on up to `parallel` threads and prints the lines in order;
// returns the exit status.
int run_jobs(const Batch& batch, unsigned parallel) {
  const size_t count = batch.jobs.size();
  std::vector<Outcome> outcomes(count);
  std::vector<bool> done(count, false);
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      Outcome outcome = clean(batch, batch.jobs[i]);
      std::lock_guard<std::mutex> lock(mutex);
      outcomes[i] = std::move(outcome);
      done[i] = true;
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
  unsigned counts[NOT_RUN + 1] = {};
  for (size_t i = 0; i < count; ++i) {
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return bool(done[i]); });
    const Outcome outcome = outcomes[i];
    lock.unlock();
    ++counts[outcome.kind];
    if (!outcome.lines.empty()) say(stdout, outcome.lines);
  }
  for (std::thread& worker : workers) worker.join();
  say(stdout, std::to_string(counts[CLEANED]) + " cleaned, " +
                  std::to_string(counts[SKIPPED] + counts[NOTHING_TO_DO]) + " skipped, " +
                  std::to_string(counts[COPIED]) + " copied unchanged\n");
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
  unsigned parallel = default_parallel();
  std::vector<std::string> names;  // SOURCE and DEST, or the files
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
  if (!walk(*batch, source, "", dest, recurse)) {
    return refuse("cannot read the folder '" + source_name + "'");
  }
  return -1;
}

// The jobs of the drop mode: each file into its own folder, with the report
// line.
void dropped_jobs(const std::vector<std::string>& names, Batch* batch) {
  set_environment("PCMTIDY_REPORT", "1");
  for (const std::string& name : names) {
    const std::string input = full_path(name);
    if (input.empty()) {
      batch->jobs.push_back(Job{name, "", "", "skipped: " + name + ": cannot be found\n"});
      continue;
    }
    batch->jobs.push_back(Job{input, input, folder_part(input), ""});
  }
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
  return ends_with_wav(name, name.size()) && !ends_with_wav(name, name.size() - 4);
}

bool wrote_copy(const std::string& out, const std::string& copy_name) {
  const std::string line = first_line(out);
  const std::string wrote = "  wrote '" + copy_name + "'";
  return line.size() >= wrote.size() &&
         line.compare(line.size() - wrote.size(), wrote.size(), wrote) == 0;
}

std::string message_of(const std::string& err) {
  std::string line = first_line(err);
  const std::string word = "pcmtidy: ";
  if (line.compare(0, word.size(), word) == 0) line.erase(0, word.size());
  return line;
}

std::string report_of(const std::string& out) {
  size_t first_end = out.find('\n');
  if (first_end == std::string::npos) return "";
  std::string rest;
  for (char c : out.substr(first_end + 1)) {
    if (c != '\r') rest += c;
  }
  if (!rest.empty() && rest.back() != '\n') rest += '\n';
  return rest;
}

int run_batch(const std::vector<std::string>& args) {
  Options options;
  const int refused = read_options(args, &options);
  if (refused >= 0) return refused;
  const std::vector<std::string>& names = options.names;
  const bool all_files = std::all_of(names.begin(), names.end(), [](const std::string& name) {
    return path_kind(name) == PATH_FILE;
  });
  const bool folder_mode =
      names.size() == 2 && path_kind(names[0]) == PATH_FOLDER && path_kind(names[1]) != PATH_FILE;
  if (!folder_mode && (!all_files || options.recurse || options.copy_unchanged)) {
    return usage_error(names.size() == 2 && !all_files ? "SOURCE must be a folder, DEST a folder"
                                                       : "give SOURCE and DEST folders, or files");
  }
  Batch batch;
  batch.copy_unchanged = options.copy_unchanged;
  batch.tool = find_program("pcmtidy");
  if (batch.tool.empty()) {
    return refuse("cannot find pcmtidy beside pcmtidy-all or on the PATH");
  }
  if (folder_mode) {
    const int status = folder_jobs(names[0], names[1], options.recurse, &batch);
    if (status >= 0) return status;
  } else {
    dropped_jobs(names, &batch);
  }
  const bool wait = !folder_mode && owns_console_alone();
  int status = run_jobs(batch, options.parallel);
  if (wait) wait_for_key();
  return status;
}
