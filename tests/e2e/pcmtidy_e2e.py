"""End-to-end tests: run the program in a fresh directory on WAV files made here.

The program is taken from PCMTIDY_CMD (a command line, e.g. "wine pcmtidy.exe").
PCMTIDY_WINDOWS=1 marks a Windows build: its console text arrives with "\\r\\n",
which is folded to "\\n" before comparing; WAV bytes are compared as they are.
PCMTIDY_NO_VM_LIMIT=1 skips the cases that need a virtual-memory limit.
"""

import array
import os
import resource
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

CMD = shlex.split(os.environ.get("PCMTIDY_CMD", ""))
WINDOWS = os.environ.get("PCMTIDY_WINDOWS") == "1"
NO_VM_LIMIT = os.environ.get("PCMTIDY_NO_VM_LIMIT") == "1"
IN_CI = bool(os.environ.get("CI"))

BLOCK_SIZE = 16 * 1024 * 1024
MIB = 1024 * 1024

USAGE = (
    "pcmtidy version 1.4\n"
    "        normalize volume, remove silence in beginning/end of a WAV file\n"
    "usage:  pcmtidy inputfile\n"
    "input:  16bit stereo non-compressed WAV file\n"
    "output: '<inputfilename>.wav' into current directory\n"
)


# ---------------------------------------------------------------------------
# WAV files, written here independently of the program


def header(data_size, rate=44100, fmt=1, channels=2, bits=16, fmt_size=16,
           riff=b"RIFF", wave_fmt=b"WAVEfmt ", data_tag=b"data"):
    return (riff + struct.pack("<I", (data_size + 36) & 0xFFFFFFFF) + wave_fmt +
            struct.pack("<IHHIIHH", fmt_size, fmt, channels, rate,
                        rate * channels * bits // 8, channels * bits // 8, bits) +
            data_tag + struct.pack("<I", data_size & 0xFFFFFFFF))


def frames(samples):
    """Little-endian 16-bit samples, left and right interleaved."""
    a = array.array("h", samples)
    if sys.byteorder != "little":
        a.byteswap()
    return a.tobytes()


def samples_of(data):
    a = array.array("h")
    a.frombytes(data[: len(data) // 2 * 2])
    if sys.byteorder != "little":
        a.byteswap()
    return a


def silence(n, level=0):
    """n silent frames; a level of 1 or 2 gives low noise that still counts as silence."""
    return frames([((i * 7) % (2 * level + 1)) - level for i in range(2 * n)]) if level else bytes(4 * n)


def sound(n, peak):
    """n sounding frames whose largest absolute sample is exactly `peak`: the
    first frame holds +peak and the last -peak (or -32768 for peak 32768)."""
    span = 2 * peak - 1
    out = []
    for i in range(n):
        left = (i * 7919) % span - (peak - 1)
        if -3 < left < 3:
            left = 3 + i % 50
        out += [left, -left // 2]
    out[0] = min(peak, 32767)
    out[-2] = -peak
    return frames(out)


def wav(data, **fields):
    return header(len(data), **fields) + data


def gain_table(peak):
    """What each sample becomes when the loudest is `peak`, computed plainly."""
    scale = 7717518.44 / (peak * 256) if peak else float("inf")
    table = {}
    for v in range(-32768, 32768):
        if v == 0:
            table[v] = 0
        elif v == -32768:
            table[v] = -30147
        elif v == 32767:
            table[v] = 30146
        else:
            p = (v * 256) * scale
            if p < -7717519.36:
                table[v] = -30147
            elif p > 7717518.44:
                table[v] = 30146
            else:
                table[v] = int(p) >> 8  # int() truncates toward zero; >> floors
    return table


def normalised(data, peak):
    table = gain_table(peak)
    return frames([table[s] for s in samples_of(data)])


# ---------------------------------------------------------------------------
# Running the program


def setUpModule():
    if WINDOWS:
        # One wineserver for all the runs, kept up a minute after the last:
        # starting one per run costs most of a second each time.
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, close_fds=True)
        subprocess.run(["wineserver", "-p", "60"], **quiet)
        # Wine's background services start with the first program and would
        # hold that program's output pipes open for as long as they live:
        # start them here, on /dev/null.
        subprocess.run(["wine", "cmd", "/c", "exit"], **quiet, timeout=120)


class Result:
    def __init__(self, proc):
        self.code = proc.returncode
        self.stdout = proc.stdout.decode("utf-8", "surrogateescape")
        self.stderr = proc.stderr.decode("utf-8", "surrogateescape")
        if WINDOWS:
            self.stdout = self.stdout.replace("\r\n", "\n")
            self.stderr = self.stderr.replace("\r\n", "\n")


class Case(unittest.TestCase):
    """A fresh working directory per test."""

    def setUp(self):
        if not CMD:
            self.fail("PCMTIDY_CMD is not set")
        self.dir = tempfile.mkdtemp(prefix="pcmtidy-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def put(self, name, content):
        full = self.path(*name.split("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)
        return full

    def get(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_tool(self, *args, vm_limit=None):
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (vm_limit, vm_limit))

        proc = subprocess.run(CMD + list(args), cwd=self.dir, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=600,
                              preexec_fn=limit if vm_limit else None)
        return Result(proc)

    def files(self):
        return sorted(os.listdir(self.dir))

    def assertRun(self, result, stdout, stderr="", code=None):
        if code is None:
            code = 1 if stderr else 0
        self.assertEqual((result.stdout, result.stderr, result.code), (stdout, stderr, code))

    def assertWritten(self, result, out_name, expected_bytes, fragments="  reading whole.."):
        self.assertRun(result, f"{fragments}  wrote '{out_name}'\n")
        self.assertEqual(self.get(out_name), expected_bytes)


LOUD = 32000
QUIET = 12000


def loud_take(lead=100, body=500, tail=100):
    """A loud recording with silence at both ends, and the bytes it keeps."""
    kept = sound(body, LOUD)
    return wav(silence(lead, 2) + kept + silence(tail, 1)), kept


# ---------------------------------------------------------------------------


class Usage(Case):
    def test_no_argument_or_a_help_or_version_word_prints_usage(self):
        for args in ([], ["-h"], ["-help"], ["-v"], ["-verbose"], ["-hall.wav"], ["-v", "x.wav"]):
            with self.subTest(args=args):
                self.assertRun(self.run_tool(*args), USAGE, code=1)
                self.assertEqual(self.files(), [])

    def test_any_other_dash_word_is_a_path(self):
        self.assertRun(self.run_tool("-x"), "", "pcmtidy: '-x' does not exist!\n")
        file, kept = loud_take()
        self.put("-x", file)
        self.assertWritten(self.run_tool("-x"), "-x.wav", wav(kept), "  reading whole..  not normalize; ")

    def test_arguments_after_the_first_change_nothing(self):
        file, kept = loud_take()
        self.put("in.wav", file)
        result = self.run_tool("in.wav", "-h", "other.wav")
        self.assertWritten(result, "in.wav.wav", wav(kept), "  reading whole..  not normalize; ")
        self.assertEqual(self.files(), ["in.wav", "in.wav.wav"])


class Names(Case):
    def name_cases(self):
        """(argument, file to create, output name) by platform."""
        common = [("take1", "take1", "take1.wav"), ("sub/take2", "sub/take2", "take2.wav")]
        if WINDOWS:
            drive = "Z:" + self.path("sub", "take3.wav").replace("/", "\\")
            return common + [
                ("sub\\deep\\take.wav", "sub/deep/take.wav", "take.wav.wav"),
                ("sub/deep\\mixed.wav", "sub/deep/mixed.wav", "mixed.wav.wav"),
                (drive, "sub/take3.wav", "take3.wav.wav"),
            ]
        return common + [
            # On Linux a backslash is part of a file name, but still separates here.
            ("sub/back\\slash.wav", "sub/back\\slash.wav", "slash.wav.wav"),
            ("a\\b/c.wav", "a\\b/c.wav", "c.wav.wav"),
            (self.path("sub", "abs.wav"), "sub/abs.wav", "abs.wav.wav"),
        ]

    def test_output_is_the_last_path_component_plus_wav_in_the_current_directory(self):
        file, kept = loud_take()
        for arg, name, out in self.name_cases():
            with self.subTest(arg=arg):
                self.put(name, file)
                result = self.run_tool(arg)
                self.assertWritten(result, out, wav(kept), "  reading whole..  not normalize; ")
                self.assertEqual(self.get(name), file)

    def test_messages_quote_the_path_as_typed(self):
        for arg in ("no\\such/dir/x.wav", "missing one.wav", "100%s.wav"):
            with self.subTest(arg=arg):
                self.assertRun(self.run_tool(arg), "", f"pcmtidy: '{arg}' does not exist!\n")

    def test_names_beyond_ascii(self):
        name = "Aufnahme-äöü-テイク.wav"
        file, kept = loud_take()
        self.put(name, file)
        result = self.run_tool(name)
        self.assertWritten(result, name + ".wav", wav(kept), "  reading whole..  not normalize; ")

    def test_existing_output_is_overwritten(self):
        file, kept = loud_take()
        self.put("in.wav", file)
        self.put("in.wav.wav", b"old contents, longer than the new file will be" * 1000)
        result = self.run_tool("in.wav")
        self.assertWritten(result, "in.wav.wav", wav(kept), "  reading whole..  not normalize; ")

    def test_paths_of_249_characters_are_taken_and_longer_ones_refused(self):
        file, kept = loud_take()
        name = "a" * 245 + ".wav"
        self.put(name, file)
        self.assertWritten(self.run_tool(name), name + ".wav", wav(kept),
                           "  reading whole..  not normalize; ")
        too_long = "b" * 246 + ".wav"
        self.put(too_long, file)
        self.assertRun(self.run_tool(too_long), "",
                       f"pcmtidy: '{too_long}' is too long (at most 249 characters)\n")
        self.assertFalse(os.path.exists(self.path(too_long + ".wav")))


class HeaderRefusals(Case):
    def test_refusals_in_order_tag_format_channels_bits(self):
        data = sound(50, LOUD)
        cases = [
            ("not RIFF", wav(data, riff=b"RIFX"), "'in.wav' is not an WAV file!"),
            ("not WAVE", wav(data, wave_fmt=b"AVI fmt "), "'in.wav' is not an WAV file!"),
            ("rate 0", wav(data, rate=0), "'in.wav' is not an WAV file!"),
            ("float", wav(data, fmt=3), "not support compressed format"),
            ("mono float", wav(data, fmt=3, channels=1), "not support compressed format"),
            ("mono 8-bit", wav(data, channels=1, bits=8), "support stereo only"),
            ("8-bit stereo", wav(data, bits=8), "support 16bit only"),
            ("24-bit stereo", wav(data, bits=24), "support 16bit only"),
        ]
        for name, file, message in cases:
            with self.subTest(name):
                self.put("in.wav", file)
                self.assertRun(self.run_tool("in.wav"), "  reading whole..", f"pcmtidy: {message}\n")
                self.assertEqual(self.files(), ["in.wav"])

    def test_files_shorter_than_a_header_are_refused_before_reading(self):
        for size in (0, 1, 43):
            with self.subTest(size=size):
                self.put("in.wav", wav(b"")[:size])
                self.assertRun(self.run_tool("in.wav"), "", "pcmtidy: 'in.wav' is not an WAV file!\n")
                self.assertEqual(self.files(), ["in.wav"])

    def test_a_longer_format_chunk_passes_and_all_after_byte_44_is_audio(self):
        body = sound(200, LOUD)
        # An 18-byte format chunk, then the data chunk: the fields at the fixed
        # offsets are valid, and the audio is taken to start at byte 44, two
        # bytes into the data chunk's size field.
        fmt = header(0)[20:36]
        file = (b"RIFF" + struct.pack("<I", 38 + len(body)) + b"WAVEfmt " + struct.pack("<I", 18) +
                fmt + b"\0\0" + b"data" + struct.pack("<I", len(body)) + body)
        audio = file[44:]
        kept = audio[: len(audio) // 4 * 4]  # the last two bytes are a partial frame
        self.put("in.wav", file)
        self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", header(len(kept)) + kept,
                           "  reading whole..  not normalize; ")


class Trim(Case):
    RATE = 8000

    def take(self, *parts):
        return wav(b"".join(parts), rate=self.RATE)

    def test_loud_file_with_silence_is_trimmed_unscaled(self):
        file, kept = loud_take(lead=1000, tail=3000)
        self.put("in.wav", file)
        self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", wav(kept),
                           "  reading whole..  not normalize; ")

    def test_loud_file_with_sound_in_first_and_last_frame_is_refused(self):
        self.put("in.wav", wav(sound(300, LOUD)))
        self.assertRun(self.run_tool("in.wav"), "  reading whole..",
                       "pcmtidy: 'in.wav' does not need to normalize and remove silence\n")
        self.assertEqual(self.files(), ["in.wav"])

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


class BlocksAndModes(Case):
    """Files of more than one block, read whole and streamed."""

    _base_vm = None

    @classmethod
    def base_vm(cls):
        """The smallest address-space limit (bytes) under which the program
        starts at all, found by bisection on the usage text."""
        if cls._base_vm is None:
            low, high = 1 * MIB, 256 * MIB
            while high - low > 256 * 1024:
                mid = (low + high) // 2

                def limit(mid=mid):
                    resource.setrlimit(resource.RLIMIT_AS, (mid, mid))

                ok = subprocess.run(CMD, capture_output=True, preexec_fn=limit).stdout.startswith(b"pcmtidy")
                low, high = (low, mid) if ok else (mid, high)
            cls._base_vm = high
        return cls._base_vm

    def streaming_limit(self):
        if WINDOWS:
            self.skipTest("a memory limit cannot force streaming on Windows; the native suite covers it")
        if NO_VM_LIMIT:
            self.skipTest("needs a virtual-memory limit, which the sanitizer build cannot run under")
        # Room for one block and the table, not for a file of more than a block.
        return self.base_vm() + BLOCK_SIZE + 3 * MIB // 2

    def big_data(self, blocks, extra, peak):
        """Sample data of `blocks` blocks plus `extra` bytes (a multiple of 4):
        1000 silent frames, sound, 1000 silent frames."""
        size = blocks * BLOCK_SIZE + extra
        chunk = sound(4096, peak)
        body_size = size - 8000
        body = chunk * (body_size // len(chunk)) + sound((body_size % len(chunk)) // 4, peak)
        return silence(1000) + body + silence(1000), body

    def check_both_modes(self, file, expected, fragments_whole, fragments_streamed):
        """The copy, read whole and then streamed, is `expected` both times."""
        self.put("big.wav", file)
        self.assertWritten(self.run_tool("big.wav"), "big.wav.wav", expected, fragments_whole)
        with self.subTest("streamed"):
            limit = self.streaming_limit()
            os.remove(self.path("big.wav.wav"))
            self.assertWritten(self.run_tool("big.wav", vm_limit=limit), "big.wav.wav", expected,
                               fragments_streamed)

    def test_loud_file_of_several_blocks(self):
        data, body = self.big_data(2, 12, LOUD)
        self.check_both_modes(wav(data), wav(body), "  reading whole..  not normalize; ",
                              "  reading..  not normalize;   reading..")

    def test_quiet_file_of_one_block_and_one_byte(self):
        data, body = self.big_data(1, 0, QUIET)
        chunk = sound(4096, QUIET)
        tail_frames = (len(body) % len(chunk)) // 4
        expected = (normalised(chunk, QUIET) * (len(body) // len(chunk)) +
                    normalised(sound(tail_frames, QUIET), QUIET))
        # One byte more than a block: it arrives as a block of its own.
        self.check_both_modes(wav(data + b"\x05"), wav(expected), "  reading whole..",
                              "  reading..  reading..")

    def test_kept_range_that_starts_past_the_first_block(self):
        lead = silence(BLOCK_SIZE // 4 + 100)
        body = sound(5000, LOUD)
        self.check_both_modes(wav(lead + body + silence(10)), wav(body),
                              "  reading whole..  not normalize; ",
                              "  reading..  not normalize;   reading..")


class Faults(Case):
    def test_output_that_would_be_the_input_is_refused(self):
        file, _ = loud_take()
        for how in ("symlink", "hard link"):
            with self.subTest(how):
                self.put("sub/in.wav", file)
                target = self.path("in.wav.wav")
                if how == "symlink":
                    os.symlink(self.path("sub", "in.wav"), target)
                else:
                    os.link(self.path("sub", "in.wav"), target)
                self.assertRun(self.run_tool("sub/in.wav"), "  reading whole..  not normalize; ",
                               "pcmtidy: 'in.wav.wav' would overwrite the input file\n")
                self.assertEqual(self.get("sub/in.wav"), file)
                os.remove(target)

    def test_full_device_reports_the_failed_write(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        for name, frames_kept in (("tiny, fails at close", 10), ("several MiB, fails at write", 1 << 20)):
            with self.subTest(name):
                file = wav(silence(10) + sound(frames_kept, LOUD) + silence(10))
                self.put("in.wav", file)
                os.symlink("/dev/full", self.path("in.wav.wav"))
                self.assertRun(self.run_tool("in.wav"), "  reading whole..  not normalize; ",
                               "pcmtidy: unable to write 'in.wav.wav' pcmdata\n")
                self.assertEqual(self.get("in.wav"), file)
                os.remove(self.path("in.wav.wav"))

    def test_output_name_that_is_a_directory(self):
        self.put("in.wav", loud_take()[0])
        os.mkdir(self.path("in.wav.wav"))
        self.assertRun(self.run_tool("in.wav"), "  reading whole..  not normalize; ",
                       "pcmtidy: unable to write 'in.wav.wav'!\n")

    def test_input_that_is_not_a_regular_file(self):
        os.mkdir(self.path("adir"))
        self.assertRun(self.run_tool("adir"), "", "pcmtidy: unable to read 'adir'!\n")
        if WINDOWS:
            # No FIFOs there; the device NUL stands in. Depending on the C
            # runtime its status query fails or reports a device: either way
            # it is refused before anything is read.
            result = self.run_tool("NUL")
            self.assertIn(result.stderr, ("pcmtidy: 'NUL' does not exist!\n",
                                          "pcmtidy: unable to read 'NUL'!\n"))
            self.assertEqual((result.stdout, result.code), ("", 1))
        else:
            # A FIFO with no writer would block an open; it is refused first.
            os.mkfifo(self.path("fifo"))
            self.assertRun(self.run_tool("fifo"), "", "pcmtidy: unable to read 'fifo'!\n")
        self.assertEqual(self.files(), ["adir"] if WINDOWS else ["adir", "fifo"])

    def test_files_of_4_gib_or_more_are_refused_before_reading(self):
        for size in (1 << 32, 5 << 30):
            with self.subTest(size=size):
                path = self.put("big.wav", wav(sound(10, LOUD)))
                os.truncate(path, size)
                self.assertRun(self.run_tool("big.wav"), "",
                               "pcmtidy: 'big.wav' is too large (4 GiB or more)\n")
                self.assertEqual(self.files(), ["big.wav"])


class Interop(Case):
    def soxi(self, name, flag):
        return subprocess.run(["soxi", flag, name], cwd=self.dir, capture_output=True,
                              text=True, check=True).stdout.strip()

    def test_sox_reads_the_outputs(self):
        if shutil.which("soxi") is None:
            if IN_CI:
                self.fail("sox is not installed")
            self.skipTest("sox is not installed")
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


if __name__ == "__main__":
    unittest.main()
