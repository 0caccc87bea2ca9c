#!/usr/bin/env python3
"""A run ended by SIGINT, SIGTERM or SIGHUP: status 128 + the signal, and no
temporary file left beside the files it would have written.

usage: run_signals_test.py --list
       run_signals_test.py --runner RUNNER CASE

RUNNER is build/<preset>/dvdtest or scripts/dvdtest-emu (with
DVDTEST_EMU_IMAGE naming its image). The cases, each for every one of the
three signals:

  run-interrupted         a run with --map, --report and --picture, stopped
                          in a slow read (--fault read@1=slow:60000): none
                          of the files written, no temporary one left
  sweep-interrupted       a sweep of read's points with --report and
                          --junit, stopped once its first points came on
                          standard output (--points -): neither file
                          written, no temporary one left
  copies-stopped          a --check of two images (-j 2) and a --shrink,
                          each with copies waiting in a slow read
                          (read@1=slow:60000), the signal sent to the
                          runner alone: it ends with 128 + the signal and
                          none of its copies runs on
  write-disc-interrupted  --write-disc stopped half-way (under strace, whose
                          delay on each write holds it there): no image, no
                          temporary file left
  ignored-hang-up         a run started with SIGHUP ignored (nohup) keeps
                          ignoring it and ends as usual
  trace-kept              a traced run (--trace-file) waiting in the 100th
                          read (slow:60000): while it waits its trace holds
                          every line before that read, and after the signal
                          exactly those, byte for byte, as in a run that
                          does not wait (slow:0)

Every run is under a file-size limit and a time bound. Exits 77 (skipped)
when the runner or strace is missing.
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import time

from case_main import Failure, Skip, run_cases

FILE_SIZE_LIMIT = 4 << 20
BOUND = 60  # seconds any one run may take
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
OUTPUTS = ("--map", "run.map", "--report", "run.json", "--picture", "run.svg")
# The last line of the set-up; the slow read comes right after it.
SET_UP_DONE = b"Game version: "
# How many 64 KiB writes of the image --write-disc is let make first.
WRITES_BEFORE = 2


def start(command, ignore=()):
    """Starts `command` with the signals at their defaults, or ignored for
    those in `ignore`, under the file-size limit."""
    def prepare():
        resource.setrlimit(resource.RLIMIT_FSIZE,
                           (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))
        for number in SIGNALS:
            signal.signal(number, signal.SIG_IGN if number in ignore
                          else signal.SIG_DFL)
    return subprocess.Popen(command, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, preexec_fn=prepare)


def wait_until(what, ready, process):
    """Waits until ready() holds, while `process` runs."""
    deadline = time.monotonic() + BOUND
    while not ready():
        if process.poll() is not None:
            raise Failure(f"the runner ended with status {process.returncode} "
                          f"before {what}: {process.stderr.read()!r}")
        if time.monotonic() > deadline:
            process.kill()
            raise Failure(f"no {what} within {BOUND} s")
        time.sleep(0.02)


def ended(process):
    try:
        _, err = process.communicate(timeout=BOUND)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise Failure(f"the runner did not end within {BOUND} s of the "
                      f"signal")
    return process.returncode, err


def left_in(folder):
    return sorted(os.listdir(folder))


def run_interrupted(runner, number, folder):
    outputs = [os.path.join(folder, a) if i % 2 else a
               for i, a in enumerate(OUTPUTS)]
    process = start([runner, "--fault", "read@1=slow:60000"] + outputs)
    seen = bytearray()

    def set_up_done():
        seen.extend(os.read(process.stdout.fileno(), 4096))
        return SET_UP_DONE in seen
    wait_until("the end of the set-up", set_up_done, process)
    process.send_signal(number)
    status, err = ended(process)
    if status != 128 + number:
        raise Failure(f"{number.name} in the slow read: status {status}, "
                      f"expected {128 + number}; standard error {err!r}")
    if left_in(folder):
        raise Failure(f"{number.name} in the slow read left "
                      f"{left_in(folder)}")
    return f"{number.name}: status {status}, nothing left"


def sweep_interrupted(runner, number, folder):
    files = ["--report", os.path.join(folder, "sweep.json"), "--junit",
             os.path.join(folder, "sweep.xml")]
    process = start([runner, "--sweep", "read", "-j", "1", "--points", "-"] +
                    files)
    seen = bytearray()

    def points_came():
        seen.extend(os.read(process.stdout.fileno(), 4096))
        return b"\n" in seen
    wait_until("the first points", points_came, process)
    process.send_signal(number)
    status, err = ended(process)
    if status != 128 + number:
        raise Failure(f"{number.name} in a sweep: status {status}, expected "
                      f"{128 + number}; standard error {err!r}")
    if left_in(folder):
        raise Failure(f"{number.name} in a sweep left {left_in(folder)}")
    return f"{number.name}: status {status}, nothing left"


def children_of(pid):
    """The processes `pid` started that still run (not yet waited for)."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as f:
            return [int(child) for child in f.read().split()]
    except OSError:
        return []


def running(pid):
    """Whether process `pid` runs, neither gone nor a zombie."""
    try:
        with open(f"/proc/{pid}/stat", encoding="latin-1") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def copies_stopped(runner, number, folder):
    image = os.path.join(folder, "disc.img")
    made = subprocess.run([runner, "--write-disc", image],
                          capture_output=True, timeout=BOUND)
    if made.returncode != 0:
        raise Failure(f"--write-disc: status {made.returncode}: "
                      f"{made.stderr!r}")
    listing = os.path.join(folder, "list.md5")
    with open(listing, "w", encoding="ascii") as f:
        f.write(f"{'0' * 32}  {image}\n" * 2)
    slow = ["--fault", "read@1=slow:60000"]
    modes = {
        "--check": ["--check", listing, "-j", "2"] + slow,
        "--shrink": ["--shrink", "--fail-on-errors", "-j", "2"] + slow +
        ["--fault", "read@2=error"],
    }
    said = []
    for mode, args in modes.items():
        process = start([runner] + args)
        copies = []

        def copies_started():
            copies[:] = children_of(process.pid)
            return bool(copies)
        wait_until(f"{mode}'s copies", copies_started, process)
        time.sleep(0.3)  # into the slow read
        process.send_signal(number)
        status, err = ended(process)
        deadline = time.monotonic() + 5
        while any(running(c) for c in copies) and \
                time.monotonic() < deadline:
            time.sleep(0.05)
        left = [c for c in copies if running(c)]
        for copy in left:
            os.kill(copy, signal.SIGKILL)
        if status != 128 + number or left:
            raise Failure(f"{number.name} to {mode}: status {status}, "
                          f"expected {128 + number}; copies still running "
                          f"{left}; standard error {err!r}")
        said.append(f"{mode} {status}")
    return f"{number.name}: " + ", ".join(said) + ", no copy left"


def tracee(tracer):
    """The process strace started."""
    path = f"/proc/{tracer}/task/{tracer}/children"
    try:
        with open(path, encoding="ascii") as f:
            children = f.read().split()
    except OSError:
        return None
    return int(children[0]) if children else None


def write_disc_interrupted(runner, number, folder):
    strace = shutil.which("strace")
    if not strace:
        raise Skip("strace not found; install the Debian package strace")
    image = os.path.join(folder, "out", "disc.img")
    os.mkdir(os.path.dirname(image))
    log = os.path.join(folder, "strace.log")
    process = start([strace, "-f", "-qq", "-o", log, "-e", "trace=write",
                     "-e", "inject=write:delay_enter=100000", runner,
                     "--write-disc", image])

    def half_way():
        try:
            with open(log, encoding="latin-1") as f:
                return f.read().count(", 65536)") >= WRITES_BEFORE
        except OSError:
            return False
    wait_until(f"{WRITES_BEFORE} writes of the image", half_way, process)
    pid = tracee(process.pid)
    if pid is None:
        process.kill()
        raise Failure("cannot tell the runner's process under strace")
    os.kill(pid, number)
    status, err = ended(process)
    written = left_in(os.path.dirname(image))
    if status != 128 + number or written:
        raise Failure(f"{number.name} half-way through --write-disc: status "
                      f"{status}, expected {128 + number}; left {written}; "
                      f"standard error {err!r}")
    return f"{number.name}: status {status}, nothing left"


def ignored_hang_up(runner, number, folder):
    if number != signal.SIGHUP:
        return None
    outputs = [os.path.join(folder, a) if i % 2 else a
               for i, a in enumerate(OUTPUTS)]
    process = start([runner, "--fault", "read@1=slow:1000"] + outputs,
                    ignore=(signal.SIGHUP,))
    seen = bytearray()

    def set_up_done():
        seen.extend(os.read(process.stdout.fileno(), 4096))
        return SET_UP_DONE in seen
    wait_until("the end of the set-up", set_up_done, process)
    process.send_signal(number)
    status, err = ended(process)
    if status != 0 or left_in(folder) != sorted(OUTPUTS[1::2]):
        raise Failure(f"SIGHUP, ignored: status {status}, expected 0; files "
                      f"{left_in(folder)}; standard error {err!r}")
    return "SIGHUP ignored: status 0, the files written"


def trace_kept(runner, number, folder):
    trace = os.path.join(folder, "run.trace")
    reference = subprocess.run(
        [runner, "--fault", "read@100=slow:0", "--trace-file", trace],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=BOUND,
        preexec_fn=lambda: resource.setrlimit(
            resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT)))
    with open(trace, "rb") as f:
        lines = f.read().splitlines(keepends=True)
    reads = [i for i, line in enumerate(lines)
             if b" cmd=DI_CMD_READ " in line]
    if reference.returncode != 0 or len(reads) < 100:
        raise Failure(f"the run without a wait: status "
                      f"{reference.returncode}, {len(reads)} reads traced")
    before = b"".join(lines[:reads[99]])
    os.unlink(trace)
    process = start([runner, "--fault", "read@100=slow:60000",
                     "--trace-file", trace])

    def written():
        return (os.path.exists(trace) and
                os.path.getsize(trace) >= len(before))
    try:
        wait_until("the trace up to the waiting read", written, process)
    finally:
        process.send_signal(number)
    status, err = ended(process)
    with open(trace, "rb") as f:
        kept = f.read()
    if status != 128 + number or kept != before:
        same = "the same" if before.startswith(kept) else "other"
        raise Failure(f"{number.name} in the 100th read: status {status}, "
                      f"expected {128 + number}; the trace has "
                      f"{len(kept.splitlines())} lines, expected "
                      f"{len(before.splitlines())}, {same} bytes; standard "
                      f"error {err!r}")
    return f"{number.name}: status {status}, the trace up to the wait kept"


CASES = {
    "run-interrupted": run_interrupted,
    "sweep-interrupted": sweep_interrupted,
    "copies-stopped": copies_stopped,
    "write-disc-interrupted": write_disc_interrupted,
    "ignored-hang-up": ignored_hang_up,
    "trace-kept": trace_kept,
}


def run_for_each_signal(case, options, scratch):
    """The case once for each signal, each in an empty folder of its own."""
    if not os.access(options.runner or "", os.X_OK):
        raise Skip(f"runner {options.runner} not found; build it first")
    for number in SIGNALS:
        folder = os.path.join(scratch, number.name)
        os.mkdir(folder)
        said = case(options.runner, number, folder)
        if said:
            print(f"{options.case}: {said}")


def main(argv):
    return run_cases(argv, CASES, "dvdtest-signals-", run_for_each_signal)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
