"""End-to-end tests: run the program in a fresh directory on WAV files made here.

The program is taken from PCMTIDY_CMD (a command line, e.g. "wine pcmtidy.exe").
PCMTIDY_WINDOWS=1 marks a Windows build: its console text arrives with "\\r\\n",
which is folded to "\\n" before comparing; WAV bytes are compared as they are.
PCMTIDY_NO_VM_LIMIT=1 skips the cases that need a virtual-memory limit, and
PCMTIDY_SANITIZED=1 those that need a limit on open files (the sanitizer build).
"""

import array
import ctypes
import errno
import os
import resource
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wav_files import (FLOAT_GUID, PCM_GUID, chunk, extensible_body, fmt_body, frames,  # noqa: E402
                       header, rf64, riff)

CMD = shlex.split(os.environ.get("PCMTIDY_CMD", ""))
WINDOWS = os.environ.get("PCMTIDY_WINDOWS") == "1"
NO_VM_LIMIT = os.environ.get("PCMTIDY_NO_VM_LIMIT") == "1"
# The sanitizers' own reports at exit need more than a tightly limited run allows.
SANITIZED = os.environ.get("PCMTIDY_SANITIZED") == "1"
IN_CI = bool(os.environ.get("CI"))


def posix_only(reason):
    """A case that only the native build can show: `reason` says why."""
    return unittest.skipIf(WINDOWS, reason)


def windows_only(reason):
    """A case for the Windows build, run under Wine."""
    return unittest.skipUnless(WINDOWS, reason)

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


# Wine's own host-side loader now and then fails an assertion as a Windows
# process ends ("Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini"),
# once in some thousands of runs on a busy machine: the program has said all
# it had to say, then the status becomes 127 and that line is added to its
# standard error (or to a script's output, for a program the script ran).
# It is Wine's teardown, not the program's, so such a run is made again
# (twice at most).
WINE_TEARDOWN_FAULT = b"Inconsistency detected by ld.so: "


def run(argv, **options):
    """subprocess.run, but a run that ended in Wine's teardown fault is made again."""
    for _ in range(3):
        proc = subprocess.run(argv, **options)
        said = (proc.stdout or b"") + (proc.stderr or b"")
        if not (WINDOWS and WINE_TEARDOWN_FAULT in said):
            break
    return proc


def open_in_some_process(path):
    """Whether any process this one may look at has `path` open (under Wine,
    the Wine server holds the files that Windows programs open)."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        fds = os.path.join("/proc", pid, "fd")
        try:
            if any(os.readlink(os.path.join(fds, fd)) == path for fd in os.listdir(fds)):
                return True
        except OSError:
            pass
    return False


def copy_being_written(pid, directory):
    """How many bytes the copy that process `pid` is writing in `directory`
    holds (named or not: it is found among the process's open files), or 0."""
    fds = "/proc/%d/fd" % pid
    for fd in os.listdir(fds):
        try:
            target = os.readlink(os.path.join(fds, fd))
            if target.startswith(directory + os.sep) and not target.endswith(os.sep + "in.wav"):
                return os.stat(os.path.join(fds, fd)).st_size
        except OSError:
            pass
    return 0


# Every signal that ends a process by default, SIGKILL included; SIGPIPE and
# SIGXFSZ are ignored by the tool.
FATAL_SIGNALS = [] if WINDOWS else [
    signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
    signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU, signal.SIGABRT, signal.SIGTRAP,
    signal.SIGSYS, signal.SIGSEGV, signal.SIGILL, signal.SIGFPE, signal.SIGBUS, signal.SIGRTMIN,
    signal.SIGKILL]


def limit_open_files(count):
    """A preexec function: at most `count` open files (0 to 2 and the input, for 4)."""
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (count, count))


def need_seccomp(case):
    if WINDOWS or os.uname().machine != "x86_64" or not sys.platform.startswith("linux"):
        case.skipTest("refusing O_TMPFILE needs a seccomp filter for x86-64 Linux")


def refuse_unnamed_files(error):
    """A preexec function: from then on an open() of an unnamed file
    (O_TMPFILE) fails with `error`, as on a file system that has none. A
    seccomp filter, kept across exec."""
    def install():
        ld, ja, jeq, and_, ret = 0x20, 0x05, 0x15, 0x54, 0x06  # BPF_LD|W|ABS, JMP|JA, JMP|JEQ|K, ...
        allow, refuse = 0x7FFF0000, 0x00050000 | error  # SECCOMP_RET_ALLOW, SECCOMP_RET_ERRNO
        o_tmpfile = 0o20000000 | 0o200000
        program = [  # (code, jump if true, jump if false, k), over struct seccomp_data
            (ld, 0, 0, 4), (jeq, 1, 0, 0xC000003E), (ret, 0, 0, allow),  # x86-64 only
            (ld, 0, 0, 0), (jeq, 2, 0, 257), (jeq, 3, 0, 2), (ret, 0, 0, allow),  # openat? open?
            (ld, 0, 0, 32), (ja, 0, 0, 1),  # openat's flags: its third argument
            (ld, 0, 0, 24),  # open's: its second
            (and_, 0, 0, o_tmpfile), (jeq, 0, 1, o_tmpfile), (ret, 0, 0, refuse), (ret, 0, 0, allow),
        ]

        class SockFilter(ctypes.Structure):
            _fields_ = [("code", ctypes.c_uint16), ("jt", ctypes.c_uint8), ("jf", ctypes.c_uint8),
                        ("k", ctypes.c_uint32)]

        class SockFprog(ctypes.Structure):
            _fields_ = [("len", ctypes.c_uint16), ("filter", ctypes.POINTER(SockFilter))]

        filters = (SockFilter * len(program))(*[SockFilter(*row) for row in program])
        fprog = SockFprog(len(program), filters)
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.byref(fprog), 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "seccomp")  # PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP
    return install


class Result:
    def __init__(self, proc):
        self.code = proc.returncode
        self.stdout = (proc.stdout or b"").decode("utf-8", "surrogateescape")
        self.stderr = (proc.stderr or b"").decode("utf-8", "surrogateescape")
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

    def run_tool(self, *args, vm_limit=None, env=None, cwd=None, preexec=None, **popen):
        def prepare():
            if vm_limit:
                resource.setrlimit(resource.RLIMIT_AS, (vm_limit, vm_limit))
            if preexec:
                preexec()

        popen.setdefault("stdout", subprocess.PIPE)
        popen.setdefault("stderr", subprocess.PIPE)
        proc = run(CMD + list(args), cwd=cwd or self.dir, stdin=subprocess.DEVNULL, timeout=600,
                   env=dict(os.environ, **(env or {})),
                   preexec_fn=prepare if vm_limit or preexec else None, **popen)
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


# A LIST chunk as ffmpeg writes it by default: 26 bytes, not a multiple of 4.
LIST_26 = chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 14) + b"Lavf60.16.100\0")
LIST_56 = chunk(b"LIST", b"INFOICMT" + struct.pack("<I", 44) + b"tagged in an editor, with a comment".ljust(44, b"\0"))
BEXT = chunk(b"bext", b"Broadcast take 3".ljust(602, b"\0"))
JUNK = chunk(b"JUNK", bytes(28))
FMT = chunk(b"fmt ", fmt_body())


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
            ("rate 0x40000000", wav(data, rate=0x40000000), "'in.wav' is not an WAV file!"),
            ("no data chunk, no WAVEfmt at 8", riff(JUNK, FMT, LIST_26), "'in.wav' is not an WAV file!"),
            ("RF64 without ds64", b"RF64" + riff(FMT, chunk(b"data", data))[4:], "'in.wav' is not an WAV file!"),
            ("RF64 without a data chunk", rf64(FMT, LIST_26, data_size=len(data)), "'in.wav' is not an WAV file!"),
            ("RF64 float", rf64(chunk(b"fmt ", fmt_body(fmt=3)), chunk(b"data", data, 0xFFFFFFFF),
                                data_size=len(data)), "not support compressed format"),
            ("extensible float", riff(chunk(b"fmt ", extensible_body(guid=FLOAT_GUID)), chunk(b"data", data)),
             "not support compressed format"),
            ("extensible 24-bit", riff(chunk(b"fmt ", extensible_body(bits=24)), chunk(b"data", data)),
             "support 16bit only"),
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



class Layouts(Case):
    """Files laid out as recorders, editors and converters write them: each
    holds the same audio and must give the copy of the canonical file."""

    KEPT = sound(3000, QUIET)
    AUDIO = silence(100) + KEPT + silence(80, 1)
    COPY = wav(normalised(KEPT, QUIET))

    def layouts(self, audio):
        """(name, file, whether the file's audio is `audio` exactly): one
        layout adds a stray byte, a partial frame that the copy drops."""
        return [
            ("LIST of 26 before data", riff(FMT, LIST_26, chunk(b"data", audio)), True),
            ("LIST of 56 before data", riff(FMT, LIST_56, chunk(b"data", audio)), True),
            ("bext and LIST before data", riff(BEXT, FMT, LIST_26, chunk(b"data", audio)), True),
            ("JUNK before fmt", riff(JUNK, FMT, chunk(b"data", audio)), True),
            ("18-byte fmt", riff(chunk(b"fmt ", fmt_body(extra=b"\0\0")), chunk(b"data", audio)), True),
            ("extensible PCM", riff(chunk(b"fmt ", extensible_body()), chunk(b"data", audio)), True),
            ("LIST after data", riff(FMT, chunk(b"data", audio), LIST_26), True),
            ("LIST after an odd-sized data chunk", riff(FMT, chunk(b"data", audio + b"\x07"), LIST_26),
             False),
            ("data size 0, nothing after", header(0) + audio, True),
            ("data size 0xFFFFFFFF, nothing after", header(0xFFFFFFFF) + audio, True),
            ("stale smaller data size", header(len(audio) // 2) + audio, True),
            ("RF64, the data size in ds64", rf64(FMT, chunk(b"data", audio, 0xFFFFFFFF), data_size=len(audio)),
             True),
            ("BW64 with LIST chunks around the data",
             rf64(FMT, LIST_26, chunk(b"data", audio, 0xFFFFFFFF), LIST_56, data_size=len(audio), form=b"BW64"),
             True),
            ("RF64 whose data chunk gives its own size",
             rf64(FMT, chunk(b"data", audio), LIST_26, data_size=len(audio) + 4000), True),
        ]

    def test_every_layout_gives_the_canonical_copy(self):
        self.put("canon.wav", wav(self.AUDIO))
        self.assertWritten(self.run_tool("canon.wav"), "canon.wav.wav", self.COPY)
        for name, file, _ in self.layouts(self.AUDIO):
            with self.subTest(name):
                self.put("in.wav", file)
                self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", self.COPY)

    def test_nothing_to_cut_is_judged_on_the_audio_alone(self):
        loud = sound(2000, LOUD)
        for name, file, audio_alone in self.layouts(loud):
            if not audio_alone:
                continue  # the stray byte is cut: there is something to cut
            with self.subTest(name):
                self.put("in.wav", file)
                self.assertRun(self.run_tool("in.wav"), "  reading whole..",
                               "pcmtidy: 'in.wav' does not need to normalize and remove silence\n")
                self.assertEqual(self.files(), ["in.wav"])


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

                ok = run(CMD, capture_output=True, preexec_fn=limit).stdout.startswith(b"pcmtidy")
                low, high = (low, mid) if ok else (mid, high)
            cls._base_vm = high
        return cls._base_vm

    def streaming_limit(self):
        if WINDOWS:
            self.skipTest("a memory limit cannot force streaming on Windows; the native suite covers it")
        if NO_VM_LIMIT:
            self.skipTest("needs a virtual-memory limit, which the sanitizer build cannot run under")
        # Room for one block and the table, not for a file of 18 MiB or more.
        return self.base_vm() + BLOCK_SIZE + 3 * MIB // 2

    PIECE = 4096  # frames of sound repeated to make up a big body

    def big_data(self, blocks, extra, peak):
        """Sample data of `blocks` blocks plus `extra` bytes (a multiple of 4):
        1000 silent frames, sound, 1000 silent frames."""
        size = blocks * BLOCK_SIZE + extra
        piece = sound(self.PIECE, peak)
        body_size = size - 8000
        body = piece * (body_size // len(piece)) + sound((body_size % len(piece)) // 4, peak)
        return silence(1000) + body + silence(1000), body

    def quiet_copy(self, body):
        """The copy of a quiet big_data body, normalised piece by piece."""
        piece = 4 * self.PIECE
        tail_frames = (len(body) % piece) // 4
        return wav(normalised(sound(self.PIECE, QUIET), QUIET) * (len(body) // piece) +
                   normalised(sound(tail_frames, QUIET), QUIET))

    def check_both_modes(self, file, expected, fragments_whole, fragments_streamed):
        """The copy, read whole and then streamed, is `expected` both times."""
        self.put("big.wav", file)
        self.assertWritten(self.run_tool("big.wav"), "big.wav.wav", expected, fragments_whole)
        with self.subTest("streamed"):
            limit = self.streaming_limit()
            self.assertGreater(len(file), limit - self.base_vm())
            os.remove(self.path("big.wav.wav"))
            self.assertWritten(self.run_tool("big.wav", vm_limit=limit), "big.wav.wav", expected,
                               fragments_streamed)

    def test_loud_file_of_several_blocks(self):
        data, body = self.big_data(2, 12, LOUD)
        self.check_both_modes(wav(data), wav(body), "  reading whole..  not normalize; ",
                              "  reading..  not normalize;   reading..")

    def test_loud_file_whose_sound_ends_blocks_before_its_end(self):
        """Loud sound that stops blocks before the end: the end of what is
        kept is found however many silent blocks follow, and wherever in its
        block the last sound lies."""
        piece = sound(self.PIECE, LOUD)
        for name, body_bytes, silent_frames, orphan in (
                ("in the first block, two silent blocks after", 4 * MIB, BLOCK_SIZE // 2, b"\x00\x80"),
                ("one frame into the second block", BLOCK_SIZE - 4000 + 4, BLOCK_SIZE // 4 + 10, b""),
                ("at the very end of the second block", 2 * BLOCK_SIZE - 4000, BLOCK_SIZE // 4, b"\x05")):
            with self.subTest(name):
                rest = body_bytes % len(piece) // 4
                body = piece * (body_bytes // len(piece)) + (sound(rest, LOUD) if rest else b"")
                data = silence(1000) + body + silence(silent_frames) + orphan
                self.check_both_modes(wav(data), wav(body), "  reading whole..  not normalize; ",
                                      "  reading..  not normalize;   reading..")

    def test_quiet_file_of_two_blocks_and_one_byte(self):
        data, body = self.big_data(2, 0, QUIET)
        # One byte more than two blocks: it arrives as a block of its own.
        self.check_both_modes(wav(data + b"\x05"), self.quiet_copy(body), "  reading whole..",
                              "  reading..  reading..")

    def test_kept_range_that_starts_past_the_first_block(self):
        lead = silence(BLOCK_SIZE // 4 + 100)
        body = sound(4096, LOUD) * 300
        self.check_both_modes(wav(lead + body + silence(10)), wav(body),
                              "  reading whole..  not normalize; ",
                              "  reading..  not normalize;   reading..")

    def test_chunks_around_the_audio_in_both_modes(self):
        data, body = self.big_data(1, 2 * MIB, QUIET)
        expected = self.quiet_copy(body)
        for name, file in (("LIST before data", riff(FMT, LIST_26, chunk(b"data", data))),
                           ("JUNK first, LIST after", riff(JUNK, FMT, chunk(b"data", data), LIST_56)),
                           ("RF64", rf64(FMT, LIST_26, chunk(b"data", data, 0xFFFFFFFF), data_size=len(data)))):
            with self.subTest(name):
                self.check_both_modes(file, expected, "  reading whole..", "  reading..  reading..")

    def test_one_thread_searches_all_of_a_block_for_the_peak(self):
        """A block large enough to share its peak search: on one thread the
        calling thread searches the helper's half too."""
        frames_ = [1000, 1000] * (1024 * 1024)
        frames_[2 * 3 * 1024 * 256:2 * 3 * 1024 * 256 + 2] = [20000, 20000]  # three quarters in
        body = frames(frames_)
        self.put("in.wav", wav(body))
        copy = wav(normalised(body, 20000))
        self.assertEqual(samples_of(copy[44:48]).tolist(), [1507, 1507])
        for env in ({}, {"PCMTIDY_THREADS": "1"}):
            with self.subTest(env=env):
                self.assertWritten(self.run_tool("in.wav", env=env), "in.wav.wav", copy)

    def test_one_thread_gives_the_same_bytes(self):
        """PCMTIDY_THREADS=1 turns the helper threads off; nothing else changes."""
        quiet, quiet_body = self.big_data(0, 6 * MIB + 12, QUIET)
        loud, loud_body = self.big_data(0, 6 * MIB + 12, LOUD)
        for name, file, fragments in (("quiet", wav(quiet), "  reading whole.."),
                                      ("loud", wav(loud), "  reading whole..  not normalize; ")):
            with self.subTest(name):
                self.put("in.wav", file)
                self.assertEqual(self.run_tool("in.wav").code, 0)
                with_helpers = self.get("in.wav.wav")
                os.remove(self.path("in.wav.wav"))
                self.assertWritten(self.run_tool("in.wav", env={"PCMTIDY_THREADS": "1"}), "in.wav.wav",
                                   with_helpers, fragments)
        self.assertEqual(with_helpers, wav(loud_body))

    @unittest.skipIf(WINDOWS or NO_VM_LIMIT, "needs a virtual-memory limit")
    def test_every_memory_limit_that_can_work_gives_the_copy(self):
        """Whatever the limit lets it have (a mapping, helper threads, pieces,
        a block buffer), the run makes the same copy; it says it is out of
        memory only below the least that streaming needs, never above it."""
        for name, extra_bytes, limits in (
                # A file smaller than a block streams through a buffer of its own size.
                ("4 MiB", 4 * MIB, range(0, 40 * MIB, MIB // 4)),
                # The file can be mapped, but the pieces and threads beside it hardly fit.
                ("20 MiB", 20 * MIB, range(12 * MIB, 44 * MIB, MIB // 4))):
            with self.subTest(name):
                data, _ = self.big_data(0, extra_bytes, QUIET)
                self.put("in.wav", wav(data))
                self.assertEqual(self.run_tool("in.wav").code, 0)
                expected = self.get("in.wav.wav")
                os.remove(self.path("in.wav.wav"))
                outcomes = []
                for extra in limits:
                    result = self.run_tool("in.wav", vm_limit=self.base_vm() + extra)
                    if result.code == 0:
                        self.assertIn(result.stdout, ("  reading whole..  wrote 'in.wav.wav'\n",
                                                      "  reading..  reading..  wrote 'in.wav.wav'\n"))
                        self.assertEqual(self.get("in.wav.wav"), expected, f"limit base + {extra}")
                        os.remove(self.path("in.wav.wav"))
                        outcomes.append(result.stdout.split("  wrote")[0])
                    else:
                        self.assertEqual((result.stderr, result.code),
                                         ("pcmtidy: unable to allocate memory\n", 1), f"limit base + {extra}")
                        self.assertNotIn("  reading..", outcomes, f"out of memory at base + {extra}")
                        self.assertNotIn("  reading whole..", outcomes, f"out of memory at base + {extra}")
                        outcomes.append("out of memory")
                    self.assertEqual(self.files(), ["in.wav"])
                # The sweep crossed from too little memory to the mapped file.
                self.assertEqual(outcomes[0], "out of memory")
                self.assertIn("  reading whole..", outcomes)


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

    @posix_only("a limit on open files")
    @unittest.skipIf(SANITIZED, "the sanitizers need files of their own at exit")
    def test_output_that_would_be_the_input_is_refused_before_anything_is_created(self):
        """With no descriptor to spare for the copy, the refusal is still the
        one about the input: it comes before the copy is created."""
        file, _ = loud_take()
        self.put("in.wav", file)
        os.symlink("in.wav", self.path("in.wav.wav"))
        self.assertRun(self.run_tool("in.wav", preexec=limit_open_files(4)), "  reading whole..  not normalize; ",
                       "pcmtidy: 'in.wav.wav' would overwrite the input file\n")
        self.assertEqual(self.get("in.wav"), file)

    @posix_only("a limit on open files, and /proc")
    @unittest.skipIf(SANITIZED, "the sanitizers need files of their own at exit")
    def test_copy_that_cannot_be_created(self):
        file, _ = loud_take()
        self.put("in.wav", file)
        for name, cwd, preexec in (("no descriptor to spare", self.dir, limit_open_files(4)),
                                   ("a directory that takes no files", "/proc", None)):
            with self.subTest(name):
                result = self.run_tool(self.path("in.wav"), cwd=cwd, preexec=preexec)
                self.assertRun(result, "  reading whole..  not normalize; ", "pcmtidy: unable to write 'in.wav.wav'!\n")
                self.assertEqual(self.files(), ["in.wav"])

    def test_output_name_that_is_a_directory(self):
        self.put("in.wav", loud_take()[0])
        os.mkdir(self.path("in.wav.wav"))
        self.assertRun(self.run_tool("in.wav"), "  reading whole..  not normalize; ",
                       "pcmtidy: unable to write 'in.wav.wav'!\n")
        # No temporary copy is left behind, and the directory is as it was.
        self.assertEqual(self.files(), ["in.wav", "in.wav.wav"])
        self.assertEqual(os.listdir(self.path("in.wav.wav")), [])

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

    @posix_only("no symlink loops to make there")
    def test_input_that_cannot_be_queried_is_unreadable_not_missing(self):
        os.symlink("loop.wav", self.path("loop.wav"))
        self.assertRun(self.run_tool("loop.wav"), "", "pcmtidy: unable to read 'loop.wav'!\n")
        self.put("file.wav", b"x")
        self.assertRun(self.run_tool("file.wav/x.wav"), "", "pcmtidy: 'file.wav/x.wav' does not exist!\n")

    @posix_only("symlinks need privileges there")
    def test_input_through_a_symlink_is_read(self):
        file, kept = loud_take()
        self.put("real.wav", file)
        os.symlink("real.wav", self.path("link.wav"))
        self.assertWritten(self.run_tool("link.wav"), "link.wav.wav", wav(kept),
                           "  reading whole..  not normalize; ")

    @posix_only("no POSIX permissions there")
    def test_unreadable_input_as_an_ordinary_user(self):
        self.put("locked.wav", loud_take()[0])
        os.chmod(self.path("locked.wav"), 0)
        preexec = None
        if os.geteuid() == 0:
            # Root reads anything: run as nobody, in a directory it may use.
            os.chmod(self.dir, 0o777)

            def preexec():
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)
            try:
                reachable = self.run_tool(preexec=preexec).stdout.startswith("pcmtidy version")
            except OSError:
                reachable = False
            if not reachable:
                self.skipTest("the build under test is not reachable by an unprivileged user here")
        self.assertRun(self.run_tool("locked.wav", preexec=preexec), "",
                       "pcmtidy: unable to read 'locked.wav'!\n")
        self.assertEqual(self.files(), ["locked.wav"])

    def test_sizes_around_4_gib(self):
        # Sparse files; the mono header makes the run stop once it is read.
        path = self.put("big.wav", wav(sound(10, LOUD), channels=1))
        os.truncate(path, (1 << 32) - 1)
        self.assertRun(self.run_tool("big.wav"), "  reading whole..", "pcmtidy: support stereo only\n")
        for size in (1 << 32, 5 << 30):
            with self.subTest(size=size):
                os.truncate(path, size)
                self.assertRun(self.run_tool("big.wav"), "",
                               "pcmtidy: 'big.wav' is too large (4 GiB or more)\n")
                self.assertEqual(self.files(), ["big.wav"])

    def test_size_that_overstates_what_can_be_read(self):
        overstated = "/sys/devices/system/cpu/online"
        if WINDOWS or not os.access(overstated, os.R_OK) or os.path.getsize(overstated) < 44:
            self.skipTest(f"no {overstated} that claims more than it holds")
        self.assertRun(self.run_tool(overstated), "  reading whole..",
                       f"pcmtidy: unable to read fullsize of '{overstated}'\n")
        self.assertEqual(self.files(), [])


class Replace(Case):
    """The copy appears only complete: a run that fails or is stopped leaves
    the directory as it was, an earlier copy included."""

    EARLIER = b"an earlier, good copy"

    def take(self, frames_kept, peak=LOUD):
        """A recording with `frames_kept` frames to keep, and its copy."""
        piece = sound(4096, peak)
        kept = piece * (frames_kept // 4096) + sound(frames_kept % 4096 or 4, peak)
        return wav(silence(10) + kept + silence(10)), wav(kept)

    def assertLeftAsItWas(self, result, message, cwd=None):
        self.assertEqual((result.stderr, result.code), (message, 1))
        cwd = cwd or self.dir
        self.assertEqual(sorted(os.listdir(cwd)), (["in.wav"] if cwd == self.dir else []) + ["in.wav.wav"])
        with open(os.path.join(cwd, "in.wav.wav"), "rb") as f:
            self.assertEqual(f.read(), self.EARLIER)

    def small_disk(self, name, size):
        """A fresh tmpfs of `size` bytes, where root may mount one."""
        if not hasattr(os, "geteuid") or os.geteuid() != 0:
            self.skipTest("a small disk needs root to mount a tmpfs; the file-size limit stands in")
        mount = self.path(name)
        os.mkdir(mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", mount],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", mount], capture_output=True)
        return mount

    # (where the write fails, bytes left on the disk, frames kept)
    FULL_DISK_CASES = (("at the header", 0, 256 * 1024), ("in the middle", 256 * 1024, 1 << 20),
                       ("at the final flush", 0, 8))
    # (where the write fails, the file-size limit in bytes, frames kept)
    SIZE_LIMIT_CASES = (("at the header", 50, 256 * 1024), ("in the middle", 256 * 1024, 1 << 20),
                        ("at the final flush", 50, 8))

    def test_full_disk(self):
        for name, room, frames_kept in self.FULL_DISK_CASES:
            with self.subTest(name):
                disk = self.small_disk(name.replace(" ", "-"), 1 << 20)
                file, _ = self.take(frames_kept)
                self.put("in.wav", file)
                with open(os.path.join(disk, "in.wav.wav"), "wb") as f:
                    f.write(self.EARLIER)
                # Fill the disk, all but `room` bytes.
                filler = os.path.join(disk, "filler")
                with open(filler, "wb", buffering=0) as f:
                    try:
                        while f.write(bytes(4096)):
                            pass
                    except OSError:
                        pass
                os.truncate(filler, max(0, os.path.getsize(filler) - room))
                result = self.run_tool(self.path("in.wav"), cwd=disk)
                os.remove(filler)
                self.assertLeftAsItWas(result, "pcmtidy: unable to write 'in.wav.wav' pcmdata\n", disk)

    @posix_only("no file-size limit there")
    def test_file_size_limit(self):
        for name, limit, frames_kept in self.SIZE_LIMIT_CASES:
            with self.subTest(name):
                file, _ = self.take(frames_kept)
                self.put("in.wav", file)
                self.put("in.wav.wav", self.EARLIER)
                fsize = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                # The limit fails the write; it does not kill the run with SIGXFSZ.
                self.assertLeftAsItWas(self.run_tool("in.wav", preexec=fsize),
                                       "pcmtidy: unable to write 'in.wav.wav' pcmdata\n")

    def start_and_catch(self, preexec=None):
        """Starts a run on in.wav and stops it (SIGSTOP) once its copy holds
        data; returns the stopped process, or fails if the run ended first."""
        def prepare():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # no core files in the directory
            if preexec:
                preexec()

        proc = subprocess.Popen(CMD + ["in.wav"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=prepare)
        self.addCleanup(lambda: proc.poll() is not None or proc.kill())
        while proc.poll() is None:
            os.kill(proc.pid, signal.SIGSTOP)
            if copy_being_written(proc.pid, self.dir) > 0:
                return proc
            os.kill(proc.pid, signal.SIGCONT)
            time.sleep(0.0005)
        proc.communicate()
        self.fail("the run ended before its copy held data")

    def assertKilledLeavingNothing(self, signals, preexec=None):
        """Each way a run can be killed in the middle of its write leaves the
        directory as it was: the earlier copy intact, no file added."""
        file, _ = self.take(32 * 1024 * 1024, QUIET)  # 128 MiB to write
        self.put("in.wav", file)
        for sig in signals:
            with self.subTest(signal=signal.Signals(sig).name):
                self.put("in.wav.wav", self.EARLIER)

                def with_default_disposition():
                    # The suite itself may run under nohup or in the background.
                    if sig != signal.SIGKILL:
                        signal.signal(sig, signal.SIG_DFL)
                    if preexec:
                        preexec()

                proc = self.start_and_catch(with_default_disposition)
                os.kill(proc.pid, sig)
                os.kill(proc.pid, signal.SIGCONT)
                proc.communicate(timeout=120)
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(self.files(), ["in.wav", "in.wav.wav"])
                self.assertEqual(self.get("in.wav.wav"), self.EARLIER)

    @posix_only("POSIX signals")
    def test_killed_in_the_middle_of_a_large_write(self):
        self.assertKilledLeavingNothing(FATAL_SIGNALS)

    @posix_only("POSIX signals")
    def test_killed_where_the_file_system_has_no_unnamed_files(self):
        # There the copy has a name from the start, which SIGKILL leaves behind.
        need_seccomp(self)
        self.assertKilledLeavingNothing([s for s in FATAL_SIGNALS if s != signal.SIGKILL],
                                        refuse_unnamed_files(errno.EOPNOTSUPP))

    def start_windows_run(self, frames_kept, copy_holds):
        """Starts a Windows run on in.wav (an earlier copy beside it) and
        returns it once its hidden copy holds `copy_holds` bytes; fails if the
        run ended first."""
        file, _ = self.take(frames_kept, QUIET)
        self.put("in.wav", file)
        self.put("in.wav.wav", self.EARLIER)
        proc = subprocess.Popen(CMD + ["in.wav"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is not None or proc.kill())
        while proc.poll() is None:
            temps = [n for n in os.listdir(self.dir) if n.endswith(".tmp")]
            try:
                if temps and os.path.getsize(self.path(temps[0])) > copy_holds:
                    return proc
            except FileNotFoundError:
                pass
            time.sleep(0.001)
        proc.communicate()
        self.fail(f"the run ended before its copy held {copy_holds} bytes")

    def assertLeftAsItWasOnWindows(self):
        # The process's handles are closed once the Wine server has seen it go.
        deadline = time.monotonic() + 10
        while self.files() != ["in.wav", "in.wav.wav"] and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.files(), ["in.wav", "in.wav.wav"])
        self.assertEqual(self.get("in.wav.wav"), self.EARLIER)

    @windows_only("a Windows process killed from outside, as Task Manager does")
    def test_process_killed_in_the_middle_of_a_large_write(self):
        proc = self.start_windows_run(32 * 1024 * 1024, MIB)  # 128 MiB to write
        proc.kill()
        proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, -signal.SIGKILL)
        self.assertLeftAsItWasOnWindows()

    @windows_only("a mapped file cut short under a Windows process (Wine raises the fault)")
    def test_input_cut_short_while_a_windows_run_writes_its_copy(self):
        """The mapping's guard answers for the fault: one message, exit 1,
        nothing left behind."""
        proc = self.start_windows_run(64 * 1024 * 1024, 16 * MIB)  # 256 MiB to write
        os.truncate(self.path("in.wav"), 4096)
        _, err = proc.communicate(timeout=120)
        self.assertEqual((err.replace(b"\r\n", b"\n"), proc.returncode),
                         (b"pcmtidy: unable to read all of 'in.wav'\n", 1))
        self.assertLeftAsItWasOnWindows()

    @posix_only("POSIX signals")
    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        """Under nohup SIGHUP arrives ignored: the run goes on to its copy."""
        file, copy = self.take(32 * 1024 * 1024)
        self.put("in.wav", file)
        proc = self.start_and_catch(lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        os.kill(proc.pid, signal.SIGHUP)
        os.kill(proc.pid, signal.SIGCONT)
        out, err = proc.communicate(timeout=120)
        self.assertEqual((out, err, proc.returncode),
                         (b"  reading whole..  not normalize;   wrote 'in.wav.wav'\n", b"", 0))
        self.assertEqual(self.get("in.wav.wav"), copy)

    @posix_only("POSIX mappings and signals")
    def test_input_cut_short_while_the_copy_is_written(self):
        """Every helper thread reading the mapping faults: one message, once.
        (Both helpers fault in about four runs of ten; twelve runs all miss
        that less than once in four hundred.)"""
        file, _ = self.take(32 * 1024 * 1024, QUIET)
        for attempt in range(12):
            with self.subTest(attempt=attempt):
                self.put("in.wav", file)
                self.put("in.wav.wav", self.EARLIER)
                proc = self.start_and_catch()
                os.truncate(self.path("in.wav"), 4096)
                os.kill(proc.pid, signal.SIGCONT)
                out, err = proc.communicate(timeout=120)
                self.assertEqual((err, proc.returncode), (b"pcmtidy: unable to read all of 'in.wav'\n", 1))
                self.assertEqual(self.files(), ["in.wav", "in.wav.wav"])
                self.assertEqual(self.get("in.wav.wav"), self.EARLIER)

    @posix_only("POSIX file systems")
    def test_file_systems_without_unnamed_files(self):
        """Where O_TMPFILE is refused as some network and FUSE file systems
        do, the copy goes through a named temporary file; any other refusal
        is a failure to write."""
        need_seccomp(self)
        file, copy = self.take(1000)
        self.put("in.wav", file)
        for err in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
            with self.subTest(errno=errno.errorcode[err]):
                self.put("in.wav.wav", self.EARLIER)
                self.assertWritten(self.run_tool("in.wav", preexec=refuse_unnamed_files(err)), "in.wav.wav",
                                   copy, "  reading whole..  not normalize; ")
                self.assertEqual(self.files(), ["in.wav", "in.wav.wav"])
        self.put("in.wav.wav", self.EARLIER)
        self.assertLeftAsItWas(self.run_tool("in.wav", preexec=refuse_unnamed_files(errno.EACCES)),
                               "pcmtidy: unable to write 'in.wav.wav'!\n")

    @posix_only("symlinks and FIFOs are POSIX here")
    def test_links_and_fifos_at_the_copys_name_are_replaced(self):
        file, copy = self.take(1000)
        self.put("in.wav", file)
        self.put("other", b"not to be touched")
        for how in ("symlink to a file", "symlink to /dev/full", "dangling symlink", "hard link", "FIFO"):
            with self.subTest(how):
                target = self.path("in.wav.wav")
                if how == "symlink to a file":
                    os.symlink("other", target)
                elif how == "symlink to /dev/full":
                    os.symlink("/dev/full", target)
                elif how == "dangling symlink":
                    os.symlink("nowhere/at/all", target)
                elif how == "hard link":
                    os.link(self.path("other"), target)
                else:
                    os.mkfifo(target)
                self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", copy,
                                   "  reading whole..  not normalize; ")
                self.assertFalse(os.path.islink(target))
                self.assertEqual(self.get("other"), b"not to be touched")
                self.assertEqual(self.files(), ["in.wav", "in.wav.wav", "other"])
                os.remove(target)

    @posix_only("POSIX permissions")
    def test_the_copy_has_the_permissions_of_a_new_file(self):
        file, copy = self.take(100)
        self.put("in.wav", file)
        self.put("in.wav.wav", self.EARLIER)
        os.chmod(self.path("in.wav.wav"), 0o600)
        for mask, mode in ((0o022, 0o644), (0o077, 0o600), (0o002, 0o664)):
            with self.subTest(umask=oct(mask)):
                self.assertWritten(self.run_tool("in.wav", preexec=lambda: os.umask(mask)), "in.wav.wav",
                                   copy, "  reading whole..  not normalize; ")
                self.assertEqual(os.stat(self.path("in.wav.wav")).st_mode & 0o777, mode)

    @posix_only("Wine gives every Unix file system the same volume serial number")
    def test_copy_across_file_systems_with_equal_file_numbers(self):
        # The first file made on a fresh tmpfs gets the same number on each:
        # a file is the same only on the same device too.
        source = self.small_disk("source", 1 << 20)
        target = self.small_disk("target", 1 << 20)
        file, copy = self.take(100)
        with open(os.path.join(source, "in.wav"), "wb") as f:
            f.write(file)
        with open(os.path.join(target, "in.wav.wav"), "wb") as f:
            f.write(self.EARLIER)
        if os.stat(os.path.join(source, "in.wav")).st_ino != os.stat(os.path.join(target, "in.wav.wav")).st_ino:
            self.skipTest("this kernel numbers tmpfs files differently")
        result = self.run_tool(os.path.join(source, "in.wav"), cwd=target)
        self.assertEqual((result.stdout, result.stderr, result.code),
                         ("  reading whole..  not normalize;   wrote 'in.wav.wav'\n", "", 0))
        with open(os.path.join(target, "in.wav.wav"), "rb") as f:
            self.assertEqual(f.read(), copy)

    @windows_only("a copy held open by another Windows program")
    def test_an_earlier_copy_held_open_for_a_moment_is_replaced(self):
        """A file that another program has open (a player, a virus scanner,
        the run before) cannot be replaced until it is closed: the run waits
        for it a little rather than fail."""
        file, copy = self.take(4096)
        self.put("in.wav", file)
        self.put("in.wav.wav", self.EARLIER)
        holder = subprocess.Popen(["wine", "cmd", "/c", "ping -n 3 127.0.0.1 >nul <in.wav.wav"],
                                  cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(holder.wait, 60)
        deadline = time.monotonic() + 60
        while not open_in_some_process(self.path("in.wav.wav")):
            self.assertLess(time.monotonic(), deadline, "the holder never opened the copy")
            time.sleep(0.02)
        # The holder lets go about two seconds after it starts, long after
        # the run has first tried to replace the copy.
        self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", copy, "  reading whole..  not normalize; ")
        self.assertEqual(self.files(), ["in.wav", "in.wav.wav"])

    def test_two_runs_onto_one_name(self):
        file_a, copy_a = self.take(4 * 1024 * 1024, LOUD)
        file_b, copy_b = self.take(4 * 1024 * 1024 + 4096, 31000)
        self.put("a/take.wav", file_a)
        self.put("b/take.wav", file_b)
        procs = [subprocess.Popen(CMD + [os.path.join(d, "take.wav")], cwd=self.dir,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                 for d in ("a", "b")]
        for proc in procs:
            out, err = proc.communicate(timeout=300)
            self.assertEqual((out.replace(b"\r\n", b"\n"), err, proc.returncode),
                             (b"  reading whole..  not normalize;   wrote 'take.wav.wav'\n", b"", 0))
        self.assertIn(self.get("take.wav.wav"), (copy_a, copy_b))
        self.assertEqual(self.files(), ["a", "b", "take.wav.wav"])


class Process(Case):
    """The run in the environments scripts start it in."""

    @posix_only("POSIX descriptors")
    def test_closed_standard_streams(self):
        file, kept = loud_take()
        self.put("in.wav", file)

        def closing(*fds, fsize=None):
            def preexec():
                for fd in fds:
                    os.close(fd)
                if fsize is not None:
                    resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
            return preexec

        # Standard error closed: the copy must not become descriptor 2.
        result = self.run_tool("in.wav", preexec=closing(2))
        self.assertEqual((result.stdout, result.code), ("  reading whole..  not normalize;   wrote 'in.wav.wav'\n", 0))
        self.assertEqual(self.get("in.wav.wav"), wav(kept))
        # And with a write that fails, what it says goes nowhere, not into a file.
        for fds in ((2,), (1, 2)):
            with self.subTest(closed=fds):
                self.put("in.wav.wav", b"earlier")
                result = self.run_tool("in.wav", preexec=closing(*fds, fsize=50))
                self.assertEqual(result.code, 1)
                self.assertEqual(self.files(), ["in.wav", "in.wav.wav"])
                self.assertEqual(self.get("in.wav.wav"), b"earlier")

    @posix_only("POSIX pipes and signals")
    def test_standard_output_a_closed_pipe(self):
        file, kept = loud_take()
        self.put("in.wav", file)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = self.run_tool("in.wav", stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual((result.stderr, result.code), ("", 0))
        self.assertEqual(self.get("in.wav.wav"), wav(kept))


HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))


def readme_recipe(language):
    """The code block of `language` in the README's batch section."""
    with open(os.path.join(TOP, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## Batch use\n", 1)[1].split("\n## ", 1)[0]
    return section.split(f"```{language}\n", 1)[1].split("```", 1)[0]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Batch(Case):
    """The README's batch recipes, run as a user would."""

    def takes(self):
        """A folder of takes (upper-case names as field recorders write them,
        a loud one with nothing to cut, earlier copies, a subfolder, a file
        that is no recording), and what each option gives: {option: (report
        lines with TAKES for the folder's path, files expected in DEST)}."""
        quiet = sound(500, QUIET)
        loud = sound(300, LOUD)
        self.put("takes/one.wav", wav(silence(50) + quiet + silence(50)))
        self.put("takes/two takes.wav", wav(silence(10) + loud + silence(10)))
        self.put("takes/full.wav", wav(loud))
        self.put("takes/ZOOM0001.WAV", wav(silence(5) + quiet))
        self.put("takes/one.wav.wav", b"an earlier copy")
        self.put("takes/ZOOM0000.WAV.wav", b"an earlier copy")
        self.put("takes/ZOOM0000.WAV.WAV", b"an earlier copy")
        self.put("takes/notes.txt", b"not a recording")
        self.put("takes/day 2/take.wav", wav(quiet + silence(7)))
        self.put("takes/day 2/take.wav.wav", b"an earlier copy")
        top_lines = ["cleaned: one.wav", "cleaned: two takes.wav", "cleaned: ZOOM0001.WAV",
                     "skipped: full.wav: 'TAKES/full.wav' does not need to normalize and remove silence"]
        top_files = {"one.wav.wav": wav(normalised(quiet, QUIET)), "two takes.wav.wav": wav(loud),
                     "ZOOM0001.WAV.wav": wav(normalised(quiet, QUIET))}
        tree_lines = top_lines + ["cleaned: day 2/take.wav"]
        tree_files = dict(top_files, **{"day 2/take.wav.wav": wav(normalised(quiet, QUIET))})
        full = {"full.wav.wav": wav(loud)}
        return {(): (top_lines, top_files), ("-c",): (top_lines, dict(top_files, **full)),
                ("-r",): (tree_lines, tree_files), ("-c", "-r"): (tree_lines, dict(tree_files, **full))}

    def assertReportFollowsEachCleanedLine(self, result, cleaned):
        lines = result.stdout.splitlines()
        self.assertEqual(result.code, 0)
        self.assertEqual(sum(line.startswith("cleaned: ") for line in lines), cleaned)
        for i, line in enumerate(lines):
            self.assertEqual(line.startswith("  kept "), i > 0 and lines[i - 1].startswith("cleaned: "), line)
            if line.startswith("cleaned: "):
                self.assertTrue(i + 1 < len(lines) and lines[i + 1].startswith("  kept "), line)

    def check(self, result, takes_prefix, lines, files, sep="/", fold=lambda line: line):
        """`takes_prefix`: the folder's path with its separator, as the tool is
        given it; `sep`: the separator in the names the script reports; `fold`
        what both sides of each report line go through before they are compared."""
        self.assertEqual(sorted(fold(line) for line in result.stdout.splitlines()),
                         sorted(fold(line.replace("TAKES/", "\0").replace("/", sep).replace("\0", takes_prefix))
                                for line in lines))
        self.assertEqual(result.code, 0)
        found = sorted(os.path.relpath(os.path.join(d, f), self.path("cleaned"))
                       for d, _, names in os.walk(self.path("cleaned")) for f in names)
        self.assertEqual(found, sorted(files))
        for name, content in files.items():
            self.assertEqual(self.get("cleaned/" + name), content, name)

    @posix_only("the bash recipe runs the native build")
    def test_bash_recipe(self):
        cases = self.takes()
        recipe = self.put("pcmtidy-all", readme_recipe("bash").encode())
        # `pcmtidy` on the PATH is the build under test.
        self.put("bin/pcmtidy", f'#!/bin/sh\nexec {shlex.join(CMD)} "$@"\n'.encode())
        os.chmod(self.path("bin", "pcmtidy"), 0o755)
        path = self.path("bin") + os.pathsep + os.environ["PATH"]
        for options, (lines, files) in cases.items():
            with self.subTest(options=options):
                shutil.rmtree(self.path("cleaned"), ignore_errors=True)
                proc = subprocess.run(["bash", recipe, *options, "takes", "cleaned"], cwd=self.dir,
                                      capture_output=True, timeout=120, env=dict(os.environ, PATH=path))
                self.check(Result(proc), self.path("takes") + "/", lines, files)
        with self.subTest("with the report"):
            shutil.rmtree(self.path("cleaned"), ignore_errors=True)
            proc = subprocess.run(["bash", recipe, "takes", "cleaned"], cwd=self.dir, capture_output=True,
                                  timeout=120, env=dict(os.environ, PATH=path, PCMTIDY_REPORT="1"))
            self.assertReportFollowsEachCleanedLine(Result(proc), 3)

    # Every character a Windows file name may hold that cmd could take for
    # syntax, and names the console's code page cannot show.
    AWKWARD_NAMES = ["50% take.wav", "x^y.wav", "rock & roll!.wav", "(live) [mix].wav",
                     "{a},b;c=d~e#f$g@h'.wav", "two  spaces.wav", "-help.wav", "-v.wav",
                     "%PATH%.wav", "!x!.wav", "Aufnahme-\u00e4\u00f6\u00fc-\u30c6\u30a4\u30af.wav"]

    def run_cmd_script(self, *args, beside_the_exe):
        """Runs pcmtidy-all.cmd, beside a copy of pcmtidy.exe (in no folder on
        the PATH), or elsewhere with the exe's folder on the PATH."""
        script = os.path.join(TOP, "packaging", "pcmtidy-all.cmd")
        with open(script, "rb") as f:
            text = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        exe_dir = os.path.dirname(CMD[-1])
        if beside_the_exe:
            where = self.put("tools/pcmtidy-all.cmd", text)
            shutil.copy(CMD[-1], self.path("tools", "pcmtidy.exe"))
            env = dict(os.environ)
        else:
            where = self.put("scripts/pcmtidy-all.cmd", text)
            env = dict(os.environ, WINEPATH=windows_path(exe_dir))
        proc = run(["wine", "cmd", "/c", windows_path(where), *args], cwd=self.dir,
                   capture_output=True, stdin=subprocess.DEVNULL, timeout=300, env=env)
        return Result(proc)

    @windows_only("the cmd script runs the Windows build, under Wine")
    def test_cmd_script(self):
        cases = self.takes()
        body = sound(400, QUIET)
        for name in self.AWKWARD_NAMES:
            self.put("takes/" + name, wav(silence(20) + body + silence(20)))
        awkward_lines = ["cleaned: " + name for name in self.AWKWARD_NAMES]
        awkward_files = {name + ".wav": wav(normalised(body, QUIET)) for name in self.AWKWARD_NAMES}
        for options, beside in (((), True), ((), False), (("/c",), True), (("/r",), False),
                                (("/c", "/r"), True)):
            with self.subTest(options=options, beside_the_exe=beside):
                shutil.rmtree(self.path("cleaned"), ignore_errors=True)
                lines, files = cases[tuple(o.replace("/", "-") for o in options)]
                result = self.run_cmd_script(*options, windows_path(self.path("takes")),
                                             windows_path(self.path("cleaned")), beside_the_exe=beside)
                # Wine's cmd writes what is outside its code page as it likes (chcp
                # does not change it there): such characters are left out of the
                # comparison. The file itself must be right.
                self.check(result, windows_path(self.path("takes")) + "\\", lines + awkward_lines,
                           dict(files, **awkward_files), sep="\\",
                           fold=lambda line: "".join(c for c in line if " " <= c <= "~" and c != "?"))
        with self.subTest("with the report"):
            shutil.rmtree(self.path("cleaned"), ignore_errors=True)
            os.environ["PCMTIDY_REPORT"] = "1"
            try:
                result = self.run_cmd_script(windows_path(self.path("takes")), windows_path(self.path("cleaned")),
                                             beside_the_exe=True)
            finally:
                del os.environ["PCMTIDY_REPORT"]
            self.assertReportFollowsEachCleanedLine(result, 3 + len(self.AWKWARD_NAMES))

    @windows_only("the drop helper is for Windows, run under Wine")
    def test_drop_helper(self):
        _, expected = self.takes()[()]
        drop = os.path.join(TOP, "packaging", "pcmtidy-drop.bat")
        shutil.copy(CMD[-1], self.path("pcmtidy.exe"))
        with open(drop, "rb") as f:
            self.put("pcmtidy-drop.bat", f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
        proc = run(["wine", "cmd", "/c", windows_path(self.path("pcmtidy-drop.bat")),
                    windows_path(self.path("takes", "one.wav")),
                    windows_path(self.path("takes", "two takes.wav"))],
                   cwd=self.dir, capture_output=True, stdin=subprocess.DEVNULL, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        # It asks for the report line, so that the window shows what was done.
        self.assertEqual(proc.stdout.decode().count("\n  kept "), 2, proc.stdout)
        for name in ("one.wav.wav", "two takes.wav.wav"):
            content = expected[name]
            self.assertEqual(self.get("takes/" + name), content)


class Interop(Case):
    def need(self, tool):
        if shutil.which(tool) is None:
            if IN_CI:
                self.fail(f"{tool} is not installed")
            self.skipTest(f"{tool} is not installed")

    def test_a_file_written_by_ffmpeg(self):
        """ffmpeg's default WAV output has a LIST chunk before the audio; the
        copy is the one the canonical file gives."""
        self.need("ffmpeg")
        kept = sound(4000, QUIET)
        audio = silence(300) + kept + silence(200, 1)
        self.put("raw.pcm", audio)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "s16le", "-ar", "44100", "-ac", "2",
                        "-i", "raw.pcm", "ff.wav"], cwd=self.dir, check=True, stdin=subprocess.DEVNULL)
        self.assertNotEqual(self.get("ff.wav")[36:40], b"data", "ffmpeg wrote a canonical header")
        self.assertWritten(self.run_tool("ff.wav"), "ff.wav.wav", wav(normalised(kept, QUIET)))
        self.put("canon.wav", wav(audio))
        self.assertWritten(self.run_tool("canon.wav"), "canon.wav.wav", self.get("ff.wav.wav"))

    def test_an_rf64_file_written_by_ffmpeg(self):
        """ffmpeg -rf64 always: the 64-bit form, with its data size in ds64."""
        self.need("ffmpeg")
        kept = sound(4000, QUIET)
        audio = silence(300) + kept + silence(200, 1)
        self.put("raw.pcm", audio)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "s16le", "-ar", "44100", "-ac", "2",
                        "-i", "raw.pcm", "-rf64", "always", "ff.wav"], cwd=self.dir, check=True,
                       stdin=subprocess.DEVNULL)
        self.assertEqual(self.get("ff.wav")[:4] + self.get("ff.wav")[8:16], b"RF64WAVEds64")
        self.assertWritten(self.run_tool("ff.wav"), "ff.wav.wav", wav(normalised(kept, QUIET)))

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


if __name__ == "__main__":
    unittest.main()
