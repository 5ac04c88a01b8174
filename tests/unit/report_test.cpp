/*
 * Checks the wording and the figures of the line that reports a cut. One test runs real samples
 * through the scan and formats the state it leaves, so scan and report are checked together; the
 * other fills in the state by hand, to reach exact durations without building audio.
 */
#include "cli/report.h"

#include <gtest/gtest.h>

#include <string>

#include "support/wav_fixture.h"

namespace {

// The report of a scan of `frames` at `rate`, as the program makes it.
std::string report_of(const std::vector<Frame>& frames, uint32_t rate) {
  Bytes data = frame_bytes(frames);
  // One block holds all the frames, because a gap counts only from the start of its block: the
  // 12800-frame gap below must not be split.
  ScanState scan;
  scan_block(scan, Block{data.data(), uint32_t(data.size())}, rate);
  char line[256];
  format_report(line, sizeof line, scan, rate, uint32_t(data.size()), scan.peak < NORMALIZE_BELOW);
  return line;
}

// At the peaks used here every frame sounds, but only the middle one reaches `peak`: for 9000 the
// others are (4500, -3000). n must be at least 1.
std::vector<Frame> quiet(size_t n, int peak) {
  std::vector<Frame> f = repeat({peak / 2, -peak / 3}, n);
  f[n / 2] = {peak, 0};
  return f;
}

TEST(FormatReport, SaysWhatWasCutAndHowTheLevelChanged) {
  // In the click case the cut at the start is (4000 + 1200 + 12800) / 8000 = 2.25 s. The peak
  // reported is that of the click, although the click is cut: 30146 / 15073 = 2, which is +6.0 dB.
  struct {
    const char* name;
    std::vector<Frame> frames;
    uint32_t rate;
    const char* line;
  } cases[] = {
      {"quiet, silence at both ends",
       concat({repeat({0, 0}, 11025), quiet(33075, 9000), repeat({1, -2}, 11025)}), 22050,
       "  kept 1.500 s of 2.500 s: cut 0.500 s at the start and 0.500 s at the end; peak 9000 "
       "raised to 30146 (+10.5 dB)\n"},
      {"loud", concat({repeat({0, 0}, 4000), quiet(8000, 32000), repeat({0, 0}, 2000)}), 8000,
       "  kept 1.000 s of 1.750 s: cut 0.500 s at the start and 0.250 s at the end; peak 27852 or "
       "more, not raised\n"},
      {"a click before a long gap, cut by the lead-in rule",
       concat({repeat({0, 0}, 4000), quiet(1200, 15073), repeat({0, 0}, 12800), quiet(16000, 8000),
               repeat({0, 0}, 800)}),
       8000,
       "  kept 2.000 s of 4.350 s: cut 2.250 s at the start (sound before a gap of 1.600 s) and "
       "0.100 s at the end; peak 15073 raised to 30146 (+6.0 dB)\n"},
      {"long leading silence is no lead-in cut",
       concat({repeat({0, 0}, 24000), quiet(8000, 20000)}), 8000,
       "  kept 1.000 s of 4.000 s: cut 3.000 s at the start and 0.000 s at the end; peak 20000 "
       "raised to 30146 (+3.6 dB)\n"},
      {"silent throughout", repeat({2, -2}, 12000), 8000,
       "  kept 0.000 s of 1.500 s: nothing but silence\n"},
      {"no audio at all", {}, 44100, "  kept 0.000 s of 0.000 s: nothing but silence\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_of(c.frames, c.rate), c.line);
  }
}

// Durations round to the nearest millisecond, half up, in integers.
TEST(FormatReport, RoundsDurationsToTheMillisecond) {
  // Each duration is rounded by itself, so the parts need not add up: at 16000 Hz, 8, 7 and 24
  // frames are 0.5, 0.4375 and 1.5 ms and show as 1, 0 and 2, while their total of 2.4375 ms shows
  // as 2.
  struct {
    uint32_t rate;
    uint32_t lead_frames, kept_frames, tail_frames;
    const char* times;
  } cases[] = {
      {44100, 22, 44100, 23, "kept 1.000 s of 1.001 s: cut 0.000 s at the start and 0.001 s"},
      {44100, 66, 1, 0, "kept 0.000 s of 0.002 s: cut 0.001 s at the start and 0.000 s"},
      {16000, 8, 7, 24, "kept 0.000 s of 0.002 s: cut 0.001 s at the start and 0.002 s"},
      {16000, 16000 * 3 + 7, 1, 0, "kept 0.000 s of 3.001 s: cut 3.000 s at the start and 0.000 s"},
      {0x3FFFFFFF, 0, 1, 0, "kept 0.000 s of 0.000 s: cut 0.000 s at the start and 0.000 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz");
    ScanState scan;
    scan.peak = 20000;
    // A scan leaves these two equal when it cuts no sound before the start, so the line names no
    // gap.
    scan.start = scan.first_sound = 4 * c.lead_frames;
    scan.end = scan.start + 4 * c.kept_frames;
    char line[256];
    format_report(line, sizeof line, scan, c.rate,
                  4 * (c.lead_frames + c.kept_frames + c.tail_frames), true);
    EXPECT_EQ(std::string(line).substr(2, std::string(c.times).size()), c.times);
  }
}

}  // namespace
