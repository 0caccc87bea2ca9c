#!/usr/bin/env python3
"""The shim's handling of the ends the drive test never reaches.

usage: probe_tests.py --list
       probe_tests.py --emu DVDTEST_EMU --image PROBE_ELF NAME

Runs dvdtest-emu-probe.elf (target/emu/probe.cpp) through scripts/dvdtest-emu
with --fault open=N, which picks what the probe does, and checks the exit
status, standard output and standard error. Exits 77 (skipped), with the
reason, when qemu-armeb is missing.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

SKIPPED = 77

HUNG = "dvdtest: the program hung: {}; the runner stopped it\n"
FAULT = ("dvdtest: the program stopped on {} at pc 0x[0-9a-f]{{8}}{}; "
         "the runner stopped it\n")

# name: (N of --fault open=N, exit status, standard output, standard error
# as a regular expression)
CASES = {
    "empty-queue-wait": (0, 4, "", re.escape(HUNG.format(
        "it waits on message queue 0, which is empty, with no command "
        "outstanding"))),
    "no-progress-watchdog": (1, 4, "", re.escape(HUNG.format(
        "no kernel call or console output for 10000 ms"))),
    "stopped-in-exit": (2, 3, "exit(-7) called\n", re.escape(
        "dvdtest: the program stopped in exit(-7); the runner ended its "
        "endless loop\n")),
    "segmentation-fault": (3, 4, "", FAULT.format(
        "a segmentation fault", r" \(address 0x00000004\)")),
    "undefined-instruction": (4, 4, "", FAULT.format(
        "an undefined instruction", "")),
    "many-chunks-between-calls": (5, 0, "".join(
        f"line {i:03d}\n" for i in range(200)), ""),
    "signal-frame-off-program-stack": (7, 0, "words changed below sp: 0\n",
                                       ""),
    "operation-not-provided": (6, 0, "result -2\n", re.escape(
        "dvdtest: kernel: operation 0x05 is not provided by the stand-in\n")),
}


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--emu")
    parser.add_argument("--image")
    parser.add_argument("name", nargs="?")
    options = parser.parse_args(argv)
    if options.list:
        print(";".join(CASES))
        return 0
    if options.name not in CASES:
        print(f"probe_tests.py: no case {options.name!r}", file=sys.stderr)
        return 2
    if not (os.environ.get("IOP_QEMU_ARMEB") or shutil.which("qemu-armeb")):
        print("SKIPPED: qemu-armeb not found; install the Debian package "
              "qemu-user", file=sys.stderr)
        return SKIPPED

    behaviour, status, stdout, stderr = CASES[options.name]
    env = dict(os.environ, DVDTEST_EMU_IMAGE=options.image)
    try:
        run = subprocess.run([options.emu, "--fault", f"open={behaviour}"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=env, timeout=60)
    except subprocess.TimeoutExpired:
        print("FAILED: dvdtest-emu did not end the probe", file=sys.stderr)
        return 1
    out = run.stdout.decode("latin-1")
    err = run.stderr.decode("latin-1")
    problems = []
    if run.returncode != status:
        problems.append(f"exit status {run.returncode}, expected {status}")
    if out != stdout:
        problems.append(f"standard output {out!r}, expected {stdout!r}")
    if not re.fullmatch(stderr, err):
        problems.append(f"standard error {err!r}, expected /{stderr}/")
    if problems:
        print("FAILED: " + "; ".join(problems), file=sys.stderr)
        return 1
    print(f"{options.name}: status {status}, {err.strip() or 'no line'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
