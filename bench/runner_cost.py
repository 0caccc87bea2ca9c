#!/usr/bin/env python3
"""What a traced run and an emulated run cost beside a plain host run.

1. Traced run: dvdtest --disc IMG --trace-file T against dvdtest --disc IMG,
   and the trace's bytes checked to be the same in every traced run.
2. Emulated run: dvdtest-emu --disc IMG and dvdtest-emu (the built-in disc)
   against dvdtest doing the same.
3. System calls of one run of each (strace -f -c: every process of the
   run, the wrapper's shell included), and the emulated program's own
   calls as QEMU sees them (QEMU_STRACE, counted by name).

The CPU time of a run is the user and system time of the process and all
its children (os.wait4). The commands run in turn, interleaved, many times;
the ratios are of the medians, taken in one run so that the machine's load
weighs on both sides alike.

Usage: bench/runner_cost.py [--dvdtest PATH] [--emu PATH] [--runs N]
  --dvdtest  the host runner (default build/host-release/dvdtest)
  --emu      the emulator's wrapper (default scripts/dvdtest-emu); its
             image as the wrapper finds it (DVDTEST_EMU_IMAGE)

Goals: a traced run at most 1.5 x a plain one, an emulated run at most
8 x the host runner's, on both discs. The script reports; it fails only
when a command fails or the traces differ.
"""
import argparse
import collections
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

from process_cpu import cpu_seconds


def host_calls(argv, scratch):
    """(all system calls, the top ones) of one run under strace -f -c."""
    out = os.path.join(scratch, "strace.out")
    subprocess.run(["strace", "-f", "-c", "-o", out] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    counts = {}
    with open(out) as f:
        for line in f:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and fields[0][0].isdigit() and \
                    fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    os.unlink(out)
    top = sorted(counts.items(), key=lambda kv: -kv[1])[:4]
    return sum(counts.values()), top


def guest_calls(argv):
    """(the emulated program's system calls, the signals it took, the top
    calls)."""
    env = dict(os.environ, QEMU_STRACE="1")
    log = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, check=True).stderr
    counts = collections.Counter()
    signals = 0
    for line in log.decode(errors="replace").splitlines():
        m = re.match(r"\d+ (\w+)\(", line)
        if m:
            counts[m.group(1)] += 1
        elif "--- SIG" in line:
            signals += 1
    return sum(counts.values()), signals, counts.most_common(4)


def show(top):
    return ", ".join(f"{name} {n:,}" for name, n in top)


def main():
    here = os.path.dirname(os.path.realpath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--dvdtest", default=os.path.join(
        here, "..", "build", "host-release", "dvdtest"))
    parser.add_argument("--emu", default=os.path.join(
        here, "..", "scripts", "dvdtest-emu"))
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--no-emu", action="store_true")
    args = parser.parse_args()
    dvdtest = os.path.abspath(args.dvdtest)
    emu = os.path.abspath(args.emu)
    with tempfile.TemporaryDirectory(prefix="dvdtest-cost-") as scratch:
        disc = os.path.join(scratch, "disc.img")
        subprocess.run([dvdtest, "--write-disc", disc], check=True)
        trace = os.path.join(scratch, "run.trace")
        commands = {
            "plain": [dvdtest, "--disc", disc],
            "traced": [dvdtest, "--disc", disc, "--trace-file", trace],
            "built-in": [dvdtest],
        }
        if not args.no_emu:
            commands["emu --disc"] = [emu, "--disc", disc]
            commands["emu built-in"] = [emu]
        digests = set()
        times = {name: [] for name in commands}
        for _ in range(2):  # the page cache and the loader's caches
            for argv in commands.values():
                cpu_seconds(argv)
        for _ in range(args.runs):
            for name, argv in commands.items():
                times[name].append(cpu_seconds(argv))
                if name == "traced":
                    with open(trace, "rb") as f:
                        digests.add(hashlib.md5(f.read()).hexdigest())
        if len(digests) != 1:
            sys.exit("runner_cost: the traced runs wrote different traces")
        median = {name: statistics.median(t) for name, t in times.items()}
        print(f"CPU time, medians of {args.runs} interleaved runs:")
        for name, value in median.items():
            print(f"  {name:13} {value * 1e3:8.2f} ms")
        ratio = median["traced"] / median["plain"]
        print(f"traced / plain            {ratio:6.2f} x (goal 1.5 x; trace "
              f"md5 {digests.pop()})")
        if not args.no_emu:
            for emulated, host in (("emu --disc", "plain"),
                                   ("emu built-in", "built-in")):
                ratio = median[emulated] / median[host]
                print(f"{emulated + ' / host':25} {ratio:6.2f} x (goal 8 x)")
        if shutil.which("strace"):
            print("system calls of one run (strace -f -c):")
            for name, argv in commands.items():
                total, top = host_calls(argv, scratch)
                print(f"  {name:13} {total:>7,}: {show(top)}")
        if not args.no_emu:
            print("the emulated program's system calls (QEMU_STRACE):")
            for name in ("emu --disc", "emu built-in"):
                total, signals, top = guest_calls(commands[name])
                print(f"  {name:13} {total:>7,} and {signals:,} signals: "
                      f"{show(top)}")


if __name__ == "__main__":
    main()
