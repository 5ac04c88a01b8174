"""What is cut away and how a quiet recording is raised."""

import struct

from harness import (Case, frames, gain_table, header, LOUD, loud_take, MIB, normalised, QUIET, samples_of,
                     setUpModule, silence, sound, wav)


class Trim(Case):
    RATE = 8000

    def take(self, *parts):
        return wav(b"".join(parts), rate=self.RATE)

    def test_loud_file_with_silence_is_trimmed_unscaled(self):
        file, kept = loud_take(lead=1000, tail=3000)
        self.put("in.wav", file)
        self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", wav(kept),
                           "  reading whole..  not normalize; ")

    def test_loud_file_with_silence_at_one_end_only_is_trimmed(self):
        loud = frames([30000, 30000])
        for name, data in (("at the start", silence(1) + loud), ("at the end", loud + silence(1))):
            with self.subTest(name):
                self.put("in.wav", self.take(data))
                self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", wav(loud, rate=self.RATE),
                                   "  reading whole..  not normalize; ")

    def test_a_dc_offset_of_two_is_silence(self):
        """Frames of +2 and -2 throughout (a DC offset the rule still counts
        as silence) are cut at both ends, over whole chunks of frames as over
        a few; a frame with a 3 is sound."""
        loud = sound(2000, LOUD)
        for name, lead, tail in (("+2, +2", frames([2, 2] * 5000), frames([2, 2] * 3000)),
                                 ("-2, -2", frames([-2, -2] * 5000), frames([-2, -2] * 7)),
                                 ("+2, -2", frames([2, -2] * 9), frames([-2, 2] * 5000))):
            with self.subTest(name):
                self.put("in.wav", self.take(lead, loud, tail))
                self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", wav(loud, rate=self.RATE),
                                   "  reading whole..  not normalize; ")
        with self.subTest("a click before a long gap of +2, +2"):
            r = self.RATE
            self.put("in.wav", self.take(frames([2, 2] * 100), sound(r // 5, 20000), frames([2, 2] * 2 * r), loud,
                                         frames([2, 2] * 100)))
            self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", wav(loud, rate=r),
                               "  reading whole..  not normalize; ")
        with self.subTest("a 3 is sound"):
            kept = frames([3, 2]) + loud
            self.put("in.wav", self.take(frames([2, 2] * 5000), kept, frames([2, 2] * 100)))
            self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", wav(kept, rate=self.RATE),
                               "  reading whole..  not normalize; ")

    def test_highest_sample_rate(self):
        # At 0x3FFFFFFF frames per second no gap in a file can last 1.5 s:
        # the click stays. The copy's byte rate is 4 times the rate.
        rate = 0x3FFFFFFF
        kept = sound(5, 20000) + silence(3) + sound(20, LOUD)
        self.put("in.wav", wav(silence(2) + kept + silence(2), rate=rate))
        self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", wav(kept, rate=rate),
                           "  reading whole..  not normalize; ")
        self.assertEqual(struct.unpack("<I", self.get("in.wav.wav")[28:32])[0], 4 * rate)

    def test_loud_file_with_sound_in_first_and_last_frame_is_refused(self):
        self.put("in.wav", wav(sound(300, LOUD)))
        self.assertRefusedLeavingNothing(self.run_tool("in.wav"),
                                         "'in.wav' does not need to normalize and remove silence")

    def test_click_before_a_long_gap_at_the_start(self):
        r = self.RATE
        click = sound(r // 5, 20000)
        music = sound(r, LOUD)
        cases = [
            ("gap over 1.5 s cuts the click", int(r * 1.5) + 1, r // 2, music),
            ("gap of 2 s cuts the click", 2 * r, r // 2, music),
            ("gap of exactly 1.5 s keeps it", int(r * 1.5), r // 2, click + silence(int(r * 1.5)) + music),
            ("music after 10 s keeps it", 10 * r, r // 2, click + silence(10 * r) + music),
        ]
        for name, gap, lead, kept in cases:
            with self.subTest(name):
                self.put("in.wav", self.take(silence(lead), click, silence(gap), music, silence(r)))
                self.assertWritten(self.run_tool("in.wav"), "in.wav.wav",
                                   wav(kept, rate=r), "  reading whole..  not normalize; ")

    def test_gap_across_the_first_mebibyte_of_audio(self):
        """The silent run counts across the whole 16 MiB block it lies in:
        a gap that spans byte 1,048,576 of the audio still cuts the start."""
        rate = 44100
        kept = frames([3000, -3000] * 1000)
        data = frames([3000, 3000] * 200000) + silence(100000) + kept
        self.assertLess(200000 * 4, MIB)
        self.assertGreater(300000 * 4, MIB)
        self.put("in.wav", wav(data, rate=rate))
        copy = wav(normalised(kept, 3000), rate=rate)
        self.assertEqual(len(copy), 4044)
        self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", copy)

    def test_all_silent_file_gives_an_empty_copy(self):
        for name, data in (("zeros", silence(5000)), ("low noise", silence(5000, 2))):
            with self.subTest(name):
                self.put("in.wav", self.take(data))
                self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", header(0, rate=self.RATE))

    def test_header_only_file_gives_an_empty_copy(self):
        self.put("in.wav", header(0, rate=self.RATE))
        self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", header(0, rate=self.RATE))

    def test_trailing_partial_frame_is_never_written(self):
        body = sound(400, LOUD)
        for tail in (b"\x01", b"\x02\x80", b"\x03\x00\x7f"):
            with self.subTest(tail=len(tail)):
                # No silence to cut, yet written: the partial frame is cut.
                self.put("in.wav", self.take(body, tail))
                self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", wav(body, rate=self.RATE),
                                   "  reading whole..  not normalize; ")

    def test_orphan_sample_counts_for_the_peak(self):
        body = sound(400, QUIET)
        # -32768 in the partial frame makes the file loud: no scaling.
        self.put("in.wav", self.take(body, b"\x00\x80"))
        self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", wav(body, rate=self.RATE),
                           "  reading whole..  not normalize; ")


class Normalise(Case):
    def test_quiet_recording_is_trimmed_and_raised_to_30146(self):
        kept = sound(3000, QUIET)
        self.put("q.wav", wav(silence(500) + kept + silence(700, 1), rate=22050))
        expected = normalised(kept, QUIET)
        self.assertWritten(self.run_tool("q.wav"), "q.wav.wav", wav(expected, rate=22050))
        out = samples_of(expected)
        self.assertEqual((max(out), min(out)), (30146, -30147))

    def test_quiet_recording_without_silence_is_still_normalised(self):
        body = sound(2000, 9000)
        self.put("q.wav", wav(body))
        self.assertWritten(self.run_tool("q.wav"), "q.wav.wav", wav(normalised(body, 9000)))

    def test_peak_27851_is_normalised_and_27852_is_not(self):
        for peak, fragments in ((27851, "  reading whole.."),
                                (27852, "  reading whole..  not normalize; ")):
            with self.subTest(peak=peak):
                body = sound(2000, peak)
                self.put("in.wav", wav(silence(10) + body + silence(10)))
                expected = normalised(body, peak) if peak < 27852 else body
                self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", wav(expected), fragments)

    def test_negative_peak_lands_on_minus_30147(self):
        body = frames([100, -20000, 15000, -5000, -20000, 7])
        self.put("in.wav", wav(silence(3) + body))
        expected = frames([gain_table(20000)[v] for v in (100, -20000, 15000, -5000, -20000, 7)])
        self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", wav(expected))
        self.assertEqual(min(samples_of(expected)), -30147)
