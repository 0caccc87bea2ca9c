#!/usr/bin/env python3
"""What dvdtest-emu --coverage costs beside a plain emulated run.

The CPU time of a run is the user and system time of the wrapper and all
its children (QEMU, and coverage.py collecting the translation log), from
os.wait4. A plain run and a run with --coverage run in turn, interleaved,
many times; the ratio is of the medians, taken in one run so that the
machine's load weighs on both sides alike.

Usage: bench/coverage_cost.py [DVDTEST_EMU] [RUNS]
  DVDTEST_EMU  the wrapper (default scripts/dvdtest-emu beside this folder)
  RUNS         how many times each command runs (default 21)

The script reports; it fails only when a command fails.
"""
import os
import statistics
import sys
import tempfile

from process_cpu import cpu_seconds


def main(argv):
    here = os.path.dirname(os.path.realpath(__file__))
    emu = argv[0] if argv else os.path.join(here, "..", "scripts",
                                            "dvdtest-emu")
    runs = int(argv[1]) if len(argv) > 1 else 21
    with tempfile.TemporaryDirectory(prefix="dvdtest-coverage-") as scratch:
        tracefile = os.path.join(scratch, "run.info")
        plain, covered = [], []
        for _ in range(runs):
            plain.append(cpu_seconds([emu]))
            covered.append(cpu_seconds([emu, "--coverage", tracefile]))
    plain_median = statistics.median(plain)
    covered_median = statistics.median(covered)
    print(f"plain emulated run   {plain_median * 1000:8.1f} ms CPU (median "
          f"of {runs})")
    print(f"with --coverage      {covered_median * 1000:8.1f} ms CPU")
    print(f"ratio                {covered_median / plain_median:8.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
