#!/usr/bin/env python3
"""What a whole dvdtest run costs beside its digest.

1. Time: dvdtest on the built-in disc against md5sum of the same 2 MiB
   written to a file, process against process, interleaved, in one run.
2. Instructions (with valgrind): the share of the run's instructions that
   lies outside the MD5 compression, the dynamic loader's not counted.

Usage: bench/dvdtest_cost.py [build/host-release/dvdtest] [runs]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run_quiet(argv):
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)


def wall(argv):
    start = time.perf_counter()
    run_quiet(argv)
    return time.perf_counter() - start


def instruction_share(dvdtest, scratch):
    out = os.path.join(scratch, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                    dvdtest], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    report = subprocess.run(["callgrind_annotate", "--threshold=100", out],
                            capture_output=True, text=True, check=True).stdout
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
        if "ld-linux" in line or "/elf/" in line:
            loader += count
        elif "md5_compress" in line:
            compression += count
    run = total - loader
    return run, compression


def main():
    dvdtest = sys.argv[1] if len(sys.argv) > 1 else "build/host-release/dvdtest"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    with tempfile.TemporaryDirectory() as scratch:
        disc = os.path.join(scratch, "disc.img")
        run_quiet([dvdtest, "--write-disc", disc])
        data = os.path.join(scratch, "range.bin")
        with open(disc, "rb") as f:
            f.seek(0x40000)
            chunk = f.read(0x200000)
        with open(data, "wb") as f:
            f.write(chunk)

        ours, theirs = [], []
        for _ in range(runs):
            ours.append(wall([dvdtest]))
            theirs.append(wall(["md5sum", data]))
        a, b = statistics.median(ours), statistics.median(theirs)
        print(f"dvdtest {a * 1e3:.2f} ms, md5sum {b * 1e3:.2f} ms "
              f"(medians of {runs}): {a / b:.2f} x")

        if shutil.which("valgrind") and shutil.which("callgrind_annotate"):
            run, compression = instruction_share(dvdtest, scratch)
            outside = run - compression
            print(f"instructions: {run} without the loader, {compression} in "
                  f"md5_compress, {100 * outside / run:.1f}% outside it")


if __name__ == "__main__":
    main()
