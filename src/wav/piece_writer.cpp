#include "wav/piece_writer.h"

#include <atomic>
#include <cstring>
#include <new>

#include "helper_threads.h"
#include "page_placement.h"
#include "platform/output_file.h"

namespace {

// The piece used when not even one full-size piece can be allocated: memory of
// the program's own, so that the writing never fails for want of memory.
constexpr uint32_t SPARE_PIECE_SIZE = 64 * 1024;

alignas(PAGE) uint8_t spare_piece[SPARE_PIECE_SIZE + PAGE];

// The slots, allocated by the first span that needs them and kept for the
// spans after it: `count` slots of `stride` bytes, page-aligned once `bytes`
// is rounded up to a page. Each slot holds a piece at any offset within its
// first page.
struct SlotMemory {
  uint8_t* bytes = nullptr;
  size_t stride = 0;
  uint32_t count = 0;
};
SlotMemory slot_memory;

// The pieces of one span. Each thread takes the next piece, fills it in its
// own slot and writes it at its own place in the
// file, then takes another: no piece waits for the one before it, and the
// piece is written from the cache of the processor that has just filled it.
// The file system puts the writes of the threads one after the other; the
// filling of one overlaps the writing of another.
struct Pieces {
  Block span = {nullptr, 0};         // span.data is null when the bytes are read
  SpanReader reader = {nullptr, 0};  // reads them then
  const GainTable* gain = nullptr;
  uint8_t* slots = nullptr;  // a slot for each thread
  size_t slot_stride = 0;    // from one slot to the next: whole pages
  uint32_t piece_size = 0;   // set from the copy's size (see piece_size_for)
  uint32_t count = 0;
  std::FILE* out = nullptr;
  uint64_t at = 0;  // where in the file the span's first byte goes

  std::atomic<uint32_t> next{0};          // the next piece a thread takes
  std::atomic<int> outcome{PIECES_DONE};  // the first failure, if any
};

// Piece i of the span; its data is null when the span's bytes are read.
Block piece_source(const Pieces& p, uint32_t i) {
  uint32_t offset = i * p.piece_size;
  uint32_t left = p.span.size - offset;
  const uint8_t* data = p.span.data != nullptr ? p.span.data + offset : nullptr;
  return Block{data, left < p.piece_size ? left : p.piece_size};
}

// Fills piece i into `slot` (read there first when the span's bytes are
// read, and scaled where they are) and writes it at its place. Kept spans
// are whole frames, so a piece never ends in half a sample.
PiecesOutcome fill_and_write(const Pieces& p, uint32_t i, uint8_t* slot) {
  Block source = piece_source(p, i);
  if (source.data == nullptr) {
    if (!p.reader.read(p.reader.start + i * p.piece_size, slot, source.size)) {
      return PIECES_UNREAD;
    }
    source.data = slot;
  }
  if (p.gain != nullptr) {
    apply_gain_table(*p.gain, source, slot);
  } else if (source.data != slot) {
    std::memcpy(slot, source.data, source.size);
  }
  const uint64_t place = p.at + uint64_t{i} * p.piece_size;
  return write_stream_at(p.out, place, slot, source.size) ? PIECES_DONE : PIECES_UNWRITTEN;
}

// Takes pieces until none is left or one has failed (the others then stop
// after the piece they hold). Thread `index` fills in slot `index`.
void take_pieces(void* context, unsigned index) {
  Pieces& p = *static_cast<Pieces*>(context);
  uint8_t* slot = p.slots + size_t{index} * p.slot_stride;
  for (uint32_t i; p.outcome == PIECES_DONE && (i = p.next++) < p.count;) {
    PiecesOutcome result = fill_and_write(p, i, slot);
    int none = PIECES_DONE;
    if (result != PIECES_DONE) p.outcome.compare_exchange_strong(none, result);
  }
}

// How many helpers fill and write pieces beside the calling thread. One
// copies, or computes the product, while the other writes; looking the table
// up takes two.
unsigned helpers_for(const Pieces& p) {
  return p.gain != nullptr && !gain_table_is_computed(*p.gain) ? 2 : 1;
}

// Gives each thread that fills pieces a slot of its own, placed as far into
// a page as the pieces lie in the file (see page_placement.h); returns how
// many threads have one. More would only be more memory to fault in, which
// counts in a short run (16 MiB: four slots where two do cost 4-7 % of the
// run). Short of memory, one slot, or at worst a smaller piece of the
// program's own.
uint32_t give_slots(Pieces& p, uint32_t threads) {
  const size_t lead = size_t(p.at % PAGE);
  const size_t slot_size = p.span.size < p.piece_size ? p.span.size : p.piece_size;
  if (slot_memory.stride < slot_size + lead) {
    // Every later span fits as well, wherever it starts in a page (they all
    // have the same table, so the same number of threads).
    size_t stride = (slot_size + 2 * PAGE - 1) / PAGE * PAGE;
    delete[] slot_memory.bytes;
    slot_memory.count = threads;
    slot_memory.bytes = new (std::nothrow) uint8_t[stride * threads + PAGE];
    if (slot_memory.bytes == nullptr) {
      slot_memory.count = 1;
      slot_memory.bytes = new (std::nothrow) uint8_t[stride + PAGE];
    }
    slot_memory.stride = slot_memory.bytes != nullptr ? stride : 0;
  }
  if (slot_memory.bytes == nullptr) {
    p.piece_size = SPARE_PIECE_SIZE;
    p.slots = spare_piece + lead;
    return 1;  // one slot: its stride is never used
  }
  p.slots = first_page_boundary(slot_memory.bytes) + lead;
  p.slot_stride = slot_memory.stride;
  return threads < slot_memory.count ? threads : slot_memory.count;
}

PiecesOutcome write_span(std::FILE* out, Pieces& p, uint64_t copy_size) {
  // The stream's buffer (the header, say) goes first; the pieces are written
  // past it, and the stream is left at the span's end.
  uint64_t at = 0;
  if (std::fflush(out) != 0 || !stream_position(out, &at)) return PIECES_UNWRITTEN;
  p.out = out;
  p.at = at;
  p.piece_size = piece_size_for(copy_size);
  const uint64_t helped = p.gain != nullptr ? HELPED_BYTES : LOUD_HELPED_BYTES;
  const uint32_t threads = give_slots(p, copy_size < helped ? 1 : helpers_for(p) + 1);
  p.count = p.span.size / p.piece_size + (p.span.size % p.piece_size != 0);
  HelperThreads helpers;
  // Helper i fills in slot i + 1; the calling thread in slot 0.
  if (p.count > 1 && threads > 1) {
    helpers.start(
        threads - 1, [](void* c, unsigned i) { take_pieces(c, i + 1); }, &p);
  }
  take_pieces(&p, 0);
  helpers.join();
  const auto result = PiecesOutcome(p.outcome.load());
  if (!set_stream_position(out, at + p.span.size)) return PIECES_UNWRITTEN;
  return result;
}

}  // namespace

bool write_pieces(std::FILE* out, Block span, const GainTable* gain, uint64_t copy_size) {
  Pieces p;
  p.span = span;
  p.gain = gain;
  return write_span(out, p, copy_size) == PIECES_DONE;
}

PiecesOutcome write_pieces_read(std::FILE* out, SpanReader reader, uint32_t size,
                                const GainTable* gain, uint64_t copy_size) {
  Pieces p;
  p.span = Block{nullptr, size};
  p.reader = reader;
  p.gain = gain;
  return write_span(out, p, copy_size);
}
