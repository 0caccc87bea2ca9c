#!/usr/bin/env python3
"""The sweep finds a defect planted in the program.

usage: planted_test.py --list
       planted_test.py --runner RUNNER --planted PLANTED [--planted-image ELF]
                       [--other OTHER] CASE

RUNNER is build/<preset>/dvdtest or scripts/dvdtest-emu (with
DVDTEST_EMU_IMAGE naming its image). PLANTED is the same runner with the
drive test's one planted defect in place of the drive test (a read answered
with anything but OK is sent again, up to three times, and no ERROR line is
printed; unittests/e2e/planted_silent_retry.cpp): build/<preset>/unittests/
e2e/dvdtest-planted, or scripts/dvdtest-emu with --planted-image naming
dvdtest-emu-planted.elf. OTHER, when given, is the other runner with the
drive test (the host's beside the emulator's). The cases:

  clean-console     a clean run of PLANTED prints RUNNER's console byte for
                    byte, status 0 both, and the digest is Python's hashlib
                    MD5 of the built-in disc's range (--write-disc)
  read-silent       --sweep read of PLANTED: every read point, 2048 calls
                    (0x40000 to 0x240000 in 1 KiB blocks) by 3 answers
                    (timeout, error, 3), in order, each status 0 with the
                    clean digest and judged silent; the sweep ends 0 and
                    its table says 6144 silent
  read-reported     the same points of RUNNER, the drive test: each judged
                    reported, with a digest other than the clean one (the
                    failed block's bytes are not the disc's); the table
                    says 6144 reported; OTHER's points file is RUNNER's
                    byte for byte
  untouched-kind    --sweep diskid, a kind the defect does not touch:
                    PLANTED's points file is RUNNER's byte for byte, its 3
                    points reported

Every run is under a file-size limit of 4 MiB; the scratch folder is removed
even when the case fails. Exits 77 (skipped) when a runner is missing.
"""
import hashlib
import os
import resource
import subprocess
import sys

from case_main import Failure, Skip, run_cases

RUN_TIMEOUT = 300
FILE_SIZE_LIMIT = 4 << 20

# From the program's description: the drive test digests 0x40000 to
# 0x240000 in 1 KiB blocks, one read command each; a drive command's fault
# takes three answers.
RANGE_START, RANGE_END, BLOCK = 0x40000, 0x240000, 1024
READS = (RANGE_END - RANGE_START) // BLOCK
DRIVE_ANSWERS = ("timeout", "error", "3")
READ_POINTS = [f"read@{k}={answer}" for k in range(1, READS + 1)
               for answer in DRIVE_ANSWERS]
TABLE_COLUMNS = ("points", "reported", "silent", "hung", "faulted",
                 "runner-failed")


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


class Runner:
    def __init__(self, path, env, tmp):
        self.path = os.path.abspath(path)
        self.env = env
        self.tmp = tmp

    def run(self, args):
        try:
            done = subprocess.run([self.path] + args, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=self.env,
                                  stdin=subprocess.DEVNULL, cwd=self.tmp,
                                  timeout=RUN_TIMEOUT,
                                  preexec_fn=limit_file_size)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.path} {args}: no end within {RUN_TIMEOUT} s")
        return done.returncode, done.stdout, done.stderr.decode("latin-1")

    def sweep(self, kinds, name):
        """--sweep KINDS: its status, points file (bytes and its lines split
        into fields) and standard error."""
        points = os.path.join(self.tmp, name)
        status, out, err = self.run(["--sweep", kinds, "--points", points])
        if out:
            raise Failure(f"--sweep {kinds}: {len(out)} bytes on standard "
                          f"output")
        if not os.path.exists(points):
            raise Failure(f"--sweep {kinds}: no points file, status "
                          f"{status}: {err[-2000:]}")
        with open(points, "rb") as f:
            data = f.read()
        lines = [line.split("\t") for line in data.decode().splitlines()]
        return status, data, lines, err


class Runners:
    def __init__(self, options, tmp):
        for name in ("runner", "planted"):
            path = getattr(options, name)
            if not path or not os.access(path, os.X_OK):
                raise Skip(f"--{name} {path} not found; build it first")
        image = options.planted_image
        if image is not None and not os.path.isfile(image):
            raise Skip(f"--planted-image {image} not found; build it first")
        planted_env = (dict(os.environ, DVDTEST_EMU_IMAGE=image)
                       if image else None)
        self.real = Runner(options.runner, None, tmp)
        self.other = None
        if options.other:
            if not os.access(options.other, os.X_OK):
                raise Skip(f"--other {options.other} not found; build it "
                           f"first")
            self.other = Runner(options.other, None, tmp)
        self.planted = Runner(options.planted, planted_env, tmp)
        self.tmp = tmp

    def clean_digest(self):
        """The MD5 of the built-in disc's range, by hashlib."""
        image = os.path.join(self.tmp, "built-in.iso")
        status, _, err = self.real.run(["--write-disc", image])
        if status != 0:
            raise Failure(f"--write-disc: status {status}: {err}")
        with open(image, "rb") as f:
            f.seek(RANGE_START)
            return hashlib.md5(f.read(RANGE_END - RANGE_START)).hexdigest()


def table_row(err, kind):
    """The sweep table's row of `kind` on standard error, by column."""
    for line in err.splitlines():
        fields = line.split()
        if len(fields) == 1 + len(TABLE_COLUMNS) and fields[0] == kind:
            return dict(zip(TABLE_COLUMNS, map(int, fields[1:])))
    raise Failure(f"no row {kind!r} in the sweep's table: {err[-2000:]}")


def check_read_sweep(runner, verdict, digest_is_clean, clean):
    """The read sweep's points judged `verdict`: its points file."""
    status, data, lines, err = runner.sweep("read", "read-points.txt")
    if status != 0:
        raise Failure(f"--sweep read ended {status}: {err[-2000:]}")
    faults = [line[0] for line in lines]
    if faults != READ_POINTS:
        raise Failure(f"{len(faults)} points, expected the {len(READ_POINTS)} "
                      f"of read@1..{READS} by {DRIVE_ANSWERS}; first "
                      f"{faults[:3]}")
    wrong = [line for line in lines
             if line[1:3] != ["0", verdict]
             or (line[3] == clean) != digest_is_clean or line[3] == "-"]
    if wrong:
        raise Failure(f"{len(wrong)} points not status 0, {verdict}, with "
                      f"{'the' if digest_is_clean else 'another'} digest than "
                      f"the clean {clean}: first {wrong[:3]}")
    want = {column: 0 for column in TABLE_COLUMNS}
    want.update(points=len(READ_POINTS), **{verdict: len(READ_POINTS)})
    row = table_row(err, "read")
    if row != want or f"sweep of {len(READ_POINTS)} points" not in err:
        raise Failure(f"the table's read row {row}, expected {want}: "
                      f"{err[-2000:]}")
    print(err.strip())
    return data


def case_clean_console(runners):
    clean = runners.clean_digest()
    status, real, err = runners.real.run([])
    planted_status, planted, planted_err = runners.planted.run([])
    if status != 0 or planted_status != 0:
        raise Failure(f"clean runs ended {status} and {planted_status}: "
                      f"{err}{planted_err}")
    if planted != real:
        raise Failure(f"the planted program's clean console differs from "
                      f"the drive test's:\n{planted!r}\n{real!r}")
    if f"MD5 Sum: {clean}\n".encode() not in real:
        raise Failure(f"the console holds no digest line of {clean}: {real!r}")
    print(f"{len(real)} bytes alike, digest {clean}")


def case_read_silent(runners):
    check_read_sweep(runners.planted, "silent", True, runners.clean_digest())


def case_read_reported(runners):
    points = check_read_sweep(runners.real, "reported", False,
                              runners.clean_digest())
    if runners.other is not None:
        _, theirs, _, err = runners.other.sweep("read", "other-points.txt")
        if theirs != points:
            raise Failure(f"{runners.other.path}'s read points differ from "
                          f"{runners.real.path}'s: {err[-2000:]}")
        print(f"{runners.other.path}'s points file is the same, byte for "
              f"byte")


def case_untouched_kind(runners):
    status, real, lines, err = runners.real.sweep("diskid", "real.txt")
    planted_status, planted, _, planted_err = runners.planted.sweep(
        "diskid", "planted.txt")
    want = [[f"diskid@1={a}", "0", "reported", "-"] for a in DRIVE_ANSWERS]
    if status != 0 or lines != want:
        raise Failure(f"the drive test's diskid sweep: status {status}, "
                      f"points {lines}, expected {want}: {err}")
    if planted_status != 0 or planted != real:
        raise Failure(f"the planted program's diskid sweep: status "
                      f"{planted_status}, points {planted!r}, expected the "
                      f"drive test's {real!r}: {planted_err}")
    print(planted_err.strip())


CASES = {
    "clean-console": case_clean_console,
    "read-silent": case_read_silent,
    "read-reported": case_read_reported,
    "untouched-kind": case_untouched_kind,
}


def main(argv):
    return run_cases(argv, CASES, "dvdtest-planted-",
                     lambda case, options, scratch:
                     case(Runners(options, scratch)),
                     arguments=[("--planted", None),
                                ("--planted-image", None),
                                ("--other", None)])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
