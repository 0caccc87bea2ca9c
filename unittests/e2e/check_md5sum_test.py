#!/usr/bin/env python3
"""--check against md5sum -c: its modes, its lists, its output, -j.

usage: check_md5sum_test.py --list
       check_md5sum_test.py --runner RUNNER CASE

RUNNER is build/<preset>/dvdtest or scripts/dvdtest-emu (with
DVDTEST_EMU_IMAGE naming its image). The cases:

  md5sum-modes     a table of md5sum -c's modes (--quiet, --status,
                   --strict, --ignore-missing, -w/--warn and the last of
                   them winning) over a table of lists, each run by the
                   runner over disc images and by md5sum -c over files of
                   the same names and roles: the same verdict lines, the
                   same status, the same warning lines; and the same
                   verdicts with -j 1 and -j 4
  list-streams     the list from standard input (--check -), from a pipe,
                   from a FIFO, and a list of over 64 KiB: every one read
                   to its end; a list of 3 MiB takes no more memory than a
                   list of two lines
  jobs-order       -j 6 over a list of images that end in another order
                   than the list's (missing ones end first): the verdicts
                   and each image's lines on standard error in the list's
                   order, as -j 1 gives them; copies that
                   never end by themselves (spinning in exit; with --probe,
                   a program the watchdog stops) are each their image's
                   verdict, and the batch goes on
  stdout-failures  verdicts onto /dev/full: one line and status 6; into a
                   reader that reads one line and goes (head -1): status
                   141, quietly; neither runs the rest of the list
  named-lines      the lines a copy says on standard error (the summary
                   of its reads) name its image; a reply-queue failure is
                   "set-up failed"

A valid image is the built-in disc written by --write-disc (2.3 MB); the
lists refer to one or two of them many times. Every run is under a
file-size limit of 4 MiB; the scratch folder is removed even when a case
fails. Exits 77 (skipped) when the runner or md5sum is missing.
"""
import argparse
import hashlib
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

from case_main import SKIPPED, Failure, Skip, run_cases

RUN_TIMEOUT = 300
FILE_SIZE_LIMIT = 4 << 20


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


class Runner:
    def __init__(self, path, tmp, probe=None):
        if not os.access(path, os.X_OK):
            raise Skip(f"runner {path} not found; build it first")
        self.path = path
        self.tmp = tmp
        self.probe = probe

    def run(self, args, program=None, **how):
        how.setdefault("stdout", subprocess.PIPE)
        how.setdefault("stderr", subprocess.PIPE)
        how.setdefault("stdin", subprocess.DEVNULL)
        try:
            done = subprocess.run([program or self.path] + args,
                                  timeout=RUN_TIMEOUT,
                                  preexec_fn=limit_file_size, **how)
        except subprocess.TimeoutExpired:
            raise Failure(f"the runner did not finish: {args}")
        return (done.returncode, (done.stdout or b"").decode("latin-1"),
                (done.stderr or b"").decode("latin-1"))

    def file(self, name):
        return os.path.join(self.tmp, name)


def need_md5sum():
    md5sum = shutil.which("md5sum")
    if not md5sum:
        raise Skip("md5sum not found; install the Debian package coreutils")
    return md5sum


class Images:
    """The built-in disc as images/good.iso and, for md5sum, plain files of
    the same names in files/: `digest` gives each role its right digest
    for either."""

    def __init__(self, runner):
        self.ours = runner.file("images")
        self.theirs = runner.file("files")
        os.mkdir(self.ours)
        os.mkdir(self.theirs)
        good = os.path.join(self.ours, "good.iso")
        status, _, err = runner.run(["--write-disc", good])
        if status != 0:
            raise Failure(f"--write-disc: {err}")
        with open(good, "rb") as f:
            self.image_digest = hashlib.md5(
                f.read()[0x40000:0x240000]).hexdigest()
        with open(os.path.join(self.theirs, "good.iso"), "wb") as f:
            f.write(b"a file in the image's place")
        with open(os.path.join(self.theirs, "good.iso"), "rb") as f:
            self.file_digest = hashlib.md5(f.read()).hexdigest()

    def line(self, role, folder, ours):
        """One list line: good (a match), bad (a digest that differs),
        missing (no such file), malformed."""
        right = self.image_digest if ours else self.file_digest
        if role == "malformed":
            return "this is not a checksum line\n"
        name = "missing.iso" if role == "missing" else "good.iso"
        digest = "0" * 32 if role == "bad" else right
        return f"{digest}  {os.path.join(folder, name)}\n"

    def write_lists(self, runner, roles):
        """The runner's list and md5sum's, of the same roles in order."""
        ours, theirs = runner.file("ours.md5"), runner.file("theirs.md5")
        with open(ours, "w") as o, open(theirs, "w") as t:
            for role in roles:
                o.write(self.line(role, self.ours, True))
                t.write(self.line(role, self.theirs, False))
        return ours, theirs


# The lists: the roles of their lines, in order.
LISTS = {
    "mixed": ["good", "bad", "missing", "malformed", "good", "good", "bad",
              "missing", "good"],
    "good and malformed": ["good", "malformed", "good", "good"],
    "all good": ["good"] * 6,
    "all missing": ["missing", "missing"],
    "missing and good": ["missing", "good", "missing"],
    "only malformed": ["malformed", "malformed"],
    "empty": [],
}

# md5sum -c's modes, as either takes them.
MODES = [[], ["--quiet"], ["--status"], ["--strict"], ["--ignore-missing"],
         ["-w"], ["--warn"], ["--quiet", "--warn"], ["--status", "--warn"],
         ["--warn", "--status"], ["--strict", "--status"],
         ["--ignore-missing", "--quiet", "--strict"]]


def counted_lines(err, prefix):
    """md5sum's warning and list lines, after the program's name and the
    list's: word for word the same in either."""
    lines = []
    for line in err.splitlines():
        text = line.split(": ", 1)[1] if ": " in line else line
        text = re.sub(r"^(check list )?'?[^ ]*\.md5'?: ", "", text)
        if text.startswith("WARNING") or text in (
                "no properly formatted checksum lines found",
                "no file was verified"):
            lines.append(text)
    return lines


def malformed_said(err, ours):
    """How many malformed lines were said one by one (--warn)."""
    if ours:
        return len(re.findall(r": line \d+: not a checksum line", err))
    return err.count("improperly formatted MD5 checksum line")


def case_md5sum_modes(runner):
    md5sum = need_md5sum()
    images = Images(runner)
    compared = 0
    for list_name, roles in LISTS.items():
        ours, theirs = images.write_lists(runner, roles)
        for mode in MODES:
            ref = subprocess.run([md5sum, "-c"] + mode + [theirs],
                                 capture_output=True)
            want_out = ref.stdout.decode().replace(images.theirs,
                                                   images.ours)
            want_err = ref.stderr.decode()
            for jobs in (["-j", "1"], ["-j", "4"]):
                args = ["--check", ours] + mode + jobs
                status, out, err = runner.run(args)
                what = f"{list_name}, {' '.join(mode + jobs)}"
                plain = re.sub(r": FAILED \([^)]*\)\n", ": FAILED\n", out)
                if plain != want_out or status != ref.returncode:
                    raise Failure(f"{what}: status {status} (md5sum -c "
                                  f"{ref.returncode}), standard output\n"
                                  f"{out}md5sum -c's\n{want_out}{err}")
                if counted_lines(err, True) != counted_lines(want_err, False):
                    raise Failure(f"{what}: warnings "
                                  f"{counted_lines(err, True)}, md5sum -c's "
                                  f"{counted_lines(want_err, False)}\n{err}")
                if malformed_said(err, True) != malformed_said(want_err,
                                                               False):
                    raise Failure(f"{what}: malformed lines said\n{err}\n"
                                  f"md5sum -c's\n{want_err}")
                compared += 1
    print(f"{compared} runs of {len(LISTS)} lists in {len(MODES)} modes: "
          f"md5sum -c's verdicts, statuses and warnings")


def check_whole(what, result, count):
    status, out, err = result
    if status != 0 or out.count(": OK\n") != count or out.count("\n") != count:
        raise Failure(f"{what}: status {status}, {out.count(chr(10))} "
                      f"verdicts of {count}\n{out[-300:]}{err[-300:]}")


def case_list_streams(runner):
    images = Images(runner)
    entry = images.line("good", images.ours, True)
    text = entry * 3
    listing = runner.file("list.md5")
    with open(listing, "w") as f:
        f.write(text)
    with open(listing, "rb") as f:
        check_whole("--check - from a file", runner.run(
            ["--check", "-"], stdin=f), 3)
    piped = subprocess.Popen(["cat", listing], stdout=subprocess.PIPE)
    check_whole("--check - from a pipe", runner.run(
        ["--check", "-"], stdin=piped.stdout), 3)
    piped.wait()
    fifo = runner.file("list.fifo")
    os.mkfifo(fifo)
    writer = subprocess.Popen(["sh", "-c", f'cat "$1" > "$2"', "sh",
                               listing, fifo])
    check_whole("--check FIFO", runner.run(["--check", fifo]), 3)
    writer.wait()
    # Over 64 KiB: comments between the entries, the last entry at the end
    # without its newline.
    big = runner.file("big.md5")
    with open(big, "w") as f:
        for _ in range(4):
            f.write(entry)
            f.write(("#" + "-" * 78 + "\n") * 300)
        f.write(entry.rstrip("\n"))
    size = os.path.getsize(big)
    check_whole(f"a list of {size} bytes", runner.run(["--check", big]), 5)
    with open(big, "rb") as f:
        check_whole(f"a list of {size} bytes on standard input",
                    runner.run(["--check", "-"], stdin=f), 5)
    # The list is never held whole: a list of 3 MiB (comments around the
    # entries) takes the checking runner no more memory than one of a few
    # lines (the most memory resident, of the runner and its copies).
    huge = runner.file("huge.md5")
    with open(huge, "w") as f:
        f.write(entry)
        f.write(("#" + "-" * 1022 + "\n") * 3072)
        f.write(entry)
    small = runner.file("small.md5")
    with open(small, "w") as f:
        f.write(entry * 2)

    def resident(listing):
        child = subprocess.Popen([runner.path, "--check", listing],
                                 stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL,
                                 stdin=subprocess.DEVNULL,
                                 preexec_fn=limit_file_size)
        _, status, usage = os.wait4(child.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise Failure(f"--check {listing}: status {status}")
        return usage.ru_maxrss  # KiB
    grown = resident(huge) - resident(small)
    if grown > 1024:
        raise Failure(f"a list of 3 MiB took {grown} KiB more memory than "
                      f"one of two lines")
    print(f"--check - from a file and a pipe, a FIFO, a list of {size} "
          f"bytes: read to their ends; a list of 3 MiB takes {grown} KiB "
          f"more memory than one of two lines")


def case_jobs_order(runner):
    images = Images(runner)
    roles = (["good", "missing", "missing", "bad", "missing"] * 4)
    listing, _ = images.write_lists(runner, roles)
    one = runner.run(["--check", listing, "-j", "1"])
    many = runner.run(["--check", listing, "-j", "6"])
    paths = [images.line(r, images.ours, True).split("  ", 1)[1].rstrip()
             for r in roles]
    if one != many or one[0] != 1 or \
            [l.split(": ", 1)[0] for l in many[1].splitlines()] != paths:
        raise Failure(f"-j 1: {one[:2]}\n-j 6: {many[:2]}\n{many[2]}")
    # Copies whose program never ends by itself: one that spins in exit
    # (KRN_DestroyThread returns), and with the probe one that runs on
    # without a call until its own watchdog stops it. Each is its image's
    # verdict, and the next image runs.
    listing, _ = images.write_lists(runner, ["good"] * 8)
    hangs = [(runner.path, ["--fault", "destroy=return"],
              "the program stopped in exit")]
    if runner.probe:
        hangs.append((runner.probe, ["--fault", "open=1", "--timeout", "1"],
                      "the program hung"))
    for program, fault, why in hangs:
        status, out, err = runner.run(["--check", listing, "-j", "3"] + fault,
                                      program=program)
        if status != 1 or out != f"{paths[0]}: FAILED ({why})\n" * 8:
            raise Failure(f"{' '.join(fault)}: status {status}\n{out}{err}")
    print(f"-j 6: {len(roles)} verdicts and their lines on standard error "
          f"in the list's order as -j 1's; "
          f"{len(hangs)} kinds of copies that never end by themselves, each "
          f"judged, none ends the batch")


def case_stdout_failures(runner):
    images = Images(runner)
    # Every image says a line of its own on standard error (its summary),
    # so the images that ran can be counted.
    roles = ["good"] * 30
    listing, _ = images.write_lists(runner, roles)
    fault = ["--fault", "read@2048=error", "-j", "1"]
    with open("/dev/full", "w") as full:
        status, _, err = runner.run(["--check", listing] + fault,
                                    stdout=full)
    ran = err.count("blocks read")
    said = [l for l in err.splitlines() if "blocks read" not in l]
    if status != 6 or said != ["dvdtest: cannot write standard output: "
                               "No space left on device"] or ran != 1:
        raise Failure(f"onto /dev/full: status {status}, {ran} images "
                      f"ran\n{err}")
    process = subprocess.Popen([runner.path, "--check", listing] + fault,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL,
                               preexec_fn=limit_file_size)
    first = process.stdout.readline()
    process.stdout.close()
    err = process.stderr.read().decode("latin-1")
    status = process.wait(timeout=RUN_TIMEOUT)
    ran = err.count("blocks read")
    said = [l for l in err.splitlines() if "blocks read" not in l]
    if status != 141 or said or not first.endswith(b": FAILED (read errors)\n") \
            or ran >= len(roles):
        raise Failure(f"into head -1: status {status}, {ran} of "
                      f"{len(roles)} images ran\n{err}")
    print(f"onto /dev/full: status 6, one line, one image ran; into a "
          f"reader gone: 141, quietly, {ran} of {len(roles)} images ran")


def case_named_lines(runner):
    images = Images(runner)
    listing, _ = images.write_lists(runner, ["good", "good"])
    path = images.line("good", images.ours, True).split("  ", 1)[1].rstrip()
    status, out, err = runner.run(["--check", listing, "--fault",
                                   "read@3=error"])
    summary = (f"dvdtest: '{path}': 2048 blocks read, 1 failed (1 error), 1 "
               f"injected; failed at 0x40800\n")
    if status != 1 or err.count(summary) != 2:
        raise Failure(f"summary lines: status {status}\n{out}{err}")
    status, out, err = runner.run(["--check", listing, "--fault",
                                   "queue=fail"])
    if status != 1 or out != f"{path}: FAILED (set-up failed)\n" * 2:
        raise Failure(f"a reply-queue failure: status {status}\n{out}{err}")
    print("each copy's summary line names its image; a reply-queue failure "
          "is a set-up failure")


CASES = {
    "md5sum-modes": case_md5sum_modes,
    "list-streams": case_list_streams,
    "jobs-order": case_jobs_order,
    "stdout-failures": case_stdout_failures,
    "named-lines": case_named_lines,
}


def main(argv):
    return run_cases(argv, CASES, "dvdtest-check-",
                     lambda case, options, scratch: case(Runner(options.runner, scratch, options.probe)),
                     arguments=[('--probe', "the host runner with the tests' probe program (dvdtest-probe): a copy that hangs")])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
