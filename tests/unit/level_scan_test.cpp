#include "level/level_scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "support/wav_fixture.h"

namespace {

// 100 frames per second: the lead-in window is 4000 bytes (1000 frames) and
// the gap threshold 150 frames.
constexpr uint32_t RATE = 100;

const Frame SILENT{0, 0};
const Frame SOUND{5000, -5000};

std::vector<Frame> silence(size_t n) { return repeat(SILENT, n); }
std::vector<Frame> sound(size_t n) { return repeat(SOUND, n); }

ScanState scan(const Bytes& data, uint32_t rate, uint32_t block_size) {
  ScanState state;
  Bytes copy = data;
  for (uint32_t at = 0; at < copy.size(); at += block_size) {
    uint32_t n = std::min<uint32_t>(block_size, uint32_t(copy.size()) - at);
    scan_block(state, Block{copy.data() + at, n}, rate);
  }
  return state;
}

struct ScanCase {
  const char* name;
  std::vector<Frame> frames;
  int32_t peak;
  uint32_t start_frame, end_frame;
  uint32_t rate = RATE;
};

// At one frame per second the lead-in window is 10 frames, so a few hundred
// frames reach the search in chunks of 256 frames that runs past it.
constexpr uint32_t SLOW = 1;

TEST(ScanBlock, FindsPeakAndKeptRange) {
  const ScanCase cases[] = {
      {"sound from the first frame", concat({sound(3), silence(10)}), 5000, 0, 3},
      {"sound in the last frame", concat({silence(10), sound(3)}), 5000, 10, 13},
      {"silent throughout", concat({repeat({2, -2}, 50), repeat({-2, 1}, 50)}), 2, 0, 0},
      {"all zero", silence(20), 0, 0, 0},
      {"3 s of leading silence", concat({silence(300), sound(5), silence(9)}), 5000, 300, 305},
      {"click before a 2 s gap is cut",
       concat({silence(50), repeat({9000, 0}, 20), silence(200), sound(100), silence(30)}), 9000,
       270, 370},
      {"gap of exactly 1.5 s keeps the click",
       concat({silence(50), sound(20), silence(150), sound(100)}), 5000, 50, 320},
      {"gap just over 1.5 s cuts it", concat({silence(50), sound(20), silence(151), sound(100)}),
       5000, 221, 321},
      {"music at the last frame of the window moves the start",
       concat({sound(20), silence(979), sound(10)}), 5000, 999, 1009},
      {"music just past the window does not", concat({sound(20), silence(980), sound(10)}), 5000, 0,
       1010},
      {"music after 10 s does not", concat({silence(50), sound(20), silence(1000), sound(10)}),
       5000, 50, 1080},
      {"several gaps: the last inside the window wins",
       concat({sound(1), silence(160), sound(1), silence(160), sound(1), silence(900), sound(1)}),
       5000, 322, 1224},
      {"silence inside the range is kept", concat({sound(1), silence(100), sound(1)}), 5000, 0,
       102},
      {"(3, 0) sounds", concat({silence(4), repeat({3, 0}, 1), silence(4)}), 3, 4, 5},
      {"(0, -3) sounds", concat({silence(4), repeat({0, -3}, 1), silence(4)}), 3, 4, 5},
      {"(2, -2) is silent", concat({silence(4), repeat({2, -2}, 1), silence(4)}), 2, 0, 0},
      {"-32768 counts as 32768", concat({silence(2), repeat({-32768, 0}, 1), silence(2)}), 32768, 2,
       3},
      {"32767", repeat({1, 32767}, 1), 32767, 0, 1},
      {"past the window: only the right sample of a chunk's last frame sounds",
       concat({repeat({5000, 5000}, 1), silence(10), repeat({0, 3}, 1)}), 5000, 0, 12, SLOW},
      {"past the window: the first sound is frame 255 of a chunk", concat({silence(265), sound(2)}),
       5000, 265, 267, SLOW},
      {"past the window: the first sound is the left sample of frame 255",
       concat({silence(265), repeat({-3, 0}, 1), silence(5)}), 3, 265, 266, SLOW},
      {"past the window: the last sound is a chunk's frame 255",
       concat({sound(1), silence(300), repeat({0, -4}, 1)}), 5000, 0, 302, SLOW},
      {"past the window: sound only in the first frame of a chunk",
       concat({sound(1), silence(45), repeat({3, 0}, 1), silence(255)}), 5000, 0, 47, SLOW},
      // The lead-in window (rate * 40 bytes) and the gap threshold (rate * 1.5
      // frames) are far beyond any file here; the window would wrap in 32 bits.
      {"highest rate a header may have: no gap is long enough",
       concat({sound(1), silence(3), sound(1)}), 5000, 0, 5, 0x3FFFFFFF},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = frame_bytes(c.frames);
    ScanState s = scan(data, c.rate, uint32_t(data.size()));
    EXPECT_EQ(s.peak, c.peak);
    EXPECT_EQ(s.start, c.start_frame * 4);
    EXPECT_EQ(s.end, c.end_frame * 4);
    EXPECT_EQ(s.position, c.frames.size() * 4);
  }
}

TEST(ScanBlock, TrailingPartialFrameCountsForThePeakOnly) {
  for (uint32_t tail = 1; tail <= 3; ++tail) {
    SCOPED_TRACE(tail);
    Bytes data = frame_bytes(concat({silence(2), sound(2)}));
    // An orphan left sample of -31000 (and a stray byte after it for a tail of 3).
    const uint8_t orphan[3] = {0xE8, 0x86, 0x7F};
    data.insert(data.end(), orphan, orphan + tail);
    ScanState s = scan(data, RATE, uint32_t(data.size()));
    EXPECT_EQ(s.peak, tail >= 2 ? 31000 : 5000);
    EXPECT_EQ(s.start, 8u);
    EXPECT_EQ(s.end, 16u);
  }
}

TEST(ScanBlock, GapCountsOnlyFromTheStartOfItsBlock) {
  // One sounding frame, a 200-frame gap split 100/100 across a block boundary,
  // then sound, all inside the window (which is longer than a block here).
  Bytes data = frame_bytes(concat({sound(1), silence(199), silence(100), sound(5)}));
  ScanState whole = scan(data, RATE, uint32_t(data.size()));
  EXPECT_EQ(whole.start, 300u * 4);
  ScanState split = scan(data, RATE, 200 * 4);
  EXPECT_EQ(split.start, 0u);
  EXPECT_EQ(split.end, 305u * 4);
}

TEST(ScanBlock, PeakOfALargeBlockIsExactBelowTheLevelThatStopsTheSearch) {
  // Large enough for the search to be shared among the threads: 4 Mi samples
  // make eight shares of 512 Ki. The loudest sample lies in each share in
  // turn (near its start, in its middle, at its last frame), after a nearly
  // as loud one.
  const uint32_t frames = 2 * 1024 * 1024;
  const uint32_t share_frames = frames / 8;
  std::vector<uint32_t> places;
  for (uint32_t share = 0; share < 8; ++share) {
    const uint32_t first = share * share_frames;
    places.push_back(share % 3 == 0   ? first + 5
                     : share % 3 == 1 ? first + share_frames / 2 + 7
                                      : first + share_frames - 1);
  }
  places.push_back(0);
  for (uint32_t at : places) {
    for (int loudest : {-27851, 27851, 32000, -32768}) {
      SCOPED_TRACE(std::to_string(loudest) + " at frame " + std::to_string(at));
      std::vector<Frame> f(frames, Frame{1000, -1000});
      f[at > 5 ? 3 : frames - 3] = {27000, -26999};
      f[at] = {at % 2 ? loudest : 0, at % 2 ? 0 : loudest};
      Bytes data = frame_bytes(f);
      ScanState s = scan(data, RATE, uint32_t(data.size()));
      if (std::abs(loudest) < NORMALIZE_BELOW) {
        EXPECT_EQ(s.peak, std::abs(loudest));
      } else {
        EXPECT_GE(s.peak, NORMALIZE_BELOW);
      }
      EXPECT_EQ(s.start, 0u);
      EXPECT_EQ(s.end, frames * 4);
    }
  }
}

// Wherever the loudest sample lies in a block, among the sixteen samples of
// a vector step or in the few after the last whole step, it is the peak.
TEST(ScanBlock, PeakIsFoundAtEveryPlaceInASmallBlock) {
  const uint32_t frames = 37;  // 74 samples: four steps of sixteen and ten more
  for (uint32_t k = 0; k < 2 * frames; ++k) {
    for (int loudest : {-27000, 27000, 1}) {
      SCOPED_TRACE(std::to_string(loudest) + " at sample " + std::to_string(k));
      std::vector<Frame> f(frames, Frame{loudest == 1 ? 0 : 500, loudest == 1 ? 0 : -500});
      (k % 2 ? f[k / 2].second : f[k / 2].first) = loudest;
      Bytes data = frame_bytes(f);
      EXPECT_EQ(scan(data, RATE, uint32_t(data.size())).peak, std::abs(loudest));
    }
  }
}

// A block shared among threads whose samples do not split evenly: the few
// left over at the end are searched too.
TEST(ScanBlock, PeakOfALargeBlockCoversTheSamplesLeftOverByTheShares) {
  for (uint32_t frames : {uint32_t{786433}, uint32_t{2 * 1024 * 1024 + 3}}) {
    SCOPED_TRACE(frames);
    std::vector<Frame> f(frames, Frame{1000, -1000});
    f.back() = {20000, 5};
    Bytes data = frame_bytes(f);
    ScanState s = scan(data, RATE, uint32_t(data.size()));
    EXPECT_EQ(s.peak, 20000);
    EXPECT_EQ(s.end, frames * 4);
  }
}

// The rule written the straightforward way, frame by frame, as the reference
// for the scan's faster paths.
ScanState reference_scan(const Bytes& data, uint32_t rate, uint32_t block_size) {
  ScanState s;
  for (uint32_t at = 0; at < data.size(); at += block_size) {
    uint32_t n = std::min<uint32_t>(block_size, uint32_t(data.size()) - at);
    s.silent_run = 0;
    for (uint32_t i = 0; i + 1 < n; i += 2) {
      int v = int16_t(uint16_t(data[at + i] | data[at + i + 1] << 8));
      s.peak = std::max(s.peak, std::abs(v));
    }
    for (uint32_t i = 0; i + 3 < n; i += 4) {
      int l = int16_t(uint16_t(data[at + i] | data[at + i + 1] << 8));
      int r = int16_t(uint16_t(data[at + i + 2] | data[at + i + 3] << 8));
      if (std::abs(l) <= 2 && std::abs(r) <= 2) {
        ++s.silent_run;
      } else {
        if (!s.start_found) s.first_sound = s.position;
        if (double(s.position) < double(rate) * 40 && s.silent_run > rate * 1.5) {
          s.start = s.position;
          s.start_found = true;
          s.lead_in_gap = s.silent_run;
        }
        s.silent_run = 0;
        if (!s.start_found) {
          s.start = s.position;
          s.start_found = true;
        }
        s.end = s.position + 4;
      }
      s.position += 4;
    }
  }
  return s;
}

TEST(ScanBlock, MatchesTheFrameByFrameRuleOnRandomRecordings) {
  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    // Bursts of sound and silence of random lengths, sometimes tiny levels.
    std::vector<Frame> frames;
    size_t length = random() % 4000;
    while (frames.size() < length) {
      size_t run = 1 + random() % 400;
      bool loud = random() % 2 == 0;
      for (size_t i = 0; i < run; ++i) {
        int quiet_left = int(random() % 5) - 2;
        int quiet_right = int(random() % 5) - 2;
        int level = int(random() % 7000) - 3500;
        // Sound in both channels, or in only one of them.
        switch (loud ? random() % 3 : 3) {
          case 0:
            frames.push_back({level, -level / 2});
            break;
          case 1:
            frames.push_back({level, quiet_right});
            break;
          case 2:
            frames.push_back({quiet_left, level});
            break;
          default:
            frames.push_back({quiet_left, quiet_right});
        }
      }
    }
    Bytes data = frame_bytes(frames);
    data.resize(data.size() + random() % 4, 0x40);
    uint32_t rate = 10 + uint32_t(random() % 200);
    uint32_t block_size = random() % 3 == 0 ? uint32_t(data.size()) + 1 : 4 * (1 + random() % 700);
    SCOPED_TRACE("round " + std::to_string(round));
    ScanState fast = scan(data, rate, block_size);
    ScanState slow = reference_scan(data, rate, block_size);
    EXPECT_EQ(fast.peak, slow.peak);
    EXPECT_EQ(fast.start, slow.start);
    EXPECT_EQ(fast.end, slow.end);
    EXPECT_EQ(fast.position, slow.position);
    EXPECT_EQ(fast.first_sound, slow.first_sound);
    EXPECT_EQ(fast.lead_in_gap, slow.lead_in_gap);
    if (HasFailure()) break;
  }
}

// A loud recording scanned forward until only the end is open, the rest
// searched from its end back in blocks of another size, keeps the range the
// forward scan keeps.
TEST(ScanBlockFromEnd, KeepsWhatTheForwardScanKeeps) {
  std::mt19937 random(777);
  int searched_back = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<Frame> frames;
    size_t length = 1500 + random() % 6000;
    while (frames.size() < length) {
      size_t run = 1 + random() % 900;
      bool loud = random() % 2 == 0;
      int level = loud ? 28000 + int(random() % 4000) : int(random() % 5) - 2;
      for (size_t i = 0; i < run; ++i) frames.push_back({i % 2 ? level : -level, 0});
    }
    Bytes data = frame_bytes(frames);
    data.resize(data.size() + random() % 4, 0x7F);
    const uint32_t block_size = 4 * (1 + random() % 1500);
    const uint32_t back_size = 4 * (1 + random() % 1500);
    SCOPED_TRACE("round " + std::to_string(round));

    ScanState whole = scan(data, RATE, block_size);
    ScanState s;
    Bytes copy = data;
    const uint32_t frames_end = uint32_t(copy.size()) / 4 * 4;
    for (uint32_t at = 0; at < copy.size() && !scan_needs_only_the_end(s, RATE);) {
      uint32_t n = std::min<uint32_t>(block_size, uint32_t(copy.size()) - at);
      scan_block(s, Block{copy.data() + at, n}, RATE);
      at += n;
    }
    if (scan_needs_only_the_end(s, RATE) && s.position < frames_end) {
      ++searched_back;
      EXPECT_GE(s.peak, NORMALIZE_BELOW);
      for (uint32_t end = frames_end; end > s.position;) {
        uint32_t begin = end - s.position > back_size ? end - back_size : s.position;
        if (scan_block_from_end(s, Block{copy.data() + begin, end - begin}, begin)) break;
        end = begin;
      }
    }
    EXPECT_EQ(s.start, whole.start);
    EXPECT_EQ(s.end, whole.end);
    if (HasFailure()) break;
  }
  EXPECT_GT(searched_back, 100);  // the search from the end ran in most rounds
}

}  // namespace
