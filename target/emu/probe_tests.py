#!/usr/bin/env python3
"""The shim's handling of the ends the drive test never reaches.

usage: probe_tests.py --list
       probe_tests.py --emu DVDTEST_EMU --image PROBE_ELF NAME

Runs dvdtest-emu-probe.elf (target/emu/probe.cpp) through scripts/dvdtest-emu
with --fault open=N, which picks what the probe does, and checks the exit
status, standard output and standard error. Every run is under a file-size
limit. Exits 77 (skipped), with the reason, when qemu-armeb is missing.

The console-pipe cases make the shim's console pipe small with the tests'
switch DVDTEST_EMU_CONSOLE_PIPE_BYTES, as a system does that will not enlarge
it (an unprivileged user past /proc/sys/fs/pipe-user-pages-soft gets a
pipe of 2 pages): a chunk must never be lost unseen.
"""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys

SKIPPED = 77
FILE_SIZE_LIMIT = 4 << 20
PAGE = os.sysconf("SC_PAGE_SIZE")
PIPE_SWITCH = "DVDTEST_EMU_CONSOLE_PIPE_BYTES"

HUNG = "dvdtest: the program hung: {}; the runner stopped it\n"
FAULT = ("dvdtest: the program stopped on {} at pc 0x[0-9a-f]{{8}}{}; "
         "the runner stopped it\n")

MANY_LINES = "".join(f"line {i:03d}\n" for i in range(200))

# name: (N of --fault open=N, exit status, standard output, standard error
# as a regular expression[, the environment's additions, a check of standard
# output in place of the expected one])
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
    "many-chunks-between-calls": (5, 0, MANY_LINES, ""),
    "signal-frame-off-program-stack": (7, 0, "words changed below sp: 0\n",
                                       ""),
    "operation-not-provided": (6, 0, "result -2\n", re.escape(
        "dvdtest: kernel: operation 0x05 is not provided by the stand-in\n")),
    # A pipe of one page: the run does not start.
    "console-pipe-too-small": (5, 4, "", re.escape(
        "dvdtest: cannot start the program: the console pipe has room for 1 "
        "of the 32 console chunks the run needs\n"), {PIPE_SWITCH: PAGE}),
    # Room for 32 chunks, and 200 without a kernel call: the pipe fills, and
    # the run ends with what it took, whole lines in order, and one line.
    "console-pipe-fills": (5, 4, None, re.escape(
        "dvdtest: the program's console output filled the console pipe (32 "
        "chunks) before the runner took it, so some of it may be lost; the "
        "runner stopped it\n"), {PIPE_SWITCH: 32 * PAGE},
        lambda out: (out.count("\n") >= 32 and out.endswith("\n") and
                     MANY_LINES.startswith(out) and out != MANY_LINES)),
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

    behaviour, status, stdout, stderr, *more = CASES[options.name]
    added = more[0] if more else {}
    out_good = more[1] if len(more) > 1 else lambda out: out == stdout
    env = dict(os.environ, DVDTEST_EMU_IMAGE=options.image,
               **{k: str(v) for k, v in added.items()})
    try:
        run = subprocess.run([options.emu, "--fault", f"open={behaviour}"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=env, timeout=60,
                             preexec_fn=lambda: resource.setrlimit(
                                 resource.RLIMIT_FSIZE,
                                 (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT)))
    except subprocess.TimeoutExpired:
        print("FAILED: dvdtest-emu did not end the probe", file=sys.stderr)
        return 1
    out = run.stdout.decode("latin-1")
    err = run.stderr.decode("latin-1")
    problems = []
    if run.returncode != status:
        problems.append(f"exit status {run.returncode}, expected {status}")
    if not out_good(out):
        problems.append(f"standard output {out[:300]!r}, expected "
                        f"{stdout!r}" if stdout is not None else
                        f"standard output {out[:300]!r}, expected the first "
                        f"32 or more of the probe's lines, not all")
    if not re.fullmatch(stderr, err):
        problems.append(f"standard error {err!r}, expected /{stderr}/")
    if problems:
        print("FAILED: " + "; ".join(problems), file=sys.stderr)
        return 1
    print(f"{options.name}: status {status}, {err.strip() or 'no line'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
