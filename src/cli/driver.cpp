#include "cli/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/diag.h"
#include "cli/report.h"
#include "file_name.h"
#include "platform/file_identity.h"
#include "platform/output_file.h"
#include "utf16_text.h"
#include "version.h"
#include "wav/block_reader.h"
#include "wav/kept_span_writer.h"
#include "wav/piece_writer.h"
#include "wav/wav_header.h"

namespace {

void print_usage() {
  std::puts("pcmtidy version " PCMTIDY_VERSION_SHORT);
  std::puts("        normalize volume, remove silence in beginning/end of a WAV file");
  std::puts("usage:  pcmtidy inputfile");
  std::puts("input:  16bit stereo non-compressed WAV file");
  std::puts("output: '<inputfilename>.wav' into current directory");
}

bool asks_for_usage(int argc, char** argv) {
  return argc < 2 || std::strncmp(argv[1], "-h", 2) == 0 || std::strncmp(argv[1], "-v", 2) == 0;
}

// Once only the end of the kept range is open, the rest of the sample data is
// searched from its end back, a block at a time on the first pass's grid: a
// loud recording's first pass then reads little more than its first and last
// blocks, and the second reads the rest as it writes it.
void find_the_end(Analysis& analysis) {
  ScanState& scan = analysis.scan;
  const uint32_t frames_end = analysis.data_size / 4 * 4;
  for (uint32_t end = frames_end; end > scan.position;) {
    uint32_t begin = (end - 1) / BLOCK_SIZE * BLOCK_SIZE;
    if (begin < scan.position) begin = scan.position;
    if (scan_block_from_end(scan, reader_data_at(begin, end - begin), begin)) break;
    end = begin;
  }
  scan.position = frames_end;
  reader_skip_rest();
}

}  // namespace

char* base_name(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
  return text + (file_name_part(text) - text);
}

Analysis analyse_input(const char* path) {
  read_block(path, HEADER_SIZE, false);  // opens the file
  WavLayout layout = check_wav_header(reader_file_size(), reader_bytes_at);
  if (layout.rate == 0) die("'%s' is not an WAV file!", path);
  reader_set_audio(layout.audio_start, layout.audio_end);

  Analysis analysis{layout.rate, reader_data_size(), ScanState{}};
  for (Block block; (block = read_block(path, BLOCK_SIZE, false)).data != nullptr;) {
    scan_block(analysis.scan, block, analysis.rate);
    if (scan_needs_only_the_end(analysis.scan, analysis.rate)) find_the_end(analysis);
  }
  return analysis;
}

void write_output(const char* path, const char* out_name, uint32_t rate, KeptRange kept,
                  const GainTable* gain) {
  read_block(path, HEADER_SIZE, true);  // rewinds; checked in the first pass

  if (same_file(out_name, path)) die("'%s' would overwrite the input file", out_name);
  std::FILE* out = create_temporary_output(out_name);
  if (out == nullptr) die("unable to write '%s'!", out_name);
  if (!reserve_temporary_output(uint64_t{HEADER_SIZE} + (kept.end - kept.start))) {
    die("unable to write '%s' pcmdata", out_name);
  }
  write_wav_header(out, rate, kept.end - kept.start);

  if (reader_streams() || gain == nullptr) {
    // A streamed file's kept bytes are read straight into the pieces that are
    // written: no block is mapped, and the helpers go from one block's bytes
    // to the next without waiting for the writer. So are a loud file's, held
    // whole or not: its first pass has looked at little more than the two
    // ends, and reading the rest costs less than faulting it in through the
    // mapping.
    const uint32_t size = kept.end - kept.start;
    switch (write_pieces_read(out, SpanReader{reader_copy_data, kept.start}, size, gain, size)) {
      case PIECES_DONE:
        break;
      case PIECES_UNREAD:
        die("unable to read all of '%s'", path);
      case PIECES_UNWRITTEN:
        die("unable to write '%s' pcmdata", out_name);
    }
    reader_skip_rest();
    read_block(path, UINT32_MAX, true);  // ends the pass
  } else {
    // Any block size gives the same bytes; a view of the whole file goes in one.
    uint32_t position = 0;
    for (Block block; (block = read_block(path, UINT32_MAX, true)).data != nullptr;) {
      position = write_kept_span(out, block, position, kept, gain);
      if (position == 0) {
        end_run_if_input_shrank();
        die("unable to write '%s' pcmdata", out_name);
      }
    }
    // The input may have shrunk since the first pass; the header promised all of the range.
    if (position < kept.end) die("unable to read all of '%s'", path);
  }
  if (!close_temporary_output()) die("unable to write '%s' pcmdata", out_name);
  if (!rename_temporary_output(out_name)) die("unable to write '%s'!", out_name);
}

int run(int argc, char** argv) {
  if (asks_for_usage(argc, argv)) {
    print_usage();
    return 1;
  }
  // A longer path is refused rather than cut: a cut path names another file.
  // Characters are counted, not bytes: the limit is the same in every script.
  static_assert(PATH_CHARS == 250, "the message below states the limit");
  const size_t length = std::strlen(argv[1]);
  if (utf8_characters(argv[1], length) >= PATH_CHARS) {
    die("'%s' is too long (at most 249 characters)", argv[1]);
  }
  char path[PATH_BYTES] = {};
  std::memcpy(path, argv[1], length);
  char scratch[PATH_BYTES];
  std::memcpy(scratch, path, PATH_BYTES);
  char out_name[PATH_BYTES + sizeof ".wav"] = {};
  std::snprintf(out_name, sizeof out_name, "%s.wav", base_name(scratch));

  const Analysis analysis = analyse_input(path);
  const ScanState& scan = analysis.scan;
  KeptRange kept = kept_range(scan);

  // 128 KiB: not on the stack, which under an address-space limit may not
  // grow by that much (a fault, not a message).
  static GainTable table;
  bool normalize = true;
  if (scan.peak < NORMALIZE_BELOW) {
    build_gain_table(table, scan.peak);
  } else if (kept.end - kept.start == analysis.data_size) {
    // pcmtidy-all tells this refusal from a failure by the end of this
    // message (src/batch/batch.cpp): change the two together.
    die("'%s' does not need to normalize and remove silence", path);
  } else {
    progress("  not normalize; ");
    normalize = false;
  }

  write_output(path, out_name, analysis.rate, kept, normalize ? &table : nullptr);
  char wrote[sizeof out_name + 16];
  std::snprintf(wrote, sizeof wrote, "  wrote '%s'\n", out_name);
  progress(wrote);
  const char* report = std::getenv("PCMTIDY_REPORT");
  if (report != nullptr && std::strcmp(report, "1") == 0) {
    char line[256];
    format_report(line, sizeof line, scan, analysis.rate, analysis.data_size, normalize);
    progress(line);
  }
  return 0;
}
