#!/usr/bin/env python3
"""dvdtest-emu --coverage: the program's source lines a run reached, as LCOV.

usage: coverage.py LINE_TABLE OUTPUT < QEMU's log

Reads QEMU's log of the code it translated (-d in_asm) from standard input,
a pipe that dvdtest-emu gives QEMU (the log of a run is large, so it is
never a file on disk), until the last copy of QEMU closes it. QEMU
translates a block of code when the program first reaches it, so every
instruction of a translated block ran (a conditional instruction counts as
reached when its block ran, whatever its condition said). With the image's
line table (line_table.py) the reached instructions become the program's
source lines and functions; OUTPUT gets them as an LCOV tracefile (SF, FN,
FNDA, FNF, FNH, DA, LF, LH), written whole at the end. A line's count is 1
when the run reached it, 0 when not. Runs of several images (--check) feed
one log and give one file; lcov -a merges the files of separate runs.

Lines of the log that are not the translation log (QEMU_STRACE's, say) go
on to standard error.
"""
import json
import os
import re
import sys

INSTRUCTION = re.compile(r"^0x([0-9a-f]{8}):  ")
TRANSLATION = re.compile(r"^(?:-{16}|IN: .*|)$")


def reached_addresses(log, other):
    reached = set()
    for text in log:
        found = INSTRUCTION.match(text)
        if found:
            reached.add(int(found.group(1), 16))
        elif not TRANSLATION.match(text.rstrip("\n")):
            other.write(text)
    return reached


def tracefile(table, reached):
    """The LCOV text for the addresses reached."""
    out = ["TN:\n"]
    for path, entry in table["files"].items():
        out.append(f"SF:{os.path.join(table['source_dir'], path)}\n")
        functions = [(name.split("(")[0], line, int(address, 16) in reached)
                     for name, line, address in entry["functions"]]
        for name, line, _ in functions:
            out.append(f"FN:{line},{name}\n")
        for name, _, hit in functions:
            out.append(f"FNDA:{int(hit)},{name}\n")
        out.append(f"FNF:{len(functions)}\n")
        out.append(f"FNH:{sum(hit for *_, hit in functions)}\n")
        covered = 0
        for line, addresses in entry["lines"]:
            hit = any(int(a, 16) in reached for a in addresses)
            covered += hit
            out.append(f"DA:{line},{int(hit)}\n")
        out.append(f"LF:{len(entry['lines'])}\n")
        out.append(f"LH:{covered}\n")
        out.append("end_of_record\n")
    return "".join(out)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2])
    table_path, output = argv
    with open(table_path, encoding="utf-8") as source:
        table = json.load(source)
    log = open(sys.stdin.fileno(), encoding="latin-1", errors="replace",
               newline="\n", closefd=False)
    reached = reached_addresses(log, sys.stderr)
    temporary = os.path.join(os.path.dirname(os.path.abspath(output)),
                             f".{os.path.basename(output)}.{os.getpid()}.tmp")
    try:
        with open(temporary, "w", encoding="utf-8") as out:
            out.write(tracefile(table, reached))
        os.replace(temporary, output)
    except OSError as error:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        sys.stderr.write(f"dvdtest: cannot write the coverage '{output}': "
                         f"{error.strerror}\n")
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
