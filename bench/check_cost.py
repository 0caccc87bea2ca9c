#!/usr/bin/env python3
"""What --check costs: -j at the processors' count against -j 1, and -j 1
against md5sum -c.

A list of N entries (100) of the built-in disc (written once with
--write-disc into a temporary folder), checked:

1. Wall time: `--check LIST -j CORES` against `--check LIST -j 1`, the
   ratio of the medians (goal: at most 0.25 on a machine of 4 cores or
   more).
2. CPU time per image: `--check LIST -j 1` against `md5sum -c` over a list
   of the same image as often, the ratio of the medians of the CPU time
   (user + system) of the whole process tree, as the kernel accounts it to
   the waited-for children (goal: at most 1.1). md5sum digests the whole
   2.3 MB file, the runner the 2 MiB the program reads, through the
   program's own MD5 and the stand-in's kernel.

Usage: bench/check_cost.py [--runs R] [--images N] [--jobs J]
                           [--max-wall-ratio X] RUNNER

RUNNER is build/<preset>/dvdtest, or scripts/dvdtest-emu (with
DVDTEST_EMU_IMAGE naming its image; its CPU time is QEMU's). --jobs
defaults to the processors this process may run on.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def measure(argv, want_status):
    """The wall and CPU seconds of one run of argv, output discarded."""
    start = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code != want_status:
        raise SystemExit(f"check_cost.py: {' '.join(argv)} exited {code}")
    return wall, usage.ru_utime + usage.ru_stime


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--images", type=int, default=100)
    parser.add_argument("--jobs", type=int,
                        default=len(os.sched_getaffinity(0)))
    parser.add_argument("--max-wall-ratio", type=float,
                        help="exit 1 when -j's wall ratio is above it (on a "
                        "machine of 4 processors or more)")
    parser.add_argument("runner")
    options = parser.parse_args(argv)
    md5sum = shutil.which("md5sum")
    if not md5sum:
        raise SystemExit("check_cost.py: no md5sum; install coreutils")
    with tempfile.TemporaryDirectory(prefix="dvdtest-bench-") as tmp:
        image = os.path.join(tmp, "disc.iso")
        subprocess.run([options.runner, "--write-disc", image], check=True)
        with open(image, "rb") as f:
            data = f.read()
        ours = os.path.join(tmp, "ours.md5")
        theirs = os.path.join(tmp, "theirs.md5")
        with open(ours, "w") as f:
            f.write(f"{hashlib.md5(data[0x40000:0x240000]).hexdigest()}  "
                    f"{image}\n" * options.images)
        with open(theirs, "w") as f:
            f.write(f"{hashlib.md5(data).hexdigest()}  {image}\n" *
                    options.images)
        serial = [options.runner, "--check", ours, "-j", "1"]
        parallel = [options.runner, "--check", ours, "-j", str(options.jobs)]
        reference = [md5sum, "-c", theirs]
        measure(serial, 0)  # once to warm the caches
        runs = {"serial": [], "parallel": [], "md5sum": []}
        for _ in range(options.runs):
            runs["serial"].append(measure(serial, 0))
            runs["parallel"].append(measure(parallel, 0))
            runs["md5sum"].append(measure(reference, 0))

    def median(name, index):
        return statistics.median(r[index] for r in runs[name])

    n = options.images
    wall_ratio = median("parallel", 0) / median("serial", 0)
    cpu_ratio = median("serial", 1) / median("md5sum", 1)
    print(f"{n} images, medians of {options.runs} runs: -j {options.jobs} "
          f"wall {median('parallel', 0):.3f} s, -j 1 wall "
          f"{median('serial', 0):.3f} s: ratio {wall_ratio:.3f} (goal at "
          f"most 0.25)")
    print(f"CPU per image: -j 1 {median('serial', 1) / n * 1e3:.2f} ms, "
          f"md5sum -c {median('md5sum', 1) / n * 1e3:.2f} ms: ratio "
          f"{cpu_ratio:.3f} (goal at most 1.1); -j {options.jobs} "
          f"{median('parallel', 1) / n * 1e3:.2f} ms")
    if options.max_wall_ratio is not None and options.jobs >= 4 and \
            wall_ratio > options.max_wall_ratio:
        print(f"check_cost.py: -j {options.jobs} takes more than "
              f"{options.max_wall_ratio} of -j 1's wall time", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
