#!/usr/bin/env python3
"""Times several commands in alternation: round r runs every command once, in order, before
round r + 1 starts, so a change in the machine's load hits every tool alike. Prints one line
per command: its label and the median, minimum and maximum wall time in seconds.

Usage: alternate.py [--remove PATH ...] RUNS WARMUP LABEL=COMMAND [LABEL=COMMAND ...]
Each COMMAND is split like a shell word list (no shell runs it); its output goes to /dev/null.
A command that fails stops the run with exit code 1. Each --remove PATH is deleted (when it
exists) before every run of a command that names it, outside the time: an encoder writing
over its last output would otherwise be timed with the file system's cost of replacing a file.
"""
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv, remove=()):
    for path in remove:
        if path in argv and os.path.exists(path):
            os.remove(path)
    # Error output goes to a file, not a pipe: a process that leaves helpers behind (Wine's
    # services) would otherwise keep the pipe open and the wait would never end.
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        code = subprocess.call(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=errors)
        elapsed = time.perf_counter() - start
        if code != 0:
            errors.seek(0)
            sys.stderr.write("failed (%d): %s\n%s" % (code, " ".join(argv),
                                                     errors.read().decode(errors="replace")))
            sys.exit(1)
    return elapsed


def main():
    args = sys.argv[1:]
    remove = []
    while len(args) >= 2 and args[0] == "--remove":
        remove.append(args[1])
        args = args[2:]
    if len(args) < 3:
        sys.stderr.write(__doc__)
        return 2
    runs, warmup = int(args[0]), int(args[1])
    jobs = []
    for entry in args[2:]:
        label, _, command = entry.partition("=")
        jobs.append((label, shlex.split(command)))
    times = {label: [] for label, _ in jobs}
    for _ in range(warmup):
        for _, argv in jobs:
            run(argv, remove)
    for _ in range(runs):
        for label, argv in jobs:
            times[label].append(run(argv, remove))
    for label, _ in jobs:
        t = times[label]
        print("%s\t%.4f\t%.4f\t%.4f" % (label, statistics.median(t), min(t), max(t)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
