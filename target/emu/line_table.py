#!/usr/bin/env python3
"""The image's line table for dvdtest-emu --coverage, made at build time.

usage: line_table.py OBJDUMP IMAGE SOURCE_DIR OUTPUT

Reads the image's debug information through OBJDUMP (its line table, and
the disassembly for paths and functions) and writes OUTPUT, a JSON
document: for each of the program's own source files (below SOURCE_DIR's
test/, libc/ and kernel/; never the shim's or the stand-in's) its lines
that hold code, with the addresses that reach each, and its functions. coverage.py reads it with QEMU's log of the code
it translated, so that a run needs no toolchain.
"""
import json
import os
import re
import subprocess
import sys

PROGRAM_FOLDERS = ("test/", "libc/", "kernel/")
LOCATION = re.compile(r"^(/[^:]+):(\d+)(?: \(discriminator \d+\))?$")
FUNCTION = re.compile(r"^([0-9a-f]{8}) <(.+)>:$")
INSTRUCTION = re.compile(r"^ *([0-9a-f]+):\t")


def program_path(path, source_dir):
    """The path relative to the source tree, when the program owns it."""
    relative = os.path.relpath(os.path.realpath(path), source_dir)
    return relative if relative.startswith(PROGRAM_FOLDERS) else None


ROW = re.compile(r"^(\S+)\s+(\d+)\s+(0x[0-9a-f]+)(?:\s+\d+)?\s*(x?)\s*$")
HEADER = re.compile(r"^(\S+):$")


def listing_of(objdump, image):
    """From the disassembly with lines: each instruction's path and the
    functions' first addresses."""
    listing = subprocess.run([objdump, "-d", "-l", "-C", "--no-show-raw-insn",
                              image], check=True, stdout=subprocess.PIPE,
                             text=True).stdout
    paths, functions = {}, {}
    name, path = None, None
    for text in listing.splitlines():
        found = FUNCTION.match(text)
        if found:
            name = found.group(2)
            functions[int(found.group(1), 16)] = name
            continue
        found = LOCATION.match(text)
        if found:
            path = found.group(1)
            continue
        found = INSTRUCTION.match(text)
        if found and path and ".word" not in text:
            paths[int(found.group(1), 16)] = path
    return paths, functions


def rows_of(objdump, image, paths):
    """(path, line, address, is_statement) of every row of the line table."""
    dump = subprocess.run([objdump, "--dwarf=decodedline", image], check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    by_name = {}
    for path in set(paths.values()):
        by_name.setdefault(os.path.basename(path), set()).add(path)
    header = None
    for text in dump.splitlines():
        found = HEADER.match(text)
        if found:
            header = found.group(1)
            continue
        found = ROW.match(text)
        if not found:
            continue
        name, line, address = found.group(1), int(found.group(2)), \
            int(found.group(3), 16)
        if address not in paths:
            continue  # the end of a sequence, or data
        if header and os.path.isabs(header) and \
                os.path.basename(header) == name:
            path = header
        elif os.path.basename(paths[address]) == name:
            path = paths[address]
        elif len(by_name.get(name, ())) == 1:
            path = next(iter(by_name[name]))
        else:
            continue
        yield path, line, address, found.group(4) == "x"


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2])
    objdump, image, source_dir, output = argv
    source_dir = os.path.realpath(source_dir)
    paths, functions = listing_of(objdump, image)
    # A line is reached when the run reached one of its statements'
    # starts, the addresses a debugger stops at for it. Rows that only
    # carry an instruction hoisted out of the line (a constant loaded
    # before a loop) would make it look reached when it was not; a line
    # with no statement of its own (an instruction folded into another
    # line's code) is reached with any of its instructions.
    lines = {}        # (path, line) -> [statement addresses, all addresses]
    for path, line, address, statement in rows_of(objdump, image, paths):
        relative = program_path(path, source_dir)
        if relative is None:
            continue
        where = lines.setdefault((relative, line), [set(), set()])
        where[1].add(address)
        if statement:
            where[0].add(address)
    files = {}
    for (path, line), (statements, every) in lines.items():
        files.setdefault(path, {"lines": [], "functions": []})
        files[path]["lines"].append(
            [line, [f"{a:#x}" for a in sorted(statements or every)]])
    for address, name in functions.items():
        starts = sorted((line, path) for (path, line), (st, every)
                        in lines.items() if address in every)
        if starts:
            line, path = starts[0]
            files[path]["functions"].append([name, line, f"{address:#x}"])
    table = {
        "files": {path: {"lines": sorted(entry["lines"]),
                         "functions": sorted(entry["functions"],
                                             key=lambda f: (f[1], f[0]))}
                  for path, entry in sorted(files.items())},
        "source_dir": source_dir,
    }
    with open(output, "w", encoding="utf-8") as out:
        json.dump(table, out, separators=(",", ":"))
        out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
