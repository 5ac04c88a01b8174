#include "wav/piece_writer.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "helper_threads.h"
#include "page_placement.h"

namespace {

// The piece used when not even one full-size piece can be allocated: memory of
// the program's own, so that the writing never fails for want of memory.
constexpr uint32_t SPARE_PIECE_SIZE = 64 * 1024;
// Pieces in flight at most: one being written, and one being filled by each
// helper (see fillers_for).
constexpr uint32_t SLOTS = 3;
// Bytes per write when the kept bytes go out as they are.
constexpr uint32_t DIRECT_WRITE = 16 * 1024 * 1024;
constexpr uint32_t NOT_FILLED = UINT32_MAX;

alignas(PAGE) uint8_t spare_piece[SPARE_PIECE_SIZE + PAGE];

// The slots, allocated by the first span that needs them and kept for the
// spans after it (a streamed file is written a block at a time): `count`
// slots of `stride` bytes, page-aligned once `bytes` is rounded up to a page.
// Each slot holds a piece at any offset within its first page.
struct SlotMemory {
  uint8_t* bytes = nullptr;
  size_t stride = 0;
  uint32_t count = 0;
};
SlotMemory slot_memory;

// The pieces of one span, and the hand-over between the helpers that fill
// them and the thread that writes them. Piece i goes into slot i % slot_count
// (or, in place, stays where it is); a helper may fill it only once piece
// i - slot_count has been written, and the writer takes it once in_slot says
// so. Each side first waits briefly for the other, then sleeps: the shared
// counts are atomic so that they can be looked at without the lock, and are
// changed under it so that a sleeper is never missed.
struct Pieces {
  Block span = {nullptr, 0};         // span.data is null when the bytes are read
  SpanReader reader = {nullptr, 0};  // reads them then
  const GainTable* gain = nullptr;
  uint8_t* in_place = nullptr;  // the span's own bytes, writable; or null
  uint8_t* slots = nullptr;     // slot_count pieces, when not in place
  size_t slot_stride = 0;       // from one slot to the next: whole pages
  uint32_t slot_count = SLOTS;
  uint64_t copy_size = 0;
  uint32_t piece_size = 0;  // set from the copy's size (see piece_size_for)
  uint32_t count = 0;

  std::mutex lock;
  std::condition_variable filled;
  std::condition_variable freed;
  uint32_t next = 0;                 // the next piece a helper takes
  std::atomic<uint32_t> written{0};  // pieces written so far
  std::atomic<uint32_t> in_slot[SLOTS] = {{NOT_FILLED}, {NOT_FILLED}, {NOT_FILLED}};
  std::atomic<bool> stop{false};         // a write or a read has failed: helpers give up
  std::atomic<bool> read_failed{false};  // a piece could not be read
};

// Piece i of the span; its data is null when the span's bytes are read.
Block piece_source(const Pieces& p, uint32_t i) {
  uint32_t offset = i * p.piece_size;
  uint32_t left = p.span.size - offset;
  const uint8_t* data = p.span.data != nullptr ? p.span.data + offset : nullptr;
  return Block{data, left < p.piece_size ? left : p.piece_size};
}

uint8_t* piece_target(const Pieces& p, uint32_t i) {
  return p.in_place != nullptr ? p.in_place + size_t{i} * p.piece_size
                               : p.slots + size_t{i % p.slot_count} * p.slot_stride;
}

// Kept spans are whole frames, so a piece never ends in half a sample. False
// when the piece's bytes could not be read.
bool fill_piece(const Pieces& p, uint32_t i) {
  Block source = piece_source(p, i);
  uint8_t* target = piece_target(p, i);
  if (source.data == nullptr) {
    if (!p.reader.read(p.reader.start + i * p.piece_size, target, source.size)) return false;
    source.data = target;
  }
  if (p.gain != nullptr) {
    apply_gain_table(*p.gain, source, target);
  } else if (target != source.data) {
    std::memcpy(target, source.data, source.size);
  }
  return true;
}

void fill_pieces(void* context, unsigned) {
  Pieces& p = *static_cast<Pieces*>(context);
  std::unique_lock<std::mutex> hold(p.lock);
  for (;;) {
    uint32_t i = p.next++;
    auto slot_free = [&] { return p.stop || i >= p.count || i < p.written + p.slot_count; };
    hold.unlock();
    if (!wait_briefly(slot_free)) {
      hold.lock();
      p.freed.wait(hold, slot_free);
      hold.unlock();
    }
    if (p.stop || i >= p.count) return;
    const bool read = fill_piece(p, i);
    hold.lock();
    if (!read) p.read_failed = p.stop = true;
    p.in_slot[i % p.slot_count] = i;
    p.filled.notify_one();
  }
}

// Whether the writer takes piece i itself: no helper has taken it yet (as at
// the start of a span, before the helpers are awake). Its slot is free, since
// every piece before it has been written.
bool take_for_writer(Pieces& p, uint32_t i) {
  std::lock_guard<std::mutex> hold(p.lock);
  if (p.next != i) return false;
  p.next = i + 1;
  return true;
}

// Writes the pieces in order, filling each itself that no helper has taken
// (all of them when no helper runs).
PiecesWritten write_in_order(std::FILE* out, Pieces& p, bool helped) {
  for (uint32_t i = 0; i < p.count; ++i) {
    auto is_filled = [&] { return p.in_slot[i % p.slot_count] == i || p.read_failed; };
    bool read = true;
    if (!helped || (!is_filled() && take_for_writer(p, i))) {
      read = fill_piece(p, i);
    } else if (!wait_briefly(is_filled)) {
      std::unique_lock<std::mutex> hold(p.lock);
      p.filled.wait(hold, is_filled);
    }
    uint32_t size = piece_source(p, i).size;
    bool ok = read && !p.read_failed && std::fwrite(piece_target(p, i), 1, size, out) == size;
    if (helped) {
      std::lock_guard<std::mutex> hold(p.lock);
      p.written = i + 1;
      if (!ok) p.stop = true;
      p.freed.notify_all();
    }
    if (!read || p.read_failed) return PIECES_UNREAD;
    if (!ok) return PIECES_UNWRITTEN;
  }
  return PIECES_WRITTEN;
}

bool write_as_is(std::FILE* out, Block span) {
  for (uint32_t at = 0; at < span.size; at += DIRECT_WRITE) {
    uint32_t n = span.size - at < DIRECT_WRITE ? span.size - at : DIRECT_WRITE;
    if (std::fwrite(span.data + at, 1, n, out) != n) return false;
  }
  return true;
}

// How many helpers fill the pieces. One copies, or computes the product,
// faster than the pieces are written; looking the table up takes two. (A
// second one then only costs its wake-ups.)
unsigned fillers_for(const GainTable* gain) {
  return gain != nullptr && !gain_table_is_computed(*gain) ? 2 : 1;
}

// Writes `p`'s pieces: through slots unless they are filled in place. A slot
// for each filler and one for the piece being written keep the writer busy;
// more would only be more memory to fault in, which in a short run counts
// (16 MiB: four slots where two do cost 4-7 % of the run).
PiecesWritten write_through_slots(std::FILE* out, Pieces& p) {
  p.piece_size = piece_size_for(p.copy_size);
  const unsigned fillers = fillers_for(p.gain);
  if (p.in_place == nullptr) {
    // Each slot starts as far into a page as the piece's place in the file
    // (see page_placement.h). Short of memory, one piece at a time on this
    // thread still does it, in a smaller piece of the program's own at
    // worst.
    long at = std::ftell(out);
    size_t lead = at > 0 ? size_t(at) % PAGE : 0;
    size_t slot_size = p.span.size < p.piece_size ? p.span.size : p.piece_size;
    const uint32_t slots = fillers + 1 < SLOTS ? fillers + 1 : SLOTS;
    if (slot_memory.stride < slot_size + lead) {
      // Every later span fits as well, wherever it starts in a page (they
      // all have the same table, so the same number of fillers).
      size_t stride = (slot_size + 2 * PAGE - 1) / PAGE * PAGE;
      delete[] slot_memory.bytes;
      slot_memory.count = slots;
      slot_memory.bytes = new (std::nothrow) uint8_t[stride * slots + PAGE];
      if (slot_memory.bytes == nullptr) {
        slot_memory.count = 1;
        slot_memory.bytes = new (std::nothrow) uint8_t[stride + PAGE];
      }
      slot_memory.stride = slot_memory.bytes != nullptr ? stride : 0;
    }
    if (slot_memory.bytes != nullptr) {
      p.slots = first_page_boundary(slot_memory.bytes) + lead;
      p.slot_count = slot_memory.count;
      p.slot_stride = slot_memory.stride;
    } else {
      p.piece_size = SPARE_PIECE_SIZE;
      p.slot_count = 1;  // one slot: its stride is never used
      p.slots = spare_piece + lead;
    }
  }
  p.count = p.span.size / p.piece_size + (p.span.size % p.piece_size != 0);
  HelperThreads helpers;
  bool helped = p.count > 1 && p.slot_count > 1 && helpers.start(fillers, fill_pieces, &p) > 0;
  PiecesWritten result = write_in_order(out, p, helped);
  helpers.join();
  return result;
}

}  // namespace

bool write_pieces(std::FILE* out, Block span, const GainTable* gain, uint64_t copy_size) {
  // Loud bytes in the caller's own memory go out as they are.
  if (gain == nullptr && span.writable) return write_as_is(out, span);
  Pieces p;
  p.span = span;
  p.gain = gain;
  p.in_place = span.writable ? const_cast<uint8_t*>(span.data) : nullptr;
  p.copy_size = copy_size;
  return write_through_slots(out, p) == PIECES_WRITTEN;
}

PiecesWritten write_pieces_read(std::FILE* out, SpanReader reader, uint32_t size,
                                const GainTable* gain, uint64_t copy_size) {
  Pieces p;
  p.span = Block{nullptr, size};
  p.reader = reader;
  p.gain = gain;
  p.copy_size = copy_size;
  return write_through_slots(out, p);
}
