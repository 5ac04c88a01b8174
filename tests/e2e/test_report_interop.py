"""The report line, and files that other tools write and read."""

import os
import shutil
import subprocess

from harness import (Case, IN_CI, LOUD, loud_take, normalised, QUIET, setUpModule, silence, sound, wav)


class Report(Case):
    """PCMTIDY_REPORT=1 adds one line after the wrote line; nothing else changes."""

    def report(self, name, file, rate):
        """Runs with and without the report; the copy and the first line must
        be the same both times. Returns the report line."""
        self.put(name, file)
        plain = self.run_tool(name)
        copy = self.get(name + ".wav")
        os.remove(self.path(name + ".wav"))
        reported = self.run_tool(name, env={"PCMTIDY_REPORT": "1"})
        self.assertEqual((reported.stderr, reported.code), ("", 0))
        first, report, rest = (reported.stdout.split("\n", 2) + ["", ""])[:3]
        self.assertEqual((first + "\n", rest), (plain.stdout, ""))
        self.assertEqual(self.get(name + ".wav"), copy)
        return report

    def test_the_line_for_each_kind_of_file(self):
        r = 8000
        click, music = sound(r * 15 // 100, 15073), sound(2 * r, 9000)
        cases = [
            ("quiet", wav(silence(r // 2) + sound(3 * r // 2, 9000) + silence(r // 2), rate=r),
             "  kept 1.500 s of 2.500 s: cut 0.500 s at the start and 0.500 s at the end; "
             "peak 9000 raised to 30146 (+10.5 dB)"),
            ("loud", wav(silence(r // 4) + sound(r, LOUD) + silence(r // 8), rate=r),
             "  kept 1.000 s of 1.375 s: cut 0.250 s at the start and 0.125 s at the end; "
             "peak 27852 or more, not raised"),
            ("click before a gap", wav(silence(r // 2) + click + silence(16 * r // 10) + music
                                       + silence(r // 10), rate=r),
             "  kept 2.000 s of 4.350 s: cut 2.250 s at the start (sound before a gap of 1.600 s) "
             "and 0.100 s at the end; peak 15073 raised to 30146 (+6.0 dB)"),
            ("silent", wav(silence(3 * r, 2), rate=r), "  kept 0.000 s of 3.000 s: nothing but silence"),
            ("44.1 kHz, rounding", wav(silence(22) + sound(44100, 20000) + silence(23), rate=44100),
             "  kept 1.000 s of 1.001 s: cut 0.000 s at the start and 0.001 s at the end; "
             "peak 20000 raised to 30146 (+3.6 dB)"),
            ("16 kHz, rounding", wav(silence(8) + sound(16000, 20000) + silence(24), rate=16000),
             "  kept 1.000 s of 1.002 s: cut 0.001 s at the start and 0.002 s at the end; "
             "peak 20000 raised to 30146 (+3.6 dB)"),
        ]
        for name, file, line in cases:
            with self.subTest(name):
                self.assertEqual(self.report("in.wav", file, None), line)

    def test_failures_print_no_report(self):
        self.put("in.wav", wav(sound(300, LOUD)))
        self.assertRun(self.run_tool("in.wav", env={"PCMTIDY_REPORT": "1"}), "  reading whole..",
                       "pcmtidy: 'in.wav' does not need to normalize and remove silence\n")
        for value in ("0", "yes", ""):
            with self.subTest(value=value):
                file, kept = loud_take()
                self.put("in.wav", file)
                self.assertWritten(self.run_tool("in.wav", env={"PCMTIDY_REPORT": value}), "in.wav.wav",
                                   wav(kept), "  reading whole..  not normalize; ")


class Interop(Case):
    def need(self, tool):
        if shutil.which(tool) is None:
            if IN_CI:
                self.fail(f"{tool} is not installed")
            self.skipTest(f"{tool} is not installed")

    KEPT = sound(4000, QUIET)
    AUDIO = silence(300) + KEPT + silence(200, 1)

    def ffmpeg_wav(self, *options):
        """ff.wav: AUDIO as ffmpeg writes it, with `options` for its output."""
        self.need("ffmpeg")
        self.put("raw.pcm", self.AUDIO)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "s16le", "-ar", "44100", "-ac", "2",
                        "-i", "raw.pcm", *options, "ff.wav"], cwd=self.dir, check=True,
                       stdin=subprocess.DEVNULL)

    def test_a_file_written_by_ffmpeg(self):
        """ffmpeg's default WAV output has a LIST chunk before the audio; the
        copy is the one the canonical file gives."""
        self.ffmpeg_wav()
        self.assertNotEqual(self.get("ff.wav")[36:40], b"data", "ffmpeg wrote a canonical header")
        self.assertWritten(self.run_tool("ff.wav"), "ff.wav.wav", wav(normalised(self.KEPT, QUIET)))
        self.put("canon.wav", wav(self.AUDIO))
        self.assertWritten(self.run_tool("canon.wav"), "canon.wav.wav", self.get("ff.wav.wav"))

    def test_an_rf64_file_written_by_ffmpeg(self):
        """ffmpeg -rf64 always: the 64-bit form, with its data size in ds64."""
        self.ffmpeg_wav("-rf64", "always")
        self.assertEqual(self.get("ff.wav")[:4] + self.get("ff.wav")[8:16], b"RF64WAVEds64")
        self.assertWritten(self.run_tool("ff.wav"), "ff.wav.wav", wav(normalised(self.KEPT, QUIET)))

    def soxi(self, name, flag):
        return subprocess.run(["soxi", flag, name], cwd=self.dir, capture_output=True,
                              text=True, check=True).stdout.strip()

    def test_sox_reads_the_outputs(self):
        self.need("soxi")
        quiet = sound(3000, QUIET)
        loud = sound(4000, LOUD)
        cases = [
            ("q.wav", wav(silence(10) + quiet + silence(10), rate=22050), 22050, 3000),
            ("l.wav", wav(silence(100) + loud + silence(100), rate=48000), 48000, 4000),
            ("s.wav", wav(silence(100), rate=44100), 44100, 0),
        ]
        for name, file, rate, samples in cases:
            with self.subTest(name):
                self.put(name, file)
                self.assertEqual(self.run_tool(name).code, 0)
                out = name + ".wav"
                self.assertEqual(self.soxi(out, "-c"), "2")
                self.assertEqual(self.soxi(out, "-r"), str(rate))
                self.assertEqual(self.soxi(out, "-b"), "16")
                self.assertEqual(self.soxi(out, "-e"), "Signed Integer PCM")
                self.assertEqual(self.soxi(out, "-s"), str(samples))
