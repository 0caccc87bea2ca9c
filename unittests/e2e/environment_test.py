#!/usr/bin/env python3
"""The runner in the world around it, and the ways its runs end.

usage: environment_test.py --list
       environment_test.py --runner RUNNER [--probe PROBE [--probe-image ELF]]
                           CASE

RUNNER is build/<preset>/dvdtest or scripts/dvdtest-emu (with
DVDTEST_EMU_IMAGE naming its image). PROBE is the runner with a small
program of the tests' own in place of the drive test: build/<preset>/
unittests/e2e/dvdtest-probe, or scripts/dvdtest-emu with --probe-image
naming dvdtest-emu-probe.elf. The cases:

  progress-before-other-lines  on a terminal, the progress line is cleared
                       before every other line reaches it (console lines
                       when standard output is the terminal too, the
                       trace's lines on standard error), and its count of
                       failed reads is the run's so far
  closed-streams       started with standard input, output or error closed:
                       the run as ever, its files never taking the closed
                       stream's number, a closed standard output status 6
  block-device-disc    a loop device as the disc (root and losetup; else
                       skipped): served as a file of its bytes would be
  short-standard-input-disc  --disc - of an image that ends inside the
                       range: the reads past its end fail as for the same
                       image in a file, and the digest keeps the last block
                       read
  program-stops-with-standard-output  a standard output that fails at its
                       first write ends the program there: no block read
  check-copy-ended-by-a-signal  a copy that --check runs for an image,
                       ended by a signal: the image FAILED as a runner
                       failure, not judged by its console so far
  error-words          errors said in the host C library's words
                       (strerror), and every entry of the emulator's own
                       table of them
  watchdog             (PROBE) a program that runs on without a kernel call
                       is stopped after --timeout 1 with status 4; one in
                       exit's endless loop with status 3
  program-fault        (PROBE) a program that stores through a null pointer
                       two calls below main, or runs an undefined
                       instruction (dvdtest also: overflows its stack,
                       divides by zero): status 9, the fault report's block
                       (its frames named in order through main, the names
                       and offsets as nm says for dvdtest), --map, --report
                       and --picture written, the report's exit.fault the
                       block's kind and pc, no temporary file; from a
                       stripped dvdtest-probe the same frames, unnamed

Every run is under a file-size limit. Exits 77 (skipped) when a tool or
privilege a case needs is missing.
"""
import argparse
import hashlib
import json
import os
import pty
import re
import resource
import shutil
import subprocess
import sys
import tempfile

from case_main import SKIPPED, Failure, Skip, run_cases

RUN_TIMEOUT = 120
FILE_SIZE_LIMIT = 4 << 20
RANGE_START = 0x40000
RANGE_END = 0x240000
BLOCK = 1024
BLOCKS = 2048

PROGRESS = re.compile(rb"\rdvdtest: (\d+) of 2048 blocks \((\d+)%\), "
                      rb"(\d+) failed(?:, [\d.]+ [KM]iB/s)?\x1b\[K")
CLEAR = b"\r\x1b[K"


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def faults(*specs):
    return [a for spec in specs for a in ("--fault", spec)]


def expect(what, got, wanted):
    if got != wanted:
        raise Failure(f"{what}: {got!r}, expected {wanted!r}")


class Runner:
    def __init__(self, options, tmp):
        if not options.runner or not os.access(options.runner, os.X_OK):
            raise Skip(f"runner {options.runner} not found; build it first")
        self.path = options.runner
        self.probe = options.probe
        self.probe_env = (dict(os.environ, DVDTEST_EMU_IMAGE=options.probe_image)
                          if options.probe_image else None)
        self.probe_image = options.probe_image
        self.tmp = tmp

    def run(self, args, command=None, env=None, bound=RUN_TIMEOUT,
            **streams):
        streams.setdefault("stdout", subprocess.PIPE)
        streams.setdefault("stderr", subprocess.PIPE)
        try:
            done = subprocess.run((command or [self.path]) + args,
                                  timeout=bound, env=env,
                                  preexec_fn=limit_file_size, **streams)
        except subprocess.TimeoutExpired:
            raise Failure(f"the runner did not finish: {args}")
        return done.returncode, done.stdout or b"", done.stderr or b""

    def shell(self, script, args):
        """Runs `script` by /bin/sh with the runner as $0, `args` as $@."""
        return self.run(args, command=["/bin/sh", "-c", script, self.path])

    def file(self, name):
        return os.path.join(self.tmp, name)

    def image(self):
        path = self.file("built-in.iso")
        if not os.path.exists(path):
            status, _, err = self.run(["--write-disc", path])
            if status != 0:
                raise Failure(f"--write-disc: {err!r}")
        with open(path, "rb") as f:
            return path, f.read()


def digest_of(console):
    m = re.search(rb"^MD5 Sum: ([0-9a-f]{32})$", console, re.MULTILINE)
    return m.group(1).decode() if m else None


def on_terminal(runner, args, console_too):
    """Runs with standard error a pseudo-terminal (standard output too when
    `console_too`, else a pipe); the status, what the terminal showed and
    standard output."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen(
        [runner.path] + args, stdin=subprocess.DEVNULL,
        stdout=terminal if console_too else subprocess.PIPE, stderr=terminal,
        preexec_fn=limit_file_size)
    os.close(terminal)
    shown = b""
    out = b""
    if not console_too:
        # Read the pipe on a thread of its own, so neither stream stalls.
        import threading
        chunks = []
        reader = threading.Thread(target=lambda: chunks.append(
            process.stdout.read()))
        reader.start()
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # EIO: the terminal's last holder closed it
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    if not console_too:
        reader.join()
        out = chunks[0]
    return process.wait(timeout=RUN_TIMEOUT), shown, out


# --- progress-before-other-lines ----------------------------------------------

# About half a second of slowed reads, with failed reads among and after
# them, by call number: the K-th read is block K - 1.
SLOW_PLAN = faults("read:0x100000-0x180000=slow:1")
FAILED_READS = [5, 900, 1000, 1100, 1200, 1250, 1900]
FAILED_PLAN = [a for k in FAILED_READS for a in ("--fault", f"read@{k}=error")]


def progress_lines(shown):
    """Each progress line's (blocks done, failed) and what followed it."""
    return [(int(m.group(1)), int(m.group(3)), shown[m.end():m.end() + 3])
            for m in PROGRESS.finditer(shown)]


def check_progress(label, shown):
    lines = progress_lines(shown)
    if len(lines) < 2:
        raise Failure(f"{label}: {len(lines)} progress lines: "
                      f"{shown[-400:]!r}")
    for done, failed, after in lines:
        # What follows a progress line is the next one or its clearing.
        if not after.startswith(b"\r"):
            raise Failure(f"{label}: the progress line at {done} blocks is "
                          f"followed by {after!r}, not cleared first")
        expect(f"{label}: failed reads after {done} blocks", failed,
               sum(1 for k in FAILED_READS if k <= done))
    return lines


def case_progress_before_other_lines(runner):
    # The console on the same terminal: its error lines come mid-run.
    status, shown, _ = on_terminal(runner, SLOW_PLAN + FAILED_PLAN, True)
    lines = check_progress("console on the terminal", shown)
    rest = PROGRESS.sub(b"", shown).replace(CLEAR, b"")
    errors = rest.count(b"ERROR - Read command had an error\r\n")
    expect("the console's error lines", (status, errors),
           (0, len(FAILED_READS)))
    # The trace on standard error, the console through a pipe.
    status, shown, out = on_terminal(runner, ["--trace"] + SLOW_PLAN +
                                     FAILED_PLAN, False)
    traced = check_progress("the trace on the terminal", shown)
    rest = PROGRESS.sub(b"", shown).replace(CLEAR, b"")
    expect("the trace's read lines", (status, rest.count(b"ioctl-async 0xa8 "),
                                      digest_of(out) is not None),
           (0, BLOCKS, True))
    print(f"{len(lines)} and {len(traced)} progress lines, each cleared "
          f"before the next console or trace line, their failed counts "
          f"the run's so far")


# --- closed-streams -----------------------------------------------------------

def case_closed_streams(runner):
    _, clean, _ = runner.run([])
    plan = faults("read@5=error")
    _, console, _ = runner.run(plan)
    cases = [
        # closed, status, standard output, standard error
        ("<&-", [], 0, clean, b""),
        ("<&-", ["--disc", "-"], 2, b"",
         b"dvdtest: cannot use disc image '-': it is empty\n"),
        ("2>&-", plan, 0, console, None),
        (">&-", plan, 6, None,
         b"dvdtest: cannot write the console to standard output: Bad file "
         b"descriptor; the runner stopped the program\n"),
    ]
    for closed, args, status, out, err in cases:
        files = [runner.file(n) for n in ("run.map", "run.json", "run.svg")]
        got = runner.shell(
            f'exec "$0" --map {files[0]} --report {files[1]} --picture '
            f'{files[2]} "$@" {closed}', args)
        what = f"{closed} {' '.join(args)}"
        expect(f"{what}: status", got[0], status)
        if out is not None:
            expect(f"{what}: standard output", got[1], out)
        if err is not None:
            expect(f"{what}: standard error", got[2], err)
        if status == 2:
            continue
        # Each file is what it should be, nothing of a stream in it.
        with open(files[0], "rb") as f:
            mapfile = f.read()
        with open(files[1], "rb") as f:
            report = json.loads(f.read())
        with open(files[2], "rb") as f:
            picture = f.read()
        for name, data in (("map", mapfile), ("picture", picture)):
            if b"dvdtest: " in data or b"MD5 Sum" in data:
                raise Failure(f"{what}: the {name} holds a stream's text")
        if not mapfile.startswith(b"# Mapfile") or \
                not picture.startswith(b"<?xml"):
            raise Failure(f"{what}: the map or picture is not one")
        expect(f"{what}: the report's status", report["exit"]["status"],
               status)
    print(f"{len(cases)} runs with a standard stream closed: statuses "
          f"{[c[2] for c in cases]}, the files whole, no stream's text in "
          f"them")


# --- block-device-disc --------------------------------------------------------

def case_block_device_disc(runner):
    losetup = shutil.which("losetup")
    if os.geteuid() != 0 or not losetup:
        raise Skip("a loop device needs root and losetup (util-linux)")
    path, image = runner.image()
    # Its own bytes: the range changed at one block, so that the digest is
    # the device's.
    changed = bytearray(image)
    changed[0x80000] ^= 0x5A
    disc = runner.file("loop.iso")
    with open(disc, "wb") as f:
        f.write(changed)
    made = subprocess.run([losetup, "--find", "--show", "--read-only", disc],
                          capture_output=True, text=True)
    if made.returncode != 0:
        raise Skip(f"no loop device: {made.stderr.strip()}")
    device = made.stdout.strip()
    try:
        status, out, err = runner.run(["--disc", device, "--report",
                                       runner.file("run.json")])
        file_run = runner.run(["--disc", disc])
    finally:
        subprocess.run([losetup, "--detach", device])
    with open(runner.file("run.json")) as f:
        report = json.load(f)
    wanted = hashlib.md5(changed[RANGE_START:RANGE_END]).hexdigest()
    expect(f"{device}: status, digest, standard error",
           (status, digest_of(out), err), (0, wanted, b""))
    expect(f"{device}: the console", out, file_run[1])
    expect(f"{device}: the report's disc",
           (report["disc"]["path"], report["disc"]["size"]),
           (device, len(changed)))
    print(f"{device}: served as its file, digest {wanted}")


# --- short-standard-input-disc ------------------------------------------------

def case_short_standard_input_disc(runner):
    _, image = runner.image()
    for end in (0x140000, 0x140000 + 100, RANGE_START + 10):
        short = runner.file("short.iso")
        with open(short, "wb") as f:
            f.write(image[:end])
        # Through a pipe (held in memory), and as a file on standard input
        # (read where it lies).
        piped = runner.run(["--disc", "-"], input=image[:end])
        with open(short, "rb") as f:
            redirected = runner.run(["--disc", "-"], stdin=f)
        from_file = runner.run(["--disc", short])
        for how, run in (("a pipe", piped), ("a file", redirected)):
            expect(f"an image of {end:#x} bytes through {how} on standard "
                   f"input: status, console, standard error",
                   (run[0], run[1], run[2].replace(
                       b"'-'", b"'" + short.encode() + b"'")), from_file)
        # Whole blocks are read; the rest fail and leave the last one.
        whole = max(0, (end - RANGE_START) // BLOCK)
        buffer = bytes(BLOCK)
        digested = b""
        for i in range(BLOCKS):
            if i < whole:
                buffer = image[RANGE_START + i * BLOCK:
                               RANGE_START + (i + 1) * BLOCK]
            digested += buffer
        failed = BLOCKS - whole
        first = RANGE_START + whole * BLOCK
        expect(f"an image of {end:#x} bytes: status, digest, summary",
               (piped[0], digest_of(piped[1]), piped[2]),
               (0, hashlib.md5(digested).hexdigest(),
                f"dvdtest: warning: disc image '-' holds {end} bytes, less "
                f"than the range the program reads (up to 0x240000); the "
                f"reads past its end fail\n"
                f"dvdtest: 2048 blocks read, {failed} failed ({failed} "
                f"error); failed at {first:#x}-0x240000\n".encode()))
    print("short images on standard input: the reads past the end fail as "
          "from a file, the digest keeps the last block read")


# --- program-stops-with-standard-output ---------------------------------------

def case_program_stops_with_standard_output(runner):
    report = runner.file("run.json")
    status, _, err = runner.shell(f'exec "$0" --report {report} "$@" '
                                  f'>/dev/full', faults("read@5=error"))
    with open(report) as f:
        facts = json.load(f)
    expect("a full standard output: status, standard error",
           (status, err),
           (6, b"dvdtest: cannot write the console to standard output: No "
               b"space left on device; the runner stopped the program\n"))
    expect("blocks read after the first console write failed",
           (facts["counts"]["sent"], facts["exit"]["status"]), (0, 6))
    print("standard output full: the program stopped at its first line, "
          "no block read")


# --- check-copy-ended-by-a-signal --------------------------------------------

def children_of(pid):
    """The processes `pid` started, from any of its threads (QEMU forks
    from a thread of its own)."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def case_check_copy_ended_by_a_signal(runner):
    import signal
    import time
    path, image = runner.image()
    digest = hashlib.md5(image[RANGE_START:RANGE_END]).hexdigest()
    listing = runner.file("list.md5")
    with open(listing, "w") as f:
        f.write(f"{digest}  {path}\n" * 2)
    # Each copy's third read waits a minute: long enough to be found and
    # ended, first by SIGTERM, then by SIGKILL.
    process = subprocess.Popen(
        [runner.path, "--check", listing, "--fault", "read@3=slow:60000"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, preexec_fn=limit_file_size)
    ended = []
    try:
        for end in (signal.SIGTERM, signal.SIGKILL):
            for _ in range(6000):
                copies = [c for c in children_of(process.pid)
                          if c not in ended]
                if copies:
                    # Past its set-up, waiting on the slow read.
                    time.sleep(0.2)
                    try:
                        os.kill(copies[0], end)
                        ended.append(copies[0])
                        break
                    except ProcessLookupError:
                        pass
                if process.poll() is not None:
                    break
                time.sleep(0.01)
            if len(ended) != (1 if end == signal.SIGTERM else 2):
                raise Failure(f"no copy of the runner to end with {end!r}")
        out, err = process.communicate(timeout=RUN_TIMEOUT)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    expect("two copies ended by a signal: status, verdicts, warning",
           (process.returncode, out.decode(), err.decode()),
           (1, f"{path}: FAILED (the runner failed)\n" * 2,
            "dvdtest: WARNING: 2 computed checksums did NOT match\n"))
    print("copies of --check ended by SIGTERM and SIGKILL: each a runner "
          "failure, not judged by their console")


# --- error-words --------------------------------------------------------------

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))


def case_error_words(runner):
    import errno
    loop = runner.file("loop")
    os.symlink("loop", loop)
    long_name = runner.file("a" * 300)
    cases = [
        (["--disc", runner.file("missing.iso")], "cannot open disc image "
         f"'{runner.file('missing.iso')}'", errno.ENOENT),
        (["--disc", "/etc/passwd/x"], "cannot open disc image '/etc/passwd/x'",
         errno.ENOTDIR),
        (["--disc", long_name], f"cannot open disc image '{long_name}'",
         errno.ENAMETOOLONG),
        (["--disc", loop], f"cannot open disc image '{loop}'", errno.ELOOP),
        (["--map", "/etc/passwd/x"], "cannot write the block map "
         "'/etc/passwd/x'", errno.ENOTDIR),
        (["--trace-file", "/dev/full"], "cannot write trace file '/dev/full'",
         errno.ENOSPC),
    ]
    for args, what, number in cases:
        _, _, err = runner.run(args)
        said = [l for l in err.decode("latin-1").splitlines()
                if not l.startswith("dvdtest: stack used=")]
        words = os.strerror(number)
        tail = "; the rest of the trace is lost" if "trace" in what else ""
        expect(" ".join(args), said, [f"dvdtest: {what}: {words}{tail}"])
    # A write cut by the file-size limit: EFBIG, as the C library says it.
    status, _, err = runner.shell(
        f'ulimit -f 1; exec "$0" --trace-file {runner.file("trace")} "$@" '
        f'>/dev/null', [])
    expect("a trace file past ulimit -f", err.decode().splitlines()[0],
           f"dvdtest: cannot write trace file '{runner.file('trace')}': "
           f"{os.strerror(errno.EFBIG)}; the rest of the trace is lost")
    # The emulator's own table of error words, every entry against the
    # host C library's text for its number.
    table = os.path.join(SOURCE_DIR, "standin", "emu", "linux_platform.cpp")
    with open(table) as f:
        entries = re.findall(r'\{(\d+), "([^"]*)"\}', f.read())
    if len(entries) < 20:
        raise Failure(f"{table}: {len(entries)} error words found")
    wrong = [(int(n), w, os.strerror(int(n))) for n, w in entries
             if os.strerror(int(n)) != w]
    expect("the emulator's error words that differ from strerror's", wrong,
           [])
    print(f"{len(cases) + 1} errors said in the C library's words; the "
          f"emulator's {len(entries)} error words are strerror's")


# --- watchdog -----------------------------------------------------------------

def case_watchdog(runner):
    if not runner.probe:
        raise Skip("no --probe given")
    probe = [runner.probe]
    cases = [
        (["--fault", "open=1", "--timeout", "1"], 4, b"",
         b"dvdtest: the program hung: no kernel call or console output for "
         b"1000 ms; the runner stopped it\n"),
        (["--fault", "open=1", "--timeout", "2"], 4, b"",
         b"dvdtest: the program hung: no kernel call or console output for "
         b"2000 ms; the runner stopped it\n"),
        (["--fault", "open=2", "--timeout", "1"], 3, b"exit(-7) called\n",
         b"dvdtest: the program stopped in exit(-7); the runner ended its "
         b"endless loop\n"),
        (["--fault", "open=99"], 0, b"", b""),
    ]
    for args, status, out, err in cases:
        # A program the watchdog does not stop runs on: the bound, far
        # past the watchdog's seconds, ends it.
        expect(" ".join(args), runner.run(args, command=probe,
                                          env=runner.probe_env, bound=60),
               (status, out, err))
    print(f"{len(cases)} probe runs: the watchdog stops a program that runs "
          f"on without a call after --timeout")


# --- program-fault --------------------------------------------------------------

SCHEMA = os.path.join(SOURCE_DIR, "docs", "report.schema.json")
IN_PROBE = r"iop::\(anonymous namespace\)::"


class FaultShape:
    """The lines of a runner's fault report, as regular expressions: the
    emulator's for its 32-bit ARM registers, dvdtest's for x86-64."""

    def __init__(self, emulated):
        self.emulated = emulated
        self.hex = r"0x[0-9a-f]{%d}" % (8 if emulated else 16)
        self.main = "main" if emulated else "iop::main"

    def address(self, value):
        return "0x%0*x" % (8 if self.emulated else 16, value)

    def block(self, cause, pc, frames):
        h = self.hex
        at = rf"{pc}\+0x[0-9a-f]+"
        if self.emulated:
            registers = rf"registers:(?: r\d+ {h}){{13}}"
            pointers = rf"sp {h} lr {h}(?: \(.+?\))? pc {h} \({at}\) cpsr {h}"
        else:
            names = ("rax rbx rcx rdx rsi rdi r8 r9 r10 r11 r12 r13 r14 "
                     "r15").split()
            registers = "registers:" + "".join(rf" {n} {h}" for n in names)
            pointers = rf"rsp {h} rbp {h} rip {h} \({at}\) eflags {h}"
        lines = [rf"the program faulted: {cause} at pc {h} \({at}\); the "
                 r"runner stopped it", registers, pointers]
        lines += [rf"backtrace: #{i} ({h}) ({name}\+0x[0-9a-f]+)"
                  for i, name in enumerate(frames)]
        return "".join(f"dvdtest: {line}\n" for line in lines)


def fault_cases(shape):
    """(open=N, cause, the pc's function, the frames' functions, the
    report's kind); dvdtest's probe has two more than the emulator's."""
    null = (r"a segmentation fault \(SIGSEGV: address "
            rf"{shape.address(4)} is not mapped\)")
    cases = [
        (40, null, IN_PROBE + "storeThroughNull",
         [IN_PROBE + "storeThroughNull", IN_PROBE + "faultBelow",
          IN_PROBE + "faultBelow", shape.main], "segmentation fault"),
        (4, r"an undefined instruction \(SIGILL\)", shape.main, [shape.main],
         "undefined instruction"),
    ]
    if not shape.emulated:
        cases += [
            # The frames up to the report's 24 are all the recursion's.
            (41, r"a segmentation fault \(SIGSEGV: address 0x[0-9a-f]{16} is "
             r"below the program's stack, which overflowed\)",
             IN_PROBE + "overflowStack", [IN_PROBE + "overflowStack"] * 24,
             "segmentation fault"),
            (42, r"an arithmetic fault \(SIGFPE: an integer division by "
             r"zero\)", IN_PROBE + "divideByZero",
             [IN_PROBE + "divideByZero", shape.main], "arithmetic fault"),
        ]
    return cases


def nm_functions(path):
    """{name without parameters: (start, size)} of the functions in `path`,
    as binutils' nm demangles them."""
    nm = shutil.which("nm")
    if not nm:
        raise Skip("no nm; install the Debian package binutils")
    listing = subprocess.run([nm, "-C", "-S", "--defined-only", path],
                             capture_output=True, text=True,
                             check=True).stdout
    functions = {}
    for line in listing.splitlines():
        fields = line.split(" ", 3)
        if len(fields) == 4 and fields[2] in "tTwW":
            name = re.sub(r"\((?!anonymous namespace\))[^()]*\)( const)?$",
                          "", fields[3])
            functions[name] = (int(fields[0], 16), int(fields[1], 16))
    return functions


def check_frames_against_nm(label, frames, functions):
    """Each frame's function+offset, against nm: the function is one, the
    offset inside it, and the frames' addresses lie as far apart as their
    functions do in the file (dvdtest is loaded anywhere)."""
    placed = []
    for address, symbol in frames:
        name, offset = symbol.rsplit("+", 1)
        if name not in functions:
            raise Failure(f"{label}: {name} is no function nm knows")
        start, size = functions[name]
        if not 0 <= int(offset, 16) <= size:
            raise Failure(f"{label}: {symbol} is past {name}'s {size} bytes")
        placed.append(int(address, 16) - int(offset, 16) - start)
    if len(set(placed)) != 1:
        raise Failure(f"{label}: the frames' functions are not where nm "
                      f"places them: {frames}")


def case_program_fault(runner):
    if not runner.probe:
        raise Skip("no --probe given")
    shape = FaultShape(emulated=runner.probe_env is not None)
    with open(SCHEMA) as f:
        kinds = json.load(f)["properties"]["exit"]["properties"]["fault"][
            "properties"]["kind"]["enum"]
    functions = None if shape.emulated else nm_functions(runner.probe)
    outputs = {"--map": "run.map", "--report": "run.json",
               "--picture": "run.svg"}
    cases = fault_cases(shape)
    for n, cause, pc, frames, kind in cases:
        label = f"--fault open={n}"
        folder = tempfile.mkdtemp(prefix="fault-", dir=runner.tmp)
        args = ["--fault", f"open={n}"]
        for option, name in outputs.items():
            args += [option, os.path.join(folder, name)]
        status, out, err = runner.run(args, command=[runner.probe],
                                      env=runner.probe_env, bound=60)
        err = err.decode("latin-1")
        expect(f"{label}: status and standard output", (status, out),
               (9, b""))
        block = re.fullmatch(shape.block(cause, pc, frames), err)
        if not block:
            raise Failure(f"{label}: the fault report\n{err}does not match\n"
                          f"{shape.block(cause, pc, frames)}")
        expect(f"{label}: the files written", sorted(os.listdir(folder)),
               sorted(outputs.values()))
        with open(os.path.join(folder, outputs["--report"]), "rb") as f:
            exit_ = json.loads(f.read().decode("utf-8"))["exit"]
        said_pc = re.search(r" at pc 0x[0-9a-f]+ \((.+?)\); the runner", err)
        expect(f"{label}: the report's exit", exit_,
               {"status": 9,
                "meaning": "the program faulted and the runner stopped it",
                "fault": {"kind": kind, "pc": said_pc.group(1)}})
        if kind not in kinds:
            raise Failure(f"{label}: kind {kind!r} is not among the schema's "
                          f"{kinds}")
        if functions is not None:
            groups = block.groups()
            check_frames_against_nm(label, list(zip(groups[::2],
                                                    groups[1::2])),
                                    functions)
    if not shape.emulated:
        check_stripped_probe(runner, shape)
    print(f"{len(cases)} faults of the probe: status 9, the block with its "
          f"frames through main, the run's files and the report's exit.fault")


def check_stripped_probe(runner, shape):
    """A runner stripped of its symbols: the same block and frames, without
    the names; the report's pc empty."""
    strip = shutil.which("strip")
    if not strip:
        raise Skip("no strip; install the Debian package binutils")
    probe = runner.file("probe-stripped")
    shutil.copy(runner.probe, probe)
    subprocess.run([strip, probe], check=True)
    report = runner.file("stripped.json")
    status, out, err = runner.run(["--fault", "open=40", "--report", report],
                                  command=[probe], bound=60)
    h = shape.hex
    names = "rax rbx rcx rdx rsi rdi r8 r9 r10 r11 r12 r13 r14 r15".split()
    lines = [r"the program faulted: a segmentation fault \(SIGSEGV: address "
             rf"{shape.address(4)} is not mapped\) at pc {h}; the runner "
             r"stopped it",
             "registers:" + "".join(rf" {n} {h}" for n in names),
             rf"rsp {h} rbp {h} rip {h} eflags {h}"]
    lines += [rf"backtrace: #{i} {h}" for i in range(4)]
    wanted = "".join(f"dvdtest: {line}\n" for line in lines)
    expect("stripped: status and standard output", (status, out), (9, b""))
    if not re.fullmatch(wanted, err.decode("latin-1")):
        raise Failure(f"stripped: the fault report\n{err.decode()}does not "
                      f"match\n{wanted}")
    with open(report) as f:
        expect("stripped: the report's fault", json.load(f)["exit"]["fault"],
               {"kind": "segmentation fault", "pc": ""})


CASES = {
    "progress-before-other-lines": case_progress_before_other_lines,
    "closed-streams": case_closed_streams,
    "block-device-disc": case_block_device_disc,
    "short-standard-input-disc": case_short_standard_input_disc,
    "program-stops-with-standard-output":
        case_program_stops_with_standard_output,
    "check-copy-ended-by-a-signal": case_check_copy_ended_by_a_signal,
    "error-words": case_error_words,
    "watchdog": case_watchdog,
    "program-fault": case_program_fault,
}


def main(argv):
    return run_cases(argv, CASES, "dvdtest-env-",
                     lambda case, options, scratch: case(Runner(options, scratch)),
                     arguments=[('--probe', None), ('--probe-image', None)])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
