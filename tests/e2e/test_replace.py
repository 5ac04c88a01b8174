"""The copy appears only complete, whatever ends the run."""

import errno
import os
import resource
import signal
import subprocess
import time

from harness import (Case, CMD, combined, copy_being_written, FATAL_SIGNALS, LOUD, MIB, need_seccomp,
                     NO_VM_LIMIT, open_in_some_process, posix_only, QUIET, refuse_reservation,
                     refuse_unnamed_files, setUpModule, silence, sound, wav, WINDOWS, windows_only)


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

    @posix_only("no file-size limit there")
    def test_file_size_limit_where_the_room_cannot_be_reserved(self):
        """Where the file system cannot reserve the room, the limit is met
        only as the last bytes are flushed at the close: still a failure."""
        need_seccomp(self)
        file, _ = self.take(1000)  # a copy of 4044 bytes, written at the close
        # A recording silent throughout: its copy is the header alone, which
        # only the final flush writes.
        silent = wav(silence(1000))
        for name, recording, limit in (("sound", file, 150), ("silent throughout", silent, 20)):
            with self.subTest(name):
                self.put("in.wav", recording)
                self.put("in.wav.wav", self.EARLIER)
                fsize = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                self.assertLeftAsItWas(self.run_tool("in.wav", preexec=combined(fsize, refuse_reservation())),
                                       "pcmtidy: unable to write 'in.wav.wav' pcmdata\n")

    def copy_holds_now(self, proc):
        """How many bytes the run's copy holds so far: found among the
        process's open files on Linux, where it has no name yet; under Wine,
        whose server holds the files, by its temporary name."""
        if not WINDOWS:
            return copy_being_written(proc.pid, self.dir)
        for name in os.listdir(self.dir):
            if name.endswith(".tmp"):
                try:
                    return os.path.getsize(self.path(name))
                except FileNotFoundError:
                    pass
        return 0

    def start_and_catch(self, preexec=None, holds=0):
        """Starts a run on in.wav and returns it stopped (SIGSTOP; under Wine
        the process is the program's own) once its copy holds more than
        `holds` bytes; fails if the run ended first. It runs only between the
        looks, so a busy machine that is slow to look cannot let it finish
        unseen."""
        def prepare():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # no core files in the directory
            if preexec:
                preexec()

        proc = subprocess.Popen(CMD + ["in.wav"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=prepare)
        self.addCleanup(lambda: proc.poll() is not None or proc.kill())
        while proc.poll() is None:
            os.kill(proc.pid, signal.SIGSTOP)
            if self.copy_holds_now(proc) > holds:
                return proc
            os.kill(proc.pid, signal.SIGCONT)
            time.sleep(0.0005)
        proc.communicate()
        self.fail(f"the run ended before its copy held more than {holds} bytes")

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
                self.assertLeftWithEarlierCopy(self.EARLIER)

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
        """A Windows run on in.wav, an earlier copy beside it, stopped once its
        copy holds more than `copy_holds` bytes."""
        file, _ = self.take(frames_kept, QUIET)
        self.put("in.wav", file)
        self.put("in.wav.wav", self.EARLIER)
        return self.start_and_catch(holds=copy_holds)

    @windows_only("a Windows process killed from outside, as Task Manager does")
    def test_process_killed_in_the_middle_of_a_large_write(self):
        proc = self.start_windows_run(32 * 1024 * 1024, MIB)  # 128 MiB to write
        proc.kill()  # stopped or not, SIGKILL ends it
        proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, -signal.SIGKILL)
        self.assertLeftWithEarlierCopy(self.EARLIER)

    @windows_only("a mapped file cut short under a Windows process (Wine raises the fault)")
    def test_input_cut_short_while_a_windows_run_writes_its_copy(self):
        """The mapping's guard answers for the fault: one message, exit 1,
        nothing left behind."""
        proc = self.start_windows_run(64 * 1024 * 1024, 16 * MIB)  # 256 MiB to write
        os.truncate(self.path("in.wav"), 4096)
        os.kill(proc.pid, signal.SIGCONT)
        _, err = proc.communicate(timeout=120)
        self.assertEqual((err.replace(b"\r\n", b"\n"), proc.returncode),
                         (b"pcmtidy: unable to read all of 'in.wav'\n", 1))
        self.assertLeftWithEarlierCopy(self.EARLIER)

    @posix_only("POSIX signals")
    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        """Under nohup SIGHUP arrives ignored: the run goes on to its copy; so
        does a crash's signal that the parent ignored, sent with kill."""
        file, copy = self.take(32 * 1024 * 1024)
        self.put("in.wav", file)
        for sig in (signal.SIGHUP, signal.SIGSEGV, signal.SIGBUS):
            with self.subTest(signal=sig.name):
                proc = self.start_and_catch(lambda: signal.signal(sig, signal.SIG_IGN))
                os.kill(proc.pid, sig)
                os.kill(proc.pid, signal.SIGCONT)
                out, err = proc.communicate(timeout=120)
                self.assertEqual((out, err, proc.returncode),
                                 (b"  reading whole..  not normalize;   wrote 'in.wav.wav'\n", b"", 0))
                self.assertEqual(self.get("in.wav.wav"), copy)

    @posix_only("POSIX mappings and signals")
    def test_input_cut_short_while_the_copy_is_written(self):
        """Every helper thread reading the mapping faults: one message, once.
        (Both helpers fault in about four runs of ten; twelve runs all miss
        that less than once in four hundred.) The same where the cut is past
        the middle of the mapping, where the copy has a name from the start
        (no unnamed files), and where the pieces are read from the file
        rather than mapped (a streamed file, and a loud one held whole):
        nothing is left."""
        file, _ = self.take(32 * 1024 * 1024, QUIET)
        cases = [("near the start", 4096, None)] * 12 + [("past the middle", len(file) * 3 // 4, None)] * 3
        if not WINDOWS and os.uname().machine == "x86_64":
            cases += [("no unnamed files", 4096, refuse_unnamed_files(errno.EOPNOTSUPP))] * 3
        if not WINDOWS and not NO_VM_LIMIT:
            limit = self.streaming_limit()
            cases += [("streamed", 4096, lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))] * 3
        cases += [("loud", 4096, None)] * 3
        loud, _ = self.take(32 * 1024 * 1024)
        # Less than a page off the end: a mapping still reads the last page,
        # as zeros past the new end.
        cases += [("less than a page off the end", len(file) - 100, None)] * 2
        cases += [("loud, less than a page off the end", len(loud) - 100, None)] * 2
        for attempt, (name, cut, preexec) in enumerate(cases):
            with self.subTest(name, attempt=attempt):
                self.put("in.wav", loud if name.startswith("loud") else file)
                self.put("in.wav.wav", self.EARLIER)
                proc = self.start_and_catch(preexec)
                os.truncate(self.path("in.wav"), cut)
                os.kill(proc.pid, signal.SIGCONT)
                out, err = proc.communicate(timeout=120)
                self.assertEqual((err, proc.returncode), (b"pcmtidy: unable to read all of 'in.wav'\n", 1))
                if name == "streamed":
                    self.assertTrue(out.startswith(b"  reading..  reading.."), out)
                self.assertLeftWithEarlierCopy(self.EARLIER)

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

    def hold_the_earlier_copy(self, pings):
        """Has a Windows program hold in.wav.wav open, from when this returns
        until about `pings` - 1 seconds after it started."""
        holder = subprocess.Popen(["wine", "cmd", "/c", f"ping -n {pings} 127.0.0.1 >nul <in.wav.wav"],
                                  cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(holder.wait, 60)
        deadline = time.monotonic() + 60
        while not open_in_some_process(self.path("in.wav.wav")):
            self.assertLess(time.monotonic(), deadline, "the holder never opened the copy")
            time.sleep(0.02)

    @windows_only("a copy held open by another Windows program")
    def test_an_earlier_copy_held_open_for_a_moment_is_replaced(self):
        """A file that another program has open (a player, a virus scanner,
        the run before) cannot be replaced until it is closed: the run waits
        for it a little rather than fail."""
        file, copy = self.take(4096)
        self.put("in.wav", file)
        self.put("in.wav.wav", self.EARLIER)
        self.hold_the_earlier_copy(3)
        # The holder lets go about two seconds after it starts, long after
        # the run has first tried to replace the copy.
        self.assertWritten(self.run_tool("in.wav"), "in.wav.wav", copy, "  reading whole..  not normalize; ")
        self.assertEqual(self.files(), ["in.wav", "in.wav.wav"])

    @windows_only("a copy held open by another Windows program")
    def test_an_earlier_copy_held_open_for_good_fails_and_leaves_nothing(self):
        """Held for longer than the run waits: the run fails, and its own
        copy goes with it."""
        file, _ = self.take(4096)
        self.put("in.wav", file)
        self.put("in.wav.wav", self.EARLIER)
        self.hold_the_earlier_copy(9)
        result = self.run_tool("in.wav")
        self.assertTrue(open_in_some_process(self.path("in.wav.wav")), "the holder let go too early")
        self.assertEqual((result.stderr, result.code), ("pcmtidy: unable to write 'in.wav.wav'!\n", 1))
        self.assertLeftWithEarlierCopy(self.EARLIER)

    def test_two_runs_onto_one_name(self):
        file_a, copy_a = self.take(4 * 1024 * 1024, LOUD)
        file_b, copy_b = self.take(4 * 1024 * 1024 + 4096, 31000)
        self.put("a/take.wav", file_a)
        self.put("b/take.wav", file_b)
        procs = [subprocess.Popen(CMD + [os.path.join(d, "take.wav")], cwd=self.dir,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                 for d in ("a", "b")]
        for proc in procs:
            out, err = proc.communicate(timeout=120)
            self.assertEqual((out.replace(b"\r\n", b"\n"), err, proc.returncode),
                             (b"  reading whole..  not normalize;   wrote 'take.wav.wav'\n", b"", 0))
        self.assertIn(self.get("take.wav.wav"), (copy_a, copy_b))
        self.assertEqual(self.files(), ["a", "b", "take.wav.wav"])
