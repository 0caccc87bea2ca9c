#!/usr/bin/env python3
"""The program's stack: the high-water mark of a real run against the
static figure of scripts/stack-usage.py.

usage: stack_test.py --list
       stack_test.py --emu DVDTEST_EMU --image DVDTEST_EMU_ELF
                     --python PYTHON --stack-usage SCRIPT --objdump OBJDUMP
                     --program DVDTEST_ELF NAME [OBJECT...]

OBJECT: the program image's objects, for the compiler's frame sizes.

Runs the emulator image with the faults of the case NAME and --stack-fill,
which fills _initStack with a pattern before the first instruction. The run
is held at its end, after the program stopped and before the process
exits: its --picture goes to a FIFO whose pipe holds less than the picture
and that this script reads only once the picture has begun. While the
runner waits there, the script reads _initStack out of QEMU's memory
(/proc/PID/mem, at the place QEMU's own map gives the image), and the
deepest word that no longer holds the pattern is the run's high-water mark,
counted from the array's end, where the stack starts. Then it reads the
picture and the run ends with its own status. Nothing stops the run on its
way: it goes at the emulator's pace. A word that a run wrote with the very
pattern it held is missed, so the figure is a lower bound, exact but for a
chance of 2^-32 per word.

The static figure is stack-usage.py's deepest path from _start of the
program image, which links the same objects as the emulator image; it must
be at least every measured mark.

The runner's own figure (the last line of --trace) is checked against the
one read here: with --stack-fill it is the same measurement, by byte rather
than by word, so it lies within the deepest word found; without, the
deepest non-zero byte, it is at most that. Exits 77 (skipped), with the
reason, when qemu-armeb is missing.
"""
import argparse
import fcntl
import os
import re
import resource
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77
FILE_SIZE_LIMIT = 4 << 20
RUN_TIMEOUT = 60  # seconds for one run, far past what one takes

# name: (dvdtest options, the exit status the run ends with)
CASES = {
    "clean": ([], 0),
    "submit-refused": (["--fault", "submit@100=refuse"], 0),
    "read-error": (["--fault", "read@5=error"], 0),
    "diskid-timeout": (["--fault", "diskid=timeout"], 0),
    "heap-fails": (["--fault", "heap=fail"], 3),
}
FILL_WORD = bytes([0xA5]) * 4  # --stack-fill's byte (stack_use.h), a word
RUNNER_FIGURE = re.compile(r"^dvdtest: stack used=(\d+) of (\d+) \((.*)\)$",
                           re.M)
FILLED = "deepest byte changed from the --stack-fill pattern"
NOT_FILLED = "deepest non-zero byte, a lower bound"
PAGE = os.sysconf("SC_PAGE_SIZE")


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def qemu_path():
    return os.environ.get("IOP_QEMU_ARMEB") or shutil.which("qemu-armeb")


def figure_of(stderr, args):
    """The runner's stack figure and its kind from its --trace."""
    found = RUNNER_FIGURE.findall(stderr)
    if len(found) != 1:
        raise RuntimeError(f"dvdtest-emu --trace {' '.join(args)} gave "
                           f"{len(found)} stack lines: {stderr[-500:]}")
    return int(found[0][0]), int(found[0][1]), found[0][2]


def runner_figure(options, args):
    """(figure, stack size, kind, exit status) of a plain --trace run."""
    run = subprocess.run(
        [options.emu, "--trace", *args],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
        env=dict(os.environ, DVDTEST_EMU_IMAGE=options.image),
        timeout=RUN_TIMEOUT, preexec_fn=limit_file_size, check=False)
    return (*figure_of(run.stderr, args), run.returncode)


def symbol(objdump, image, name):
    """(address, size) of a data symbol of the image."""
    table = subprocess.run([objdump, "-t", image], stdout=subprocess.PIPE,
                           text=True, check=True, timeout=60).stdout
    found = re.search(rf"^([0-9a-f]{{8}}) .*\s([0-9a-f]{{8}}) {name}$",
                      table, re.M)
    if not found:
        raise RuntimeError(f"{image} has no symbol {name}")
    return int(found.group(1), 16), int(found.group(2), 16)


def loads(image):
    """The image's PT_LOAD segments as (file offset, address): an ELF32
    big-endian file."""
    with open(image, "rb") as elf:
        header = elf.read(52)
        phoff, = struct.unpack_from(">I", header, 28)
        phentsize, phnum = struct.unpack_from(">HH", header, 42)
        segments = []
        for i in range(phnum):
            elf.seek(phoff + i * phentsize)
            kind, offset, address = struct.unpack(">III", elf.read(12))
            if kind == 1:
                segments.append((offset, address))
    return segments


def guest_base(pid, image):
    """Where QEMU's process holds the guest's address 0: the host address
    of a segment of the image, as its map shows it, less the segment's."""
    path = os.path.realpath(image)
    with open(f"/proc/{pid}/maps", encoding="latin-1") as maps:
        rows = [row.split() for row in maps]
    for offset, address in loads(image):
        for row in rows:
            if (len(row) >= 6 and row[5] == path and
                    int(row[2], 16) == offset - offset % PAGE):
                return (int(row[0].split("-")[0], 16) -
                        (address - address % PAGE))
    raise RuntimeError(f"QEMU's map of process {pid} does not show {path}")


def qemu_process(session):
    """The QEMU process of the wrapper's session."""
    qemu = os.path.realpath(qemu_path())
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="latin-1") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if (int(fields[3]) == session and
                    os.path.realpath(f"/proc/{entry}/exe") == qemu):
                return int(entry)
        except OSError:
            continue
    raise RuntimeError("no QEMU process in the runner's session")


class HeldRun:
    """dvdtest-emu --stack-fill --trace --picture FIFO ARGS, held at its end
    by the FIFO: the pipe takes one page, less than any picture, and its
    reader reads nothing until the picture has begun."""

    def __init__(self, options, args, scratch):
        self.fifo = os.path.join(scratch, "picture.svg")
        os.mkfifo(self.fifo, 0o600)
        # Read and write: the FIFO has a reader when the runner opens it,
        # and reads never see an end before the runner is done.
        self.reader = os.open(self.fifo, os.O_RDWR | os.O_NONBLOCK)
        fcntl.fcntl(self.reader, fcntl.F_SETPIPE_SZ, PAGE)
        self.process = subprocess.Popen(
            [options.emu, "--stack-fill", "--trace", "--picture", self.fifo,
             *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            env=dict(os.environ, DVDTEST_EMU_IMAGE=options.image),
            start_new_session=True, preexec_fn=limit_file_size)
        self.stderr = bytearray()
        self.drain = threading.Thread(target=self._collect, daemon=True)
        self.drain.start()
        self.picture = bytearray()

    def _collect(self):
        for chunk in iter(lambda: self.process.stderr.read1(4096), b""):
            self.stderr.extend(chunk)

    def wait_for_the_end(self):
        """Waits until the runner writes the picture: the program has
        stopped, the runner waits on the full pipe."""
        ready, _, _ = select.select([self.reader], [], [], RUN_TIMEOUT)
        if not ready:
            raise RuntimeError(f"no picture within {RUN_TIMEOUT} s")

    def finish(self):
        """Reads the picture to its end; the run's exit status."""
        deadline = time.monotonic() + RUN_TIMEOUT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.reader], [], [], 0.05)
            if ready:
                self.picture.extend(os.read(self.reader, 1 << 16))
            elif self.process.poll() is not None:
                self.drain.join(timeout=5)
                return self.process.returncode
        raise RuntimeError(f"the run did not end within {RUN_TIMEOUT} s")

    def close(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, 9)
            except ProcessLookupError:
                pass
            self.process.wait()
        os.close(self.reader)

    def text(self):
        return bytes(self.stderr).decode("latin-1")


def held_run(options, args):
    """The held run: (the stack as read at its end, the stack size word,
    the runner's figure, its exit status, its picture)."""
    stack, size = symbol(options.objdump, options.image, "_initStack")
    size_word, _ = symbol(options.objdump, options.image, "_initStackSize")
    with tempfile.TemporaryDirectory(prefix="stack-test-") as scratch:
        run = HeldRun(options, args, scratch)
        try:
            run.wait_for_the_end()
            pid = qemu_process(run.process.pid)
            base = guest_base(pid, options.image)
            with open(f"/proc/{pid}/mem", "rb") as memory:
                memory.seek(base + stack)
                used = memory.read(size)
                memory.seek(base + size_word)
                declared, = struct.unpack(">I", memory.read(4))
            status = run.finish()
            figure = figure_of(run.text(), args)
        except (RuntimeError, OSError) as error:
            raise RuntimeError(f"{error}\ndvdtest-emu said:\n"
                               f"{run.text()[-2000:]}") from error
        finally:
            run.close()
    return used, declared, figure, status, bytes(run.picture)


def static_figure(options):
    """stack-usage.py's deepest stack use of the program image."""
    # CTest hands each object library's objects over as one list.
    objects = [path for item in options.objects for path in item.split(";")
               if path]
    run = subprocess.run(
        [options.python, options.stack_usage, "--objdump", options.objdump,
         options.program, *objects],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        timeout=120, check=False)
    found = re.search(r"^Deepest stack use: (\d+) bytes", run.stdout, re.M)
    if run.returncode != 0 or not found:
        raise RuntimeError("stack-usage.py gave no figure: " +
                           (run.stderr.strip() or run.stdout[-200:]))
    return int(found.group(1))


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--emu")
    parser.add_argument("--image")
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--stack-usage")
    parser.add_argument("--objdump")
    parser.add_argument("--program")
    parser.add_argument("name", nargs="?")
    parser.add_argument("objects", nargs="*")
    options = parser.parse_args(argv)
    if options.list:
        print(";".join(CASES))
        return 0
    if options.name not in CASES:
        print(f"stack_test.py: no case {options.name!r}", file=sys.stderr)
        return 2
    if not qemu_path():
        print("SKIPPED: qemu-armeb not found; install the Debian package "
              "qemu-user", file=sys.stderr)
        return SKIPPED

    args, status = CASES[options.name]
    try:
        static = static_figure(options)
        used, declared, filled, held_status, picture = held_run(options, args)
        zeros = runner_figure(options, args)
    except (RuntimeError, OSError, subprocess.SubprocessError) as error:
        print(f"FAILED: {error}", file=sys.stderr)
        return 1

    size = len(used)
    deepest = next((i for i in range(0, size, 4)
                    if used[i:i + 4] != FILL_WORD), size)
    measured = size - deepest
    problems = []
    if declared != size:
        problems.append(f"_initStackSize says {declared} bytes, the symbol "
                        f"_initStack is {size}")
    if filled[2] != FILLED or zeros[2] != NOT_FILLED:
        problems.append(f"the runner's lines say {filled[2]!r} and "
                        f"{zeros[2]!r}")
    if filled[1] != size or zeros[1] != size:
        problems.append(f"the runner's stack is {filled[1]} and {zeros[1]} "
                        f"bytes, _initStack {size}")
    if not measured - 3 <= filled[0] <= measured:
        problems.append(f"with --stack-fill the runner says {filled[0]} "
                        f"bytes, its memory shows {measured}")
    if zeros[0] > filled[0] or zeros[0] <= 0:
        problems.append(f"the runner's lower bound {zeros[0]} is not within "
                        f"its exact figure {filled[0]}")
    if held_status != status or zeros[3] != status:
        problems.append(f"exit statuses {held_status} (held) and {zeros[3]}, "
                        f"expected {status}")
    if not picture.rstrip().endswith(b"</svg>"):
        problems.append("the held run's picture is not whole")
    if measured <= 0:
        problems.append("the run left the whole stack as it was filled")
    elif measured > static:
        problems.append(f"the run used {measured} bytes of stack, more than "
                        f"the static figure of {static} bytes")
    if problems:
        print(f"FAILED ({' '.join(args) or 'no faults'}):\n  " +
              "\n  ".join(problems), file=sys.stderr)
        return 1
    print(f"{' '.join(args) or 'no faults'}: the run used {measured} bytes "
          f"of _initStack ({size} bytes); the static figure is {static} "
          f"bytes; the runner says {filled[0]} bytes with --stack-fill, "
          f"{zeros[0]} without")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
