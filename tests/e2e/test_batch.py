"""Cleaning a folder of recordings."""

import os
import shlex
import shutil
import subprocess

from harness import (Case, CMD, LOUD, normalised, posix_only, QUIET, readme_recipe, Result, run, setUpModule,
                     silence, sound, TOP, wav, windows_only, windows_path)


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
