"""pcmtidy-all at the edges of real archives: entries that are not files,
copies that would clash, children that misbehave, small limits, dropped
folders, restartable runs and the status line on a terminal."""

import os
import pty
import resource
import select
import shutil
import signal
import subprocess
import time
import unittest

from harness import (BATCH_CMD, Case, LOUD, on_a_terminal, posix_only, QUIET, Result, run, SANITIZED,
                     screen_lines, setUpModule, silence, sound, wav, WINDOWS, windows_only)
from test_batch import BATCH_LIMIT, BatchRuns, NOT_NEEDED, option, SEP, shown

QUIET_TAKE = wav(silence(30) + sound(400, QUIET) + silence(30))


def summary(cleaned, skipped, copied=0, up_to_date=None):
    line = f"{cleaned} cleaned, {skipped} skipped, {copied} copied unchanged"
    return line if up_to_date is None else line + f", {up_to_date} up to date"


def without_reports(text):
    return [line for line in text.splitlines() if not line.startswith("  kept ")]


def as_nobody():
    """A preexec that makes the run an unprivileged user's, for whom folder
    permissions and process limits hold (root passes both)."""
    def switch():
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    return switch


class BatchArchive(BatchRuns, Case):
    def open_to_all(self):
        """Lets another user work in the test's folder."""
        os.chmod(self.dir, 0o777)
        for folder, subfolders, files in os.walk(self.dir):
            for name in subfolders:
                os.chmod(os.path.join(folder, name), 0o777)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o666)

    def need_root(self):
        if WINDOWS or os.geteuid() != 0:
            self.skipTest("needs root, to run as another user")

    @posix_only("symbolic links, FIFOs and a file-name byte that Windows forbids")
    def test_entries_that_are_not_files_are_one_line_each_and_the_rest_is_cleaned(self):
        self.put("src/a.wav", QUIET_TAKE)
        self.put("src/z.wav", QUIET_TAKE)
        self.put("target/t.wav", QUIET_TAKE)
        self.put("src/sub/b.wav", QUIET_TAKE)
        os.symlink("nowhere.wav", self.path("src/dangling.wav"))
        os.symlink("loop2.wav", self.path("src/loop1.wav"))
        os.symlink("loop1.wav", self.path("src/loop2.wav"))
        os.symlink(self.path("target/t.wav"), self.path("src/linked.wav"))
        os.symlink(self.path("target"), self.path("src/folder-link.wav"))
        os.symlink(self.path("target"), self.path("src/linked-folder"))  # not walked
        os.symlink("..", self.path("src/sub/up"))  # not walked: a link to a folder
        os.mkfifo(self.path("src/pipe.wav"))
        os.symlink("nowhere", self.path("src/dangling-other"))  # not named like a recording
        result = self.batch(option("r"), self.path("src"), self.path("out"))
        loop = os.strerror(40)  # ELOOP
        self.assertEqual(without_reports(result.stdout), [
            "cleaned: a.wav",
            "skipped: dangling.wav: a link that leads nowhere",
            "skipped: folder-link.wav: a link to a folder, not a file",
            "cleaned: linked.wav",
            f"skipped: loop1.wav: cannot be looked at ({loop})",
            f"skipped: loop2.wav: cannot be looked at ({loop})",
            "skipped: pipe.wav: a FIFO, not a file",
            "cleaned: z.wav",
            "cleaned: sub/b.wav",
            summary(4, 5)])
        self.assertEqual((result.stderr, result.code), ("", 1))
        # A link to a file is cleaned as the file it leads to, under its own name.
        self.assertTrue(self.get("out/linked.wav.wav") == self.reference("target/t.wav"))
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         ["a.wav.wav", "linked.wav.wav", "sub", "z.wav.wav"])

    @posix_only("folder permissions, which root passes: the run is made as the user nobody")
    def test_an_unreadable_subfolder_is_a_line_of_its_own(self):
        self.need_root()
        self.put("src/a.wav", QUIET_TAKE)
        self.put("src/locked/b.wav", QUIET_TAKE)
        self.put("src/open/c.wav", QUIET_TAKE)
        self.open_to_all()
        os.chmod(self.path("src/locked"), 0o000)
        self.addCleanup(os.chmod, self.path("src/locked"), 0o777)
        proc = run(BATCH_CMD + ["-r", self.path("src"), self.path("out")], cwd=self.dir, capture_output=True,
                   stdin=subprocess.DEVNULL, timeout=BATCH_LIMIT, preexec_fn=as_nobody())
        result = Result(proc)
        self.assertEqual(result.stdout.splitlines(), ["cleaned: a.wav", "skipped: locked: unable to read this folder",
                                                      "cleaned: open/c.wav", summary(2, 1)])
        self.assertEqual((result.stderr, result.code), ("", 1))

    def test_two_files_whose_copies_would_be_one_file(self):
        """The later one in the order is skipped and names the earlier; nothing
        is silently replaced. Linux: pcmtidy takes a backslash for a
        separator, so "a\\take.wav" is copied to "take.wav.wav". Windows:
        names that differ only in case are one name."""
        other = wav(silence(30) + sound(400, QUIET // 2))
        if WINDOWS:
            first, second = "A.wav", "a.wav"
            # Wine keeps both on the Linux file system below; Windows would not.
            copy = "A.wav.wav"
        else:
            first, second = "a\\take.wav", "take.wav"
            copy = "take.wav.wav"
        self.put("src/" + first, QUIET_TAKE)
        self.put("src/" + second, other)
        self.put("plain/" + copy[:-4], QUIET_TAKE)
        expected = self.reference("plain/" + copy[:-4])
        for args in ([], [option("c")]):
            with self.subTest(args=args):
                result = self.batch(*args, shown(self.path("src")), shown(self.path("out")))
                self.assertEqual(result.stdout.splitlines(), [
                    f"cleaned: {first}",
                    f"skipped: {second}: its copy would have the same name as that of {first}",
                    summary(1, 1)])
                self.assertEqual((result.stderr, result.code), ("", 1))
                self.assertEqual(sorted(os.listdir(self.path("out"))), [copy])
                self.assertTrue(self.get("out/" + copy) == expected, copy)
        with self.subTest("the same file dropped twice"):
            dropped = shown(self.path("src", first))
            result = self.batch(dropped, dropped)
            self.assertEqual(without_reports(result.stdout), [
                f"cleaned: {dropped}", f"skipped: {dropped}: its copy would have the same name as that of {dropped}",
                summary(1, 1)])

    @posix_only("a file name with a newline and escape sequences, which Windows forbids")
    def test_control_characters_in_names_are_shown_as_question_marks(self):
        name = "new\nline \x1b[2J.wav"
        self.put("drop/" + name, QUIET_TAKE)
        result = self.batch(self.path("drop", name))
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], f"cleaned: {self.path('drop')}/new?line ?[2J.wav")
        self.assertRegex(lines[1], r"^  kept [0-9.]+ s of ")
        self.assertEqual(lines[2:], [summary(1, 0)])
        self.assertTrue(self.get("drop/" + name + ".wav") == self.reference("drop/" + name))
        folder = self.batch(self.path("drop"), self.path("out"))
        self.assertEqual(folder.stdout.splitlines(), ["cleaned: new?line ?[2J.wav", summary(1, 0)])

    def test_children_that_flood_their_outputs_or_write_nothing(self):
        """Of each output a child's first 64 KiB are kept, the rest read and
        dropped; a child that ends well without writing its copy is skipped."""
        self.put("src/a.wav", QUIET_TAKE)
        self.put("src/b.wav", QUIET_TAKE)
        batch = self.stand_in_batch()
        src, out = shown(self.path("src")), shown(self.path("out"))
        flooded = subprocess.run(batch + [option("j"), "2", src, out], cwd=self.dir, capture_output=True,
                                 stdin=subprocess.DEVNULL, timeout=BATCH_LIMIT, env=dict(os.environ, STAND_IN="flood"))
        # The batch's peak, in KiB: of the test's children it is the largest.
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        flooded = Result(flooded)
        self.assertEqual((flooded.stdout, flooded.stderr, flooded.code),
                         ("skipped: a.wav: " + "x" * 65536 + "\nskipped: b.wav: " + "x" * 65536 + "\n" +
                          summary(0, 2) + "\n", "", 1))
        self.assertLess(peak, 200 * 1024)
        silent = subprocess.run(batch + [src, out], cwd=self.dir, capture_output=True, stdin=subprocess.DEVNULL,
                                timeout=BATCH_LIMIT, env=dict(os.environ, STAND_IN="silent"))
        silent = Result(silent)
        self.assertEqual((silent.stdout, silent.code),
                         ("skipped: a.wav: ended without writing its copy (status 0)\n"
                          "skipped: b.wav: ended without writing its copy (status 0)\n" + summary(0, 2) + "\n", 1))

    def test_dropped_folders_are_cleaned_in_place_beside_files(self):
        """One folder alone, or folders among files: each folder's recordings
        into itself (its subfolders and earlier copies left alone), in the
        order given; two folders are still SOURCE and DEST."""
        self.put("box/b.wav", QUIET_TAKE)
        self.put("box/a.WAV", QUIET_TAKE)
        self.put("box/-h.wav", QUIET_TAKE)  # handed over behind ./ as the name alone is the shorter path
        self.put("box/old.wav.wav", b"an earlier copy")
        self.put("box/full.wav", wav(sound(300, LOUD)))
        self.put("box/sub/deep.wav", QUIET_TAKE)
        self.put("single.wav", QUIET_TAKE)
        box, single = shown(self.path("box")), shown(self.path("single.wav"))
        result = self.batch(single, box)
        self.assertEqual(without_reports(result.stdout), [
            f"cleaned: {single}", f"cleaned: {box}{SEP}-h.wav", f"cleaned: {box}{SEP}a.WAV",
            f"cleaned: {box}{SEP}b.wav", f"skipped: {box}{SEP}full.wav: 'full.wav' {NOT_NEEDED}", summary(4, 1)])
        self.assertEqual(len(result.stdout.splitlines()), 10)  # a report line for each cleaned file
        self.assertEqual((result.stderr, result.code), ("", 0))
        self.assertEqual(sorted(os.listdir(self.path("box"))),
                         ["-h.wav", "-h.wav.wav", "a.WAV", "a.WAV.wav", "b.wav", "b.wav.wav",
                          "full.wav", "old.wav.wav", "sub"])
        self.assertEqual(os.listdir(self.path("box/sub")), ["deep.wav"])
        self.assertEqual(self.get("box/old.wav.wav"), b"an earlier copy")
        self.assertTrue(self.get("box/b.wav.wav") == self.reference("box/b.wav"))
        alone = self.batch(box)
        self.assertEqual(without_reports(alone.stdout)[-1], summary(3, 1))
        self.assertEqual(alone.code, 0)

    @posix_only("symbolic links")
    def test_a_dropped_link_is_cleaned_under_its_own_name_into_its_own_folder(self):
        self.put("target/t.wav", QUIET_TAKE)
        os.makedirs(self.path("links"))
        os.symlink(self.path("target/t.wav"), self.path("links/mine.wav"))
        result = self.batch(self.path("links/mine.wav"))
        self.assertEqual(without_reports(result.stdout), [f"cleaned: {self.path('links/mine.wav')}", summary(1, 0)])
        self.assertEqual(sorted(os.listdir(self.path("links"))), ["mine.wav", "mine.wav.wav"])
        self.assertEqual(os.listdir(self.path("target")), ["t.wav"])
        self.assertTrue(self.get("links/mine.wav.wav") == self.reference("target/t.wav"))

    def test_update_runs_only_what_has_no_copy_as_new_as_its_file(self):
        for name in ("a.wav", "b.wav", "c.wav", "sub/d.wav"):
            self.put("src/" + name, QUIET_TAKE)
        self.put("src/full.wav", wav(sound(300, LOUD)))
        src, out = shown(self.path("src")), shown(self.path("out"))
        first = self.batch(option("r"), src, out)
        self.assertEqual(first.stdout.splitlines()[-1], summary(4, 1))
        # Without /u the summary is as it always was; with it, nothing to do.
        again = self.batch(option("r"), option("u"), src, out)
        self.assertEqual(again.stdout.splitlines(),
                         [f"skipped: full.wav: '{self.argument_for('full.wav')}' {NOT_NEEDED}", summary(0, 1, 0, 4)])
        # A copy removed (as if the run had stopped before it) and an input
        # changed after its copy was made: only those two run again.
        os.remove(self.path("out/b.wav.wav"))
        earlier = time.time() - 60
        os.utime(self.path("out/sub/d.wav.wav"), (earlier, earlier))
        os.utime(self.path("src/sub/d.wav"))
        copied = self.get("out/c.wav.wav")
        result = self.batch(option("r"), option("u"), src, out)
        self.assertEqual(result.stdout.splitlines(), [
            "cleaned: b.wav", f"skipped: full.wav: '{self.argument_for('full.wav')}' {NOT_NEEDED}",
            f"cleaned: sub{SEP}d.wav", summary(2, 1, 0, 2)])
        self.assertEqual((result.stderr, result.code), ("", 0))
        self.assertEqual(self.get("out/c.wav.wav"), copied)
        # With /c the unchanged copy counts as the copy.
        self.batch(option("r"), option("c"), src, out)
        copies = self.batch(option("r"), option("c"), option("u"), src, out)
        self.assertEqual(copies.stdout.splitlines(), [summary(0, 0, 0, 5)])

    def argument_for(self, name):
        # A file of SOURCE's top, its copy's folder a sibling of SOURCE: the
        # path from there is the shorter one.
        return f"..{SEP}src{SEP}{name}"

    @posix_only("POSIX signals")
    def test_an_interrupted_run_resumes_with_update(self):
        """Each file in a folder of its own: an interrupted run makes the
        folders of the files it started and no others, and /u then makes only
        the missing copies."""
        big = wav(silence(10) + sound(4096, QUIET) * 1024 + silence(10))  # 16 MiB each
        for i in range(10):
            self.put(f"src/d{i:02}/take.wav", big)
        proc = subprocess.Popen(BATCH_CMD + ["-r", "-j", "2", self.path("src"), self.path("out")], cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is not None or proc.kill())
        self.assertEqual(proc.stdout.readline(), b"cleaned: d00/take.wav\n")
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=BATCH_LIMIT)
        self.assertEqual(proc.returncode, -signal.SIGINT)
        folders = sorted(os.listdir(self.path("out")))
        made = [f for f in folders if os.path.exists(self.path("out", f, "take.wav.wav"))]
        self.assertLess(len(made), 10)
        # At most the two running when the signal came have a folder without a copy.
        self.assertLessEqual(len(folders), len(made) + 2)
        self.assertEqual(folders, [f"d{i:02}" for i in range(len(folders))])
        result = self.batch("-r", "-u", self.path("src"), self.path("out"))
        self.assertEqual(result.stdout.splitlines()[-1], summary(10 - len(made), 0, 0, len(made)))
        self.assertEqual(len(result.stdout.splitlines()), 10 - len(made) + 1)
        expected = self.reference(f"src/d00/take.wav")
        for i in range(10):
            self.assertTrue(self.get(f"out/d{i:02}/take.wav.wav") == expected, i)

    @posix_only("resource limits (setrlimit)")
    def test_small_limits_make_the_run_go_with_fewer_at_once(self):
        for i in range(24):
            self.put(f"src/take{i:02}.wav", QUIET_TAKE)
        expected = [f"cleaned: take{i:02}.wav" for i in range(24)] + [summary(24, 0)]

        def few_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (20, 20))
        limits = [("open files", few_files)]
        # The sanitizers' leak check needs threads of its own at exit, which
        # a process limit this small refuses.
        if os.geteuid() == 0 and not SANITIZED:
            def few_processes():
                as_nobody()()
                resource.setrlimit(resource.RLIMIT_NPROC, (12, 12))
            limits.append(("processes", few_processes))
            self.open_to_all()
        for what, preexec in limits:
            with self.subTest(what):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                proc = run(BATCH_CMD + ["-j", "16", self.path("src"), self.path("out")], cwd=self.dir,
                           capture_output=True, stdin=subprocess.DEVNULL, timeout=BATCH_LIMIT, preexec_fn=preexec)
                result = Result(proc)
                self.assertEqual(result.stdout.splitlines(), expected)
                self.assertEqual((result.stderr, result.code), ("", 0))

    def test_a_status_line_on_a_terminal_and_nothing_of_it_in_pipes(self):
        """While a file holds the later lines back, a terminal (Windows: the
        console, which Wine makes of a terminal) shows how many are done and
        the file's name on standard error, in place, and nothing is left of
        it at the end; a pipe gets nothing of it."""
        for name in ("a.wav", "slow.wav", "z.wav"):
            self.put("src/" + name, QUIET_TAKE)
        argv = self.stand_in_batch() + [option("j"), "3", shown(self.path("src")), shown(self.path("out"))]
        lines = ["cleaned: a.wav", "cleaned: slow.wav", "cleaned: z.wav", summary(3, 0)]
        env = dict(os.environ, STAND_IN="slow")
        if WINDOWS:
            # Both outputs go to the console there.
            raw = on_a_terminal(argv, self.dir, env=env)
            self.assertIn("2 of 3 done: slow.wav", raw.decode("utf-8", "replace"))
            self.assertEqual(screen_lines(raw), lines)
        else:
            controller, terminal = pty.openpty()
            proc = subprocess.Popen(argv, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=terminal, env=env)
            os.close(terminal)
            raw = b""
            while select.select([controller], [], [], 30)[0]:
                try:
                    got = os.read(controller, 4096)
                except OSError:  # closed once the program has ended
                    break
                if not got:
                    break
                raw += got
            os.close(controller)
            out, _ = proc.communicate(timeout=BATCH_LIMIT)
            self.assertEqual((out.decode().splitlines(), proc.returncode), (lines, 0))
            self.assertIn(b"\r2 of 3 done: slow.wav", raw)
            self.assertEqual(screen_lines(raw), [])
        piped = run(argv, cwd=self.dir, capture_output=True, stdin=subprocess.DEVNULL, timeout=BATCH_LIMIT, env=env)
        piped = Result(piped)
        self.assertEqual((piped.stdout.splitlines(), piped.stderr, piped.code), (lines, "", 0))

    def test_a_deep_tree_lands_in_the_same_folders_of_dest_made_as_any_new_folder(self):
        """Files two and three folders deep go to their paths below DEST (not
        to a folder of their own folder's name); DEST's folders have the
        permissions of any new folder (0777 less the umask); a plain .wav
        already in a DEST inside SOURCE is not taken for a recording."""
        for name in ("a.wav", "x/b.wav", "x/y/c.wav", "x/y/z/d.wav", "q/y/e.wav"):
            self.put("src/" + name, QUIET_TAKE)
        dest = self.path("src", "x", "clean")
        self.put("src/x/clean/stray.wav", QUIET_TAKE)
        old = os.umask(0o027)
        try:
            result = self.batch(option("r"), shown(self.path("src")), shown(dest))
        finally:
            os.umask(old)
        names = ["a.wav", f"q{SEP}y{SEP}e.wav", f"x{SEP}b.wav", f"x{SEP}y{SEP}c.wav", f"x{SEP}y{SEP}z{SEP}d.wav"]
        self.assertEqual(result.stdout.splitlines(), [f"cleaned: {n}" for n in names] + [summary(5, 0)])
        self.assertEqual((result.stderr, result.code), ("", 0))
        found = sorted(os.path.relpath(os.path.join(d, f), dest) for d, _, fs in os.walk(dest) for f in fs)
        self.assertEqual(found, sorted(["stray.wav"] + [n.replace(SEP, os.sep) + ".wav" for n in names]))
        self.assertTrue(self.get("src/x/clean/x/y/z/d.wav.wav") == self.reference("src/x/y/z/d.wav"))
        if not WINDOWS:
            for folder in ("q", "q/y", "x", "x/y/z"):
                self.assertEqual(os.stat(os.path.join(dest, folder)).st_mode & 0o777, 0o750, folder)

    def test_the_whole_range_of_parallel_runs(self):
        self.put("src/a.wav", QUIET_TAKE)
        src = shown(self.path("src"))
        for n, code in (("1", 0), ("64", 0), ("65", 2), ("0", 2)):
            with self.subTest(j=n):
                result = self.batch(option("j"), n, src, shown(self.path("out" + n)))
                self.assertEqual(result.code, code, result.stderr)

    def test_a_second_copy_of_an_unchanged_file_replaces_the_first(self):
        first, second = wav(sound(3000, LOUD)), wav(sound(2000, LOUD))
        self.put("src/full.wav", first)
        src, out = shown(self.path("src")), shown(self.path("out"))
        self.assertEqual(self.batch(option("c"), src, out).code, 0)
        self.assertTrue(self.get("out/full.wav.wav") == first)
        self.put("src/full.wav", second)
        again = self.batch(option("c"), src, out)
        self.assertEqual((again.stdout, again.code), ("copied: full.wav\n" + summary(0, 0, 1) + "\n", 0))
        self.assertTrue(self.get("out/full.wav.wav") == second)
        self.assertEqual(os.listdir(self.path("out")), ["full.wav.wav"])

    def test_the_full_path_is_given_where_it_is_the_shorter(self):
        """The copy's folder is deep below DEST: the path from there to the
        input is longer than the input's full path, which is given instead."""
        self.put("s/full.wav", wav(sound(300, LOUD)))
        deep = ["d"] * 16
        result = self.batch(shown(self.path("s")), shown(self.path(*deep)))
        full = shown(self.path("s", "full.wav"))
        self.assertEqual(result.stdout.splitlines(), [f"skipped: full.wav: '{full}' {NOT_NEEDED}", summary(0, 1)])

    @posix_only("POSIX signals: SIGHUP ignored from the start, as nohup leaves it")
    def test_a_hangup_ignored_from_the_start_is_no_interrupt(self):
        for name in ("a.wav", "slow.wav", "z.wav"):
            self.put("src/" + name, QUIET_TAKE)
        proc = subprocess.Popen(self.stand_in_batch() + ["-j", "1", self.path("src"), self.path("out")],
                                cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=dict(os.environ, STAND_IN="slow"),
                                preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        self.addCleanup(lambda: proc.poll() is not None or proc.kill())
        self.assertEqual(proc.stdout.readline(), b"cleaned: a.wav\n")
        time.sleep(0.3)  # slow.wav is running
        proc.send_signal(signal.SIGHUP)
        out, err = proc.communicate(timeout=BATCH_LIMIT)
        self.assertEqual((out.decode(), err, proc.returncode),
                         ("cleaned: slow.wav\ncleaned: z.wav\n" + summary(3, 0) + "\n", b"", 0))

    def interrupt_while_slow(self, send):
        """Starts the batch one file at a time on a.wav, slow.wav and z.wav
        (slow.wav takes two seconds), calls `send` with the process while
        slow.wav runs, and returns its output and status."""
        for name in ("a.wav", "slow.wav", "z.wav"):
            self.put("src/" + name, QUIET_TAKE)
        proc = subprocess.Popen(self.stand_in_batch() + [option("j"), "1", shown(self.path("src")),
                                                          shown(self.path("out"))],
                                cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=dict(os.environ, STAND_IN="slow"))
        self.addCleanup(lambda: proc.poll() is not None or proc.kill())
        self.assertEqual(proc.stdout.readline().rstrip(b"\r\n"), b"cleaned: a.wav")
        time.sleep(0.5)
        send(proc)
        out, err = proc.communicate(timeout=BATCH_LIMIT)
        return out.decode().replace("\r\n", "\n"), err.decode().replace("\r\n", "\n"), proc.returncode

    @windows_only("Ctrl-C reaches a Windows console program as a console event (Wine makes one of SIGINT)")
    def test_ctrl_c_under_windows_starts_no_further_file_and_ends_as_interrupted(self):
        out, err, code = self.interrupt_while_slow(lambda proc: proc.send_signal(signal.SIGINT))
        # The running child ends by the event too, or finishes; z.wav never starts.
        self.assertIn(out, ["skipped: slow.wav: interrupted\n" + summary(1, 1) + "\n",
                            "cleaned: slow.wav\n" + summary(2, 0) + "\n"])
        self.assertEqual((err, code), ("pcmtidy-all: interrupted; no further file was started\n", 58))
        self.assertNotIn("z.wav.wav", os.listdir(self.path("out")))

    def test_the_children_share_the_processors(self):
        """As many files at once as there are processors: one thread each. A
        file that runs alone gets them all (no setting), and a setting of the
        user's own holds for every child."""
        cores = len(os.sched_getaffinity(0))
        if cores < 2:
            self.skipTest("one processor: nothing to share")
        names = [f"t{i:02}.wav" for i in range(cores)]
        for name in names:
            self.put("src/" + name, QUIET_TAKE)
        batch = self.stand_in_batch()
        env = dict(os.environ, STAND_IN="threads")
        env.pop("PCMTIDY_THREADS", None)

        def settings(*args, **more):
            shutil.rmtree(self.path("out"), ignore_errors=True)
            proc = run(batch + list(args) + [shown(self.path("src")), shown(self.path("out"))], cwd=self.dir,
                       capture_output=True, stdin=subprocess.DEVNULL, timeout=BATCH_LIMIT, env=dict(env, **more))
            self.assertEqual(proc.returncode, 0, proc.stderr)
            return [self.get(f"out/{name}.wav").decode() for name in names]
        # The last files may start when fewer are left than run at once.
        shared = settings(option("j"), str(cores))
        self.assertEqual(shared[0], "1")
        self.assertEqual(settings(option("j"), "1"), ["unset"] * cores)
        self.assertEqual(settings(option("j"), str(cores), PCMTIDY_THREADS="3"), ["3"] * cores)

    @windows_only("a console of its own, which Wine gives a program on a terminal, as Explorer does")
    def test_a_key_is_waited_for_only_in_a_console_of_its_own(self):
        """Dropped files and a usage error wait for a key in a console of its
        own (started from Explorer); started from cmd, which shares its
        console, and in the folder mode, nothing waits."""
        self.put("drop.wav", QUIET_TAKE)
        self.put("src/a.wav", QUIET_TAKE)
        drop = shown(self.path("drop.wav"))
        prompt = "Press a key to close this window."
        cases = [("dropped", BATCH_CMD + [drop], True, 0),
                 ("a usage error", BATCH_CMD + [option("j")], True, 2),
                 ("from cmd", [BATCH_CMD[0], "cmd", "/c", BATCH_CMD[-1], drop], False, 0),
                 ("the folder mode", BATCH_CMD + [shown(self.path("src")), shown(self.path("out"))], False, 0)]
        for name, argv, waits, code in cases:
            with self.subTest(name):
                controller, terminal = pty.openpty()
                proc = subprocess.Popen(argv, cwd=self.dir, stdin=terminal, stdout=terminal, stderr=terminal,
                                        close_fds=True)
                os.close(terminal)
                raw, sent = b"", False
                deadline = time.monotonic() + 120
                while time.monotonic() < deadline:
                    if not select.select([controller], [], [], 1)[0]:
                        if proc.poll() is not None:
                            break
                        continue
                    try:
                        got = os.read(controller, 4096)
                    except OSError:
                        break
                    if not got:
                        break
                    raw += got
                    if prompt.encode() in raw and not sent:
                        time.sleep(0.5)  # still there, waiting
                        self.assertIsNone(proc.poll())
                        os.write(controller, b"x")
                        sent = True
                os.close(controller)
                self.assertEqual((proc.wait(timeout=BATCH_LIMIT), sent), (code, waits))

    def test_a_copy_left_by_a_killed_copy_of_an_unchanged_file_is_cleared(self):
        """A /c copy or a pcmtidy killed before its rename leaves (where the
        file system has no unnamed files) a hidden copy; the next run for that
        name clears it, and leaves other hidden files alone."""
        loud = wav(sound(3000, LOUD))
        self.put("src/full.wav", loud)
        self.put("src/take.wav", QUIET_TAKE)
        self.put("out/.full.wav.wav.0123456789abcdef.tmp", loud[:1000])
        self.put("out/.full.wav.wav.0123456789ABCDEF.tmp", b"not one of ours")
        # pcmtidy's own, for the copy of take.wav, and one for no copy of this run.
        self.put("out/.take.wav.wav.fedcba9876543210.tmp", b"a killed run's")
        self.put("out/.other.wav.wav.fedcba9876543210.tmp", b"not this run's")
        result = self.batch(option("c"), shown(self.path("src")), shown(self.path("out")))
        self.assertEqual(result.stdout, "copied: full.wav\ncleaned: take.wav\n" + summary(1, 0, 1) + "\n")
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         [".full.wav.wav.0123456789ABCDEF.tmp", ".other.wav.wav.fedcba9876543210.tmp", "full.wav.wav",
                          "take.wav.wav"])
        self.assertTrue(self.get("out/full.wav.wav") == loud)


if __name__ == "__main__":
    unittest.main()
