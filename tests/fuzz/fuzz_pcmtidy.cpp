// Feeds arbitrary files through the whole run, as the program does: header
// check, reader, scan, decision, gain table and kept-span writer, in each way
// the reader can take a file (mapped whole, streamed in mapped blocks,
// streamed through its buffer). All runs must agree, and a written copy must
// be a consistent WAV file.
//
// die() is replaced by one that removes the temporary copy, as the real one
// does, and throws back to this harness, so a refusal ends the run and not
// the fuzzer; the reader is reset after each run.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/diag.h"
#include "cli/driver.h"
#include "platform/output_file.h"
#include "support/reading_modes.h"
#include "wav/block_reader.h"

namespace {

struct Refused {};

using Bytes = std::vector<char>;

bool read_output(Bytes* out) {
  std::ifstream in("in.wav.wav", std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Runs the tool on "in.wav"; returns whether it wrote a copy, and the copy.
bool run_once(ReadingMode mode, Bytes* copy) {
  std::remove("in.wav.wav");
  choose_reading_mode(mode);
  char program[] = "pcmtidy";
  char input[] = "in.wav";
  char* argv[] = {program, input, nullptr};
  bool wrote = false;
  try {
    wrote = run(2, argv) == 0;
  } catch (const Refused&) {
  }
  reset_reader();
  return wrote && read_output(copy);
}

bool only_input_and_copy_left() {
  DIR* dir = opendir(".");
  if (dir == nullptr) return false;
  bool clean = true;
  while (const dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    clean = clean && (name == "." || name == ".." || name == "in.wav" || name == "in.wav.wav");
  }
  closedir(dir);
  return clean;
}

uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

}  // namespace

void die(const char*, ...) {
  discard_temporary_output();
  throw Refused{};
}

char work_dir[] = "/tmp/pcmtidy-fuzz-XXXXXX";

void remove_work_dir() {
  std::remove("in.wav");
  std::remove("in.wav.wav");
  rmdir(work_dir);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The run writes its copy into the current directory: a private one.
  if (mkdtemp(work_dir) == nullptr || chdir(work_dir) != 0) std::abort();
  std::atexit(remove_work_dir);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream file("in.wav", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  Bytes whole;
  bool wrote_whole = run_once(WHOLE_FILE, &whole);
  for (ReadingMode mode : {MAPPED_BLOCKS, READ_BLOCKS}) {
    Bytes streamed;
    bool wrote_streamed = run_once(mode, &streamed);
    if (wrote_whole != wrote_streamed || whole != streamed) std::abort();
  }
  if (wrote_whole) {
    // The header's sizes describe the copy, and the copy is no longer than the input.
    if (whole.size() < 44 || le32(whole, 40) != whole.size() - 44 ||
        le32(whole, 4) != whole.size() - 8 || whole.size() > size) {
      std::abort();
    }
  }
  // Nothing but the input and the copy: every temporary file is gone.
  if (!only_input_and_copy_left()) std::abort();
  return 0;
}
