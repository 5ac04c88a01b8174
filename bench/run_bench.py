#!/usr/bin/env python3
"""Times pcmtidy against the cost of copying the file, and against sox.

    bench/run_bench.py [SIZE_MIB] [--runs N] [--build DIR] [--no-sox]
                       [--stream [LIMIT_MIB]] [--cold] [--seed S]
    bench/run_bench.py --many COUNT [--runs N] [--build DIR] [--jobs 1,2,4]
                       [--seed S] [--mib-each M] [--cores N]

Generates, in a temporary directory, a quiet recording (peak 16000, so it is
normalised) and two loud ones (peak 32000, trimmed only) of SIZE_MIB MiB of
16-bit stereo 44.1 kHz sample data (default 256), each with 2 s of digital
silence at the start and 3 s at the end. The loud one reaches its level in
its first frame, so that the search for the peak stops at once (the loud
path at its best); the late loud one is at half that level until nine
tenths of the way through (the search then reads nearly all of it). Then,
interleaved over N rounds (default 7), it times

    cat quiet.wav > out.wav          the baseline: copying the file
    cat again                        the same, as a control: its ratio to the
                                     first shows the noise of the run
    write floor                      writing the copy's size from one piece
                                     (pcmtidy's piece size for that size) of
                                     memory that is already touched,
                                     placed in its pages as pcmtidy places it
                                     (bench/write_floor.cpp); its own timing
                                     of open to close
    write floor, reserved            the same with the room reserved first
    read alone                       cat quiet.wav > /dev/null: reading the
                                     file and nothing else
    pcmtidy quiet.wav                normalise and trim
    pcmtidy loud.wav                 trim only
    pcmtidy late.wav                 trim only, the level reached late
    the same three with PCMTIDY_THREADS=1   no helper threads
    sox -D quiet.wav ... silence/reverse/norm (when sox is installed): the
                                     same work, cutting digital silence
                                     (within 2 of 0: 0.007% of full scale)
                                     and normalising without dither (-D)

The rows run in a fresh random order every round (from --seed, printed, so
that a set can be repeated), so that no row always follows the same one.
Every row gives its CPU seconds (user and system) beside the wall time.

Before each run the output is removed and, outside the timing, the input is
read into the page cache, the dirty pages written out, and the disk left to
finish what it was doing (a file system mounted with `discard` turns the
removed copy into disk work of its own). --cold drops the
page cache before every run instead (as root), as for a file just copied
from a recorder's card. --stream runs pcmtidy under an address-space limit
(default 64 MiB) that keeps it from mapping the file whole, so that it
streams, and times the whole-file runs in the same rounds ("whole quiet",
"whole loud"), so that "streamed / whole" is read off one run. Both start
through bench/limit_as.cpp, which sets the limit (or, for the whole-file
runs, none) and executes pcmtidy: setting it in a function run before the
program would fork the benchmark itself, a millisecond or more that only the
limited runs would pay. --cold also
times a warm quiet run in each round and prints, per round, cold read alone
plus that warm run beside the tool's cold run.

--many COUNT makes COUNT recordings of 1 to 5 s in one folder (every third
one loud, and so copied with /c) and times a `cp` loop over them and
`cp -r` against a loop of pcmtidy runs one after another and pcmtidy-all /c
on the folder, with its default parallelism and each --jobs value; then
pcmtidy-all again into a DEST that holds the copies already (a second run of
a flat folder: beside it `cp -r` into a DEST that holds its copies, for what
replacing files costs the file system), and the same files in a tree of folders of 100, against
`cp -r` of the tree. "one thread each" is pcmtidy-all with PCMTIDY_THREADS=1
set for every file it runs (against its own sharing of the processors).
--mib-each M makes each recording M MiB instead (all quiet: --many 15
--mib-each 64 --cores 4 is fifteen long recordings on four processors).
--cores N runs everything on the first N processors the benchmark may use.
BENCH_DIR=DIR in the environment puts the benchmark's files in DIR (default:
the system's temporary folder), to time another file system.

It reports median wall times, the medians of the paired ratios to cat, and
pcmtidy's peak memory (max RSS) read whole and streamed. A normalised copy
cannot be written before the whole file has been read (the scale depends on
its loudest sample), so "read + reserved" adds each round's read alone and
reserved write floor: about the least that two passes one after the other
can take on the machine. The last line is a one-line summary.

Needs the release build: cmake --workflow --preset release
"""

import argparse
import os
import random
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
    """Runs argv; returns (seconds, max RSS in bytes, user s, system s, stdout)."""
    def preexec():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    # Without a preexec function the child is spawned without copying this
    # process, so its max RSS is its own; the timed runs under a limit go
    # through limit_as (see tidy) and take this path too.
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, preexec_fn=preexec if limit else None,
                            env=dict(os.environ, **env) if env else None)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    out = proc.stdout.read().decode() if proc.stdout else ""
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if proc.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed ({proc.returncode}): {err}")
    return seconds, usage.ru_maxrss * 1024, usage.ru_utime, usage.ru_stime, out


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


def settle(path):
    """Waits until the disk under `path` has nothing in flight: on a file
    system mounted with `discard`, removing the last run's copy sends the
    disk work that would otherwise land in the middle of the next run."""
    st = os.stat(path)
    inflight = f"/sys/dev/block/{os.major(st.st_dev)}:{os.minor(st.st_dev)}/inflight"
    if not os.path.exists(inflight):
        return
    quiet_polls, deadline = 0, time.monotonic() + 2
    while quiet_polls < 3 and time.monotonic() < deadline:
        with open(inflight) as f:
            busy = any(int(n) for n in f.read().split())
        quiet_polls = 0 if busy else quiet_polls + 1
        time.sleep(0.01)


def drop_page_cache():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def many_files(args, build):
    """The --many set: COUNT short recordings in one folder, cleaned one
    after another by a loop, and by pcmtidy-all, against a `cp` loop."""
    pcmtidy = os.path.abspath(os.path.join(build, "pcmtidy"))
    batch = os.path.abspath(os.path.join(build, "pcmtidy-all"))
    make_recording = os.path.abspath(os.path.join(build, "make_recording"))
    for tool in (pcmtidy, batch, make_recording):
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is missing: run cmake --workflow --preset release first")
    work = tempfile.mkdtemp(prefix="pcmtidy-bench-", dir=os.environ.get("BENCH_DIR"))
    try:
        src, dest = os.path.join(work, "src"), os.path.join(work, "dest")
        size = ["--bytes", str(args.mib_each * MIB)] if args.mib_each else None
        tree = os.path.join(work, "tree")
        os.mkdir(src)
        total = 0
        for i in range(args.many):
            seconds = 1 + (i * 37 % 41) / 10  # 1 to 5 s
            name = os.path.join(src, f"take{i:04}.wav")
            peak = "32000" if i % 3 == 2 and not size else "9000"
            subprocess.run([make_recording, name] + (size or ["--seconds", str(seconds)]) +
                           ["--peak", peak, "--lead", "0.2", "--tail", "0.2"], check=True,
                           stdout=subprocess.DEVNULL)
            total += os.path.getsize(name)
            folder = os.path.join(tree, f"day{i // 100:03}")
            os.makedirs(folder, exist_ok=True)
            os.link(name, os.path.join(folder, f"take{i:04}.wav"))

        def prepare(keep_dest=False):
            if not keep_dest:
                shutil.rmtree(dest, ignore_errors=True)
                os.mkdir(dest)
            for entry in os.scandir(src):
                with open(entry.path, "rb") as f:
                    f.read()
            os.sync()
            settle(work)

        def loop(command):
            prepare()
            return timed(["bash", "-c", command], work)

        def run_batch(*options, source=src, env=None):
            prepare()
            return timed([batch, "-c", *options, source, dest], work, env=env)

        def run_again():
            run_batch()
            prepare(keep_dest=True)
            return timed([batch, "-c", src, dest], work)

        def cp_again():
            loop("cp -r src/. dest/")
            prepare(keep_dest=True)
            return timed(["bash", "-c", "cp -r src/. dest/"], work)

        tasks = {"cp loop": lambda: loop('for f in src/*.wav; do cp "$f" dest/; done'),
                 "cp -r": lambda: loop("cp -r src/. dest/"),
                 "pcmtidy loop": lambda: loop(f'cd dest && for f in ../src/*.wav; do {pcmtidy} "$f" >/dev/null; done'),
                 "pcmtidy-all /c": lambda: run_batch(),
                 "one thread each": lambda: run_batch(env={"PCMTIDY_THREADS": "1"})}
        for jobs in args.jobs:
            tasks[f"pcmtidy-all /c /j {jobs}"] = lambda jobs=jobs: run_batch("-j", str(jobs))
        tasks["the same, DEST full"] = run_again
        tasks["cp -r, DEST full"] = cp_again
        tasks["cp -r tree"] = lambda: loop("cp -r tree/. dest/")
        tasks["pcmtidy-all /c /r tree"] = lambda: run_batch("-r", source=tree)
        times = {k: [] for k in tasks}
        cpu = {k: [] for k in tasks}
        rng = random.Random(args.seed)
        for round_number in range(args.runs):
            order = list(tasks.items())
            rng.shuffle(order)
            for k, run in order:
                seconds, _, user, system, _ = run()
                times[k].append(seconds)
                cpu[k].append(user + system)
        what = f"of {args.mib_each} MiB, quiet" if size else "of 1-5 s"
        loud = "" if size else ", one in three loud"
        print(f"input: {args.many} recordings {what} ({total / MIB:.0f} MiB{loud}), "
              f"page-cached; {len(os.sched_getaffinity(0))} cores; {args.runs} rounds in random order "
              f"(--seed {args.seed})")
        print(f"{'command':<24} {'median s':>9} {'CPU s':>7} {'/ cp loop':>10} {'spread':>12}")
        for k in tasks:
            ratios = [x / y for x, y in zip(times[k], times["cp loop"])]
            print(f"{k:<24} {statistics.median(times[k]):9.3f} {statistics.median(cpu[k]):7.3f} "
                  f"{statistics.median(ratios):10.2f} {min(ratios):5.2f}-{max(ratios):.2f}")

        def paired(a, b):
            return statistics.median(x / y for x, y in zip(times[a], times[b]))
        print(f"a second run / the first: pcmtidy-all {paired('the same, DEST full', 'pcmtidy-all /c'):.2f}, "
              f"cp -r {paired('cp -r, DEST full', 'cp -r'):.2f}; "
              f"one folder / a tree: {paired('pcmtidy-all /c', 'pcmtidy-all /c /r tree'):.2f}; "
              f"shared processors / one thread each: {paired('pcmtidy-all /c', 'one thread each'):.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("size_mib", nargs="?", type=int, default=256)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    parser.add_argument("--no-sox", action="store_true")
    parser.add_argument("--stream", nargs="?", type=int, const=64, default=None, metavar="LIMIT_MIB")
    parser.add_argument("--cold", action="store_true")
    parser.add_argument("--many", type=int, default=None, metavar="COUNT")
    parser.add_argument("--jobs", type=lambda text: [int(n) for n in text.split(",")], default=[1],
                        help="with --many: the /j values to time beside the default, e.g. 1,2,4,8")
    parser.add_argument("--mib-each", type=int, default=None, metavar="M")
    parser.add_argument("--cores", type=int, default=None, metavar="N")
    parser.add_argument("--seed", type=int, default=None,
                        help="the seed of the rounds' random order (default: a fresh one, printed)")
    args = parser.parse_args()
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 30)
    if args.cores:
        # The children inherit it: every row runs on the same processors.
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:args.cores])
    if args.many is not None:
        return many_files(args, args.build)
    if args.runs < 1 or not 1 <= args.size_mib <= 4095:  # the input stays under 4 GiB
        parser.error("runs must be 1 or more and the size 1 to 4095 MiB")
    if args.stream is not None and args.stream >= args.size_mib:
        parser.error("--stream needs a limit below the file's size")
    if args.cold and os.geteuid() != 0:
        parser.error("--cold drops the page cache, which needs root")

    pcmtidy = os.path.abspath(os.path.join(args.build, "pcmtidy"))
    make_recording = os.path.abspath(os.path.join(args.build, "make_recording"))
    write_floor = os.path.abspath(os.path.join(args.build, "write_floor"))
    limit_as = os.path.abspath(os.path.join(args.build, "limit_as"))
    for tool in (pcmtidy, make_recording, write_floor, limit_as):
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is missing: run cmake --workflow --preset release first")
    sox = None if args.no_sox else shutil.which("sox")
    stream_limit = args.stream * MIB if args.stream else None

    work = tempfile.mkdtemp(prefix="pcmtidy-bench-", dir=os.environ.get("BENCH_DIR"))
    try:
        size = args.size_mib * MIB
        for name, peak, late in (("quiet.wav", 16000, []), ("loud.wav", 32000, []),
                                 ("late.wav", 32000, ["--late", "0.9"])):
            subprocess.run([make_recording, os.path.join(work, name), "--bytes", str(size),
                            "--peak", str(peak), "--lead", "2", "--tail", "3"] + late, check=True)
        timed([pcmtidy, "quiet.wav"], work)
        copy_size = os.path.getsize(os.path.join(work, "quiet.wav.wav"))

        def prepare(name, out, cold=args.cold):
            """A fresh output and, outside the timing, the input in the page
            cache (some machines drop cached pages behind one's back) or, cold,
            nothing in it; no dirty pages left by the run before."""
            remove(out)
            if cold:
                drop_page_cache()
            else:
                with open(os.path.join(work, name), "rb") as f:
                    while f.read(64 * MIB):
                        pass
                os.sync()
            settle(work)

        def cat(name):
            out = os.path.join(work, "out.wav")
            prepare(name, out)
            with open(out, "wb") as f:
                return timed(["cat", name], work, stdout=f)

        def floor(reserve):
            out = os.path.join(work, "out.wav")
            prepare("quiet.wav", out)
            result = timed([write_floor, out, str(copy_size)] + (["--reserve"] if reserve else []), work,
                           stdout=subprocess.PIPE)
            return (float(result[4]),) + result[1:]

        def read_alone(name):
            prepare(name, os.path.join(work, "out.wav"))
            return timed(["cat", name], work)

        def tidy(name, env=None, limit=stream_limit, cold=args.cold):
            """pcmtidy on `name`: streamed under --stream unless `limit` is
            None (the whole-file rows), cold under --cold unless `cold` is
            False (the warm row)."""
            prepare(name, os.path.join(work, name + ".wav"), cold)
            if stream_limit:  # limited or not, the same start (see limit_as.cpp)
                return timed([limit_as, str(limit or 0), pcmtidy, name], work, env=env)
            return timed([pcmtidy, name], work, env=env)

        def sox_pipeline(name):
            out = os.path.join(work, "sox-out.wav")
            prepare(name, out)
            # Cut leading digital silence, reverse, cut it again, reverse
            # back, and normalise to the same level (-0.7 dBFS), undithered.
            return timed([sox, "-D", name, out, "silence", "1", "1", "0.007%", "reverse", "silence",
                          "1", "1", "0.007%", "reverse", "norm", "-0.7"], work)

        one = {"PCMTIDY_THREADS": "1"}
        tasks = {"cat": lambda: cat("quiet.wav"), "cat again": lambda: cat("quiet.wav"),
                 "write floor": lambda: floor(False), "floor, reserved": lambda: floor(True),
                 "read alone": lambda: read_alone("quiet.wav"),
                 "pcmtidy quiet": lambda: tidy("quiet.wav"), "pcmtidy loud": lambda: tidy("loud.wav"),
                 "pcmtidy late loud": lambda: tidy("late.wav"),
                 "1 thread quiet": lambda: tidy("quiet.wav", one),
                 "1 thread loud": lambda: tidy("loud.wav", one),
                 "1 thread late loud": lambda: tidy("late.wav", one)}
        if stream_limit:
            tasks["whole quiet"] = lambda: tidy("quiet.wav", limit=None)
            tasks["whole loud"] = lambda: tidy("loud.wav", limit=None)
            tasks["whole late loud"] = lambda: tidy("late.wav", limit=None)
        if args.cold:
            tasks["warm quiet"] = lambda: tidy("quiet.wav", limit=None, cold=False)
        if sox:
            tasks["sox quiet"] = lambda: sox_pipeline("quiet.wav")
        times = {k: [] for k in tasks}
        cpu = {k: [] for k in tasks}
        rng = random.Random(args.seed)
        for round_number in range(args.runs):  # interleaved, in a fresh random order each round
            cat("quiet.wav")  # untimed: the first run of a round was slower, whatever it was
            order = list(tasks.items())
            rng.shuffle(order)
            for k, run in order:
                seconds, _, user, system, _ = run()
                times[k].append(seconds)
                cpu[k].append((user, system))

        # Peak memory read whole, and streamed under a limit that leaves room
        # for a block and not for the file.
        whole_rss = 0
        for name in ("quiet.wav", "loud.wav"):
            remove(os.path.join(work, name + ".wav"))
            whole_rss = max(whole_rss, peak_rss([pcmtidy, name], work))
        rss_limit = stream_limit or (64 * MIB if size > 96 * MIB else None)
        stream_rss = 0
        if rss_limit:
            for name in ("quiet.wav", "loud.wav"):
                remove(os.path.join(work, name + ".wav"))
                stream_rss = max(stream_rss, peak_rss([pcmtidy, name], work, rss_limit))

        med = {k: statistics.median(v) for k, v in times.items()}
        if os.environ.get("BENCH_VERBOSE"):
            for k, v in times.items():
                print(k, " ".join(f"{x:.3f}" for x in v))

        def ratio(a, b="cat"):
            return statistics.median(x / y for x, y in zip(times[a], times[b]))

        cache = "page cache dropped before every run" if args.cold else "page-cached"
        mode = (f"streamed (address space limited to {args.stream} MiB)" if args.stream
                else "read whole")
        print(f"input: {args.size_mib} MiB of sample data, {cache}; pcmtidy {mode}; "
              f"{args.runs} rounds in random order (--seed {args.seed})")
        print(f"{'command':<19} {'median s':>9} {'user s':>7} {'system s':>9} {'/ cat':>6} {'spread':>12}")
        for k in tasks:
            user = statistics.median(u for u, _ in cpu[k])
            system = statistics.median(s for _, s in cpu[k])
            ratios = [x / y for x, y in zip(times[k], times["cat"])]
            print(f"{k:<19} {med[k]:9.3f} {user:7.3f} {system:9.3f} {ratio(k):6.2f} "
                  f"{min(ratios):5.2f}-{max(ratios):.2f}")
        two_floors = statistics.median(
            (r + f) / c for r, f, c in zip(times["read alone"], times["floor, reserved"], times["cat"]))
        print(f"read + reserved: {two_floors:.2f} (about the least two passes one after the other can take)")
        if args.cold:
            print("per round, / cat: cold read alone + warm quiet run, against pcmtidy quiet (cold)")
            for i, (r, w, t, c) in enumerate(zip(times["read alone"], times["warm quiet"],
                                                 times["pcmtidy quiet"], times["cat"])):
                print(f"  round {i + 1}: {(r + w) / c:.2f}  pcmtidy {t / c:.2f}  (tool / sum {t / (r + w):.2f})")
            sum_ratio = statistics.median(
                t / (r + w) for r, w, t in zip(times["read alone"], times["warm quiet"], times["pcmtidy quiet"]))
            print(f"pcmtidy quiet (cold) / (cold read alone + warm quiet run): {sum_ratio:.2f}")
        if stream_limit:
            print(f"streamed / whole, same rounds: quiet {ratio('pcmtidy quiet', 'whole quiet'):.2f}"
                  f"  loud {ratio('pcmtidy loud', 'whole loud'):.2f}"
                  f"  late loud {ratio('pcmtidy late loud', 'whole late loud'):.2f}")
        file_size = size + 44
        whole_extra = (whole_rss - file_size) / MIB
        print(f"read whole: max RSS = file size + {whole_extra:.1f} MiB "
              f"(the file's own pages are the page cache, mapped; the rest is the tool's)")
        summary = (f"summary: {args.size_mib} MiB {'cold' if args.cold else 'cached'} {mode.split(' (')[0]}"
                   f"  control {ratio('cat again'):.2f}"
                   f"  quiet {ratio('pcmtidy quiet'):.2f} loud {ratio('pcmtidy loud'):.2f}"
                   f" late loud {ratio('pcmtidy late loud'):.2f}"
                   f"  one thread quiet {ratio('1 thread quiet'):.2f} loud {ratio('1 thread loud'):.2f}"
                   f" late loud {ratio('1 thread late loud'):.2f}"
                   f"  floor {ratio('write floor'):.2f} reserved {ratio('floor, reserved'):.2f}"
                   f"  read {ratio('read alone'):.2f} read+reserved {two_floors:.2f}"
                   f"  RSS whole file+{whole_extra:.1f} MiB")
        if stream_limit:
            summary += (f"  streamed/whole quiet {ratio('pcmtidy quiet', 'whole quiet'):.2f}"
                        f" loud {ratio('pcmtidy loud', 'whole loud'):.2f}")
        if stream_rss:
            print(f"streamed (address space limited to {rss_limit // MIB} MiB): "
                  f"max RSS {stream_rss / MIB:.1f} MiB")
            summary += f" streamed {stream_rss / MIB:.1f} MiB"
        if sox:
            sox_ratio = ratio("sox quiet", "pcmtidy quiet")
            print(f"sox/pcmtidy quiet: {sox_ratio:.1f}")
            summary += f"  sox/pcmtidy {sox_ratio:.1f}"
        print(summary)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
