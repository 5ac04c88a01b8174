#include "level/level_scan.h"

#include <atomic>
#include <cstddef>

#include "byte_order.h"
#include "helper_threads.h"
#include "processor.h"

namespace {

inline int sample_at(const uint8_t* p) { return int16_t(get_le16(p)); }

inline bool quiet(int sample) { return unsigned(sample + SILENCE_LIMIT) <= 2 * SILENCE_LIMIT; }

inline bool silent_frame(const uint8_t* frame) {
  return quiet(sample_at(frame)) && quiet(sample_at(frame + 2));
}

// Largest absolute value among `count` samples, as a branch-free 16-bit
// min/max reduction that the compiler turns into vector code (the index is a
// size_t so that the addresses it forms cannot wrap, which would keep the
// loop from being vectorised).
int32_t portable_peak(const uint8_t* p, uint32_t count) {
  int16_t lowest = 0;
  int16_t highest = 0;
  for (size_t i = 0; i < count; ++i) {
    int16_t s = int16_t(get_le16(p + 2 * i));
    lowest = s < lowest ? s : lowest;
    highest = s > highest ? s : highest;
  }
  return -int32_t{lowest} > highest ? -int32_t{lowest} : highest;
}

#if PCMTIDY_AVX2

// The same, sixteen samples a step where the processor has AVX2: about twice
// as fast as the portable form's eight, which counts on a short file, whose
// peak search the calling thread does mostly alone (its helpers may first
// run a millisecond or two after they are woken). The host is little-endian,
// as the samples are.
__attribute__((target("avx2"))) int32_t wide_peak(const uint8_t* p, uint32_t count) {
  __m256i lowest = _mm256_setzero_si256();
  __m256i highest = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * i));
    lowest = _mm256_min_epi16(lowest, x);
    highest = _mm256_max_epi16(highest, x);
  }
  alignas(32) int16_t low[16], high[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(low), lowest);
  _mm256_store_si256(reinterpret_cast<__m256i*>(high), highest);
  int32_t peak = portable_peak(p + 2 * i, uint32_t(count - i));
  for (int k = 0; k < 16; ++k) {
    if (-int32_t{low[k]} > peak) peak = -int32_t{low[k]};
    if (high[k] > peak) peak = high[k];
  }
  return peak;
}

int32_t samples_peak(const uint8_t* p, uint32_t count) {
  return processor_has_avx2() ? wide_peak(p, count) : portable_peak(p, count);
}

#else

int32_t samples_peak(const uint8_t* p, uint32_t count) { return portable_peak(p, count); }

#endif

// Samples looked at between checks for a peak that is already loud enough.
constexpr uint32_t PEAK_STRIDE = 32 * 1024;
// A block is searched in shares of at least this many samples, each taken
// by whichever thread is free: reading memory runs faster on more threads
// than on two, up to about four (and faster still once the pages are
// faulted in on each). There are more shares than threads so that a helper
// that starts late still takes its part of what is left: a thread woken on
// a processor that was idle may first run a millisecond or two later, about
// the time a short file's whole search takes (16 MiB: 3 % less time than
// with one share per thread).
constexpr uint32_t SHARE_SAMPLES = 512 * 1024;
constexpr unsigned SHARES = 16;

// One share of a block's peak search. Each share stops once any of them has
// reached NORMALIZE_BELOW.
struct PeakShare {
  const uint8_t* samples;
  uint32_t count;
  int32_t peak;
};

struct PeakSearch {
  PeakShare shares[SHARES];
  unsigned count = 0;
  std::atomic<unsigned> next{0};  // the next share a thread takes
  std::atomic<bool> loud{false};
};

void search_share(PeakSearch& search, PeakShare& share) {
  for (uint32_t at = 0; at < share.count && !search.loud.load(std::memory_order_relaxed);
       at += PEAK_STRIDE) {
    uint32_t n = share.count - at < PEAK_STRIDE ? share.count - at : PEAK_STRIDE;
    int32_t peak = samples_peak(share.samples + 2 * at, n);
    if (peak > share.peak) share.peak = peak;
    if (share.peak >= NORMALIZE_BELOW) search.loud.store(true, std::memory_order_relaxed);
  }
}

// Takes shares until none is left: whichever threads start, every share is
// searched once.
void search_shares(void* context, unsigned) {
  auto* search = static_cast<PeakSearch*>(context);
  for (unsigned i; (i = search->next.fetch_add(1)) < search->count;) {
    search_share(*search, search->shares[i]);
  }
}

// The peak of `count` samples: exact below NORMALIZE_BELOW, and some value at
// or above it otherwise. In the file's `first` block the first share is
// searched before any helper starts: a loud recording is mostly loud within
// its first seconds, and then needs no helper at all (16 MiB: 0.86 of `cat`
// against 0.95 with helpers started for it; a quiet one loses nothing).
int32_t block_peak(const uint8_t* p, uint32_t count, bool first) {
  PeakSearch search;
  search.count = count / SHARE_SAMPLES < SHARES ? count / SHARE_SAMPLES : SHARES;
  if (search.count == 0) search.count = 1;
  const uint32_t each = count / search.count;
  for (unsigned i = 0; i < search.count; ++i) {
    uint32_t n = i + 1 < search.count ? each : count - i * each;
    search.shares[i] = PeakShare{p + size_t{2} * i * each, n, 0};
  }
  if (first) {
    search_share(search, search.shares[0]);
    search.next = 1;
  }
  HelperThreads helpers;
  if (uint64_t{count} * 2 >= HELPED_BYTES && !search.loud && search.count > 1) {
    helpers.start(search.count - 1, search_shares, &search);
  }
  search_shares(&search, 0);
  helpers.join();
  int32_t peak = 0;
  for (unsigned i = 0; i < search.count; ++i) {
    if (search.shares[i].peak > peak) peak = search.shares[i].peak;
  }
  return peak;
}

constexpr uint32_t CHUNK_FRAMES = 256;

// True when any of `count` frames sounds: some sample lies beyond
// +-SILENCE_LIMIT.
bool chunk_sounds(const uint8_t* p, uint32_t count) {
  return samples_peak(p, 2 * count) > SILENCE_LIMIT;
}

// True when any of `count` frames is silent: with each sample moved up by
// SILENCE_LIMIT (so that a quiet one lies in 0 .. 2 * SILENCE_LIMIT as an
// unsigned value), the least over the frames of the larger of the two.
bool chunk_has_silence(const uint8_t* p, uint32_t count) {
  uint16_t least = UINT16_MAX;
  for (size_t i = 0; i < count; ++i) {
    uint16_t left = uint16_t(get_le16(p + 4 * i) + SILENCE_LIMIT);
    uint16_t right = uint16_t(get_le16(p + 4 * i + 2) + SILENCE_LIMIT);
    uint16_t louder = left > right ? left : right;
    least = louder < least ? louder : least;
  }
  return least <= 2 * SILENCE_LIMIT;
}

// Index of the last sounding frame among `count`, or `count` when none sounds.
uint32_t last_sounding(const uint8_t* p, uint32_t count) {
  uint32_t end = count;
  while (end > 0) {
    uint32_t begin = end > CHUNK_FRAMES ? end - CHUNK_FRAMES : 0;
    if (chunk_sounds(p + 4 * begin, end - begin)) {
      for (uint32_t i = end; i-- > begin;) {
        if (!silent_frame(p + 4 * i)) return i;
      }
    }
    end = begin;
  }
  return count;
}

// Index of the first sounding frame among `count`, or `count` when none sounds.
uint32_t first_sounding(const uint8_t* p, uint32_t count) {
  for (uint32_t begin = 0; begin < count; begin += CHUNK_FRAMES) {
    uint32_t end = count - begin > CHUNK_FRAMES ? begin + CHUNK_FRAMES : count;
    if (chunk_sounds(p + 4 * begin, end - begin)) {
      for (uint32_t i = begin; i < end; ++i) {
        if (!silent_frame(p + 4 * i)) return i;
      }
    }
  }
  return count;
}

// The lead-in window: sounding frames that begin within it may move the
// start by the gap rule.
inline uint64_t lead_in_window(uint32_t rate) { return uint64_t{rate} * 40; }

// A sounding frame at `position` inside the lead-in window: it may start the
// kept range, or move its start past a gap of more than `gap_threshold`
// silent frames, and it ends the range so far.
void mark_sounding(ScanState& state, uint32_t position, double gap_threshold) {
  if (!state.start_found) state.first_sound = position;
  if (state.silent_run > gap_threshold) {
    state.start = position;
    state.start_found = true;
    state.lead_in_gap = state.silent_run;
  }
  state.silent_run = 0;
  if (!state.start_found) {
    state.start = position;
    state.start_found = true;
  }
  state.end = position + 4;
}

// Scans the frames of `count` at `frames` that lie inside the lead-in window,
// where every frame counts for the gap rule, and returns how many those
// were. A chunk that is all silence only lengthens the silent run, and in
// one that is all sound only its first frame can move the start: frame by
// frame only where sound and silence meet.
uint32_t scan_lead_in(ScanState& state, const uint8_t* frames, uint32_t count, uint32_t rate) {
  const double gap_threshold = rate * 1.5;
  const uint64_t window = lead_in_window(rate);
  uint32_t i = 0;
  while (i < count && state.position < window) {
    uint64_t in_window = (window - state.position + 3) / 4;
    uint32_t n = count - i < CHUNK_FRAMES ? count - i : CHUNK_FRAMES;
    if (n > in_window) n = uint32_t(in_window);
    const uint8_t* chunk = frames + 4 * i;
    if (!chunk_sounds(chunk, n)) {
      state.silent_run += n;
    } else if (!chunk_has_silence(chunk, n)) {
      mark_sounding(state, state.position, gap_threshold);
      state.end = state.position + 4 * n;
    } else {
      for (uint32_t k = 0; k < n; ++k) {
        if (silent_frame(chunk + 4 * k)) {
          ++state.silent_run;
        } else {
          mark_sounding(state, state.position + 4 * k, gap_threshold);
        }
      }
    }
    i += n;
    state.position += 4 * n;
  }
  return i;
}

// Scans `count` frames past the lead-in window: there only the first and the
// last sounding frame matter, and the silent run is no longer needed.
void scan_past_lead_in(ScanState& state, const uint8_t* rest, uint32_t count) {
  uint32_t last = last_sounding(rest, count);
  if (last != count) {
    if (!state.start_found) {
      state.start = state.first_sound = state.position + 4 * first_sounding(rest, last + 1);
      state.start_found = true;
    }
    state.end = state.position + 4 * last + 4;
  }
  state.position += 4 * count;
}

}  // namespace

void scan_block(ScanState& state, Block block, uint32_t rate) {
  state.silent_run = 0;
  if (state.peak < NORMALIZE_BELOW) {
    int32_t peak = block_peak(block.data, block.size / 2, state.position == 0);
    if (peak > state.peak) state.peak = peak;
  }
  const uint32_t count = block.size / 4;
  const uint32_t in_window = scan_lead_in(state, block.data, count, rate);
  if (in_window < count) scan_past_lead_in(state, block.data + 4 * in_window, count - in_window);
}

bool scan_needs_only_the_end(const ScanState& state, uint32_t rate) {
  return state.peak >= NORMALIZE_BELOW && state.start_found &&
         state.position >= lead_in_window(rate);
}

bool scan_block_from_end(ScanState& state, Block block, uint32_t offset) {
  uint32_t count = block.size / 4;
  uint32_t last = last_sounding(block.data, count);
  if (last == count) return false;
  state.end = offset + 4 * last + 4;
  return true;
}
