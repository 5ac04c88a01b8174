"""pcmtidy-all: a folder, or dropped files, cleaned by running pcmtidy once per file."""

import errno
import os
import resource
import shutil
import signal
import subprocess
import time
import unittest

from harness import (BATCH_CMD, Case, CMD, combined, IN_CI, LOUD, on_a_terminal, posix_only, QUIET, Result, run,
                     screen_lines, setUpModule, silence, sound, TOP, wav, WINDOWS, windows_only,
                     windows_path, refuse_unnamed_files)

SEP = "\\" if WINDOWS else "/"
# How long one run of the batch may take before its case fails: every run
# here takes a few seconds at most (Wine's included), so that a hang fails
# the case, and its CTest entry, within a minute.
BATCH_LIMIT = 50 if WINDOWS else 30
NOT_NEEDED = "does not need to normalize and remove silence"


def shown(path):
    """`path` (a path here) as the program under test sees it."""
    return windows_path(path) if WINDOWS else path


def option(name):
    """Options as each system's users write them; both forms work on both."""
    return "/" + name if WINDOWS else "-" + name


class BatchRuns:
    """What the batch cases share: running pcmtidy-all, pcmtidy's own copy
    to compare with, and a pcmtidy-all with a stand-in beside it."""

    def setUp(self):
        super().setUp()
        if not BATCH_CMD or not os.path.exists(BATCH_CMD[-1]):
            self.fail(f"no batch program beside {CMD[-1] if CMD else 'the tool'}")

    def batch(self, *args, cwd=None, env=None, timeout=None):
        proc = run(BATCH_CMD + list(args), cwd=cwd or self.dir, stdin=subprocess.DEVNULL,
                   capture_output=True, timeout=timeout or BATCH_LIMIT,
                   env=dict(os.environ, **(env or {})))
        return Result(proc)

    def reference(self, name):
        """pcmtidy's own copy of `name` (a path below the test's folder), made
        in a folder of its own."""
        where = self.path("reference", name.replace(os.sep, "_").replace("/", "_"))
        os.makedirs(where, exist_ok=True)
        result = self.run_tool(shown(self.path(name)), cwd=where)
        self.assertEqual(result.code, 0, result.stderr)
        with open(os.path.join(where, os.path.basename(name) + ".wav"), "rb") as f:
            return f.read()

    def stand_in_batch(self):
        """A copy of pcmtidy-all in a folder of its own, with the suite's
        stand-in program beside it as its pcmtidy (STAND_IN says what it
        does)."""
        folder = self.path("lonely")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(BATCH_CMD[-1], folder)
        suffix = ".exe" if WINDOWS else ""
        shutil.copy(os.path.join(os.path.dirname(BATCH_CMD[-1]), "stand_in_tool" + suffix),
                    os.path.join(folder, "pcmtidy" + suffix))
        return BATCH_CMD[:-1] + [os.path.join(folder, os.path.basename(BATCH_CMD[-1]))]

    def lonely_batch(self, tool_script=None):
        """A copy of pcmtidy-all in a folder of its own, with `tool_script` (a
        shell script) beside it as its pcmtidy, or none."""
        folder = self.path("lonely")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(BATCH_CMD[-1], folder)
        if tool_script is not None:
            tool = os.path.join(folder, "pcmtidy")
            with open(tool, "w") as f:
                f.write("#!/bin/sh\n" + tool_script)
            os.chmod(tool, 0o755)
        return os.path.join(folder, os.path.basename(BATCH_CMD[-1]))


class Batch(BatchRuns, Case):
    # Names that a shell or cmd would take for syntax, names that look like
    # options, and letters of two non-Latin scripts.
    AWKWARD = ["50% take.wav", "x^y.wav", "rock & roll!.wav", "(live) [mix].wav", "a,b;c=d.wav",
               " leading space.wav", "-help.wav", "-r.wav", "%PATH%.wav",
               "!x!.wav", "\u0417\u0430\u043f\u0438\u0441\u044c-\u30c6\u30a4\u30af.wav", "UPPER.WAV"]
    FOLDERS = ["50% off", "a&b !x!", " [ja] \u65e5\u672c"]
    if not WINDOWS:
        # And a POSIX shell's own: a child started through one would expand
        # or split them. (Windows allows none but `$`.)
        AWKWARD = AWKWARD + ["$HOME.wav", "`id` $(id).wav", 'say "hi".wav', "it's.wav", "*?.wav"]

    def tree(self):
        """SOURCE: quiet takes with silence to cut, one loud file with nothing
        to cut, earlier copies, a file that is no recording, and folders with
        awkward names holding more of the same. Returns {relative name: kind}."""
        quiet = wav(silence(30) + sound(400, QUIET) + silence(30))
        names = {}
        for folder in [""] + self.FOLDERS:
            for name in self.AWKWARD if folder == "" else ["take.wav", "x^y & z.WAV"]:
                self.put(os.path.join("src", folder, name), quiet)
                names[os.path.join(folder, name)] = "cleaned"
            self.put(os.path.join("src", folder, "full.wav"), wav(sound(300, LOUD)))
            names[os.path.join(folder, "full.wav")] = "full"
            self.put(os.path.join("src", folder, "old.wav.wav"), b"an earlier copy")
            self.put(os.path.join("src", folder, "OLD.WAV.WAV"), b"an earlier copy")
            self.put(os.path.join("src", folder, "notes.txt"), b"not a recording")
        self.put("src/broken.wav", b"RIFF not really")
        names["broken.wav"] = "broken"
        return names

    def argument(self, relative, dest):
        """What the batch passes to pcmtidy for src/`relative`: the shorter of
        the full path and the path from the copy's folder."""
        full = shown(self.path("src", relative))
        folder = os.path.join(dest, os.path.dirname(relative))
        rel = os.path.relpath(self.path("src", relative), folder).replace("/", SEP)
        return rel if len(rel) < len(full) else full  # in characters, as pcmtidy counts

    def expected(self, names, recurse, copy, dest):
        """The lines, in their order, and the files DEST must hold."""
        def order(name):
            # A folder's files in name order (bytes), then its subfolders.
            parts = name.split(os.sep)
            return [(1, p.encode()) for p in parts[:-1]] + [(0, parts[-1].encode())]
        lines, files = [], {}
        taken = sorted((n for n in names if recurse or os.sep not in n), key=order)
        counts = {"cleaned": 0, "skipped": 0, "copied": 0}
        for name in taken:
            label = name.replace(os.sep, SEP)
            kind = names[name]
            if kind == "cleaned":
                lines.append(f"cleaned: {label}")
                files[name + ".wav"] = self.reference(os.path.join("src", name))
                counts["cleaned"] += 1
            elif kind == "full" and copy:
                lines.append(f"copied: {label}")
                with open(self.path("src", name), "rb") as f:
                    files[name + ".wav"] = f.read()
                counts["copied"] += 1
            elif kind == "full":
                lines.append(f"skipped: {label}: '{self.argument(name, dest)}' {NOT_NEEDED}")
                counts["skipped"] += 1
            else:
                lines.append(f"skipped: {label}: '{self.argument(name, dest)}' is not an WAV file!")
                counts["skipped"] += 1
        lines.append(f"{counts['cleaned']} cleaned, {counts['skipped']} skipped, "
                     f"{counts['copied']} copied unchanged")
        return lines, files

    def dest_files(self, dest):
        return {os.path.relpath(os.path.join(d, f), dest): None
                for d, _, names in os.walk(dest) for f in names}

    def snapshot(self, top):
        return sorted((os.path.relpath(os.path.join(d, f), top), os.path.getsize(os.path.join(d, f)))
                      for d, _, names in os.walk(top) for f in names)

    def test_folder_mode_with_awkward_names_started_elsewhere(self):
        names = self.tree()
        # Started in a folder that holds recordings and folders of its own.
        self.put("elsewhere/own.wav", wav(silence(10) + sound(200, QUIET)))
        self.put("elsewhere/sub/deeper.wav", wav(silence(10) + sound(200, QUIET)))
        before = self.snapshot(self.path("elsewhere"))
        source_before = self.snapshot(self.path("src"))
        for recurse, copy in ((False, False), (False, True), (True, False), (True, True)):
            with self.subTest(recurse=recurse, copy=copy):
                dest = self.path("out", f"r{int(recurse)}c{int(copy)}")
                args = ([option("r")] if recurse else []) + ([option("c")] if copy else [])
                result = self.batch(*args, shown(self.path("src")), shown(dest), cwd=self.path("elsewhere"))
                lines, files = self.expected(names, recurse, copy, dest)
                self.assertEqual(result.stdout.splitlines(), lines)
                self.assertEqual((result.stderr, result.code), ("", 1))  # broken.wav
                self.assertEqual(sorted(self.dest_files(dest)), sorted(files))
                for name, content in files.items():
                    with open(os.path.join(dest, name), "rb") as f:
                        self.assertTrue(f.read() == content, name)
        self.assertEqual(self.snapshot(self.path("elsewhere")), before)
        self.assertEqual(self.snapshot(self.path("src")), source_before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["elsewhere", "out", "reference", "src"])

    def test_source_named_with_percent_and_dest_inside_it(self):
        quiet = wav(silence(30) + sound(400, QUIET) + silence(30))
        self.put("50% off/a.wav", quiet)
        self.put("50% off/sub/b.wav", quiet)
        source = self.path("50% off")
        dest = os.path.join(source, "clean %x%")
        result = self.batch(option("r"), shown(source), shown(dest))
        self.assertEqual(result.stdout.splitlines(),
                         ["cleaned: a.wav", f"cleaned: sub{SEP}b.wav", "2 cleaned, 0 skipped, 0 copied unchanged"])
        self.assertEqual((result.stderr, result.code), ("", 0))
        # The copies' own folder is not walked again on a second run.
        again = self.batch(option("r"), shown(source), shown(dest))
        self.assertEqual(again.stdout, result.stdout)
        self.assertEqual(sorted(self.dest_files(dest)), ["a.wav.wav", os.path.join("sub", "b.wav.wav")])

    def test_parallel_runs_keep_the_order(self):
        names = self.tree()
        dest = self.path("one")
        one = self.batch(option("r"), option("j"), "1", shown(self.path("src")), shown(dest))
        lines, files = self.expected(names, True, False, dest)
        self.assertEqual(one.stdout.splitlines(), lines)
        for n in ("3", "8"):
            with self.subTest(j=n):
                many = self.batch(option("r"), option("j"), n, shown(self.path("src")), shown(dest))
                self.assertEqual((many.stdout, many.stderr, many.code), (one.stdout, one.stderr, one.code))
        for name, content in files.items():
            with open(os.path.join(dest, name), "rb") as f:
                self.assertTrue(f.read() == content, name)

    def test_drop_mode_cleans_each_file_into_its_own_folder(self):
        quiet = wav(silence(30) + sound(400, QUIET) + silence(30))
        dropped = ["a&b.wav", "x^y.wav", "a,b;c=d.wav", "50% take.wav", "x y/(1) !x!.wav",
                   "\u30c6\u30a4\u30af/\u0417\u0430\u043f\u0438\u0441\u044c.WAV"]
        for name in dropped:
            self.put(name, quiet)
        self.put("full.wav", wav(sound(300, LOUD)))
        paths = [shown(self.path(n)) for n in dropped + ["full.wav"]]
        result = self.batch(*paths, cwd=self.path("x y"))
        lines = result.stdout.splitlines()
        expected = []
        for name, path in zip(dropped, paths):
            expected += [f"cleaned: {path}", "REPORT"]
        # Each run starts in the file's folder: the name alone is the shorter path.
        expected += [f"skipped: {paths[-1]}: 'full.wav' {NOT_NEEDED}",
                     f"{len(dropped)} cleaned, 1 skipped, 0 copied unchanged"]
        self.assertEqual([line if not line.startswith("  kept ") else "REPORT" for line in lines], expected)
        self.assertEqual((result.stderr, result.code), ("", 0))
        for name in dropped:
            reference = self.reference(name)
            self.assertTrue(self.get(name + ".wav") == reference, name)

    def test_names_that_begin_with_a_dash_are_cleaned(self):
        """pcmtidy takes "-h..." and "-v..." for a request for its usage: the
        batch hands such a name over behind "./", dropped or in a folder whose
        copies go beside the files."""
        quiet = wav(silence(30) + sound(400, QUIET) + silence(30))
        names = ["-h.wav", "-v.wav", "-help.wav", "-version.wav"]
        for name in names:
            self.put(name, quiet)
        result = self.batch(*[shown(self.path(n)) for n in names])
        self.assertEqual([line for line in result.stdout.splitlines() if not line.startswith("  kept ")],
                         [f"cleaned: {shown(self.path(n))}" for n in names] +
                         [f"{len(names)} cleaned, 0 skipped, 0 copied unchanged"])
        self.assertEqual((result.stderr, result.code), ("", 0))
        for name in names:
            self.assertTrue(self.get(name + ".wav") == self.reference(name), name)

    def test_version(self):
        result = self.batch("--version")
        self.assertRegex(result.stdout, r"^pcmtidy-all version [0-9]+\.[0-9]+\.[0-9]+\n$")
        self.assertEqual((result.stderr, result.code), ("", 0))

    @posix_only("a stand-in pcmtidy written as a shell script")
    def test_a_child_that_does_not_write_its_copy_is_skipped_and_says_why(self):
        self.put("src/a.wav", wav(silence(30) + sound(400, QUIET)))
        for script, why in (("exit 0\n", "ended without writing its copy (status 0)"),
                            ("echo \"  wrote 'other.wav'\"\n", "ended without writing its copy (status 0)"),
                            ("exit 3\n", "ended without writing its copy (status 3)"),
                            ("kill -KILL $$\n", "ended by signal 9"),
                            ("kill -SEGV $$\n", "ended by signal 11")):
            with self.subTest(script):
                batch = self.lonely_batch(script)
                proc = run([batch, self.path("src"), self.path("out")], cwd=self.dir, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=BATCH_LIMIT)
                result = Result(proc)
                self.assertEqual((result.stdout, result.stderr, result.code),
                                 (f"skipped: a.wav: {why}\n0 cleaned, 1 skipped, 0 copied unchanged\n", "", 1))

    @posix_only("a file-size limit (RLIMIT_FSIZE)")
    def test_a_failed_copy_of_an_unchanged_file_leaves_nothing(self):
        """/c writes through a temporary copy: one whose writing fails is
        removed (unnamed, or named where the file system has no unnamed
        files), and the earlier copy stays as it was."""
        loud = wav(sound(30000, LOUD))  # 120 kB, nothing to cut
        self.put("src/full.wav", loud)

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))

        ways = [("unnamed", small_files)]
        if not WINDOWS and os.uname().machine == "x86_64":
            ways.append(("named", combined(small_files, refuse_unnamed_files(errno.EOPNOTSUPP))))
        copy = os.path.join(self.path("out"), "full.wav.wav")
        for way, preexec in ways:
            with self.subTest(way):
                self.put("out/full.wav.wav", b"an earlier copy")
                proc = run(BATCH_CMD + [option("c"), self.path("src"), self.path("out")], cwd=self.dir,
                           capture_output=True, stdin=subprocess.DEVNULL, timeout=BATCH_LIMIT, preexec_fn=preexec)
                self.assertEqual((proc.stdout.decode(), proc.returncode),
                                 (f"skipped: full.wav: unable to copy to '{copy}'\n"
                                  "0 cleaned, 1 skipped, 0 copied unchanged\n", 1))
                self.assertEqual(sorted(os.listdir(self.path("out"))), ["full.wav.wav"])
                self.assertEqual(self.get("out/full.wav.wav"), b"an earlier copy")
        # And without the limit the copy replaces it.
        result = self.batch(option("c"), self.path("src"), self.path("out"))
        self.assertEqual(result.stdout, "copied: full.wav\n0 cleaned, 0 skipped, 1 copied unchanged\n")
        self.assertTrue(self.get("out/full.wav.wav") == loud)

    @posix_only("a relative PATH entry, and a stand-in written as a shell script")
    def test_a_relative_path_entry_never_runs_a_program_from_dest(self):
        """The tool is found once, as an absolute path, from the folder the
        batch started in: a pcmtidy planted in DEST is never run."""
        self.put("src/a.wav", wav(silence(30) + sound(400, QUIET)))
        batch = self.lonely_batch()
        shutil.copy(CMD[-1], self.path("pcmtidy"))
        planted = self.put("out/pcmtidy", b"#!/bin/sh\ntouch planted-ran\necho \"  wrote 'a.wav.wav'\"\n")
        os.chmod(planted, 0o755)
        for entry in (".", "", "./"):
            with self.subTest(PATH=entry):
                proc = run([batch, "src", "out"], cwd=self.dir, capture_output=True, stdin=subprocess.DEVNULL,
                           timeout=BATCH_LIMIT, env=dict(os.environ, PATH=entry))
                self.assertEqual((proc.stdout, proc.stderr, proc.returncode),
                                 (b"cleaned: a.wav\n1 cleaned, 0 skipped, 0 copied unchanged\n", b"", 0))
                self.assertFalse(os.path.exists(self.path("out", "planted-ran")))
                self.assertTrue(self.get("out/a.wav.wav") == self.reference("src/a.wav"))

    def test_exit_status_for_each_kind_of_refusal(self):
        self.put("src/a.wav", wav(silence(30) + sound(400, QUIET)))
        self.put("file.wav", wav(silence(30) + sound(400, QUIET)))
        src, file = shown(self.path("src")), shown(self.path("file.wav"))
        cases = [
            ("nothing", [], 2),
            ("three names", [src, shown(self.path("o1")), shown(self.path("o2"))], 2),
            ("a missing file", [file, shown(self.path("missing.wav"))], 2),
            ("/r with files", [option("r"), file], 2),
            ("/j without a number", [option("j")], 2),
            ("/j 0", [option("j"), "0", src, shown(self.path("o3"))], 2),
            ("an unknown option", ["-x", src, shown(self.path("o4"))], 2),
            ("DEST is SOURCE", [src, src], 2),
        ]
        for name, args, code in cases:
            with self.subTest(name):
                result = self.batch(*args)
                self.assertEqual((result.stdout, result.code), ("", code))
                self.assertIn("usage:  pcmtidy-all", result.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["file.wav", "src"])
        self.assertEqual(sorted(os.listdir(self.path("src"))), ["a.wav"])
        self.assertEqual(self.batch(option("u"), option("j")).code, 2)
        help_text = self.batch(option("h"))
        self.assertEqual((help_text.code, help_text.stderr), (0, ""))
        self.assertIn("exit status: 0", help_text.stdout)

    def test_a_file_whose_paths_are_both_too_long_is_skipped_with_the_tools_message(self):
        quiet = wav(silence(30) + sound(400, QUIET) + silence(30))
        deep = "d" * 120 + "/" + "e" * 130
        self.put(f"{deep}/take.wav", quiet)
        self.put(f"{deep}/short.wav", quiet)
        self.put(f"{deep}/deeper/x.wav", quiet)
        dest = self.path("out")
        source = self.path(*deep.split("/"))
        full = shown(os.path.join(source, "take.wav"))
        rel = os.path.relpath(os.path.join(source, "take.wav"), dest).replace("/", SEP)
        self.assertGreater(min(len(full), len(rel)), 249)
        shorter = rel if len(rel) < len(full) else full
        result = self.batch(shown(source), shown(dest))
        self.assertEqual(result.stdout.splitlines(),
                         [f"skipped: short.wav: '{shorter[:-len('take.wav')]}short.wav' is too long "
                          "(at most 249 characters)",
                          f"skipped: take.wav: '{shorter}' is too long (at most 249 characters)",
                          "0 cleaned, 2 skipped, 0 copied unchanged"])
        self.assertEqual((result.stderr, result.code), ("", 1))
        if WINDOWS:
            with self.subTest("a copy's folder longer than Windows starts a program in"):
                self.put(f"src/{deep}/x.wav", quiet)
                result = self.batch(option("r"), shown(self.path("src")), shown(dest))
                self.assertEqual((result.stderr, result.code), ("", 1))
                folder = shown(self.path("out", *deep.split("/")))
                self.assertEqual(result.stdout.splitlines()[0],
                                 f"skipped: {deep.replace('/', SEP)}{SEP}x.wav: its copy's folder '{folder}' "
                                 "is longer than 258 characters")

    def test_without_the_tool_nothing_is_done(self):
        self.put("src/a.wav", wav(silence(30) + sound(400, QUIET)))
        lonely = self.path("lonely", os.path.basename(BATCH_CMD[-1]))
        os.makedirs(os.path.dirname(lonely))
        shutil.copy(BATCH_CMD[-1], lonely)
        env = {"WINEPATH": "C:\\nowhere"} if WINDOWS else {"PATH": self.path("lonely")}
        proc = run(BATCH_CMD[:-1] + [lonely, shown(self.path("src")), shown(self.path("out"))],
                   cwd=self.dir, capture_output=True, stdin=subprocess.DEVNULL, timeout=BATCH_LIMIT,
                   env=dict(os.environ, **env))
        result = Result(proc)
        self.assertEqual((result.stdout, result.stderr, result.code),
                         ("", "pcmtidy-all: cannot find pcmtidy beside pcmtidy-all or on the PATH\n", 2))
        self.assertEqual(sorted(os.listdir(self.dir)), ["lonely", "src"])

    @posix_only("GNU parallel hands the folders out on Linux")
    def test_the_readme_command_for_several_machines(self):
        """The README's command for an archive spread over machines, run with
        this machine as the only one (the hosts case runs it over ssh)."""
        if shutil.which("parallel") is None:
            if IN_CI:
                self.fail("GNU parallel is not installed")
            self.skipTest("GNU parallel is not installed")
        with open(os.path.join(TOP, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        command = readme.split("**Archives larger than one machine.**", 1)[1].split("```bash\n", 1)[1]
        command = command.split("```", 1)[0].strip()
        self.assertEqual(command, "pcmtidy-hosts /archive /cleaned : node1 node2")
        command = (command.replace(" : node1 node2", " :").replace("/archive", self.path("archive"))
                   .replace("/cleaned", self.path("cleaned")))
        quiet = wav(silence(30) + sound(400, QUIET) + silence(30))
        names = ("top.wav", "day 1/a.wav", "day 1/sub/b.wav", "day 2/c.WAV")
        for name in names:
            self.put("archive/" + name, quiet)
        path = os.pathsep.join([os.path.dirname(BATCH_CMD[-1]), os.path.join(TOP, "scripts"), os.environ["PATH"]])
        proc = subprocess.run(["bash", "-c", command], cwd=self.dir, capture_output=True, timeout=BATCH_LIMIT,
                              stdin=subprocess.DEVNULL, env=dict(os.environ, PATH=path))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(sorted(proc.stdout.decode().splitlines()),
                         sorted(["cleaned: top.wav", "cleaned: a.wav", f"cleaned: sub{SEP}b.wav", "cleaned: c.WAV",
                                 "1 cleaned, 0 skipped, 0 copied unchanged, 0 up to date",
                                 "2 cleaned, 0 skipped, 0 copied unchanged, 0 up to date",
                                 "1 cleaned, 0 skipped, 0 copied unchanged, 0 up to date"]))
        expected = self.reference("archive/day 1/a.wav")
        for name in names:
            self.assertTrue(self.get("cleaned/" + name + ".wav") == expected, name)

    @windows_only("the Windows console, which Wine gives a program whose output is a terminal")
    def test_lines_on_a_console_show_each_name_once_as_it_is(self):
        quiet = wav(silence(30) + sound(400, QUIET) + silence(30))
        names = ["\u0417\u0430\u043f\u0438\u0441\u044c.wav", "\u30c6\u30a4\u30af & b.wav"]
        for name in names:
            self.put("src/" + name, quiet)
        lines = screen_lines(on_a_terminal(BATCH_CMD + [shown(self.path("src")), shown(self.path("out"))],
                                           self.dir))
        self.assertEqual(lines, [f"cleaned: {n}" for n in sorted(names, key=str.encode)]
                         + ["2 cleaned, 0 skipped, 0 copied unchanged"])

    @posix_only("POSIX signals")
    def test_interrupted_run_starts_no_new_file_and_leaves_nothing_half_written(self):
        big = wav(silence(10) + sound(4096, QUIET) * 2048 + silence(10))  # 32 MiB each
        for i in range(12):
            self.put(f"src/take{i:02}.wav", big)
        dest = self.path("out")
        proc = subprocess.Popen(BATCH_CMD + ["-j", "2", self.path("src"), dest], cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is not None or proc.kill())
        first = proc.stdout.readline()
        self.assertEqual(first, b"cleaned: take00.wav\n")
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=BATCH_LIMIT)
        self.assertEqual(proc.returncode, -signal.SIGINT)
        self.assertIn(b"interrupted", err)
        lines = (first + out).decode().splitlines()
        cleaned = [line[len("cleaned: "):] + ".wav" for line in lines if line.startswith("cleaned: ")]
        left = sorted(os.listdir(dest))
        # At most the two running when the signal came ended after it; none
        # started after it. A run the signal reached just after its rename
        # has a whole copy, though it reports its end by the signal.
        self.assertLessEqual(len(left), 3)
        self.assertLessEqual(set(cleaned), set(left))
        expected = self.reference("src/take00.wav")
        for name in left:
            self.assertTrue(self.get(os.path.join("out", name)) == expected, name)


if __name__ == "__main__":
    unittest.main()
