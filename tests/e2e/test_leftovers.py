"""A later run clears the temporary copy that a killed run could not remove,
and never one that a live run holds, nor anything else."""

import errno
import fcntl
import os
import select
import shutil
import signal
import subprocess
import time

from harness import (Case, CMD, need_seccomp, posix_only, QUIET, refuse_unnamed_files, setUpModule, silence,
                     sound, wav, WINDOWS, windows_only)

LEFTOVER = ".in.wav.wav.0123456789abcdef.tmp"
# Names that are not the program's own temporaries for in.wav.wav.
NOT_LEFTOVERS = [".in.wav.wav.0123456789ABCDEF.tmp", ".in.wav.wav.0123.tmp", "in.wav.wav.0123456789abcdef.tmp",
                 ".other.wav.wav.0123456789abcdef.tmp", ".in.wav.wav.0123456789abcdef.tmp.keep",
                 ".in.wav.wav.0123456789abcdeg.tmp", ".in.wav.wav.0123456789abcdez.tmp",
                 # Another copy's: "in.wav.wavx", "xin.wav.wav"; no dot after the name.
                 ".in.wav.wavx.0123456789abcdef.tmp", ".xin.wav.wav.0123456789abcdef.tmp",
                 ".in.wav.wav0123456789abcdef0.tmp", "x.in.wav.wav.0123456789abcdef.tmp"]


class Leftovers(Case):
    def take(self):
        kept = sound(4096, QUIET) * 4
        return wav(silence(10) + kept + silence(10))

    def size_of(self, name):
        """The size of `name` in the directory, or 0 once it has gone."""
        try:
            return os.path.getsize(self.path(name))
        except FileNotFoundError:
            return 0

    def start_named_copy(self, stderr):
        """Starts a run on a 128 MiB in.wav that cannot make unnamed files,
        and returns it once its named copy holds data."""
        need_seccomp(self)
        self.put("in.wav", wav(silence(10) + sound(4096, QUIET) * 8192 + silence(10)))
        proc = subprocess.Popen(CMD + ["in.wav"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=stderr,
                                preexec_fn=refuse_unnamed_files(errno.EOPNOTSUPP))
        self.addCleanup(lambda: proc.poll() is not None or proc.kill())
        deadline = time.monotonic() + 60
        while not any(n.endswith(".tmp") and self.size_of(n) > 0 for n in self.files()):
            self.assertLess(time.monotonic(), deadline, "no named copy appeared")
            self.assertIsNone(proc.poll(), "the run ended before its copy held data")
            time.sleep(0.002)
        return proc

    def run_ok(self, **options):
        result = self.run_tool("in.wav", **options)
        self.assertEqual((result.stderr, result.code), ("", 0))
        return result

    def test_a_leftover_of_the_same_copy_is_removed_and_nothing_else(self):
        self.put("in.wav", self.take())
        self.put(LEFTOVER, b"the complete copy of a run killed before its rename")
        for name in NOT_LEFTOVERS:
            self.put(name, b"not the program's")
        if not WINDOWS:
            os.mkdir(self.path(".in.wav.wav.fedcba9876543210.tmp"))  # not a file
            os.mkfifo(self.path(".in.wav.wav.00112233445566ff.tmp"))
        self.run_ok()
        expected = ["in.wav", "in.wav.wav"] + NOT_LEFTOVERS
        if not WINDOWS:
            expected += [".in.wav.wav.fedcba9876543210.tmp", ".in.wav.wav.00112233445566ff.tmp"]
        self.assertEqual(self.files(), sorted(expected))
        for name in NOT_LEFTOVERS:
            self.assertEqual(self.get(name), b"not the program's")

    @posix_only("a lock held by another Linux process")
    def test_a_temporary_copy_that_a_live_run_holds_is_left_alone(self):
        self.put("in.wav", self.take())
        held = self.put(LEFTOVER, b"a live run's copy")
        with open(held, "rb") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            self.run_ok()
            self.assertEqual(self.files(), sorted(["in.wav", "in.wav.wav", LEFTOVER]))
        self.run_ok()
        self.assertEqual(self.files(), ["in.wav", "in.wav.wav"])

    @posix_only("strace delays the rename of a Linux run")
    def test_killed_between_naming_and_renaming_the_copy(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        self.put("in.wav", self.take())
        self.put("in.wav.wav", b"an earlier copy")
        proc = subprocess.Popen(["strace", "-f", "-o", os.devnull, "-e", "inject=rename:delay_enter=3000000",
                                 *CMD, "in.wav"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: proc.poll() is not None or os.killpg(proc.pid, signal.SIGKILL))
        deadline = time.monotonic() + 60
        while not any(n.endswith(".tmp") for n in self.files()):
            self.assertLess(time.monotonic(), deadline, "the copy was never named")
            self.assertIsNone(proc.poll(), "the run ended before it named its copy")
            time.sleep(0.01)
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(timeout=60)
        left = [n for n in self.files() if n.endswith(".tmp")]
        self.assertEqual(len(left), 1)
        self.assertEqual(self.get("in.wav.wav"), b"an earlier copy")
        # strace has ended; the traced run it took down may still be going
        # (on a busy machine), holding its copy's lock: wait until it lets go.
        fd = os.open(self.path(left[0]), os.O_RDONLY)
        try:
            deadline = time.monotonic() + 60
            while True:
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.flock(fd, fcntl.LOCK_UN)
                    break
                except BlockingIOError:
                    self.assertLess(time.monotonic(), deadline, "the killed run never let go of its copy")
                    time.sleep(0.01)
        finally:
            os.close(fd)
        self.run_ok()
        self.assertEqual(self.files(), ["in.wav", "in.wav.wav"])

    @posix_only("POSIX signals")
    def test_killed_where_the_copy_has_a_name_from_the_start(self):
        """Without unnamed files (a file system without them, or no usable
        /proc to name one through) SIGKILL leaves the named copy; the next
        run removes it."""
        self.put("in.wav.wav", b"an earlier copy")
        proc = self.start_named_copy(subprocess.DEVNULL)
        proc.kill()
        proc.wait(timeout=60)
        self.assertEqual(len([n for n in self.files() if n.endswith(".tmp")]), 1)
        self.run_ok(preexec=refuse_unnamed_files(errno.EOPNOTSUPP), timeout=120)
        self.assertEqual(self.files(), ["in.wav", "in.wav.wav"])

    @posix_only("POSIX signals")
    def test_a_named_copy_that_a_live_run_writes_is_left_to_it(self):
        """A copy that has its name from the start is locked while it is
        written: a second run for the same name, made while the first is
        stopped mid-write, leaves it alone, and the first still ends well."""
        proc = self.start_named_copy(subprocess.PIPE)
        proc.send_signal(signal.SIGSTOP)
        held = [n for n in self.files() if n.endswith(".tmp")]
        self.put("small/in.wav", self.take())
        second = subprocess.run(CMD + [self.path("small", "in.wav")], cwd=self.dir, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual((second.stderr, second.returncode), (b"", 0))
        self.assertEqual([n for n in self.files() if n.endswith(".tmp")], held)
        proc.send_signal(signal.SIGCONT)
        _, err = proc.communicate(timeout=120)
        self.assertEqual((err, proc.returncode), (b"", 0))
        self.assertEqual(self.files(), ["in.wav", "in.wav.wav", "small"])
        # The first run's copy, renamed over the second's.
        self.assertEqual(os.path.getsize(self.path("in.wav.wav")), os.path.getsize(self.path("in.wav")) - 20 * 4)

    @windows_only("Ctrl-C reaches a Windows console program as a console event")
    def test_a_windows_run_interrupted_in_either_pass_ends_as_interrupted(self):
        """STATUS_CONTROL_C_EXIT (Wine's status 58, its low byte) whether the
        copy exists yet or not, and nothing left but the earlier copy: in the
        first pass (its progress fragment shown, no copy yet) and in the
        second (the temporary copy there)."""
        self.put("in.wav", wav(silence(10) + sound(4096, QUIET) * 16384 + silence(10)))  # 256 MiB
        for phase in ("first pass", "second pass"):
            with self.subTest(phase):
                for _ in range(3):
                    self.put("in.wav.wav", b"an earlier copy")
                    proc = subprocess.Popen(CMD + ["in.wav"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    self.addCleanup(lambda proc=proc: proc.poll() is not None or proc.kill())
                    if phase == "first pass":
                        ready, _, _ = select.select([proc.stdout], [], [], 120)
                        self.assertTrue(ready, "no progress fragment")
                        self.assertEqual(os.read(proc.stdout.fileno(), 100), b"  reading whole..")
                        self.assertFalse(any(n.endswith(".tmp") for n in self.files()))
                    else:
                        deadline = time.monotonic() + 120
                        while not any(n.endswith(".tmp") for n in self.files()) and proc.poll() is None:
                            self.assertLess(time.monotonic(), deadline, "no temporary copy appeared")
                            time.sleep(0.002)
                    proc.send_signal(signal.SIGINT)
                    out, err = proc.communicate(timeout=120)
                    if proc.returncode == 0 and b"wrote" in out:
                        continue  # it finished before the signal came: again
                    self.assertEqual((proc.returncode, err), (0xC000013A & 0xFF, b""))
                    self.assertLeftWithEarlierCopy(b"an earlier copy")
                    break
                else:
                    self.fail("every run finished before it could be interrupted")

    @windows_only("Ctrl-C reaches a Windows console program as a console event")
    def test_an_interrupted_windows_run_fails_and_leaves_nothing(self):
        big = wav(silence(10) + sound(4096, QUIET) * 16384 + silence(10))  # 256 MiB
        self.put("in.wav", big)
        self.put("in.wav.wav", b"an earlier copy")
        proc = subprocess.Popen(CMD + ["in.wav"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is not None or proc.kill())
        deadline = time.monotonic() + 120
        while not any(n.endswith(".tmp") for n in self.files()):
            self.assertLess(time.monotonic(), deadline, "no temporary copy appeared")
            self.assertIsNone(proc.poll(), "the run ended before it made its copy")
            time.sleep(0.005)
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=120)
        self.assertNotEqual(proc.returncode, 0)
        self.assertLeftWithEarlierCopy(b"an earlier copy")
