#!/usr/bin/env python3
"""The shim's handling of the ends the drive test never reaches.

usage: probe_tests.py --list
       probe_tests.py --emu DVDTEST_EMU --image PROBE_ELF NAME

Runs dvdtest-emu-probe.elf (target/emu/probe.cpp) through scripts/dvdtest-emu
with --fault open=N, which picks what the probe does, and checks the exit
status, standard output and standard error. Each run also asks for --map,
--report and --picture: however the run ended, all three are written (none
for a run that could not start), the report's exit status is the process's,
and no temporary file is left. Every run is under a file-size limit. Exits
77 (skipped), with the reason, when qemu-armeb is missing.

The console-pipe cases make the shim's console pipe small with the tests'
switch DVDTEST_EMU_CONSOLE_PIPE_BYTES (which only the tests' images read,
standin/emu/console.h), as a system does that will not enlarge
it: a chunk must never be lost unseen. console-pipe-refused is that system:
run as root, it runs the probe as an unnamed unprivileged user who already
holds pipes past /proc/sys/fs/pipe-user-pages-soft, so that the shim's pipe
gets 2 pages and may not grow (skipped when not root). console-pipe-retried
is a system that refuses the 1 MiB the shim asks for first but takes half
of it: the user holds pipes up to 192 pages short of the soft limit.
"""
import pwd
import argparse
import fcntl
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
FILE_SIZE_LIMIT = 4 << 20
PAGE = os.sysconf("SC_PAGE_SIZE")
PIPE_SWITCH = "DVDTEST_EMU_CONSOLE_PIPE_BYTES"

HUNG = "dvdtest: the program hung: {}; the runner stopped it\n"
# The fault report: the fault, the registers, the frames up to main.
FAULT = (r"dvdtest: the program faulted: {} at pc 0x[0-9a-f]{{8}} \({}\); "
         r"the runner stopped it\n"
         r"dvdtest: registers:( r\d+ 0x[0-9a-f]{{8}}){{13}}\n"
         r"dvdtest: sp 0x[0-9a-f]{{8}} lr 0x[0-9a-f]{{8}}(?: \(.+?\))? "
         r"pc 0x[0-9a-f]{{8}} \({}\) cpsr 0x[0-9a-f]{{8}}\n"
         r"{}")
SEGV_MAPERR = r"a segmentation fault \(SIGSEGV: address {} is not mapped\)"


def frames(*names):
    """The backtrace lines for frames named in order from the fault's."""
    return "".join(rf"dvdtest: backtrace: #{i} 0x[0-9a-f]{{8}} {name}\n"
                   for i, name in enumerate(names))


def fault(cause, pc, *names):
    return FAULT.format(cause, pc, pc, frames(*names))


PROBE = r"iop::\(anonymous namespace\)::"
PC = r"\+0x[0-9a-f]+"

WORD_ONLY = (r"dvdtest: the program made a store that the word-only region "
             r"does not take: {} at address {}, pc 0x[0-9a-f]{{8}} "
             r"\({}\); the runner stopped it\n")
IN_MAIN = r"main\+0x[0-9a-f]+"

MANY_LINES = "".join(f"line {i:03d}\n" for i in range(200))

# name: (N of --fault open=N, or (N, further options), exit status, standard
# output, standard error as a regular expression[, the environment's
# additions, a check of standard output in place of the expected one])
CASES = {
    "empty-queue-wait": (23, 4, "", re.escape(HUNG.format(
        "it waits on message queue 0, which is empty, with no command "
        "outstanding"))),
    # The watchdog's seconds come from --timeout; its default of 10 s is
    # held by the options' unit tests and the --help text, not waited for.
    "no-progress-watchdog": ((1, ["--timeout", "2"]), 4, "", re.escape(
        HUNG.format("no kernel call or console output for 2000 ms"))),
    "no-progress-watchdog-timeout-1": ((1, ["--timeout", "1"]), 4, "",
                                       re.escape(HUNG.format(
        "no kernel call or console output for 1000 ms"))),
    "stopped-in-exit": (2, 3, "exit(-7) called\n", re.escape(
        "dvdtest: the program stopped in exit(-7); the runner ended its "
        "endless loop\n")),
    # The spin in exit is found by the same ticks, with the watchdog off.
    "stopped-in-exit-timeout-0": ((2, ["--timeout", "0"]), 3,
                                  "exit(-7) called\n", re.escape(
        "dvdtest: the program stopped in exit(-7); the runner ended its "
        "endless loop\n")),
    "segmentation-fault": (3, 9, "", fault(
        SEGV_MAPERR.format("0x00000004"), "main" + PC, "main" + PC)),
    "undefined-instruction": (4, 9, "", fault(
        r"an undefined instruction \(SIGILL\)", "main" + PC, "main" + PC)),
    # Two calls below main: the frames of both, then main's.
    "fault-backtrace": (40, 9, "", fault(
        SEGV_MAPERR.format("0x00000004"), PROBE + "storeThroughNull" + PC,
        PROBE + "storeThroughNull" + PC, PROBE + "faultBelow" + PC,
        PROBE + "faultBelow" + PC, "main" + PC)),
    "many-chunks-between-calls": (5, 0, MANY_LINES, ""),
    "signal-frame-off-program-stack": (7, 0, "words changed below sp: 0\n",
                                       ""),
    "operation-not-provided": (6, 0, "result -2\n", re.escape(
        "dvdtest: kernel: operation 0x05 is not provided by the stand-in\n")),
    # Stores into the word-only region: words are carried out, with the
    # base's write-back; anything else ends the run with status 8.
    "word-only-words-stored": (9, 0, "11111111 33333333 00000000 11111111 "
                               "22222222 33333333 22222222 33333333 44444444 "
                               "base 01000018 down 010000f8\n", ""),
    "word-only-strb": (8, 8, "", WORD_ONLY.format(r"strb \(1 byte\)",
                                                  "0x01000001", IN_MAIN)),
    "word-only-strh": (10, 8, "", WORD_ONLY.format(r"strh \(2 bytes\)",
                                                   "0x01000002", IN_MAIN)),
    "word-only-str-misaligned": (11, 8, "", WORD_ONLY.format(
        r"str \(4 bytes, not word-aligned\)", "0x01000002", IN_MAIN)),
    "word-only-strd": (12, 8, "", WORD_ONLY.format(r"strd \(8 bytes\)",
                                                   "0x01000000", IN_MAIN)),
    "word-only-swpb": (13, 8, "", WORD_ONLY.format(r"swpb \(1 byte\)",
                                                   "0x01000003", IN_MAIN)),
    "word-only-thumb-words-stored": (16, 0, "55555555 66666666 55555555 "
                                     "66666666 base 01000210\n", ""),
    "word-only-thumb-strb": (17, 8, "", WORD_ONLY.format(
        r"strb \(1 byte\) in Thumb code", "0x01000201", "probeThumbByte")),
    # All sixteen registers in one stm: each word as the register held it
    # (r12 the probe's own address, sp, pc as the instruction's + 8).
    "word-only-stm-all-registers": (18, 0, "1000300 1 2 3 4 5 6 7 8 9 a b "
                                    "seen sp e pc+8\n", ""),
    # lr as the base register, written back.
    "word-only-stm-lr-written-back": (19, 0, "00000061 00000062 lr "
                                      "01000408\n", ""),
    "word-only-strd-not-doubleword-aligned": (20, 8, "", WORD_ONLY.format(
        r"strd \(8 bytes, not doubleword-aligned\)", "0x01000004", IN_MAIN)),
    # Operations are numbered 0x00 to 0x4b: the next trap word is none.
    "trap-past-the-last-operation": (21, 9, "", fault(
        r"an undefined instruction \(SIGILL\)", "main" + PC, "main" + PC)),
    "word-only-strb-symbol-demangled": (22, 8, "", WORD_ONLY.format(
        r"strb \(1 byte\)", "0x01000501",
        r"iop::\(anonymous namespace\)::storeNarrowInNamespace\+0x[0-9a-f]+")),
    # The second word is past the region, where nothing is mapped.
    "word-only-stm-past-the-region": (14, 9, "", fault(
        SEGV_MAPERR.format("0x01800000"), "main" + PC, "main" + PC)),
    "null-pointer-byte-store": (15, 9, "", fault(
        SEGV_MAPERR.format("0x00000004"), "main" + PC, "main" + PC)),
    # A pipe of one page: the run does not start, a runner failure.
    "console-pipe-too-small": (5, 7, "", re.escape(
        "dvdtest: cannot start the program: the console pipe has room for 1 "
        "of the 32 console chunks the run needs\n"), {PIPE_SWITCH: PAGE}),
    # Room for 32 chunks, and 200 without a kernel call: the pipe fills, and
    # the run ends with what it took, whole lines in order, and one line.
    "console-pipe-fills": (5, 7, None, re.escape(
        "dvdtest: the program's console output filled the console pipe (32 "
        "chunks) before the runner took it, so some of it may be lost; the "
        "runner stopped it\n"), {PIPE_SWITCH: 32 * PAGE},
        lambda out: (out.count("\n") >= 32 and out.endswith("\n") and
                     MANY_LINES.startswith(out) and out != MANY_LINES)),
}


# The runs that never start write none of the run's files.
NOT_STARTED = {"console-pipe-too-small"}
OUTPUTS = {"--map": "run.map", "--report": "run.json",
           "--picture": "run.svg"}


def check_files(name, folder, status):
    """What is wrong with the run's files in `folder`, after a run that
    ended with `status`."""
    problems = []
    left = sorted(f for f in os.listdir(folder) if f.endswith(".tmp"))
    if left:
        problems.append(f"temporary files left: {left}")
    written = sorted(f for f in os.listdir(folder) if not f.endswith(".tmp"))
    expected = [] if name in NOT_STARTED else sorted(OUTPUTS.values())
    if written != expected:
        problems.append(f"files {written}, expected {expected}")
    report = os.path.join(folder, OUTPUTS["--report"])
    if expected and os.path.exists(report):
        with open(report, encoding="utf-8") as f:
            said = json.load(f)["exit"]["status"]
        if said != status:
            problems.append(f"the report's exit status is {said}, the "
                            f"process's {status}")
    return problems


def hold_pipes(uid):
    """Forks a process of user `uid` that holds pipes of 1 MiB until the
    system refuses one more; returns (pid, how many, the pipe whose closing
    ends it)."""
    told_read, told_write = os.pipe()
    end_read, end_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(told_read)
            os.close(end_write)
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
            held = []
            while len(held) < 100000:
                read_end, write_end = os.pipe()
                os.close(read_end)
                held.append(write_end)
                try:
                    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 1 << 20)
                except OSError:
                    break
            os.write(told_write, str(len(held)).encode())
            os.close(told_write)
            os.read(end_read, 1)
        finally:
            os._exit(0)
    os.close(told_write)
    os.close(end_read)
    held = os.read(told_read, 32).decode()
    os.close(told_read)
    return pid, held, end_write


REFUSED = ("dvdtest: cannot start the program: the console pipe has room for "
           "2 of the 32 console chunks the run needs: Operation not "
           "permitted\n")


class PublicCopies:
    """The runner script and the image copied into a folder anyone may
    enter, for a run as another user: the source tree may lie under one
    that only its owner can (a private home, a mktemp -d folder)."""

    def __init__(self, options):
        self.folder = tempfile.mkdtemp(prefix="dvdtest-probe-")
        os.chmod(self.folder, 0o755)
        self.emu = os.path.join(self.folder, "dvdtest-emu")
        self.image = os.path.join(self.folder, "probe.elf")
        shutil.copy(options.emu, self.emu)
        shutil.copy(options.image, self.image)
        os.chmod(self.emu, 0o755)
        os.chmod(self.image, 0o755)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        shutil.rmtree(self.folder, ignore_errors=True)


def unnamed_user(first=61234):
    """A user and group id that no account has, from `first` on (each case
    that holds pipes its own, since a user's pipes count together)."""
    for uid in range(first, first + 700):
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
    return None


def console_pipe_refused(options):
    if os.geteuid() != 0:
        print("SKIPPED: console-pipe-refused runs the probe as another user "
              "and needs root", file=sys.stderr)
        return SKIPPED
    uid = unnamed_user()
    if uid is None:
        print("SKIPPED: no unnamed user id free", file=sys.stderr)
        return SKIPPED
    as_user = dict(user=uid, group=uid, extra_groups=[], cwd="/")
    holder, held, release = hold_pipes(uid)
    try:
        with PublicCopies(options) as copies:
            env = dict(os.environ, DVDTEST_EMU_IMAGE=copies.image)
            run = subprocess.run([copies.emu, "--fault", "open=5"],
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env, timeout=60,
                                 preexec_fn=limit_file_size, **as_user)
    except subprocess.TimeoutExpired:
        print("FAILED: dvdtest-emu did not end the probe", file=sys.stderr)
        return 1
    finally:
        os.close(release)
        os.waitpid(holder, 0)
    result = (run.returncode, run.stdout.decode("latin-1"),
              run.stderr.decode("latin-1"))
    if result != (7, "", REFUSED):
        print(f"FAILED: user {uid} holding {held} pipes of 1 MiB: status "
              f"{result[0]}, expected 7; standard output "
              f"{result[1][:300]!r}, expected none; standard error "
              f"{result[2]!r}, expected {REFUSED!r}", file=sys.stderr)
        return 1
    print(f"console-pipe-refused: user {uid} holding {held} pipes of 1 MiB: "
          f"status 7, {REFUSED.strip()}")
    return 0


def symbol_problem(image, err):
    """Checks the symbol+offset a word-only line names for its pc against
    the image's own symbol table, demangled by binutils (nm -C): the
    function holding pc, its name without the parameter list, pc's offset
    in it. A problem's text, or None."""
    m = re.search(r"pc 0x([0-9a-f]{8}) \((.*)\+0x([0-9a-f]+)\)", err)
    if not m:
        return None
    nm = shutil.which("arm-none-eabi-nm") or shutil.which("nm")
    if not nm:
        return None
    pc, said, offset = int(m.group(1), 16), m.group(2), int(m.group(3), 16)
    listing = subprocess.run([nm, "-C", "-S", "--defined-only", image],
                             capture_output=True, text=True).stdout
    for line in listing.splitlines():
        fields = line.split(" ", 3)
        if len(fields) < 4 or fields[2] not in "tT":
            continue
        start, size = int(fields[0], 16) & ~1, int(fields[1], 16)
        if start <= pc < start + size:
            # Without the parameter list, as the runner gives it.
            name = re.sub(r"\((?!anonymous namespace\))[^()]*\)$", "",
                          fields[3].split(" [clone ")[0])
            if (said, offset) != (name, pc - start):
                return (f"the line names {said}+{offset:#x}, nm -C says "
                        f"{name}+{pc - start:#x}")
            return None
    return f"nm -C finds no function at pc {pc:#x}"


def hold_pipe_pages(uid, pages):
    """Forks a process of user `uid` that holds pipes of `pages` pages in
    all (in pipes of 1 MiB and one of the rest, a power of two); returns
    (pid, the pipe whose closing ends it)."""
    told_read, told_write = os.pipe()
    end_read, end_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(told_read)
            os.close(end_write)
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
            held, left = [], pages
            while left > 0:
                size = min(left, 256)
                read_end, write_end = os.pipe()
                os.close(read_end)
                held.append(write_end)
                fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, size * PAGE)
                left -= size
            os.write(told_write, b"held")
            os.close(told_write)
            os.read(end_read, 1)
        except OSError as error:
            os.write(told_write, str(error).encode())
        finally:
            os._exit(0)
    os.close(told_write)
    os.close(end_read)
    said = os.read(told_read, 200).decode()
    os.close(told_read)
    if said != "held":
        os.close(end_write)
        os.waitpid(pid, 0)
        raise OSError(f"user {uid} could not hold {pages} pages: {said}")
    return pid, end_write


RETRIED = ("dvdtest: the program's console output filled the console pipe "
           "(128 chunks) before the runner took it, so some of it may be "
           "lost; the runner stopped it\n")


def console_pipe_retried(options):
    """A user who holds pipes up to 192 pages short of the soft limit: the
    shim's 1 MiB pipe (256 pages) is refused, the 512 KiB it asks for next
    fits. The 200 lines of probe 5 then fill its 128 chunks."""
    if os.geteuid() != 0:
        print("SKIPPED: console-pipe-retried runs the probe as another user "
              "and needs root", file=sys.stderr)
        return SKIPPED
    uid = unnamed_user(62234)
    if uid is None:
        print("SKIPPED: no unnamed user id free", file=sys.stderr)
        return SKIPPED
    with open("/proc/sys/fs/pipe-user-pages-soft") as f:
        soft = int(f.read())
    with open("/proc/sys/fs/pipe-max-size") as f:
        largest = int(f.read())
    if PAGE != 4096 or soft < 1024 or largest < 1 << 20:
        print(f"SKIPPED: pages of {PAGE} bytes, a soft limit of {soft} pages"
              f" and pipes of at most {largest} bytes: not the system this "
              f"case is made for", file=sys.stderr)
        return SKIPPED
    holder, release = hold_pipe_pages(uid, soft - 192)
    try:
        with PublicCopies(options) as copies:
            env = dict(os.environ, DVDTEST_EMU_IMAGE=copies.image)
            run = subprocess.run([copies.emu, "--fault", "open=5"],
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env, timeout=60,
                                 preexec_fn=limit_file_size, user=uid,
                                 group=uid, extra_groups=[], cwd="/")
    except subprocess.TimeoutExpired:
        print("FAILED: dvdtest-emu did not end the probe", file=sys.stderr)
        return 1
    finally:
        os.close(release)
        os.waitpid(holder, 0)
    out = run.stdout.decode("latin-1")
    err = run.stderr.decode("latin-1")
    if (run.returncode, err) != (7, RETRIED) or not (
            out.count("\n") >= 128 and MANY_LINES.startswith(out)):
        print(f"FAILED: user {uid} holding {soft - 192} pipe pages: status "
              f"{run.returncode}, expected 7; standard error {err!r}, "
              f"expected {RETRIED!r}; standard output {out[:200]!r}...",
              file=sys.stderr)
        return 1
    print(f"console-pipe-retried: 1 MiB refused, 512 KiB taken: "
          f"{RETRIED.strip()}")
    return 0


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


AS_ANOTHER_USER = {
    "console-pipe-refused": console_pipe_refused,
    "console-pipe-retried": console_pipe_retried,
}


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--emu")
    parser.add_argument("--image")
    parser.add_argument("name", nargs="?")
    options = parser.parse_args(argv)
    if options.list:
        print(";".join(list(CASES) + list(AS_ANOTHER_USER)))
        return 0
    if options.name in AS_ANOTHER_USER:
        if not (os.environ.get("IOP_QEMU_ARMEB") or
                shutil.which("qemu-armeb")):
            print("SKIPPED: qemu-armeb not found; install the Debian package "
                  "qemu-user", file=sys.stderr)
            return SKIPPED
        return AS_ANOTHER_USER[options.name](options)
    if options.name not in CASES:
        print(f"probe_tests.py: no case {options.name!r}", file=sys.stderr)
        return 2
    if not (os.environ.get("IOP_QEMU_ARMEB") or shutil.which("qemu-armeb")):
        print("SKIPPED: qemu-armeb not found; install the Debian package "
              "qemu-user", file=sys.stderr)
        return SKIPPED

    behaviour, status, stdout, stderr, *more = CASES[options.name]
    behaviour, further = (behaviour if isinstance(behaviour, tuple) else
                          (behaviour, []))
    added = more[0] if more else {}
    out_good = more[1] if len(more) > 1 else lambda out: out == stdout
    env = dict(os.environ, DVDTEST_EMU_IMAGE=options.image,
               **{k: str(v) for k, v in added.items()})
    with tempfile.TemporaryDirectory(prefix="dvdtest-probe-") as folder:
        files = [a for option, name in OUTPUTS.items()
                 for a in (option, os.path.join(folder, name))]
        try:
            run = subprocess.run([options.emu, "--fault",
                                  f"open={behaviour}"] + further + files,
                                 stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env, timeout=60,
                                 preexec_fn=limit_file_size)
        except subprocess.TimeoutExpired:
            print("FAILED: dvdtest-emu did not end the probe",
                  file=sys.stderr)
            return 1
        problems = check_files(options.name, folder, run.returncode)
    out = run.stdout.decode("latin-1")
    err = run.stderr.decode("latin-1")
    if run.returncode != status:
        problems.append(f"exit status {run.returncode}, expected {status}")
    if not out_good(out):
        problems.append(f"standard output {out[:300]!r}, expected "
                        f"{stdout!r}" if stdout is not None else
                        f"standard output {out[:300]!r}, expected the first "
                        f"32 or more of the probe's lines, not all")
    if not re.fullmatch(stderr, err):
        problems.append(f"standard error {err!r}, expected /{stderr}/")
    elif status == 8:
        symbol = symbol_problem(options.image, err)
        if symbol:
            problems.append(symbol)
    if problems:
        print("FAILED: " + "; ".join(problems), file=sys.stderr)
        return 1
    print(f"{options.name}: status {status}, {err.strip() or 'no line'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
