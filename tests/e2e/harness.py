"""The end-to-end suite's shared runner: each test_*.py beside it runs the
program in a fresh directory on WAV files made here.

The program is taken from PCMTIDY_CMD (a command line, e.g. "wine pcmtidy.exe").
PCMTIDY_WINDOWS=1 marks a Windows build: its console text arrives with "\\r\\n",
which is folded to "\\n" before comparing; WAV bytes are compared as they are.
PCMTIDY_NO_VM_LIMIT=1 skips the cases that need a virtual-memory limit, and
PCMTIDY_SANITIZED=1 those that need a limit on open files (the sanitizer build).
"""

import array
import os
import pty
import re
import resource
import select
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
from system_calls import (need_seccomp, refuse_calls, refuse_file_mappings,  # noqa: E402,F401
                          refuse_reservation, refuse_unnamed_files)

CMD = shlex.split(os.environ.get("PCMTIDY_CMD", ""))
# The batch program is built beside the tool.
BATCH_CMD = (CMD[:-1] + [os.path.join(os.path.dirname(CMD[-1]),
                                      "pcmtidy-all.exe" if CMD[-1].endswith(".exe") else "pcmtidy-all")]
             if CMD else [])
WINDOWS = os.environ.get("PCMTIDY_WINDOWS") == "1"
NO_VM_LIMIT = os.environ.get("PCMTIDY_NO_VM_LIMIT") == "1"
# The sanitizers' own reports at exit need more than a tightly limited run allows.
SANITIZED = os.environ.get("PCMTIDY_SANITIZED") == "1"
IN_CI = bool(os.environ.get("CI"))
# How long one run of the program may take before the case fails: a
# recording of the suite takes well under a second natively, a few under
# Wine, and at most a few seconds on a busy machine (the sanitizer build is
# slower still).
RUN_LIMIT = 120 if WINDOWS or SANITIZED else 60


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
    """Every group's module imports this as its own setUpModule (unittest
    runs a module's setUpModule only when the module defines or imports it),
    since each CTest entry runs one group alone: so each entry, whichever
    runs first, starts the Wine server it needs."""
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


def wine_fault(proc):
    """Whether a run under Wine ended in a fault of Wine's own: the teardown
    fault above, or a start that came to nothing. The latter (status 1 with
    both streams captured and empty) was seen once in CI, on a fresh prefix,
    and never in some thousands of runs here; neither program ever ends with
    status 1 without a word (usage and refusals alike say why)."""
    if not WINDOWS:
        return False
    said = (proc.stdout or b"") + (proc.stderr or b"")
    silent = proc.returncode == 1 and proc.stdout == b"" and proc.stderr == b""
    return WINE_TEARDOWN_FAULT in said or silent


def run(argv, **options):
    """subprocess.run, but a run that ended in a fault of Wine's is made again
    (twice at most), and said on the test's standard error."""
    for _ in range(3):
        proc = subprocess.run(argv, **options)
        if not wine_fault(proc):
            break
        tail = (proc.stderr or b"")[-200:]
        print(f"note: made again after a fault of Wine's: status {proc.returncode}, {tail!r}", file=sys.stderr)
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


def combined(*preexecs):
    """One preexec function that runs each of `preexecs` in turn."""
    def run_all():
        for preexec in preexecs:
            preexec()
    return run_all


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
        """An address-space limit under which a file of 18 MiB or more is
        streamed; skips where no such limit can be set."""
        if WINDOWS:
            self.skipTest("a memory limit cannot force streaming on Windows; the native suite covers it")
        if NO_VM_LIMIT:
            self.skipTest("needs a virtual-memory limit, which the sanitizer build cannot run under")
        # Room for one block and the table, not for a file of 18 MiB or more.
        return self.base_vm() + BLOCK_SIZE + 3 * MIB // 2

    def put(self, name, content):
        full = self.path(*name.split("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)
        return full

    def get(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_tool(self, *args, vm_limit=None, env=None, cwd=None, preexec=None, timeout=RUN_LIMIT, **popen):
        def prepare():
            if vm_limit:
                resource.setrlimit(resource.RLIMIT_AS, (vm_limit, vm_limit))
            if preexec:
                preexec()

        popen.setdefault("stdout", subprocess.PIPE)
        popen.setdefault("stderr", subprocess.PIPE)
        proc = run(CMD + list(args), cwd=cwd or self.dir, stdin=subprocess.DEVNULL, timeout=timeout,
                   env=dict(os.environ, **(env or {})),
                   preexec_fn=prepare if vm_limit or preexec else None, **popen)
        return Result(proc)

    def files(self):
        return sorted(os.listdir(self.dir))

    def assertRun(self, result, stdout, stderr="", code=None):
        if code is None:
            code = 1 if stderr else 0
        self.assertEqual((result.stdout, result.stderr, result.code), (stdout, stderr, code))

    def assertRefusedLeavingNothing(self, result, message, stdout="  reading whole..", left=("in.wav",)):
        """A refusal: `message` (after "pcmtidy: ") the one line on standard
        error, exit status 1, and nothing in the directory but `left`."""
        self.assertRun(result, stdout, f"pcmtidy: {message}\n")
        self.assertEqual(self.files(), sorted(left))

    def assertLeftWithEarlierCopy(self, earlier):
        """Nothing in the directory but in.wav and in.wav.wav, which still
        holds `earlier`. Under Wine a killed or failed process's files go only
        once the Wine server has seen it end, so this waits up to 10 s."""
        deadline = time.monotonic() + 10
        while self.files() != ["in.wav", "in.wav.wav"] and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.files(), ["in.wav", "in.wav.wav"])
        self.assertEqual(self.get("in.wav.wav"), earlier)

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


HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))


def on_a_terminal(argv, cwd, timeout=120, env=None):
    """Runs `argv` with a pseudo-terminal as its standard streams (where Wine
    gives a Windows program a console) and returns all it wrote there."""
    controller, terminal = pty.openpty()
    proc = subprocess.Popen(argv, cwd=cwd, stdin=terminal, stdout=terminal, stderr=terminal, close_fds=True,
                            env=env)
    os.close(terminal)
    out = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([controller], [], [], 1)
            if not ready:
                if proc.poll() is not None:
                    break
                continue
            try:
                chunk_read = os.read(controller, 65536)
            except OSError:  # the terminal is closed once the program has ended
                break
            if not chunk_read:
                break
            out += chunk_read
        proc.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        os.close(controller)
        if proc.poll() is None:
            proc.kill()
    return out


def screen_lines(raw):
    """The lines a terminal shows for `raw`, what a program wrote to it:
    a carriage return goes back to the start of the line, later text
    overwrites earlier, and of the escape sequences (Wine's console redraws
    its lines with them) cursor moves to the right and erasing to the end of
    the line count; the others change nothing on the line."""
    text = raw.decode("utf-8", "replace")
    lines, line, column, i = [], [], 0, 0
    while i < len(text):
        c = text[i]
        if c == "\x1b":
            match = re.match(r"\x1b\[([0-9;?]*)([A-Za-z])", text[i:])
            if match:
                argument, command = match.groups()
                if command == "C":
                    column += int(argument or "1")
                elif command == "K":
                    del line[column:]
                elif command == "G":
                    column = int(argument or "1") - 1
                i += match.end()
                continue
        if c == "\r":
            column = 0
        elif c == "\n":
            lines.append("".join(line).rstrip())
            line, column = [], 0
        else:
            line.extend(" " * (column - len(line)))
            if column < len(line):
                line[column] = c
            else:
                line.append(c)
            column += 1
        i += 1
    if line:
        lines.append("".join(line).rstrip())
    return [entry for entry in lines if entry]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")
