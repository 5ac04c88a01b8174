#!/usr/bin/env python3
"""Times pcmtidy against the cost of copying the file, and against sox.

    bench/run_bench.py [SIZE_MIB] [--runs N] [--build DIR] [--no-sox]

Generates, in a temporary directory, a quiet recording (peak 16000, so it is
normalised) and a loud one (peak 32000, trimmed only) of SIZE_MIB MiB of
16-bit stereo 44.1 kHz sample data (default 256), each with 2 s of digital
silence at the start and 3 s at the end. Then, interleaved over N runs
(default 5) on the same page-cached inputs, it times

    cat quiet.wav > out.wav          the floor: copying the file (in the kernel)
    dd bs=FILESIZE                   one read of the whole file into a buffer,
                                     one write of it
    pcmtidy quiet.wav                normalise and trim
    pcmtidy loud.wav                 trim only
    the same two with PCMTIDY_THREADS=1   no helper threads
    sox quiet.wav ... silence/reverse/norm    (when sox is installed)

removing each output, reading its input into the page cache and syncing
before its run, outside the timing. It reports median
wall times, the paired ratios to cat (with helper threads and on one thread)
and sox/pcmtidy, and pcmtidy's peak memory (max RSS) in whole-file mode and,
under an address-space limit that forces it, in streaming mode. The last line
is a one-line summary.

Needs the release build: cmake --workflow --preset release
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))


def timed(argv, cwd, stdout=subprocess.DEVNULL, limit=None, env=None):
    """Runs argv; returns (seconds, max RSS in bytes, user s, system s)."""
    def preexec():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    # Without a preexec function the child is spawned without copying this
    # process, so its max RSS is its own.
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, preexec_fn=preexec if limit else None,
                            env=dict(os.environ, **env) if env else None)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if proc.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed ({proc.returncode}): {err}")
    return seconds, usage.ru_maxrss * 1024, usage.ru_utime, usage.ru_stime


def peak_rss(argv, cwd, limit=None):
    """Max RSS in bytes of one run of argv, as GNU time reports it (a forked
    child's own figure can include its parent's pages), else from wait4."""
    gnu_time = shutil.which("time", path="/usr/bin:/bin")
    if gnu_time is None:
        return timed(argv, cwd, limit=limit)[1]
    report = os.path.join(cwd, "rss.txt")
    timed([gnu_time, "-f", "%M", "-o", report] + argv, cwd, limit=limit)
    with open(report) as f:
        return int(f.read().split()[-1]) * 1024


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("size_mib", nargs="?", type=int, default=256)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    parser.add_argument("--no-sox", action="store_true")
    args = parser.parse_args()
    if args.runs < 1 or not 1 <= args.size_mib <= 3900:
        parser.error("runs must be 1 or more and the size 1 to 3900 MiB")

    pcmtidy = os.path.abspath(os.path.join(args.build, "pcmtidy"))
    make_recording = os.path.abspath(os.path.join(args.build, "make_recording"))
    for tool in (pcmtidy, make_recording):
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is missing: run cmake --workflow --preset release first")
    sox = None if args.no_sox else shutil.which("sox")

    work = tempfile.mkdtemp(prefix="pcmtidy-bench-", dir=os.environ.get("BENCH_DIR"))
    try:
        size = args.size_mib * MIB
        for name, peak in (("quiet.wav", 16000), ("loud.wav", 32000)):
            subprocess.run([make_recording, os.path.join(work, name), "--bytes", str(size),
                            "--peak", str(peak), "--lead", "2", "--tail", "3"], check=True)

        def prepare(name, out):
            """Each run starts with a fresh output, its input in the page cache
            (some machines drop cached pages behind one's back) and no dirty
            pages left by the run before; all outside the timing."""
            remove(out)
            with open(os.path.join(work, name), "rb") as f:
                while f.read(64 * MIB):
                    pass
            os.sync()

        def cat(name):
            out = os.path.join(work, "out.wav")
            prepare(name, out)
            with open(out, "wb") as f:
                return timed(["cat", name], work, stdout=f)

        def tidy(name, env=None):
            prepare(name, os.path.join(work, name + ".wav"))
            return timed([pcmtidy, name], work, env=env)

        def sox_pipeline(name):
            out = os.path.join(work, "sox-out.wav")
            prepare(name, out)
            # Cut leading silence, reverse, cut it again, reverse back, and
            # normalise to the same level (-0.7 dBFS).
            return timed([sox, name, out, "silence", "1", "1", "0.007%", "reverse", "silence",
                          "1", "1", "0.007%", "reverse", "norm", "-0.7"], work)

        def dd(name):
            out = os.path.join(work, "out.wav")
            prepare(name, out)
            return timed(["dd", f"if={name}", f"of={out}", f"bs={size + 44}", "iflag=fullblock",
                          "status=none"], work)

        one = {"PCMTIDY_THREADS": "1"}
        tasks = {"cat": lambda: cat("quiet.wav"), "dd": lambda: dd("quiet.wav"),
                 "pcmtidy quiet": lambda: tidy("quiet.wav"), "pcmtidy loud": lambda: tidy("loud.wav"),
                 "1 thread quiet": lambda: tidy("quiet.wav", one),
                 "1 thread loud": lambda: tidy("loud.wav", one)}
        if sox:
            tasks["sox quiet"] = lambda: sox_pipeline("quiet.wav")
        times = {k: [] for k in tasks}
        cpu = {k: [] for k in tasks}
        for _ in range(args.runs):  # interleaved: A B C A B C ...
            for k, run in tasks.items():
                seconds, _, user, system = run()
                times[k].append(seconds)
                cpu[k].append((user, system))

        # Peak memory, whole-file mode and (under a limit that leaves room
        # for a block, not for the file) streaming mode.
        whole_rss = 0
        for name in ("quiet.wav", "loud.wav"):
            remove(os.path.join(work, name + ".wav"))
            whole_rss = max(whole_rss, peak_rss([pcmtidy, name], work))
        remove(os.path.join(work, "quiet.wav.wav"))
        stream_limit = 64 * MIB if size > 96 * MIB else None
        stream_rss = peak_rss([pcmtidy, "quiet.wav"], work, stream_limit) if stream_limit else None

        med = {k: statistics.median(v) for k, v in times.items()}
        if os.environ.get("BENCH_VERBOSE"):
            for k, v in times.items():
                print(k, " ".join(f"{x:.3f}" for x in v))
        ratio = lambda a, b: statistics.median(x / y for x, y in zip(times[a], times[b]))
        quiet_ratio = ratio("pcmtidy quiet", "cat")
        loud_ratio = ratio("pcmtidy loud", "cat")
        one_quiet = ratio("1 thread quiet", "cat")
        one_loud = ratio("1 thread loud", "cat")
        file_size = size + 44

        print(f"input: {args.size_mib} MiB of sample data, page-cached; {args.runs} runs each, interleaved")
        print(f"{'command':<16} {'median s':>9} {'user s':>7} {'system s':>9}")
        for k in tasks:
            user = statistics.median(u for u, _ in cpu[k])
            system = statistics.median(s for _, s in cpu[k])
            print(f"{k:<16} {med[k]:9.3f} {user:7.3f} {system:9.3f}")
        print(f"pcmtidy/cat quiet: {quiet_ratio:.2f}   loud: {loud_ratio:.2f}")
        print(f"one thread (PCMTIDY_THREADS=1)/cat quiet: {one_quiet:.2f}   loud: {one_loud:.2f}")
        print(f"pcmtidy/dd  quiet: {ratio('pcmtidy quiet', 'dd'):.2f}   loud: {ratio('pcmtidy loud', 'dd'):.2f}"
              f"   dd/cat: {ratio('dd', 'cat'):.2f}")
        whole_extra = (whole_rss - file_size) / MIB
        print(f"whole-file mode: max RSS = file size + {whole_extra:.1f} MiB "
              f"(the file's own pages are the page cache, mapped; the rest is the tool's)")
        summary = (f"summary: {args.size_mib} MiB  pcmtidy/cat quiet {quiet_ratio:.2f} loud {loud_ratio:.2f}"
                   f"  one thread quiet {one_quiet:.2f} loud {one_loud:.2f}"
                   f"  dd/cat {ratio('dd', 'cat'):.2f}"
                   f"  whole-file RSS file+{whole_extra:.1f} MiB")
        if stream_rss:
            print(f"streaming mode (address space limited to {stream_limit // MIB} MiB): "
                  f"max RSS {stream_rss / MIB:.1f} MiB")
            summary += f"  streaming RSS {stream_rss / MIB:.1f} MiB"
        if sox:
            sox_ratio = ratio("sox quiet", "pcmtidy quiet")
            print(f"sox/pcmtidy quiet: {sox_ratio:.1f}")
            summary += f"  sox/pcmtidy {sox_ratio:.1f}"
        print(summary)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
