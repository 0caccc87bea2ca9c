#!/usr/bin/env python3
"""The program's stack: the high-water mark of a real run against the
static figure of scripts/stack-usage.py.

usage: stack_test.py --list
       stack_test.py --emu DVDTEST_EMU --image DVDTEST_EMU_ELF [--gdb GDB]
                     --python PYTHON --stack-usage SCRIPT --objdump OBJDUMP
                     --program DVDTEST_ELF NAME [OBJECT...]

OBJECT: the program image's objects, for the compiler's frame sizes.

Runs the emulator image under gdb (through dvdtest-emu --gdb, see
gdb_test.py) with the faults of the case NAME. Before the first instruction
gdb fills _initStack with a pattern; when the run ends (the shim's
exit_group system call) it reads _initStack back, and the deepest word that
no longer holds the pattern is the run's high-water mark, counted from the
array's end, where the stack starts. A word that a run wrote with the very
pattern it held is missed, so the figure is a lower bound, exact but for a
chance of 2^-32 per word.

The static figure is stack-usage.py's deepest path from _start of the
program image, which links the same objects as the emulator image; it must
be at least every measured mark.

The runner's own figure (the last line of --trace) is checked against gdb's:
with --stack-fill it is the same measurement, by byte rather than by word,
so it lies within the deepest word gdb found; without, the deepest non-zero
byte, it is at most that. Exits 77 (skipped), with the reason, when
gdb-multiarch or qemu-armeb is missing.
"""
import argparse
import os
import re
import subprocess
import sys

# gdb_test.py beside this file, imported without leaving a __pycache__ in
# the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gdb_test  # noqa: E402  pylint: disable=wrong-import-position

# name: (dvdtest options, the exit status the run ends with)
CASES = {
    "clean": ([], 0),
    "submit-refused": (["--fault", "submit@100=refuse"], 0),
    "read-error": (["--fault", "read@5=error"], 0),
    "diskid-timeout": (["--fault", "diskid=timeout"], 0),
    "heap-fails": (["--fault", "heap=fail"], 3),
}
PATTERN = bytes.fromhex("a55ac33c")
RUNNER_FIGURE = re.compile(r"^dvdtest: stack used=(\d+) of (\d+) \((.*)\)$",
                           re.M)
FILLED = "deepest byte changed from the --stack-fill pattern"
NOT_FILLED = "deepest non-zero byte, a lower bound"


def runner_figure(options, args):
    """The figure and its kind from the runner's --trace, for these args."""
    run = subprocess.run(
        [options.emu, "--trace", *args],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
        env=dict(os.environ, DVDTEST_EMU_IMAGE=options.image), timeout=120,
        preexec_fn=gdb_test.limit_file_size, check=False)
    found = RUNNER_FIGURE.findall(run.stderr)
    if len(found) != 1:
        raise RuntimeError(f"dvdtest-emu --trace {' '.join(args)} gave "
                           f"{len(found)} stack lines: {run.stderr[-500:]}")
    return int(found[0][0]), int(found[0][1]), found[0][2]
EXIT_SYSCALLS = (1, 248)  # exit and exit_group on ARM EABI Linux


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
    parser.add_argument("--gdb", default="gdb-multiarch")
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
    reason = gdb_test.missing_tools(options.gdb)
    if reason:
        print(f"SKIPPED: {reason}", file=sys.stderr)
        return gdb_test.SKIPPED

    args, status = CASES[options.name]
    try:
        static = static_figure(options)
        results, output, stub = gdb_test.session(
            options.emu, options.image, options.gdb, __file__, "high_water",
            {"pattern": PATTERN.hex()}, args)
    except (RuntimeError, OSError, subprocess.SubprocessError) as error:
        print(f"FAILED: {error}", file=sys.stderr)
        return 1

    measured = results.get("high-water mark")
    problems = []
    try:
        filled = runner_figure(options, ["--stack-fill", *args])
        zeros = runner_figure(options, args)
    except (RuntimeError, OSError, subprocess.SubprocessError) as error:
        print(f"FAILED: {error}", file=sys.stderr)
        return 1
    if filled[2] != FILLED or zeros[2] != NOT_FILLED:
        problems.append(f"the runner's lines say {filled[2]!r} and "
                        f"{zeros[2]!r}")
    if filled[1] != results.get("stack size"):
        problems.append(f"the runner's stack is {filled[1]} bytes, gdb's "
                        f"{results.get('stack size')}")
    if isinstance(measured, int) and not (measured - 3 <= filled[0] <=
                                          measured):
        problems.append(f"with --stack-fill the runner says {filled[0]} "
                        f"bytes, gdb measured {measured}")
    if zeros[0] > filled[0] or zeros[0] <= 0:
        problems.append(f"the runner's lower bound {zeros[0]} is not within "
                        f"its exact figure {filled[0]}")
    if "gdb error" in results:
        problems.append(f"gdb: {results['gdb error']}")
    if results.get("status") != status:
        problems.append(f"exit status {results.get('status')}, expected "
                        f"{status}")
    if not results.get("filled"):
        problems.append("gdb could not fill _initStack with the pattern")
    if not results.get("stopped at the exit call"):
        problems.append("the run did not stop at its exit system call")
    if not isinstance(measured, int) or measured <= 0:
        problems.append(f"no high-water mark measured ({measured!r})")
    elif measured > static:
        problems.append(f"the run used {measured} bytes of stack, more than "
                        f"the static figure of {static} bytes")
    if problems:
        print(f"FAILED ({' '.join(args) or 'no faults'}):\n  " +
              "\n  ".join(problems), file=sys.stderr)
        print("gdb said:\n" + output, file=sys.stderr)
        print("dvdtest-emu said:\n" + stub.text(stub.stderr),
              file=sys.stderr)
        return 1
    print(f"{' '.join(args) or 'no faults'}: the run used {measured} bytes "
          f"of _initStack ({results['stack size']} bytes); the static figure "
          f"is {static} bytes; the runner says {filled[0]} bytes with "
          f"--stack-fill, {zeros[0]} without")
    return 0


# --- The gdb side (run by gdb's Python) -------------------------------------


def exit_calls(gdb):
    """Addresses of the image's `svc 0` instructions: Linux system calls,
    which only the shim makes (the program's semihosting is svc 0xab)."""
    files = gdb.execute("info files", to_string=True)
    begin, end = (int(x, 16) for x in re.search(
        r"(0x[0-9a-f]+) - (0x[0-9a-f]+) is \.text", files).groups())
    architecture = gdb.selected_frame().architecture()
    calls = []
    for instruction in architecture.disassemble(begin, end - 4):
        if re.fullmatch(r"svc\s+(0x0+|0)", instruction["asm"].strip()):
            calls.append(instruction["addr"])
    return calls


def check_high_water(gdb, parameters):
    inferior = gdb.selected_inferior()
    stack = gdb_test.gdb_address(gdb, "&_initStack")
    size = gdb_test.gdb_address(gdb, "*(unsigned int *) &_initStackSize")
    pattern = bytes.fromhex(parameters["pattern"])
    filled = pattern * (size // len(pattern))
    inferior.write_memory(stack, filled)
    results = {"stack size": size,
               "filled": bytes(inferior.read_memory(stack, size)) == filled}
    gdb_test.gdb_setup(gdb)
    calls = exit_calls(gdb)
    condition = " || ".join(f"$r7 == {n}" for n in EXIT_SYSCALLS)
    for address in calls:
        gdb.Breakpoint(f"*{address:#x}").condition = condition
    gdb.execute("continue")
    results["stopped at the exit call"] = (
        inferior.pid != 0 and gdb_test.gdb_address(gdb, "$pc") in calls)
    if results["stopped at the exit call"]:
        used = bytes(inferior.read_memory(stack, size))
        deepest = next((i for i in range(0, size, 4)
                        if used[i:i + 4] != filled[i:i + 4]), size)
        results["high-water mark"] = size - deepest
    results["exit code gdb saw"] = gdb_test.gdb_run_to_end(gdb)
    return results


if __name__ == "__main__":
    try:
        import gdb as _gdb  # pylint: disable=import-error
    except ImportError:
        sys.exit(main(sys.argv[1:]))
    gdb_test.gdb_main(_gdb, globals())
