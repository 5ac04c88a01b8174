// The second pass's writing: a span of sample data goes to the copy in pieces
// (see piece_size_for), each scaled through the gain table (or copied as it
// is) and written at its own place in the file by whichever thread took it:
// the calling thread and one or two helpers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "block.h"
#include "level/gain_table.h"

// Bytes filled and written at a time, a multiple of 4 and small enough for a
// filled piece to still be in the cache when it is written. A copy of at
// least LARGE_COPY bytes of sample data goes in pieces of PIECE_SIZE: its
// threads' writes take turns at the copy (the file system lets one in at a
// time), and larger pieces hand it over less often (than in pieces of
// 256 KiB, a 32 MiB copy took 0.90-0.92 of the time, a 16 MiB one 0.92-1.00;
// 2 MiB pieces were slower). A smaller copy goes in pieces of
// SMALL_PIECE_SIZE: the first is ready sooner, and on the one processor of a
// copy too small for helpers (see HELPED_BYTES) a piece stays in the cache
// from filling to writing.
constexpr uint64_t LARGE_COPY = 12 * 1024 * 1024;
constexpr uint32_t PIECE_SIZE = 1024 * 1024;
constexpr uint32_t SMALL_PIECE_SIZE = 256 * 1024;

inline uint32_t piece_size_for(uint64_t copy_size) {
  return copy_size < LARGE_COPY ? SMALL_PIECE_SIZE : PIECE_SIZE;
}

// Writes the bytes of `span` to `out`, every 16-bit sample replaced by its
// entry in `gain` unless `gain` is null, and returns false when not all of
// them could be written; the threads then stop after the piece they hold.
// `span` holds whole frames, so no piece ends in half a sample. `copy_size`
// is the sample data of the whole copy, of which `span` is a part: it sets
// the piece size, and below HELPED_BYTES (LOUD_HELPED_BYTES without `gain`)
// no helper starts. `out` must write
// to a file (not to memory): its buffer is flushed first, the pieces are
// written past it at their places (in no particular order: no piece waits for
// the one before), and the stream is left at the span's end.
//
// The span is only read: its bytes go out through slots of the writer's own,
// one for each thread, each placed as far into a page as the pieces lie in
// `out` (the kernel copies a write into the file's pages fastest that way)
// and written by the thread that filled it, from its own processor's cache.
// The slots are allocated by the first call that needs them and kept for the
// later calls of the run, which they serve as long as their pieces are no
// larger: two, or three where the table is looked up, or one when memory is
// short, or, when not even that can be had, one smaller piece of the
// writer's own memory: writing never fails for want of memory. With fewer
// helpers (none when they cannot be started, or PCMTIDY_THREADS=1) the
// calling thread does more of the pieces, or all, and the bytes are the
// same.
bool write_pieces(std::FILE* out, Block span, const GainTable* gain, uint64_t copy_size);

// Where the bytes of a span come from when they are not at hand in memory:
// read(start + offset, into, count) reads `count` bytes of the sample data at
// that offset into `into`, and returns false unless all of them came. Called
// on several threads at once, for pieces that do not overlap.
struct SpanReader {
  bool (*read)(uint32_t offset, uint8_t* into, uint32_t count);
  uint32_t start;
};

// How writing the pieces of a span ended.
enum PiecesOutcome {
  PIECES_DONE,       // every piece read (if need be) and written
  PIECES_UNWRITTEN,  // not all of a piece could be written
  PIECES_UNREAD,     // a piece could not be read in full
};

// Writes the `size` bytes that `reader` reads from its start on as
// write_pieces writes a span, each piece read into its slot first: no view of
// the bytes need be held. Stops after the first piece that could not be read
// or written (the pieces other threads hold are finished), and says which.
PiecesOutcome write_pieces_read(std::FILE* out, SpanReader reader, uint32_t size,
                                const GainTable* gain, uint64_t copy_size);
