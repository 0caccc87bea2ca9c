#!/usr/bin/env python3
"""What a whole dvdtest run costs beside md5sum of the same bytes.

1. CPU time: dvdtest on the built-in disc, and dvdtest --disc on that disc
   written to a file, each against md5sum of the same 2 MiB (0x40000 up to
   0x240000) cut to a file. The CPU time of a run is the user and system
   time of the child process (os.wait4). The three commands run in turn,
   interleaved, many times; the ratios are of the medians, taken in one run
   so that the machine's load weighs on both sides alike.
2. Instructions (with valgrind, when it is installed): every instruction of
   each process, the dynamic loader's included, and the share of dvdtest's
   instructions outside md5_process (the MD5 compression) and outside the loader.

Usage: bench/dvdtest_cost.py [DVDTEST] [RUNS]
  DVDTEST  the runner to measure (default build/host-release/dvdtest)
  RUNS     how many times each command runs (default 41)

Goals: --disc at most 1.0 x md5sum's CPU time, the built-in disc at most
0.9 x. The script reports; it fails only when a command fails.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from process_cpu import cpu_seconds

RANGE_START = 0x40000
RANGE_LENGTH = 0x200000


def callgrind(argv, scratch):
    """(all instructions, in the loader, in md5_process) of one run."""
    out = os.path.join(scratch, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind",
                    "--callgrind-out-file=" + out] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    report = subprocess.run(["callgrind_annotate", "--threshold=100", out],
                            capture_output=True, text=True, check=True).stdout
    os.unlink(out)
    total = loader = compression = 0
    listing = False
    for line in report.splitlines():
        if "file:function" in line:
            listing = True
            continue
        fields = line.split()
        if not listing or not fields or not fields[0][0].isdigit():
            continue
        count = int(fields[0].replace(",", ""))
        total += count
        if "ld-linux" in line or "/elf/" in line or "dl-" in line:
            loader += count
        elif "md5_process" in line:
            compression += count
    return total, loader, compression


def main():
    dvdtest = sys.argv[1] if len(sys.argv) > 1 else "build/host-release/dvdtest"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 41
    dvdtest = os.path.abspath(dvdtest)
    with tempfile.TemporaryDirectory() as scratch:
        disc = os.path.join(scratch, "disc.img")
        subprocess.run([dvdtest, "--write-disc", disc], check=True)
        data = os.path.join(scratch, "range.bin")
        with open(disc, "rb") as f:
            f.seek(RANGE_START)
            chunk = f.read(RANGE_LENGTH)
        with open(data, "wb") as f:
            f.write(chunk)

        commands = {
            "built-in": [dvdtest],
            "--disc": [dvdtest, "--disc", disc],
            "md5sum": ["md5sum", data],
        }
        times = {name: [] for name in commands}
        for _ in range(2):  # warm the page cache and the loader's caches
            for argv in commands.values():
                cpu_seconds(argv)
        for _ in range(runs):
            for name, argv in commands.items():
                times[name].append(cpu_seconds(argv))
        median = {name: statistics.median(t) for name, t in times.items()}
        reference = median["md5sum"]
        print(f"CPU time, medians of {runs} interleaved runs: md5sum "
              f"{reference * 1e3:.2f} ms")
        for name, goal in (("--disc", 1.0), ("built-in", 0.9)):
            ratio = median[name] / reference if reference > 0 else float("inf")
            verdict = "meets" if ratio <= goal else "misses"
            print(f"  dvdtest {name:9} {median[name] * 1e3:6.2f} ms: "
                  f"{ratio:.2f} x md5sum ({verdict} the goal of {goal:.1f} x)")

        if shutil.which("valgrind") and shutil.which("callgrind_annotate"):
            print("instructions (callgrind), loader included:")
            for name, argv in commands.items():
                total, loader, compression = callgrind(argv, scratch)
                line = (f"  {name:9} {total:>10,} of which loader "
                        f"{loader:>9,}")
                if name != "md5sum":
                    run = total - loader
                    outside = run - compression
                    line += (f", md5_process {compression:>10,}, "
                             f"{100 * outside / run:.1f}% of the rest "
                             f"outside it")
                print(line)


if __name__ == "__main__":
    main()
