#!/usr/bin/env python3
"""dvdtest-emu --coverage, read by lcov and genhtml.

usage: coverage_test.py --list
       coverage_test.py --emu DVDTEST_EMU --source SOURCE_DIR CASE

Cases:
  clean-run        every line of the read loop reached, none of its timeout
                   branch; lcov --summary and genhtml read the file
  timeout-branch   --fault read@1=timeout reaches the timeout branch
  check-merges     --check over two images gives one tracefile for both
  unwritable       a FILE in a missing folder: one line, status 2, no run

The read loop's lines are found in test/test_read_iop.cpp by their text, so
the test follows the source. Exits 77 (skipped) without qemu-armeb, lcov or
genhtml.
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
FILE_SIZE_LIMIT = 4 << 20
READ_LOOP = "test/test_read_iop.cpp"
# Lines of the read loop that every clean run passes through.
LOOP_LINES = ("for (u32 offset = start; offset < end;)",
              "diCommand.bytes[DI_COMMAND_CODE] = DI_CMD_READ;",
              "diPutWord(DI_COMMAND_ARG3, offset >> 2);",
              "if (diExchange(handle, block, DI_READ_BLOCK_LENGTH, &result))",
              "md5_append(&state, block, DI_READ_BLOCK_LENGTH);",
              "offset += DI_READ_BLOCK_LENGTH;")
# The branch of a read that timed out.
TIMEOUT_LINES = ("} else if (result == DI_RES_TIMEOUT) {",
                 'printf("ERROR - Read command timed out\\n");')


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def line_numbers(source, texts):
    with open(os.path.join(source, READ_LOOP), encoding="utf-8") as code:
        lines = [line.strip() for line in code]
    return {text: next(number for number, line in enumerate(lines, 1)
                       if line.startswith(text)) for text in texts}


def tracefile(path):
    """{source path: {line: count}} of an LCOV tracefile."""
    records, current = {}, None
    with open(path, encoding="utf-8") as lcov:
        for text in lcov:
            if text.startswith("SF:"):
                current = records.setdefault(text[3:].strip(), {})
            elif text.startswith("DA:"):
                line, count = text[3:].strip().split(",")[:2]
                current[int(line)] = int(count)
    return records


def run(emu, args, scratch):
    return subprocess.run([emu, *args], stdin=subprocess.DEVNULL,
                          capture_output=True, cwd=scratch, timeout=120,
                          preexec_fn=limit_file_size, check=False)


def loop_record(records, source):
    path = os.path.join(os.path.realpath(source), READ_LOOP)
    if path not in records:
        raise AssertionError(f"no record of {path} in the tracefile")
    return records[path]


def reached(record, numbers):
    return {text: record.get(line) for text, line in numbers.items()}


def case_clean_run(emu, source, scratch):
    problems = []
    done = run(emu, ["--coverage", "clean.info"], scratch)
    if done.returncode != 0:
        return [f"status {done.returncode}: {done.stderr!r}"]
    record = loop_record(tracefile(os.path.join(scratch, "clean.info")),
                         source)
    for text, count in reached(record, line_numbers(source,
                                                    LOOP_LINES)).items():
        if count != 1:
            problems.append(f"read loop line {text!r}: count {count}")
    for text, count in reached(record, line_numbers(source,
                                                    TIMEOUT_LINES)).items():
        if count != 0:
            problems.append(f"timeout line {text!r}: count {count}")
    summary = subprocess.run(["lcov", "--summary", "clean.info"], cwd=scratch,
                             capture_output=True, text=True, check=False)
    if summary.returncode != 0 or not re.search(
            r"lines\.+: [\d.]+% \(\d+ of \d+ lines\)",
            summary.stdout + summary.stderr):
        problems.append(f"lcov --summary: {summary.stdout + summary.stderr}")
    html = subprocess.run(["genhtml", "--quiet", "-o", "html", "clean.info"],
                          cwd=scratch, capture_output=True, text=True,
                          check=False)
    if html.returncode != 0 or not os.path.exists(
            os.path.join(scratch, "html", "index.html")):
        problems.append(f"genhtml: {html.stdout + html.stderr}")
    return problems


def case_timeout_branch(emu, source, scratch):
    done = run(emu, ["--coverage", "timeout.info", "--fault",
                     "read@1=timeout"], scratch)
    if done.returncode != 0:
        return [f"status {done.returncode}: {done.stderr!r}"]
    record = loop_record(tracefile(os.path.join(scratch, "timeout.info")),
                         source)
    return [f"timeout line {text!r}: count {count}" for text, count in
            reached(record, line_numbers(source, TIMEOUT_LINES)).items()
            if count != 1]


def case_check_merges(emu, source, scratch):
    done = run(emu, ["--write-disc", "disc.img"], scratch)
    if done.returncode != 0:
        return [f"--write-disc: status {done.returncode}"]
    digest = subprocess.run(
        f"dd if=disc.img bs=1024 skip=256 count=2048 status=none | md5sum",
        shell=True, cwd=scratch, capture_output=True, text=True,
        check=True).stdout.split()[0]
    with open(os.path.join(scratch, "list"), "w", encoding="ascii") as out:
        out.write(f"{digest}  disc.img\n{'0' * 32}  disc.img\n")
    done = run(emu, ["--coverage", "check.info", "--check", "list"], scratch)
    problems = []
    if done.returncode != 1 or done.stdout != \
            b"disc.img: OK\ndisc.img: FAILED (digest differs)\n":
        problems.append(f"--check: status {done.returncode}, "
                        f"{done.stdout!r} {done.stderr!r}")
    with open(os.path.join(scratch, "check.info"), encoding="utf-8") as lcov:
        sources = [text for text in lcov if text.startswith("SF:")]
    if len(sources) != len(set(sources)):
        problems.append("a source file has more than one record")
    record = loop_record(tracefile(os.path.join(scratch, "check.info")),
                         source)
    problems += [f"read loop line {text!r}: count {count}" for text, count in
                 reached(record, line_numbers(source, LOOP_LINES)).items()
                 if count != 1]
    os.unlink(os.path.join(scratch, "disc.img"))
    return problems


def case_unwritable(emu, source, scratch):
    done = run(emu, ["--coverage", "missing/cov.info"], scratch)
    expected = (b"dvdtest: cannot write the coverage 'missing/cov.info': "
                b"No such file or directory\n")
    problems = []
    if done.returncode != 2:
        problems.append(f"status {done.returncode}, expected 2")
    if done.stderr != expected or done.stdout:
        problems.append(f"said {done.stdout!r} {done.stderr!r}, expected "
                        f"{expected!r} on stderr alone")
    return problems


CASES = {
    "clean-run": case_clean_run,
    "timeout-branch": case_timeout_branch,
    "check-merges": case_check_merges,
    "unwritable": case_unwritable,
}


def main(argv):
    if argv == ["--list"]:
        print(";".join(CASES))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--emu", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    options = parser.parse_args(argv)
    for tool, package in (("lcov", "lcov"), ("genhtml", "lcov")):
        if not shutil.which(tool):
            print(f"SKIPPED: {tool} not found; install the Debian package "
                  f"{package}", file=sys.stderr)
            return SKIPPED
    if not (os.environ.get("IOP_QEMU_ARMEB") or shutil.which("qemu-armeb")):
        print("SKIPPED: qemu-armeb not found; install the Debian package "
              "qemu-user", file=sys.stderr)
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="dvdtest-coverage-") as scratch:
        problems = CASES[options.case](options.emu, options.source, scratch)
    if problems:
        print("FAILED:\n  " + "\n  ".join(problems), file=sys.stderr)
        return 1
    print(f"{options.case}: as documented")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
