/*
 * Formats the finished scan into one line of text, turning byte offsets into frames and frames
 * into seconds; a scan without sound takes a shorter form.
 */
#include "cli/report.h"

#include <cmath>
#include <cstdio>

#include "level/gain_table.h"

namespace {

// `frames` at `rate` as seconds with three decimals, in integers.
struct Seconds {
  char text[32];
};

// Returned by value, so each call's text lives until the snprintf using it ends.
Seconds seconds(uint64_t frames, uint32_t rate) {
  // Half the rate added first rounds to nearest: 30 frames at 44100 give 52050 / 44100 = 1 ms.
  const uint64_t ms = (frames * 1000 + rate / 2) / rate;
  Seconds s;
  std::snprintf(s.text, sizeof s.text, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return s;
}

}  // namespace

size_t format_report(char* out, size_t size, const ScanState& scan, uint32_t rate,
                     uint32_t data_size, bool normalised) {
  const uint64_t total = data_size / 4;
  int n;
  if (scan.end <= scan.start) {
    n = std::snprintf(out, size, "  kept 0.000 s of %s s: nothing but silence\n",
                      seconds(total, rate).text);
  } else {
    char gap[64] = "";
    if (scan.start > scan.first_sound) {
      // lead_in_gap already counts frames, unlike the byte offsets start and end.
      std::snprintf(gap, sizeof gap, " (sound before a gap of %s s)",
                    seconds(scan.lead_in_gap, rate).text);
    }
    char level[64];
    if (normalised) {
      // Tenths of a decibel, rounded once.
      const long tenths = std::lround(200.0 * std::log10(double(POS_CLIP) / scan.peak));
      std::snprintf(level, sizeof level, "peak %d raised to %d (+%ld.%ld dB)", int(scan.peak),
                    int(POS_CLIP), tenths / 10, tenths % 10);
    } else {
      std::snprintf(level, sizeof level, "peak %d or more, not raised", int(NORMALIZE_BELOW));
    }
    n = std::snprintf(
        out, size, "  kept %s s of %s s: cut %s s at the start%s and %s s at the end; %s\n",
        seconds((scan.end - scan.start) / 4, rate).text, seconds(total, rate).text,
        seconds(scan.start / 4, rate).text, gap, seconds(total - scan.end / 4, rate).text, level);
  }
  if (n < 0) return 0;
  // snprintf returns the untruncated length, so a cut line reports size - 1, the characters
  // actually stored.
  return size_t(n) < size ? size_t(n) : size - 1;
}
