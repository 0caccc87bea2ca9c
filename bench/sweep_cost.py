#!/usr/bin/env python3
"""What a sweep costs: its wall time and its parallel efficiency.

usage: sweep_cost.py [--kinds KINDS] [--jobs N,...] [--runs N] RUNNER

RUNNER is build/<preset>/dvdtest or scripts/dvdtest-emu (with
DVDTEST_EMU_IMAGE naming its image). First a single run's processor time
(user + system, the mean of --runs clean runs that count calls as a sweep's
copy does), then `RUNNER --sweep KINDS` at each --jobs (default: 1 and the
processors this process may use), each timed on the wall clock with the
processor time of all its copies. The parallel efficiency of a sweep is

    points x a single run's processor time / (jobs x wall time)

1.0 when every processor ran a point all the time; what the runner adds
per point (its fork, the pipe, the verdict) and a machine shared with other
work lower it. Prints one line per sweep; exits 1 when a sweep does not end
with status 0.
"""
import argparse
import os
import re
import resource
import subprocess
import sys
import tempfile
import time


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def single_run_cpu(runner, runs):
    before = children_cpu()
    for _ in range(runs):
        subprocess.run([runner, "--fault", "read@4294967295=error"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False)
    return (children_cpu() - before) / runs


def sweep(runner, kinds, jobs, points):
    before_cpu = children_cpu()
    start = time.monotonic()
    done = subprocess.run([runner, "--sweep", kinds, "--jobs", str(jobs),
                           "--points", points], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=False)
    wall = time.monotonic() - start
    cpu = children_cpu() - before_cpu
    m = re.search(r"sweep of (\d+) points?", done.stderr)
    if done.returncode != 0 or not m:
        raise SystemExit(f"sweep_cost.py: --sweep {kinds} --jobs {jobs}: "
                         f"status {done.returncode}: {done.stderr[-500:]}")
    return int(m.group(1)), wall, cpu


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--kinds", default="all")
    parser.add_argument("--jobs", default=None,
                        help="comma-separated job counts")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("runner")
    options = parser.parse_args(argv)
    cores = len(os.sched_getaffinity(0))
    jobs = [int(j) for j in options.jobs.split(",")] if options.jobs \
        else sorted({1, cores})
    single = single_run_cpu(options.runner, options.runs)
    print(f"a single run: {single * 1000:.1f} ms of processor time "
          f"(mean of {options.runs}); {cores} processors")
    with tempfile.TemporaryDirectory(prefix="dvdtest-sweep-cost-") as tmp:
        for n in jobs:
            points, wall, cpu = sweep(options.runner, options.kinds, n,
                                      os.path.join(tmp, f"points-{n}.txt"))
            efficiency = points * single / (n * wall)
            print(f"--sweep {options.kinds} --jobs {n}: {points} points in "
                  f"{wall:.1f} s wall, {cpu:.1f} s of processor time "
                  f"({cpu / points * 1000:.1f} ms a point), parallel "
                  f"efficiency {efficiency:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
