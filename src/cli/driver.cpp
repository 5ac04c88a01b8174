#include "cli/driver.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/diag.h"
#include "level/level_scan.h"
#include "platform/file_info.h"
#include "wav/block_reader.h"
#include "wav/kept_span_writer.h"
#include "wav/wav_header.h"

namespace {

// Bytes scaled and then written at a time: a multiple of 4, small enough to
// stay in the last-level cache between the two, large enough for the file
// system to take in big pieces (measured: 2 MiB beats 256 KiB and 16 MiB).
constexpr uint32_t SCALE_PIECE = 2 * 1024 * 1024;

void print_usage() {
  std::puts("pcmtidy version 1.4");
  std::puts("        normalize volume, remove silence in beginning/end of a WAV file");
  std::puts("usage:  pcmtidy inputfile");
  std::puts("input:  16bit stereo non-compressed WAV file");
  std::puts("output: '<inputfilename>.wav' into current directory");
}

bool asks_for_usage(int argc, char** argv) {
  return argc < 2 || std::strncmp(argv[1], "-h", 2) == 0 || std::strncmp(argv[1], "-v", 2) == 0;
}

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
// Closed on unwinding only; a normal run closes it itself and checks the result.
using OutputFile = std::unique_ptr<std::FILE, CloseFile>;

// Flushes and closes `out`; false when anything it held could not be written.
bool close_output(OutputFile out) {
  std::FILE* f = out.release();
  bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
  return std::fclose(f) == 0 && written;
}

}  // namespace

char* base_name(char* text) {
  char* base = text;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
    if (*p == '/') base = p + 1;
  }
  return base;
}

void write_output(const char* path, const char* out_name, uint32_t rate, KeptRange kept,
                  const GainTable* gain) {
  read_block(path, HEADER_SIZE, true);  // rewinds, or reopens; checked in the first pass

  if (same_file(out_name, path)) die("'%s' would overwrite the input file", out_name);
  OutputFile out(std::fopen(out_name, "wb"));
  if (out == nullptr) die("unable to write '%s'!", out_name);
  write_wav_header(out.get(), rate, kept.end - kept.start);

  uint32_t position = 0;
  for (Block block; (block = read_block(path, BLOCK_SIZE, true)).data != nullptr;) {
    // A piece at a time, so that a scaled piece is still in the cache when it
    // is written.
    for (uint32_t at = 0; at < block.size; at += SCALE_PIECE) {
      Block part{block.data + at, block.size - at < SCALE_PIECE ? block.size - at : SCALE_PIECE};
      // Samples outside the kept range are never written, so they are not scaled.
      if (gain != nullptr) apply_gain_table(*gain, kept_part(part, position, kept));
      position = write_kept_span(out.get(), part, position, kept);
      if (position == 0) die("unable to write '%s' pcmdata", out_name);
    }
  }
  // The input may have shrunk since the first pass; the header promised all of the range.
  if (position < kept.end) die("unable to read all of '%s'", path);
  if (!close_output(std::move(out))) die("unable to write '%s' pcmdata", out_name);
}

int run(int argc, char** argv) {
  if (asks_for_usage(argc, argv)) {
    print_usage();
    return 1;
  }
  // A longer path is refused rather than cut: a cut path names another file.
  static_assert(PATH_CHARS == 250, "the message below states the limit");
  if (std::strlen(argv[1]) >= PATH_CHARS) die("'%s' is too long (at most 249 characters)", argv[1]);
  char path[PATH_CHARS] = {};
  std::strncpy(path, argv[1], PATH_CHARS - 1);
  char scratch[PATH_CHARS];
  std::memcpy(scratch, path, PATH_CHARS);
  char out_name[PATH_CHARS + sizeof ".wav"] = {};
  std::snprintf(out_name, sizeof out_name, "%s.wav", base_name(scratch));

  uint32_t rate = check_wav_header(read_block(path, HEADER_SIZE, false));
  if (rate == 0) die("'%s' is not an WAV file!", path);

  ScanState scan;
  for (Block block; (block = read_block(path, BLOCK_SIZE, false)).data != nullptr;) {
    scan_block(scan, block, rate);
  }
  KeptRange kept = kept_range(scan);

  GainTable table;
  bool normalize = true;
  if (scan.peak < NORMALIZE_BELOW) {
    build_gain_table(table, scan.peak);
  } else if (kept.end - kept.start == reader_data_size()) {
    die("'%s' does not need to normalize and remove silence", path);
  } else {
    progress("  not normalize; ");
    normalize = false;
  }

  write_output(path, out_name, rate, kept, normalize ? &table : nullptr);
  std::printf("  wrote '%s'\n", out_name);
  return 0;
}
