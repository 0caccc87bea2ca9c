#!/usr/bin/env python3
"""Runs the drive test through both runners and compares what they do.

usage: compare_runners.py --list
       compare_runners.py --host DVDTEST --emu DVDTEST_EMU --image ELF NAME

The host runner (dvdtest, on the stand-in) and the emulator runner
(scripts/dvdtest-emu: the same program built for the big-endian processor,
under qemu-armeb, with the shim as its kernel) are given the same command
line. In every scenario standard output, standard error (the trace too)
and the exit statuses must be byte for byte the same, but for the stack
figure that ends a traced run ("stack used=N of SIZE (...)"): the two
compilers lay out their frames their own ways, so N differs.

The trace scenarios (trace-*) run with --trace and a fault plan: the host
runner twice and the emulator runner once, and all three traces must be the
same byte for byte (the program's stack is named in the trace, not shown by
its address, which differs from run to run and between the processors),
again but for the stack figure.

Besides the scenarios of the table:
  clean-digest     the clean run's digest is md5sum's of the 2 MiB that
                   --write-disc writes, dd'd out of the image
  write-disc       both runners write the same image
  console-strace   under strace, QEMU writes each SYS_WRITE0 request of the
                   clean run as one write, and the chunks are the host
                   runner's traced write0 requests
  qemu-strace      with QEMU's system-call log on (QEMU_STRACE=1) the
                   emulator runner ends, its log reaches standard error,
                   and standard output and the exit status are dvdtest's
  smallest-console-pipe
                   with the console pipe as small as the shim accepts, the
                   runs that write the most between two kernel calls give
                   dvdtest's output: nothing is lost and nothing refused
  write-disc-file-size-limit
                   under a file-size limit smaller than the image, each
                   runner's --write-disc fails with one line and leaves the
                   old image and no temporary file
  write-disc-stdout
                   --write-disc - writes the image to standard output
  disc-stdin       --disc - from a pipe (whole, short, longer than the
                   program's range, empty) runs as --disc FILE does
  trace-file       --trace-file FILE holds what --trace writes to standard
                   error, and the two runners' files agree
  help-on-stdout   --help, -h and --version print to standard output and
                   exit 0

  reader-pauses, stopped-and-continued, slow-disc-read, reader-goes-away,
  stdout-full, stdout-closed, expect-md5-stdout-full,
  expect-md5-stdout-closed
                   the runners in a shell as a user's pipeline runs them:
                   a reader that pauses past the watchdog's limit, a
                   process stopped that long and a disc read that slow are
                   no hang, a reader that goes
                   away ends the run quietly with 141, a standard output
                   that cannot be written is status 6 with one line, and
                   both runners give the same

The outputs-* scenarios give each runner a folder of its own for --map,
--report and --picture ({out}); the files must be the same bytes but for
the runner's name, which each writer puts where OWN_NAME says, and the
drive's time per block, measured on the clock (DRIVE_TIMES).

Every run is under a file-size limit (FILE_SIZE_LIMIT).

Exits 77 (skipped), with the reason, when the host runner, qemu-armeb or
(for console-strace) strace is missing.
"""
import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
RUN_TIMEOUT = 60  # seconds; both runners end a stuck program after 10

# The most a run may write to a file: a disc image is 2.25 MiB.
FILE_SIZE_LIMIT = 4 << 20

# A disc path of 100000 characters, longer than any buffer of either runner,
# with line breaks that its error line shows escaped.
LONG_PATH_TAIL = ("x" * 99 + "\n") * 1000

# The test's range of the disc, as dd takes it: 1 KiB blocks 256 to 2303.
RANGE_SKIP_BLOCKS = 256
RANGE_BLOCKS = 2048


OUTPUTS = ["--map", "{out}/run.map", "--report", "{out}/run.json",
           "--picture", "{out}/run.svg"]


def faults(*specs):
    args = []
    for spec in specs:
        args += ["--fault", spec]
    return args


# name: the command line. Files named {disc:...} and {tmp} are made by the
# test (see make_files).
SCENARIOS = {
    "clean": [],
    "clean-trace": ["--trace"],
    "stack-fill": ["--stack-fill"],
    "stack-fill-trace": ["--trace", "--stack-fill"],
    "stack-fill-trace-exit": ["--trace", "--stack-fill", "--fault",
                              "heap=fail"],
    "stack-fill-takes-no-value": ["--stack-fill=yes"],
    "expect-md5-right": ["--expect-md5", "{digest}"],
    "expect-md5-upper-case": ["--expect-md5", "{DIGEST}"],
    "expect-md5-wrong": ["--expect-md5", "0" * 32],
    "expect-md5-missing": ["--expect-md5", "{digest}"] + faults("queue=fail"),
    "open-no-such-path": faults("open=-6"),
    "open-max-connections": faults("open=-5"),
    "open-access": faults("open=-1"),
    "open-other-error": faults("open=-3"),
    "open-as-handle-5": faults("open=5"),
    "queue-fail": faults("queue=fail"),
    "heap-fail": faults("heap=fail"),
    "alloc-fail": faults("alloc=fail"),
    "alloc-first-fail": faults("alloc@1=fail"),
    "free-fail": faults("free=fail"),
    "free-first-fail": faults("free@1=fail"),
    "receive-fail": faults("receive=fail"),
    "receive-first-fail": faults("receive@1=fail"),
    "receive-second-fail": faults("receive@2=fail"),
    "receive-in-range-fail": faults("receive@700=fail"),
    "submit-refuse": faults("submit=refuse"),
    "submit-first-refuse": faults("submit@1=refuse"),
    "submit-in-range-refuse": faults("submit@3=refuse"),
    "reset-timeout": faults("reset=timeout"),
    "reset-error": faults("reset=error"),
    "reset-other": faults("reset=7"),
    "cmd86-error": faults("cmd86=error"),
    "diskid-timeout": faults("diskid=timeout"),
    "diskid-error": faults("diskid@1=error"),
    "diskid-other": faults("diskid=0x55"),
    "read-every-error": faults("read=error"),
    "read-every-timeout": faults("read=timeout"),
    "read-every-other": faults("read=3"),
    "read-first-error": faults("read@1=error"),
    "read-middle-timeout": faults("read@1024=timeout"),
    "read-last-error": faults("read@2048=error"),
    "read-one-wins-over-every": faults("read=timeout", "read@5=error"),
    "partition-error-unused": faults("partition=error"),
    "destroy-return": faults("destroy=return"),
    "many-faults": faults("reset=timeout", "receive@3=fail", "read@9=error",
                          "submit@20=refuse"),
    "disc-written-image": ["--disc", "{disc:full}"],
    "disc-short-image": ["--disc", "{disc:short}"],
    "disc-tiny-image": ["--disc", "{disc:tiny}"],
    "disc-traced-short-image": ["--trace", "--disc", "{disc:short}"],
    "disc-empty": ["--disc", "{disc:empty}"],
    "disc-missing": ["--disc", "{tmp}/no-such-disc.iso"],
    "disc-directory": ["--disc", "{tmp}"],
    "disc-character-device": ["--disc", "/dev/null"],
    "disc-fifo": ["--disc", "{disc:fifo}"],
    "disc-twice": ["--disc", "{disc:full}", "--disc", "{disc:full}"],
    "disc-path-with-line-break": ["--disc", "{tmp}/no\nsuch.iso"],
    "disc-path-100000-characters": ["--disc", "{tmp}/" + LONG_PATH_TAIL],
    "write-disc-path-with-control": ["--write-disc", "{tmp}/no-dir/\x01.iso"],
    "help": ["--help"],
    "unknown-option": ["--bogus"],
    "stray-argument": ["disc.iso"],
    "option-needs-value": ["--fault"],
    "option-takes-no-value": ["--trace=yes"],
    "fault-unknown-kind": faults("spin=fail"),
    "fault-call-zero": faults("read@0=error"),
    "fault-bad-result": faults("read=sometimes"),
    "fault-call-on-open": faults("open@1=-6"),
    "fault-bad-open-value": faults("open=minus"),
    "expect-md5-short": ["--expect-md5", "c0ffee"],
    "write-disc-with-fault": ["--write-disc", "{tmp}/x.iso"] +
                             faults("read=error"),
    "write-disc-unwritable": ["--write-disc", "{tmp}/no-such-dir/x.iso"],
    "timeout-zero": ["--timeout", "0"],
    "timeout-one": ["--timeout=1", "--fault", "read@7=error"],
    "timeout-not-a-number": ["--timeout", "soon"],
    "timeout-negative": ["--timeout", "-1"],
    "timeout-too-large": ["--timeout", "4294967296"],
    "timeout-twice": ["--timeout", "1", "--timeout", "2"],
    "timeout-with-write-disc": ["--write-disc", "{tmp}/x.iso", "--timeout",
                                "1"],
    "write-disc-fifo": ["--write-disc", "{disc:fifo}"],
    "write-disc-directory": ["--write-disc", "{tmp}"],
    "version": ["--version"],
    "short-help": ["-h"],
    "end-of-options": ["--"],
    "end-of-options-then-option": ["--", "--trace"],
    "disc-stdin-with-other-file": ["--disc", "-", "--disc", "{disc:full}"],
    "trace-file-unwritable": ["--trace-file", "{tmp}/no-such-dir/t.log"],
    "trace-file-fifo": ["--trace-file", "{disc:fifo}"],
    "trace-file-directory": ["--trace-file", "{tmp}"],
    "trace-file-with-write-disc": ["--write-disc", "{tmp}/x.iso",
                                   "--trace-file", "{tmp}/t.log"],
    # The run's files ({out}: a folder of each runner's own), compared byte
    # for byte but for the runner's name (see OWN_NAME).
    "outputs-clean": OUTPUTS,
    "outputs-read-errors": OUTPUTS + faults("read@3=error", "read@700=timeout",
                                            "read@1500=0x55"),
    "outputs-every-read-error": OUTPUTS + faults("read=error"),
    "outputs-set-up-failure": OUTPUTS + faults("diskid=error"),
    "outputs-stopped-in-exit": OUTPUTS + faults("alloc@1=fail"),
    "outputs-by-position": OUTPUTS + faults("read:0x100000-0x110000=error",
                                            "read:0x200000-0x200001=timeout"),
    "outputs-corrupt": OUTPUTS + ["--seed", "7"] +
                       faults("read:0x60000-0x60800=corrupt"),
    "outputs-short-image": OUTPUTS + ["--disc", "{disc:short}"] +
                           ["--expect-md5", "0" * 32],
    "outputs-map-unwritable": ["--map", "{tmp}/no-such-dir/x.map"],
    "outputs-report-directory": ["--report", "{tmp}"],
    "outputs-picture-fifo": ["--picture", "{disc:fifo}"],
    "fail-on-errors-clean": ["--fail-on-errors"],
    "fail-on-errors-read-error": ["--fail-on-errors"] + faults("read@9=error"),
    "fail-on-errors-receive": ["--fail-on-errors"] + faults("receive@700=fail"),
    "fail-on-errors-set-up": ["--fail-on-errors"] + faults("reset=timeout"),
    "fail-on-errors-exit-outranks": ["--fail-on-errors"] +
                                    faults("alloc@1=fail", "read@2=error"),
    "fail-on-errors-digest": ["--fail-on-errors", "--expect-md5", "0" * 32] +
                             faults("read@2=error"),
    "check-list": ["--check", "{list}"],
    "check-list-with-faults": ["--check", "{list}"] + faults("read@5=error"),
    "check-list-missing": ["--check", "{tmp}/no-such.md5"],
    "check-with-disc": ["--check", "{list}", "--disc", "{disc:full}"],
}

# The failed read of every block: 2057 lines, more than a pipe holds, with a
# watchdog of 1 s.
LONG_RUN = ["--timeout", "1", "--fault", "read=error"]
STOP_SCRIPT = r"""
    dir=$(mktemp -d) || exit 99
    trap 'rm -rf "$dir"' EXIT
    mkfifo "$dir/out" || exit 99
    setsid "$0" "$@" > "$dir/out" 2> "$dir/err" &
    pid=$!
    exec 3< "$dir/out"
    sleep 0.3
    kill -STOP "$pid"
    sleep 2.5
    kill -CONT "$pid"
    wc -l <&3 | tr -d ' '
    wait "$pid"
    rc=$?
    cat "$dir/err" >&2
    echo "rc=$rc" >&2
"""
RIGHT_DIGEST = "c0af631cb2efb1c47e7beeeb8d7a5b39"
LONG_RUN_SUMMARY = (b"dvdtest: 2048 blocks read, 2048 failed (2048 error), "
                    b"2048 injected; failed at 0x40000-0x240000\n")
NO_SPACE = (b"dvdtest: cannot write the console to standard output: No space "
            b"left on device; the runner stopped the program\n")
BAD_FD = (b"dvdtest: cannot write the console to standard output: Bad file "
          b"descriptor; the runner stopped the program\n")

# name: (shell script with the runner as $0, its arguments, the expected
# (status, standard output, standard error) of the shell).
SHELL_TESTS = {
    # The pipeline of a slow reader: it takes the output after 2.5 s.
    "reader-pauses": (
        '( "$0" "$@"; echo "rc=$?" >&2 ) | (sleep 2.5; wc -l | tr -d " ")',
        LONG_RUN, (0, b"2057\n", LONG_RUN_SUMMARY + b"rc=0\n")),
    # Stopped 0.3 s into the run (while its output waits for the reader),
    # continued 2.5 s later; in a session of its own, so that no SIGHUP for
    # a stopped process in an orphaned process group reaches it.
    "stopped-and-continued": (STOP_SCRIPT, LONG_RUN,
                              (0, b"2057\n", LONG_RUN_SUMMARY + b"rc=0\n")),
    "reader-goes-away": (
        '( "$0" "$@"; echo "rc=$?" >&2 ) | head -n 1', LONG_RUN,
        (0, b"(DVDLowInit) KRN_Open succeeded\n", b"rc=141\n")),
    # One disc read that takes 2.5 s, with a watchdog of 1 s.
    "slow-disc-read": (
        '( "$0" "$@"; echo "rc=$?" >&2 ) | tail -n 2',
        ["--timeout", "1", "--fault", "read@5=slow:2500"],
        (0, f"MD5 Sum: {RIGHT_DIGEST}\n(dvd_main) Exiting normally "
            f"(PASSED)\n".encode(),
         b"dvdtest: 2048 blocks read, 0 failed, 1 injected\nrc=0\n")),
    "stdout-full": ('exec "$0" "$@" > /dev/full', [], (6, b"", NO_SPACE)),
    "stdout-closed": ('exec "$0" "$@" >&-', [], (6, b"", BAD_FD)),
    "expect-md5-stdout-full": ('exec "$0" "$@" > /dev/full',
                               ["--expect-md5", RIGHT_DIGEST],
                               (6, b"", NO_SPACE)),
    "expect-md5-stdout-closed": ('exec "$0" "$@" >&-',
                                 ["--expect-md5", RIGHT_DIGEST],
                                 (6, b"", BAD_FD)),
}

# Faults by disc position, bad maps, and their bad input.
SCENARIOS.update({
    "read-range-error": faults("read:0x100000-0x110000=error"),
    "read-range-unaligned-timeout": faults("read:0x100001-0x100401=timeout"),
    "read-range-other-past-the-end": ["--disc", "{disc:short}"] +
                                     faults("read:0x100000-0x200000=0x55"),
    "read-chance-seed-7": faults("read%10=timeout") + ["--seed", "7"],
    "read-chance-mixed": faults("read%5=error", "read%2.5=corrupt",
                                "read%1=slow:1") + ["--seed", "0x2a"],
    "read-corrupt-last": faults("read:0x23fc00-0x240000=corrupt") +
                         ["--seed", "3"],
    "read-corrupt-every": faults("read=corrupt") + ["--seed", "5"],
    "read-slow": faults("read:0x100000-0x100c00=slow:30"),
    "read-positions-traced": ["--trace", "--seed", "9"] +
                             faults("read:0x40400-0x40800=error",
                                    "read@3=corrupt", "read@4=slow:1",
                                    "read@5=timeout"),
    "bad-map": ["--bad-map", "{disc:badmap}"],
    "bad-map-short-disc": ["--disc", "{disc:short}", "--bad-map",
                           "{disc:badmap}"],
    "fault-range-reversed": faults("read:0x20-0x10=error"),
    "fault-range-no-end": faults("read:0x20=error"),
    "fault-chance-over-100": faults("read%60=error", "read%41=timeout"),
    "fault-chance-three-decimals": faults("read%1.125=error"),
    "fault-slow-too-long": faults("read=slow:60001"),
    "fault-bad-answer": faults("read:0-1=sometimes"),
    "seed-not-a-number": ["--seed", "seven"],
    "seed-twice": ["--seed", "1", "--seed", "1"],
    "bad-map-missing": ["--bad-map", "{tmp}/no-such.map"],
    "bad-map-overlapping": ["--bad-map", "{disc:badmap-overlapping}"],
    "bad-map-malformed": ["--bad-map", "{disc:badmap-malformed}"],
    "fault-read-calls-3-to-5": faults("read@3-5=error"),
    "fault-read-every-1000th": faults("read/1000=error"),
    "fault-schedules-every-kind": faults("reset@2-3=7", "cmd86/2=error",
                                         "diskid@2-9=0x20", "free/2=fail",
                                         "submit@20-21=refuse",
                                         "receive/700=fail",
                                         "read/500=timeout",
                                         "read@100-101=corrupt",
                                         "read@600-601=slow:1",
                                         "partition@1-9=error",
                                         "alloc@2-3=fail") +
                                  ["--seed", "4"],
    "fault-schedules-disagree": faults("read/2=error", "read@6=timeout"),
    "fault-schedule-bad-l": faults("read@5-4=error"),
    "fault-schedule-bad-n": faults("read/0=error"),
    "fault-schedule-no-where": faults("open/2=3"),
})

EXTRA_TESTS = ["clean-digest", "write-disc", "console-strace", "qemu-strace",
               "smallest-console-pipe", "write-disc-file-size-limit",
               "write-disc-stdout", "disc-stdin", "trace-file",
               "help-on-stdout", "seed-repeats", "bad-map-round-trip",
               "progress-on-a-terminal"] + list(SHELL_TESTS)


def long_path_line(err, args):
    """The whole line for the long path, reason and all."""
    shown = args[1].replace("\n", "\\n")
    expected = (f"dvdtest: cannot open disc image '{shown}': File name too "
                f"long\n").encode()
    if err != expected:
        raise Failure(f"the line for a {len(args[1])}-character path is not "
                      f"whole: {len(err)} bytes, expected {len(expected)}; "
                      f"it ends {err[-60:]!r}")


def stack_line_last(err, args):
    """A traced run ends with its stack figure, exact with --stack-fill."""
    last = err.decode("latin-1").splitlines()[-1]
    if not re.fullmatch(r"dvdtest: stack used=[1-9][0-9]* of 131072 \(deepest byte "
                        r"changed from the --stack-fill pattern\)", last):
        raise Failure(f"the trace ends with {last!r}, not the stack figure")


def summary_line(expected):
    """The run's last line on stderr is exactly `expected`."""
    def check(err, args):
        last = err.decode("latin-1").splitlines()[-1]
        if last != expected:
            raise Failure(f"stderr ends with {last!r}, not {expected!r}")
    return check


# Checks of a scenario beyond the runners' agreement: f(stderr, args).
SCENARIO_CHECKS = {"disc-path-100000-characters": long_path_line,
                   "fault-read-calls-3-to-5": summary_line(
                       "dvdtest: 2048 blocks read, 3 failed (3 error), 3 "
                       "injected; failed at 0x40800-0x41400"),
                   "fault-read-every-1000th": summary_line(
                       "dvdtest: 2048 blocks read, 2 failed (2 error), 2 "
                       "injected; failed at 0x139c00, 0x233c00"),
                   "fault-schedules-disagree": summary_line(
                       "dvdtest: faults 'read/2=error' and 'read@6=timeout' "
                       "disagree about the same call (see dvdtest --help)"),
                   "stack-fill-trace": stack_line_last}


# name: the fault plan and other options of a traced run.
TRACE_SCENARIOS = {
    "trace-clean": [],
    "trace-cmd86-error": faults("cmd86=error"),
    "trace-cmd86-other": faults("cmd86=0xffffffff"),
    "trace-submit-refused": faults("submit@3=refuse"),
    "trace-submit-every-refused": faults("submit=refuse"),
    "trace-read-timeout": faults("read@5=timeout"),
    "trace-read-every-error": faults("read=error"),
    "trace-diskid-error": faults("diskid=error"),
    "trace-reset-other": faults("reset=7"),
    "trace-receive-fail": faults("receive@700=fail"),
    "trace-open-handle": faults("open=5"),
    "trace-open-fails": faults("open=-6"),
    "trace-alloc-fail": faults("alloc@1=fail"),
    "trace-heap-fail": faults("heap=fail"),
    "trace-destroy-return": faults("destroy=return"),
    "trace-many": faults("reset=timeout", "receive@3=fail", "read@9=error",
                         "submit@20=refuse", "read@2048=0x10"),
    "trace-unfired": faults("read@5000=error", "partition=error",
                            "read@7=error", "read@7=2"),
    "trace-disagree": faults("read@5=error", "read@5=timeout"),
    "trace-schedules": faults("read@3-5=error", "read/1000=timeout",
                              "submit@20-21=refuse", "receive/900=fail",
                              "alloc/5=fail"),
    "trace-short-disc": ["--disc", "{disc:short}"] + faults("read@3=error"),
}

# name: the status and a line of standard error that a trace scenario must
# give besides the trace.
TRACE_EXPECT = {
    "trace-schedules": (0, b"dvdtest: warning: fault 'alloc/5=fail' never "
                           b"fired\n"),
    "trace-unfired": (0, b"dvdtest: warning: faults 'read@5000=error', "
                         b"'partition=error' never fired\n"),
    "trace-disagree": (2, b"dvdtest: faults 'read@5=error' and "
                          b"'read@5=timeout' disagree about the same call "
                          b"(see dvdtest --help)\n"),
}



# The bytes of the stack a traced run used, on the line that ends its trace.
STACK_USED = re.compile(rb"^dvdtest: stack used=[0-9]+ of ", re.MULTILINE)


def mask(err):
    """Standard error without what differs between the processors."""
    return STACK_USED.sub(b"dvdtest: stack used=<bytes> of ", err)


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def run(command, env=None, timeout=RUN_TIMEOUT, stdin=None,
        file_size=FILE_SIZE_LIMIT):
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))

    try:
        done = subprocess.run(command, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env,
                              timeout=timeout, stdin=stdin, preexec_fn=limit)
    except subprocess.TimeoutExpired:
        raise Failure(f"{command[0]} did not finish within {timeout} s: "
                      f"{' '.join(command)}")
    return done.returncode, done.stdout, done.stderr


class Runners:
    def __init__(self, host, emu, image):
        if not os.access(host, os.X_OK):
            raise Skip(f"host runner {host} not found; build the host preset "
                       f"first (DVDTEST_HOST_RUNNER names another)")
        if not (os.environ.get("IOP_QEMU_ARMEB") or
                shutil.which("qemu-armeb")):
            raise Skip("qemu-armeb not found; install the Debian package "
                       "qemu-user")
        self.host = host
        self.emu = emu
        self.env = dict(os.environ, DVDTEST_EMU_IMAGE=image)
        self.image = image

    def host_run(self, args, **how):
        return run([self.host] + args, **how)

    def emu_run(self, args, env=None, timeout=RUN_TIMEOUT, **how):
        return run([self.emu] + args, env=dict(self.env, **(env or {})),
                   timeout=timeout, **how)

    def both(self, args, **how):
        """(label, result) of each runner, given the same."""
        return (("dvdtest", self.host_run(args, **how)),
                ("dvdtest-emu", self.emu_run(args, **how)))


def make_files(tmp, runners):
    full = os.path.join(tmp, "full.iso")
    status, _, err = runners.host_run(["--write-disc", full])
    if status != 0:
        raise Failure(f"dvdtest --write-disc failed: {err.decode()}")
    with open(full, "rb") as f:
        image = f.read()
    files = {"full": full}
    # Half the range: every read from the middle on is past the end.
    files["short"] = os.path.join(tmp, "short.iso")
    with open(files["short"], "wb") as f:
        f.write(image[:0x140000])
    # Shorter than the identity.
    files["tiny"] = os.path.join(tmp, "tiny.iso")
    with open(files["tiny"], "wb") as f:
        f.write(image[:20])
    files["empty"] = os.path.join(tmp, "empty.iso")
    open(files["empty"], "wb").close()
    files["fifo"] = os.path.join(tmp, "fifo.iso")
    os.mkfifo(files["fifo"])
    # A check list: a good image, one whose digest differs, one missing and
    # a malformed line.
    digest = md5sum_of_range(full)
    files["list"] = os.path.join(tmp, "list.md5")
    with open(files["list"], "w") as f:
        f.write(f"{digest}  {full}\n{'0' * 32}  {files['short']}\n"
                f"{digest}  {tmp}/missing.iso\nnot a checksum line\n")
    make_bad_maps(tmp, files)
    return files


# The range fault read:0x100000-0x110000=error as a ddrescue mapfile: the
# disc's bad area as --map writes it.
BAD_MAP = """# Mapfile. Written by hand for the runner comparison
# current_pos  current_status  current_pass
0x00240000     +               1
#      pos        size  status
0x00040000  0x000C0000  +
0x00100000  0x00010000  -
0x00110000  0x00130000  +
"""


def make_bad_maps(tmp, files):
    maps = {
        "badmap": BAD_MAP,
        "badmap-overlapping": "0x0 + 1\n0x0 0x100000 +\n0x80000 0x1000 -\n",
        "badmap-malformed": "0x0 + 1\n0x0 0x100000\n",
    }
    for name, text in maps.items():
        files[name] = os.path.join(tmp, name + ".map")
        with open(files[name], "w") as f:
            f.write(text)


def md5sum_of_range(path):
    """The digest of the test's range of the image, by dd and md5sum."""
    dd = subprocess.Popen(["dd", f"if={path}", "bs=1024",
                           f"skip={RANGE_SKIP_BLOCKS}",
                           f"count={RANGE_BLOCKS}"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = subprocess.run(["md5sum"], stdin=dd.stdout, stdout=subprocess.PIPE,
                         check=True).stdout
    dd.stdout.close()
    if dd.wait() != 0:
        raise Failure(f"dd could not read {path}")
    return out.split()[0].decode()


def expand(args, tmp, files, digest):
    out = []
    for arg in args:
        for key, path in files.items():
            arg = arg.replace("{disc:" + key + "}", path)
        arg = arg.replace("{tmp}", tmp).replace("{list}", files["list"])
        arg = arg.replace("{digest}", digest).replace("{DIGEST}",
                                                      digest.upper())
        out.append(arg)
    return out


def show(data):
    text = data.decode("latin-1")
    return text if len(text) < 4000 else text[:4000] + "...\n"


# The one thing the runners' files may differ in: the runner's name, in the
# places each writer puts it.
OWN_NAME = [(b"# Mapfile. Written by dvdtest-emu ",
             b"# Mapfile. Written by dvdtest "),
            (b"# Command line: dvdtest-emu ", b"# Command line: dvdtest "),
            (b'"runner":{"name":"dvdtest-emu"', b'"runner":{"name":"dvdtest"'),
            (b"<title>dvdtest-emu read map</title>",
             b"<title>dvdtest read map</title>"),
            (b'<tspan font-weight="bold">dvdtest-emu ',
             b'<tspan font-weight="bold">dvdtest ')]


# And the drive's time per block, measured on the clock: it differs from
# run to run, so both runners' times are blanked in the report and in the
# picture's strip before the comparison; so is the report's stack figure,
# which the runners' compilers make differ.
DRIVE_TIMES = [(re.compile(rb'"driveMicros":\[[0-9,\n]*\]'),
                b'"driveMicros":T'),
               (re.compile(rb'"stack":\{"size":131072,"used":[0-9]+,'),
                b'"stack":{"size":131072,"used":U,'),
               (re.compile(rb"drive time per block, 0 to \d+ "),
                b"drive time per block, 0 to T "),
               (re.compile(rb'(<g id="times"[^>]*><path fill="#[0-9a-f]+" '
                           rb'd=")[^"]*"'), rb'\1T"')]


def without_times(data):
    for pattern, blank in DRIVE_TIMES:
        data = pattern.sub(blank, data)
    return data


def as_host_would(data):
    for emu, host in OWN_NAME:
        data = data.replace(emu, host, 1)
    return data


def compare_files(name, args, tmp, runners):
    """Each runner writes into a folder of its own; the files must agree."""
    dirs = {}
    for label in ("dvdtest", "dvdtest-emu"):
        dirs[label] = os.path.join(tmp, label)
        os.mkdir(dirs[label])
    host = runners.host_run([a.replace("{out}", dirs["dvdtest"])
                             for a in args])
    emu = runners.emu_run([a.replace("{out}", dirs["dvdtest-emu"])
                           for a in args])
    if host != emu:
        raise Failure(f"{name}: dvdtest status {host[0]}, dvdtest-emu "
                      f"{emu[0]}\n--- dvdtest\n{show(host[1][-2000:])}"
                      f"{show(host[2])}--- dvdtest-emu\n"
                      f"{show(emu[1][-2000:])}{show(emu[2])}")
    names = sorted(os.listdir(dirs["dvdtest"]))
    if names != sorted(os.listdir(dirs["dvdtest-emu"])) or not names:
        raise Failure(f"{name}: the runners wrote other files: {names}, "
                      f"{os.listdir(dirs['dvdtest-emu'])}")
    sizes = []
    # The command lines the files record name each runner's own folder.
    for file in names:
        with open(os.path.join(dirs["dvdtest"], file), "rb") as f:
            a = without_times(f.read().replace(dirs["dvdtest"].encode(),
                                               b"{out}"))
        with open(os.path.join(dirs["dvdtest-emu"], file), "rb") as f:
            b = without_times(as_host_would(f.read()).replace(
                dirs["dvdtest-emu"].encode(), b"{out}"))
        if a != b:
            at = next(i for i in range(min(len(a), len(b)) + 1)
                      if i == min(len(a), len(b)) or a[i] != b[i])
            raise Failure(f"{name}: {file} differs at byte {at}:\n"
                          f"dvdtest     {a[max(0, at - 80):at + 80]!r}\n"
                          f"dvdtest-emu {b[max(0, at - 80):at + 80]!r}")
        sizes.append(f"{file} {len(a)} bytes")
    print(f"{name}: status {host[0]}; {', '.join(sizes)}: the same from both "
          f"runners but for the runner's name and the drive's times")


# dvdtest-emu's --help names it, its --gdb and its --coverage on the first
# line; the rest is dvdtest's, byte for byte.
EMU_USAGE_LINE = b"Usage: dvdtest-emu [--gdb PORT] [--coverage FILE] [OPTION]...  "
HOST_USAGE_LINE = b"Usage: dvdtest [OPTION]..."


def help_as_host_would(out):
    first, newline, rest = out.partition(b"\n")
    if first.startswith(EMU_USAGE_LINE):
        return HOST_USAGE_LINE + newline + rest
    return out


def compare(name, args, runners):
    if any("{out}" in arg for arg in args):
        compare_files(name, args, runners.scratch, runners)
        return
    host = runners.host_run(args)
    emu = runners.emu_run(args)
    if "--help" in args or "-h" in args:
        emu = (emu[0], help_as_host_would(emu[1]), emu[2])
    problems = []
    if host[0] != emu[0]:
        problems.append(f"exit status: dvdtest {host[0]}, dvdtest-emu {emu[0]}")
    if host[1] != emu[1]:
        problems.append("standard output differs:\n--- dvdtest\n" +
                        show(host[1]) + "--- dvdtest-emu\n" + show(emu[1]))
    if mask(host[2]) != mask(emu[2]):
        problems.append("standard error differs:\n--- dvdtest\n" +
                        show(host[2]) + "--- dvdtest-emu\n" + show(emu[2]))
    if problems:
        raise Failure(f"{name} ({' '.join(args)[:200]}):\n" +
                      "\n".join(problems))
    if name in SCENARIO_CHECKS:
        SCENARIO_CHECKS[name](host[2], args)
    print(f"{name}: status {host[0]}, {len(host[1])} bytes of console, "
          f"{len(host[2])} bytes of stderr, the same from both runners")


def first_difference(a, b):
    """Where two traces part, as cmp says it: the line and both texts."""
    left, right = a.split(b"\n"), b.split(b"\n")
    for number, (x, y) in enumerate(zip(left, right), 1):
        if x != y:
            return f"line {number}:\n  {x.decode('latin-1')}\n  " \
                   f"{y.decode('latin-1')}"
    return f"one ends after line {min(len(left), len(right)) - 1}"


def compare_traces(name, args, runners):
    args = ["--trace"] + args
    runs = [("dvdtest", runners.host_run(args)),
            ("dvdtest again", runners.host_run(args)),
            ("dvdtest-emu", runners.emu_run(args))]
    first_label, first = runs[0]
    problems = []
    for label, other in runs[1:]:
        if other[0] != first[0]:
            problems.append(f"exit status: {first_label} {first[0]}, "
                            f"{label} {other[0]}")
        if other[1] != first[1]:
            problems.append(f"standard output of {label} differs from "
                            f"{first_label}'s")
        # Two runs of one runner agree to the stack figure too.
        ours, theirs = first[2], other[2]
        if label == "dvdtest-emu":
            ours, theirs = mask(ours), mask(theirs)
        if theirs != ours:
            problems.append(f"the trace of {label} differs from "
                            f"{first_label}'s at " +
                            first_difference(ours, theirs))
    if name in TRACE_EXPECT:
        status, line = TRACE_EXPECT[name]
        if first[0] != status or line not in first[2]:
            problems.append(f"expected status {status} and the line "
                            f"{line.decode().strip()!r}; got status "
                            f"{first[0]}:\n" + show(first[2][-2000:]))
    if problems:
        raise Failure(f"{name} ({' '.join(args)}):\n" + "\n".join(problems))
    lines = first[2].count(b"\n")
    print(f"{name}: status {first[0]}, {lines} lines of trace and "
          f"diagnostics, byte for byte the same in two dvdtest runs and "
          f"dvdtest-emu (but for the stack figure)")


def digest_line(stdout):
    match = re.search(rb"^MD5 Sum: ([0-9a-f]{32})$", stdout, re.MULTILINE)
    return match.group(1).decode() if match else None


def test_clean_digest(runners, tmp, files):
    reference = md5sum_of_range(files["full"])
    for label, result in (("dvdtest", runners.host_run([])),
                          ("dvdtest-emu", runners.emu_run([]))):
        status, out, err = result
        digest = digest_line(out)
        if status != 0 or digest != reference:
            raise Failure(f"{label}: status {status}, digest {digest}, "
                          f"md5sum {reference}\n{err.decode()}")
    print(f"clean-digest: both runners print {reference}, md5sum's")


def test_write_disc(runners, tmp, files):
    written = os.path.join(tmp, "emu.iso")
    status, _, err = runners.emu_run(["--write-disc", written])
    if status != 0:
        raise Failure(f"dvdtest-emu --write-disc: status {status}: "
                      f"{err.decode()}")
    with open(written, "rb") as a, open(files["full"], "rb") as b:
        if a.read() != b.read():
            raise Failure("dvdtest-emu --write-disc wrote another image than "
                          "dvdtest")
    print(f"write-disc: both runners write the same "
          f"{os.path.getsize(written)} bytes")


# One write call in strace -xx output: write(FD, "\x41...", N) = N
STRACE_WRITE = re.compile(
    r'^(?:\[pid\s+)?(\d+)\]?\s+write\((\d+), "((?:\\x[0-9a-f]{2})*)"'
    r'(\.\.\.)?, (\d+)\)\s+=\s+(-?\d+)')
TRACE_WRITE0 = re.compile(r'^write0 "(.*)"$')


def unescape_trace(text):
    """The bytes of a write0 trace line's TEXT."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(ord(c))
            i += 1
            continue
        nxt = text[i + 1]
        if nxt == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
            continue
        out.append({"n": 10, "t": 9, "\\": 92, '"': 34}[nxt])
        i += 2
    return bytes(out)


def test_console_strace(runners, tmp, files):
    strace = shutil.which("strace")
    if not strace:
        raise Skip("strace not found; install the Debian package strace")
    qemu = os.environ.get("IOP_QEMU_ARMEB") or shutil.which("qemu-armeb")
    log = os.path.join(tmp, "strace.log")
    # The same command line as scripts/dvdtest-emu runs.
    status, out, err = run([strace, "-f", "-qq", "-xx", "-s", "65536",
                            "-e", "trace=write", "-o", log,
                            qemu, "-cpu", "arm926", runners.image])
    if status != 0:
        raise Failure(f"strace of dvdtest-emu: status {status}: "
                      f"{err.decode()}")
    if b"PTRACE" in err or b"Operation not permitted" in err:
        raise Skip(f"strace cannot trace here: {err.decode().strip()}")
    chunks = {1: [], 2: []}
    with open(log) as f:
        for line in f:
            m = STRACE_WRITE.match(line)
            if not m:
                continue
            fd = int(m.group(2))
            if fd in chunks:
                data = bytes.fromhex(m.group(3).replace("\\x", ""))
                if m.group(4) or len(data) != int(m.group(5)):
                    raise Failure(f"strace cut a write short: {line}")
                chunks[fd].append(data)
    # The host runner's record of the program's requests.
    _, host_out, host_err = runners.host_run(["--trace"])
    requests = [unescape_trace(m.group(1)) for m in
                (TRACE_WRITE0.match(line) for line in
                 host_err.decode("latin-1").splitlines()) if m]
    if not requests or any(len(r) > 15 for r in requests):
        raise Failure(f"the host trace shows no console chunks of at most 15 "
                      f"characters: {requests[:5]}")
    if chunks[2] != requests:
        raise Failure("QEMU's semihosting writes are not the program's "
                      f"SYS_WRITE0 requests:\n  QEMU: {chunks[2][:12]}...\n"
                      f"  host trace: {requests[:12]}...")
    if chunks[1] != requests or b"".join(chunks[1]) != host_out:
        raise Failure("standard output is not the SYS_WRITE0 requests, one "
                      f"write each: {chunks[1][:12]}...")
    if out != host_out:
        raise Failure("the traced run's console differs from dvdtest's")
    print(f"console-strace: {len(requests)} SYS_WRITE0 requests, each one "
          f"write by QEMU and one on standard output, as the host traces "
          f"them")


def test_qemu_strace(runners, tmp, files):
    host = runners.host_run([])
    # The log of every system call goes to QEMU's standard error, which the
    # shim makes the console pipe: the log must go elsewhere, or it enters
    # the console and logs itself without end.
    status, out, err = runners.emu_run([], env={"QEMU_STRACE": "1"},
                                       timeout=30)
    if (status, out) != host[:2]:
        raise Failure(f"with QEMU_STRACE=1: status {status}, dvdtest "
                      f"{host[0]}; standard output:\n{show(out)}--- dvdtest\n"
                      f"{show(host[1])}")
    if b" write(1," not in err:
        raise Failure("with QEMU_STRACE=1 the system-call log is not on "
                      f"standard error:\n{show(err)}")
    logged = err.count(b"\n")
    print(f"qemu-strace: dvdtest's console and status; {logged} lines of "
          f"QEMU's log on standard error")


# The runs that write the most console chunks between two kernel calls:
# a failure line for the last block right before the digest and the last
# line.
FULLEST_RUNS = [[], faults("read@2048=error"), faults("read@2048=0x55"),
                faults("destroy=return", "read@2048=0x55")]


def test_smallest_console_pipe(runners, tmp, files):
    # The shim needs room for 32 chunks, a page each.
    smallest = str(32 * os.sysconf("SC_PAGE_SIZE"))
    for args in FULLEST_RUNS:
        host = runners.host_run(args)
        emu = runners.emu_run(args, env={
            "DVDTEST_EMU_IMAGE": runners.test_image,
            "DVDTEST_EMU_CONSOLE_PIPE_BYTES": smallest})
        if host != emu:
            raise Failure(f"with a console pipe of {smallest} bytes "
                          f"({' '.join(args)}): status {emu[0]}, dvdtest "
                          f"{host[0]}\n--- dvdtest-emu\n{show(emu[1])}"
                          f"{show(emu[2])}--- dvdtest\n{show(host[1])}"
                          f"{show(host[2])}")
    # The product's image reads no switch from the environment: a pipe of
    # one page asked for there changes nothing.
    page = str(os.sysconf("SC_PAGE_SIZE"))
    host = runners.host_run([])
    emu = runners.emu_run([], env={"DVDTEST_EMU_CONSOLE_PIPE_BYTES": page})
    if host != emu:
        raise Failure(f"the product's image with the tests' pipe switch set "
                      f"to {page}: status {emu[0]}, dvdtest {host[0]}\n"
                      f"{show(emu[2])}")
    print(f"smallest-console-pipe: {len(FULLEST_RUNS)} runs through a pipe "
          f"of {smallest} bytes, the same as dvdtest's; the product's image "
          f"ignores the switch")


def test_shell(name, runners):
    script, args, expected = SHELL_TESTS[name]
    got = {}
    for label, runner, env in (("dvdtest", runners.host, None),
                               ("dvdtest-emu", runners.emu, runners.env)):
        got[label] = run(["/bin/sh", "-c", script, runner] + args, env=env)
        if got[label] != expected:
            status, out, err = got[label]
            raise Failure(f"{label} in `{script.strip()[:120]}`: status "
                          f"{status}, standard output {show(out)[:300]!r}, "
                          f"standard error {show(err)[:600]!r}; expected "
                          f"{expected!r}")
    print(f"{name}: both runners give status {expected[0]}, "
          f"{expected[1]!r} and {expected[2]!r}")


# --- The runners as Unix tools ---------------------------------------------

def masked(trace):
    # Traces carry no address of either runner's own; only the stack figure
    # that ends them differs between the processors.
    return mask(trace).decode("latin-1")


def test_write_disc_file_size_limit(runners, tmp, files):
    old = b"the old image, which must survive\n"
    for label in ("dvdtest", "dvdtest-emu"):
        folder = os.path.join(tmp, label)
        os.mkdir(folder)
        target = os.path.join(folder, "disc.iso")
        with open(target, "wb") as f:
            f.write(old)
        go = runners.host_run if label == "dvdtest" else runners.emu_run
        status, out, err = go(["--write-disc", target], file_size=1 << 19)
        expected = (f"dvdtest: cannot write disc image '{target}': File too "
                    f"large\n").encode()
        with open(target, "rb") as f:
            now = f.read()
        left = os.listdir(folder)
        if (status, out, err) != (2, b"", expected) or now != old or \
                left != ["disc.iso"]:
            raise Failure(f"{label} --write-disc under a 512 KiB limit: "
                          f"status {status}, stderr {err!r}; the old image "
                          f"{'survived' if now == old else 'is gone'}; the "
                          f"folder holds {left}")
    print("write-disc-file-size-limit: both runners fail with one line and "
          "leave the old image alone")


def test_write_disc_stdout(runners, tmp, files):
    with open(files["full"], "rb") as f:
        image = f.read()
    for label, (status, out, err) in runners.both(["--write-disc", "-"]):
        if (status, err) != (0, b"") or out != image:
            raise Failure(f"{label} --write-disc -: status {status}, "
                          f"{len(out)} bytes of {len(image)}, stderr "
                          f"{err!r}")
    print(f"write-disc-stdout: both runners write the {len(image)} bytes "
          f"of the image to standard output")


def test_disc_stdin(runners, tmp, files):
    with open(files["full"], "rb") as f:
        image = f.read()
    longer = os.path.join(tmp, "longer.iso")
    with open(longer, "wb") as f:
        f.write(image + b"z" * 100000)
    cases = [(files["full"], files["full"], []),
             (files["short"], files["short"], []),
             (longer, files["full"], []),
             (files["full"], files["full"], ["--trace"])]
    for fed, same_as, extra in cases:
        reference = runners.host_run(extra + ["--disc", same_as])
        # Through a real pipe: a file on stdin would be read in place.
        for label, go in (("dvdtest", runners.host_run),
                          ("dvdtest-emu", runners.emu_run)):
            cat = subprocess.Popen(["cat", fed], stdout=subprocess.PIPE)
            got = go(extra + ["--disc", "-"], stdin=cat.stdout)
            cat.stdout.close()
            cat.wait()
            # A short image's warning names it: '-' here, the file there.
            said = got[2].replace(b"disc image '-'", b"disc image '" +
                                  os.fsencode(same_as) + b"'")
            if got[:2] != reference[:2] or \
                    masked(said) != masked(reference[2]):
                raise Failure(f"{label} {' '.join(extra)} --disc - < "
                              f"{os.path.basename(fed)} | : status "
                              f"{got[0]}, dvdtest --disc FILE "
                              f"{reference[0]}\n{show(got[1])}"
                              f"{show(got[2])}")
    for label, got in runners.both(["--disc", "-"],
                                   stdin=subprocess.DEVNULL):
        expected = (2, b"", b"dvdtest: cannot use disc image '-': it is "
                            b"empty\n")
        if got != expected:
            raise Failure(f"{label} --disc - < /dev/null: {got}")
    print(f"disc-stdin: {len(cases)} images through a pipe run as from "
          f"their files on both runners; an empty one is refused")


def test_trace_file(runners, tmp, files):
    args = ["--fault", "read@7=error"]
    traces = []
    for label, go in (("dvdtest", runners.host_run),
                      ("dvdtest-emu", runners.emu_run)):
        on_stderr = go(["--trace"] + args)
        log = os.path.join(tmp, label + ".log")
        with open(log, "wb") as f:
            f.write(b"o" * 600000)  # emptied, not appended to
        status, out, err = go(["--trace-file", log] + args)
        with open(log, "rb") as f:
            trace = f.read()
        # The runner's own lines (the stack figure, the summary of the
        # reads) stay on stderr; the file holds the trace alone.
        summary = (b"dvdtest: 2048 blocks read, 1 failed (1 error), 1 "
                   b"injected; failed at 0x41800\n")
        said = (b"dvdtest: stack used=<bytes> of 131072 (deepest non-zero "
                b"byte, a lower bound)\n" + summary)
        if (status, out) != (on_stderr[0], on_stderr[1]) or \
                mask(err) != said or trace + mask(err) != mask(on_stderr[2]):
            raise Failure(f"{label} --trace-file: status {status}, stderr "
                          f"{err!r}; {len(trace)} bytes in the file, "
                          f"{len(on_stderr[2])} traced on stderr")
        traces.append(trace)
    # Nothing of either runner's own differs in a trace: byte for byte.
    if traces[0] != traces[1]:
        raise Failure("the two runners' trace files differ")
    print(f"trace-file: both runners write the {len(traces[0])} bytes of the "
          f"trace to the file, as --trace writes them to stderr")


def test_help_on_stdout(runners, tmp, files):
    for args, start in ((["--help"], b"Usage: dvdtest"),
                        (["-h"], b"Usage: dvdtest"),
                        (["--version"], b"dvdtest ")):
        for label, (status, out, err) in runners.both(args):
            if status != 0 or err != b"" or not out.startswith(start):
                raise Failure(f"{label} {args[0]}: status {status}, stdout "
                              f"{out[:40]!r}, stderr {err[:200]!r}")
    print("help-on-stdout: --help, -h and --version on standard output, "
          "status 0, on both runners")


UNIX_TESTS = {
    "write-disc-file-size-limit": test_write_disc_file_size_limit,
    "write-disc-stdout": test_write_disc_stdout,
    "disc-stdin": test_disc_stdin,
    "trace-file": test_trace_file,
    "help-on-stdout": test_help_on_stdout,
}


SEED_LINE = re.compile(rb"^dvdtest: random faults use seed (\d+); --seed "
                       rb"(\d+) repeats this run$", re.MULTILINE)


def test_seed_repeats(runners, tmp, files):
    plan = faults("read%10=timeout", "read%1=corrupt")
    seeded = plan + ["--seed", "7"]
    first = runners.host_run(seeded)
    for label, again in (("dvdtest", runners.host_run(seeded)),
                         ("dvdtest-emu", runners.emu_run(seeded)),
                         ("dvdtest-emu", runners.emu_run(seeded))):
        if again != first:
            raise Failure(f"{label} with --seed 7 ran otherwise than "
                          f"dvdtest:\n{show(again[1])}{show(again[2])}")
    # Without a seed, the runner names the one it took; given back, it
    # repeats the run, on the other runner too.
    for label, unseeded, repeat in (("dvdtest", runners.host_run,
                                     runners.emu_run),
                                    ("dvdtest-emu", runners.emu_run,
                                     runners.host_run)):
        status, out, err = unseeded(plan)
        match = SEED_LINE.match(err)
        if not match or match.group(1) != match.group(2):
            raise Failure(f"{label} without --seed does not say its seed "
                          f"first:\n{show(err)}")
        again = repeat(plan + ["--seed", match.group(1).decode()])
        if again != (status, out, err[match.end() + 1:]):
            raise Failure(f"--seed {match.group(1).decode()} does not repeat "
                          f"the run of {label}:\n{show(again[1])}"
                          f"{show(again[2])}")
    print("seed-repeats: --seed 7 gives one run on both runners; a seed "
          "said by one runner repeats its run on the other")


def test_bad_map_round_trip(runners, tmp, files):
    by_fault = runners.host_run(faults("read:0x100000-0x110000=error"))
    for label, result in (("dvdtest", runners.host_run(
                              ["--bad-map", files["badmap"]])),
                          ("dvdtest-emu", runners.emu_run(
                              ["--bad-map", files["badmap"]]))):
        if result != by_fault:
            raise Failure(f"{label} --bad-map of the range does not run as "
                          f"the range fault does:\n{show(result[1])}"
                          f"{show(result[2])}")
    print("bad-map-round-trip: the map of read:0x100000-0x110000=error "
          "fails the same blocks on both runners")


def run_on_terminal(command, env=None):
    """Runs with standard error on a pseudo-terminal: status, bytes.

    The terminal is read until its last holder is gone, as long as the
    run's bound: a run that does not end by then is killed and is a
    failure, not a read that waits for ever.
    """
    import pty
    import select
    import time
    master, slave = pty.openpty()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=slave,
                               env=env, preexec_fn=limit_file_size)
    os.close(slave)
    seen = b""
    deadline = time.monotonic() + RUN_TIMEOUT
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([master], [], [], left)[0]:
                process.kill()
                process.wait()
                raise Failure(f"{command[0]} on a terminal did not finish "
                              f"within {RUN_TIMEOUT} s: {' '.join(command)}; "
                              f"it wrote {seen[-300:]!r}")
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the last holder of the terminal is gone
                break
            if not chunk:
                break
            seen += chunk
    finally:
        os.close(master)
    try:
        return process.wait(timeout=max(deadline - time.monotonic(), 1)), seen
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise Failure(f"{command[0]} closed the terminal but did not end "
                      f"within {RUN_TIMEOUT} s: {' '.join(command)}")


# A run of about half a second: the progress line is drawn a few times.
PROGRESS_PLAN = faults("read:0x100000-0x180000=slow:1", "read@1800=error")
PROGRESS_LINE = re.compile(rb"\rdvdtest: (\d+) of 2048 blocks \((\d+)%\), "
                           rb"(\d+) failed(, [\d.]+ [KM]iB/s)?\x1b\[K")
SUMMARY = (b"dvdtest: 2048 blocks read, 1 failed (1 error), 513 injected; "
           b"failed at 0x201c00")


def test_progress_on_a_terminal(runners, tmp, files):
    for label, command, env in (
            ("dvdtest", [runners.host] + PROGRESS_PLAN, None),
            ("dvdtest-emu", [runners.emu] + PROGRESS_PLAN, runners.env)):
        status, seen = run_on_terminal(command, env)
        # The terminal turns each line feed into CR LF.
        expected_end = b"\r\x1b[K" + SUMMARY + b"\r\n"
        lines = PROGRESS_LINE.findall(seen)
        if status != 0 or not lines or not seen.endswith(expected_end):
            raise Failure(f"{label} on a terminal: status {status}, "
                          f"{len(lines)} progress lines; it wrote "
                          f"{seen[-300:]!r}")
        if PROGRESS_LINE.sub(b"", seen) != expected_end:
            raise Failure(f"{label} on a terminal wrote more than progress "
                          f"and its summary: {seen!r}"[:600])
        done = [int(line[0]) for line in lines]
        if done != sorted(done) or max(done) > 2048:
            raise Failure(f"{label}: the progress goes {done}")
        # Through a pipe: only the summary.
        status, _, err = run(command, env=env)
        if err != SUMMARY + b"\n":
            raise Failure(f"{label} through a pipe wrote {show(err)}")
        print(f"progress-on-a-terminal: {label}: {len(lines)} progress "
              f"lines, then cleared; none through a pipe")


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--host")
    parser.add_argument("--emu")
    parser.add_argument("--image")
    # The same image with the tests' seams (the console pipe's size).
    parser.add_argument("--test-image")
    parser.add_argument("name", nargs="?")
    options = parser.parse_args(argv)
    if options.list:
        print(";".join(list(SCENARIOS) + list(TRACE_SCENARIOS) + EXTRA_TESTS))
        return 0
    if (options.name not in SCENARIOS and options.name not in EXTRA_TESTS and
            options.name not in TRACE_SCENARIOS):
        print(f"compare_runners.py: no scenario {options.name!r}",
              file=sys.stderr)
        return 2
    try:
        runners = Runners(options.host, options.emu, options.image)
        runners.test_image = options.test_image or options.image
        with tempfile.TemporaryDirectory(prefix="dvdtest-compare-") as tmp:
            files = make_files(tmp, runners)
            runners.scratch = tmp
            if options.name == "clean-digest":
                test_clean_digest(runners, tmp, files)
            elif options.name == "write-disc":
                test_write_disc(runners, tmp, files)
            elif options.name == "console-strace":
                test_console_strace(runners, tmp, files)
            elif options.name == "qemu-strace":
                test_qemu_strace(runners, tmp, files)
            elif options.name == "smallest-console-pipe":
                test_smallest_console_pipe(runners, tmp, files)
            elif options.name in SHELL_TESTS:
                test_shell(options.name, runners)
            elif options.name in UNIX_TESTS:
                UNIX_TESTS[options.name](runners, tmp, files)
            elif options.name == "seed-repeats":
                test_seed_repeats(runners, tmp, files)
            elif options.name == "bad-map-round-trip":
                test_bad_map_round_trip(runners, tmp, files)
            elif options.name == "progress-on-a-terminal":
                test_progress_on_a_terminal(runners, tmp, files)
            elif options.name in TRACE_SCENARIOS:
                digest = md5sum_of_range(files["full"])
                compare_traces(options.name,
                               expand(TRACE_SCENARIOS[options.name], tmp,
                                      files, digest),
                               runners)
            else:
                digest = md5sum_of_range(files["full"])
                compare(options.name,
                        expand(SCENARIOS[options.name], tmp, files, digest),
                        runners)
    except Skip as skip:
        print(f"SKIPPED: {skip}", file=sys.stderr)
        return SKIPPED
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
