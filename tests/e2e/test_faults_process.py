"""Inputs and outputs that cannot be used, and the environments scripts start the program in."""

import os
import resource
import time
import unittest

from harness import (Case, CMD, limit_open_files, LOUD, loud_take, on_a_terminal, posix_only, SANITIZED,
                     screen_lines, setUpModule, sound, wav, WINDOWS, windows_only)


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
                self.assertRefusedLeavingNothing(result, "unable to write 'in.wav.wav'!",
                                                 "  reading whole..  not normalize; ")

    def test_output_name_that_is_a_directory(self):
        self.put("in.wav", loud_take()[0])
        started = time.monotonic()
        self.assertEqual(self.run_tool("in.wav").code, 0)
        ordinary = time.monotonic() - started
        os.remove(self.path("in.wav.wav"))
        os.mkdir(self.path("in.wav.wav"))
        started = time.monotonic()
        self.assertRun(self.run_tool("in.wav"), "  reading whole..  not normalize; ",
                       "pcmtidy: unable to write 'in.wav.wav'!\n")
        # At once: a directory is no file in use, not worth waiting for.
        self.assertLess(time.monotonic() - started, ordinary + 2)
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
        self.assertRefusedLeavingNothing(self.run_tool("locked.wav", preexec=preexec),
                                         "unable to read 'locked.wav'!", "", left=["locked.wav"])

    def test_sizes_around_4_gib(self):
        # Sparse files; the mono header makes the run stop once it is read.
        path = self.put("big.wav", wav(sound(10, LOUD), channels=1))
        os.truncate(path, (1 << 32) - 1)
        self.assertRun(self.run_tool("big.wav"), "  reading whole..", "pcmtidy: support stereo only\n")
        for size in (1 << 32, 5 << 30):
            with self.subTest(size=size):
                os.truncate(path, size)
                self.assertRefusedLeavingNothing(self.run_tool("big.wav"), "'big.wav' is too large (4 GiB or more)",
                                                 "", left=["big.wav"])

    def test_size_that_overstates_what_can_be_read(self):
        overstated = "/sys/devices/system/cpu/online"
        if WINDOWS or not os.access(overstated, os.R_OK) or os.path.getsize(overstated) < 44:
            self.skipTest(f"no {overstated} that claims more than it holds")
        self.assertRun(self.run_tool(overstated), "  reading whole..",
                       f"pcmtidy: unable to read fullsize of '{overstated}'\n")
        self.assertEqual(self.files(), [])


class Process(Case):
    """The run in the environments scripts start it in."""

    @windows_only("the Windows console, which Wine gives a program whose output is a terminal")
    def test_lines_on_a_console_once_each_with_names_as_they_are(self):
        file, _ = loud_take()
        for name in ("\u0417\u0430\u043f\u0438\u0441\u044c.wav", "\u30c6\u30a4\u30af.wav"):
            with self.subTest(name):
                self.put(name, file)
                shown = screen_lines(on_a_terminal(CMD + [name], self.dir))
                self.assertEqual(shown, [f"  reading whole..  not normalize;   wrote '{name}.wav'"])
                self.assertTrue(os.path.exists(self.path(name + ".wav")))
        missing = screen_lines(on_a_terminal(CMD + ["\u30c6\u30fc\u30d7.wav"], self.dir))
        self.assertEqual(missing, ["pcmtidy: '\u30c6\u30fc\u30d7.wav' does not exist!"])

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
                self.assertLeftWithEarlierCopy(b"earlier")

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
