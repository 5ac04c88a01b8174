#include "wav/block_reader.h"

#include <cstdint>
#include <cstdlib>

#include "cli/diag.h"
#include "page_placement.h"
#include "platform/input_file.h"

namespace {

enum ReaderMode {
  MODE_STREAMING = 0,  // the file is open; each block is mapped, or read into the reader's buffer
  MODE_CLOSED = 1,     // nothing is open (the initial mode)
  MODE_WHOLE = 2,      // the whole file is at hand (mapped, or read into memory); blocks are views
  MODE_REWIND = 3,     // a pass has ended with the file still held; the next call starts again
};

// Bytes read at a time for reader_bytes_at when streaming: a chunk walk over
// small chunks then costs one read per few hundred chunks.
constexpr uint32_t PEEK_CACHE = 4096;

// Memory the file is read into, placed as page_placement.h says: memory from
// malloc starts a few bytes into a page, which would put the reads into it,
// and a copy written straight from it, a few bytes off.
struct PlacedMemory {
  uint8_t* allocated = nullptr;  // what to free
  uint8_t* page = nullptr;       // its first page boundary
};

// Room for `size` bytes at any offset within a page; false when there is no
// memory for it.
bool allocate_placed(PlacedMemory& memory, uint64_t size) {
  if (size > SIZE_MAX - 2 * PAGE) return false;
  memory.allocated = static_cast<uint8_t*>(std::malloc(size_t(size + 2 * PAGE)));
  if (memory.allocated == nullptr) return false;
  memory.page = first_page_boundary(memory.allocated);
  return true;
}

// Where the file's byte at `offset` goes.
uint8_t* placed_at(const PlacedMemory& memory, uint64_t offset) {
  return memory.page + offset % PAGE;
}

// What reader_allow last said; copied into the state at each opening.
ReaderWays allowed;

struct ReaderState {
  ReaderMode mode = MODE_CLOSED;
  ReaderWays ways;
  const char* path = nullptr;  // as given at the opening, for the messages
  InputFile file;
  char read_failure[400] = {};  // what a failed read of a mapping says
  // The whole file when it is at hand: the mapping, or `owned` filled by one
  // read; `whole` is its first byte.
  InputView whole_view;
  PlacedMemory owned;
  const uint8_t* whole = nullptr;
  // MODE_STREAMING: the mapping of the block handed out last, or else the
  // buffer each block is read into, allocated at the first block that needs
  // it.
  InputView window;
  PlacedMemory buffer;
  // The pass: whether the next call hands out the header, the file offset of
  // the next byte of sample data, and how much of it is left.
  bool at_header = true;
  uint64_t cursor = 0;
  uint32_t remaining = 0;
  uint32_t audio_start = HEADER_SIZE;
  uint32_t audio_end = HEADER_SIZE;
  uint8_t cache[PEEK_CACHE];
  uint64_t cache_offset = 0;
  uint32_t cache_size = 0;
};

ReaderState reader;

bool mapped() { return reader.whole_view.data != nullptr; }

void start_pass() {
  reader.cursor = reader.audio_start;
  reader.remaining = reader.audio_end - reader.audio_start;
}

// Reads `count` bytes at `offset` into `out`, all of them or the run ends.
void read_exactly(uint64_t offset, uint8_t* out, uint32_t count) {
  if (read_input_at(reader.file, offset, out, count) != count) {
    die("unable to read all of '%s'", reader.path);
  }
}

// Holds all of the file at once if the system lets it: a read-only mapping,
// or else one buffer filled by a single read. Otherwise the file streams,
// each block mapped or else read into a buffer (see block_at_file_offset).
bool hold_whole_file() {
  if (!reader.ways.hold_whole_file) return false;
  if (!map_input(reader.file, 0, reader.file.size, reader.read_failure, &reader.whole_view) &&
      !allocate_placed(reader.owned, reader.file.size)) {
    return false;
  }
  progress("  reading whole..");
  if (reader.owned.allocated == nullptr) {
    reader.whole = reader.whole_view.data;
    return true;
  }
  uint8_t* into = placed_at(reader.owned, 0);
  if (read_input_at(reader.file, 0, into, reader.file.size) != reader.file.size) {
    die("unable to read fullsize of '%s'", reader.path);
  }
  reader.whole = into;
  return true;
}

void open_input(const char* path) {
  reader.path = path;
  reader.ways = allowed;
  switch (open_input_file(path, &reader.file)) {
    case OPEN_MISSING:
      die("'%s' does not exist!", path);
    case OPEN_UNREADABLE:
      die("unable to read '%s'!", path);
    case OPEN_OK:
      break;
  }
  if (reader.file.size > UINT32_MAX) die("'%s' is too large (4 GiB or more)", path);
  if (reader.file.size < HEADER_SIZE) die("'%s' is not an WAV file!", path);
  reader.audio_start = HEADER_SIZE;
  reader.audio_end = uint32_t(reader.file.size);
  reader.cache_size = 0;
  failure_line(reader.read_failure, sizeof reader.read_failure, "unable to read all of '%s'", path);
  if (hold_whole_file()) {
    reader.mode = MODE_WHOLE;
  } else {
    reader.mode = MODE_STREAMING;
    progress("  reading..");
  }
}

void close_input() {
  unmap_input(&reader.whole_view);
  unmap_input(&reader.window);
  std::free(reader.owned.allocated);
  std::free(reader.buffer.allocated);
  close_input_file(&reader.file);
  reader = ReaderState{};
}

Block hand_out_header(uint32_t want) {
  reader.at_header = false;
  uint32_t n = want < HEADER_SIZE ? want : HEADER_SIZE;
  return reader_bytes_at(0, n);
}

// `n` bytes of the file from `offset` on, at most BLOCK_SIZE when streaming.
// In the first pass a mapped block is first brought into the file cache if it
// is not there (see fetch_input): a file just copied from a recorder's card
// is read at the speed of the disk.
Block block_at_file_offset(uint64_t offset, uint32_t n, bool final_pass) {
  Block block{nullptr, n};
  if (reader.mode == MODE_WHOLE) {
    block.data = reader.whole + offset;
    if (!final_pass && mapped()) fetch_input(reader.file, block.data, offset, n);
    return block;
  }
  // Each block in the address space of the first (the largest).
  if (reader.buffer.allocated == nullptr && reader.ways.map_blocks &&
      map_input(reader.file, offset, n, reader.read_failure, &reader.window)) {
    block.data = reader.window.data;
    if (!final_pass) fetch_input(reader.file, block.data, offset, n);
    return block;
  }
  if (reader.buffer.allocated == nullptr) {
    uint32_t data_size = reader.audio_end - reader.audio_start;
    if (!allocate_placed(reader.buffer, data_size < BLOCK_SIZE ? data_size : BLOCK_SIZE)) {
      die("unable to allocate memory");
    }
  }
  uint8_t* into = placed_at(reader.buffer, offset);
  read_exactly(offset, into, n);
  block.data = into;
  return block;
}

// The next block of sample data.
Block hand_out_data(uint32_t want, bool final_pass) {
  uint32_t n = want < reader.remaining ? want : reader.remaining;
  if (reader.mode != MODE_WHOLE && n > BLOCK_SIZE) n = BLOCK_SIZE;
  Block block = block_at_file_offset(reader.cursor, n, final_pass);
  reader.cursor += n;
  reader.remaining -= n;
  return block;
}

}  // namespace

Block read_block(const char* path, uint32_t want, bool final_pass) {
  switch (reader.mode) {
    case MODE_CLOSED:
      open_input(path);
      start_pass();
      return hand_out_header(want);
    case MODE_REWIND:
      reader.mode = reader.whole != nullptr ? MODE_WHOLE : MODE_STREAMING;
      if (reader.mode == MODE_STREAMING) progress("  reading..");
      start_pass();
      return hand_out_header(want);
    case MODE_WHOLE:
    case MODE_STREAMING:
      break;
  }
  if (reader.at_header) return hand_out_header(want);
  if (reader.remaining != 0) return hand_out_data(want, final_pass);
  if (final_pass) {
    // The copy is only right if the file still has all the bytes the mapping
    // showed. (A shrink past a page boundary has already ended the run through
    // the mapping's guard; one inside the last page reads as zeros.)
    end_run_if_input_shrank();
    close_input();
  } else {
    reader.mode = MODE_REWIND;
    reader.at_header = true;
  }
  return Block{nullptr, 0};
}

Block reader_bytes_at(uint64_t offset, uint32_t count) {
  if (count > PEEK_MAX || offset > reader.file.size || count > reader.file.size - offset) {
    return Block{nullptr, 0};
  }
  if (reader.whole != nullptr) return Block{reader.whole + offset, count};
  if (offset < reader.cache_offset || offset + count > reader.cache_offset + reader.cache_size) {
    uint64_t left = reader.file.size - offset;
    reader.cache_size = left < PEEK_CACHE ? uint32_t(left) : PEEK_CACHE;
    reader.cache_offset = offset;
    read_exactly(offset, reader.cache, reader.cache_size);
  }
  return Block{reader.cache + (offset - reader.cache_offset), count};
}

Block reader_data_at(uint32_t offset, uint32_t size) {
  uint32_t data_size = reader.audio_end - reader.audio_start;
  if (offset > data_size || size > data_size - offset || size > BLOCK_SIZE) {
    return Block{nullptr, 0};
  }
  return block_at_file_offset(uint64_t{reader.audio_start} + offset, size, false);
}

bool reader_streams() { return reader.mode == MODE_STREAMING; }

bool reader_copy_data(uint32_t offset, uint8_t* into, uint32_t count) {
  uint32_t data_size = reader.audio_end - reader.audio_start;
  return offset <= data_size && count <= data_size - offset &&
         read_input_at(reader.file, uint64_t{reader.audio_start} + offset, into, count) == count;
}

void reader_skip_rest() { reader.remaining = 0; }

uint64_t reader_file_size() { return reader.file.size; }

void reader_set_audio(uint32_t start, uint32_t end) {
  reader.audio_start = start;
  reader.audio_end = end;
  start_pass();
}

uint32_t reader_data_size() { return reader.audio_end - reader.audio_start; }

void end_run_if_input_shrank() {
  uint64_t size_now = 0;
  if ((mapped() || reader.window.data != nullptr) &&
      (!input_size_now(reader.file, &size_now) || size_now < reader.file.size)) {
    die("unable to read all of '%s'", reader.path);
  }
}

void reader_allow(ReaderWays ways) { allowed = ways; }

void reset_reader() { close_input(); }
