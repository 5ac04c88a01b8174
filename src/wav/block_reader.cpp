#include "wav/block_reader.h"

#include <cstdio>
#include <cstdlib>

#include "cli/diag.h"
#include "platform/file_info.h"
#include "platform/memory.h"

namespace {

struct ReaderState {
  ReaderMode mode = MODE_CLOSED;
  uint32_t remaining = 0;
  // MODE_WHOLE and MODE_REWIND: the whole-file buffer, of file_size bytes.
  // MODE_STREAMING: the allocation of the block handed out last.
  uint8_t* buffer = nullptr;
  uint32_t file_size = 0;
  uint8_t* cursor = nullptr;
  std::FILE* file = nullptr;
  uint32_t data_size = 0;
};

ReaderState reader;

void release_buffer() {
  if (reader.mode == MODE_STREAMING) {
    std::free(reader.buffer);
  } else {
    release_file_buffer(reader.buffer, reader.file_size);
  }
  reader.buffer = nullptr;
}

void open_input(const char* path) {
  uint64_t size = 0;
  switch (query_file_size(path, &size)) {
    case FILE_MISSING:
      die("'%s' does not exist!", path);
    case FILE_OTHER:
      die("unable to read '%s'!", path);
    case FILE_REGULAR:
      break;
  }
  if (size > UINT32_MAX) die("'%s' is too large (4 GiB or more)", path);
  if (size < HEADER_SIZE) die("'%s' is not an WAV file!", path);
  reader.file_size = uint32_t(size);
  reader.remaining = reader.file_size;
  reader.data_size = reader.file_size - HEADER_SIZE;

  reader.file = std::fopen(path, "rb");
  if (reader.file == nullptr) die("unable to read '%s'!", path);

  reader.buffer = allocate_file_buffer(reader.file_size);
  if (reader.buffer != nullptr) {
    reader.mode = MODE_WHOLE;
    progress("  reading whole..");
    if (std::fread(reader.buffer, 1, reader.file_size, reader.file) != reader.file_size) {
      die("unable to read fullsize of '%s'", path);
    }
    reader.cursor = reader.buffer;
  } else {
    reader.mode = MODE_STREAMING;
    progress("  reading..");
  }
}

void close_input() {
  release_buffer();
  if (reader.file != nullptr) std::fclose(reader.file);  // read-only: nothing to lose
  reader.file = nullptr;
  reader.remaining = 0;
  reader.mode = MODE_CLOSED;
}

Block hand_out(const char* path, uint32_t want) {
  uint32_t n = want < reader.remaining ? want : reader.remaining;
  reader.remaining -= n;
  if (reader.mode == MODE_WHOLE) {
    Block block{reader.cursor, n};
    reader.cursor += n;
    return block;
  }
  auto* data = static_cast<uint8_t*>(std::malloc(n > 0 ? n : 1));
  if (data == nullptr) die("unable to allocate memory");
  reader.buffer = data;
  if (std::fread(data, 1, n, reader.file) != n) die("unable to read all of '%s'", path);
  return Block{data, n};
}

}  // namespace

Block read_block(const char* path, uint32_t want, bool final_pass) {
  if (reader.remaining != 0) {
    if (reader.mode == MODE_STREAMING) release_buffer();
    return hand_out(path, want);
  }
  switch (reader.mode) {
    case MODE_REWIND:
      reader.cursor = reader.buffer;
      reader.remaining = reader.file_size;
      reader.mode = MODE_WHOLE;
      return hand_out(path, want);
    case MODE_CLOSED:
      open_input(path);
      return hand_out(path, want);
    case MODE_WHOLE:
      if (!final_pass) {
        reader.mode = MODE_REWIND;
        return Block{nullptr, 0};
      }
      break;
    case MODE_STREAMING:
      break;
  }
  close_input();
  return Block{nullptr, 0};
}

uint32_t reader_data_size() { return reader.data_size; }

ReaderMode reader_mode() { return reader.mode; }

void reset_reader() { close_input(); }
