#!/usr/bin/env python3
"""Times one command run alone and then as N copies at once, each copy pinned to a core of
its own, in alternating rounds. The copies share nothing but the machine, so the ratio of a
copy's time to the time alone is what running N busy cores costs each of them: the best any
N-way parallel run of the same work can reach is that ratio / N of the one-thread time.
Prints the median time alone, the median over rounds of the copies' mean time, their ratio
and that ceiling.

Usage: together.py [--remove PATH] RUNS CORES COMMAND...
CORES is a comma-separated list of processor numbers (N = its length); the run alone uses the
first. In COMMAND, {i} is replaced by the copy's number (0 for the run alone), so that copies
can write files of their own. Output goes to /dev/null; a failing command stops the run.
--remove PATH (with {i} as in COMMAND) deletes each copy's file, when it exists, before every
round, outside the time.
"""
import os
import statistics
import subprocess
import sys
import time


def start(argv, core):
    return subprocess.Popen(["taskset", "-c", str(core)] + argv, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def timed(procs):
    # Every copy's own wall time: polled often enough for runs of a second or more.
    began = time.perf_counter()
    ended = [None] * len(procs)
    while any(e is None for e in ended):
        for k, p in enumerate(procs):
            if ended[k] is None and p.poll() is not None:
                if p.returncode != 0:
                    sys.stderr.write("failed (%d): %s\n" % (p.returncode, " ".join(p.args)))
                    sys.exit(1)
                ended[k] = time.perf_counter() - began
        time.sleep(0.002)
    return ended


def main():
    args = sys.argv[1:]
    remove = None
    if len(args) >= 2 and args[0] == "--remove":
        remove, args = args[1], args[2:]
    if len(args) < 3:
        sys.stderr.write(__doc__)
        return 2
    runs = int(args[0])
    cores = [int(c) for c in args[1].split(",")]
    command = args[2:]
    copy = lambda i: [a.replace("{i}", str(i)) for a in command]

    def clean():
        for i in range(len(cores) + 1):
            path = remove.replace("{i}", str(i)) if remove else None
            if path and os.path.exists(path):
                os.remove(path)

    alone, together = [], []
    for _ in range(runs):
        clean()
        alone.append(timed([start(copy(0), cores[0])])[0])
        clean()
        times = timed([start(copy(i + 1), c) for i, c in enumerate(cores)])
        together.append(statistics.mean(times))
    a, t = statistics.median(alone), statistics.median(together)
    print("alone %.3f s, %d at once %.3f s each: %.2f x, ceiling %.3f of one thread"
          % (a, len(cores), t, t / a, t / a / len(cores)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
