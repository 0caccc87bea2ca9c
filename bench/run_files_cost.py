#!/usr/bin/env python3
"""What --map, --report and --picture cost a run, in CPU time.

A 2048-block run on the built-in disc with all three files against the
same run without them, process against process, interleaved, in one run of
this script:

1. CPU time: the ratio of the medians of the CPU time (user + system) each
   run took, as the kernel accounts it to the child; the system's share
   includes the file system's work for the three files (each made
   without a name in the target's folder and linked into place), which
   depends on the file system (--dir).
2. Instructions (with valgrind, when installed): the ratio of the
   instructions the two runs execute, the runner's own work without the
   system's and without the noise of a shared machine.

The files are written into a temporary folder (some 20 KB a run,
overwritten each time). --max-ratio applies to the instructions when
valgrind is there, else to the CPU time.

Usage: bench/run_files_cost.py [--runs N] [--max-ratio R] [--dir DIR]
                               RUNNER [ARGS...]

RUNNER is build/<preset>/dvdtest, or scripts/dvdtest-emu (its CPU time is
QEMU's). ARGS go to both runs (e.g. a fault plan). With --max-ratio, exits
1 when the ratio is above it.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from process_cpu import cpu_seconds


def instructions(argv, scratch):
    out = os.path.join(scratch, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind",
                    "--callgrind-out-file=" + out] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    with open(out) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise SystemExit("run_files_cost.py: no totals in callgrind's output")


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=31)
    parser.add_argument("--max-ratio", type=float)
    parser.add_argument("--dir", help="where the files go (default: a "
                        "temporary folder in the system's)")
    parser.add_argument("runner")
    parser.add_argument("args", nargs="*")
    options = parser.parse_args(argv)
    with tempfile.TemporaryDirectory(prefix="dvdtest-bench-",
                                     dir=options.dir) as tmp:
        plain = [options.runner] + options.args
        files = plain + ["--map", os.path.join(tmp, "run.map"),
                         "--report", os.path.join(tmp, "run.json"),
                         "--picture", os.path.join(tmp, "run.svg")]
        cpu_seconds(files)  # once to warm the caches
        without, with_files = [], []
        for _ in range(options.runs):
            without.append(cpu_seconds(plain))
            with_files.append(cpu_seconds(files))
        sizes = {name: os.path.getsize(os.path.join(tmp, name))
                 for name in ("run.map", "run.json", "run.svg")}
        counted = None
        if shutil.which("valgrind"):
            counted = (instructions(plain, tmp), instructions(files, tmp))
    a, b = statistics.median(without), statistics.median(with_files)
    ratio = b / a if a > 0 else float("inf")
    print(f"CPU per run, medians of {options.runs}: plain {a * 1e3:.2f} ms, "
          f"with --map, --report and --picture {b * 1e3:.2f} ms: "
          f"{ratio:.3f} x ({(ratio - 1) * 100:+.1f} %); files {sizes}")
    if counted:
        ratio = counted[1] / counted[0]
        print(f"instructions: plain {counted[0]:,}, with the files "
              f"{counted[1]:,}: {ratio:.3f} x ({(ratio - 1) * 100:+.1f} %)")
    if options.max_ratio is not None and ratio > options.max_ratio:
        print(f"run_files_cost.py: the files cost more than "
              f"{(options.max_ratio - 1) * 100:.0f} % of a run",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
