#!/usr/bin/env python3
"""What the drive test costs on the big-endian processor, in instructions.

Runs the emulator image (the program with the shim as its kernel) once under
qemu-armeb with QEMU's instruction log (-d in_asm,exec,nochain) and counts
every guest instruction the run executes, function by function. It prints:

  - MD5's instructions per message byte (md5_* over the 2 MiB the program
    digests) and md5_process's instructions per 64-byte block (its calls
    take one block or more; the blocks are counted by its loop's runs);
  - the share of the run's instructions outside MD5, and the largest
    functions there;
  - the code and read-only data of the program image (dvdtest.elf).

The log is read from a pipe as QEMU writes it (about 170 MB for a run), so
nothing of it reaches the disk. With --max-per-byte or --max-size the bench
fails when MD5's cost or the image's size is above that figure; for a given
build the counts move by a few blocks' worth at most (about 0.01%) from one
run to the next, so they compare from one change to the next.

Usage: target_cost.py --qemu QEMU --nm NM --size SIZE
                      --emu-image dvdtest-emu.elf --image dvdtest.elf
                      [--max-per-byte N] [--max-size BYTES] [-- RUNNER-ARGS]

Exits 77 with a SKIPPED line when qemu-armeb cannot be found.
"""
import argparse
import bisect
import os
import shutil
import subprocess
import sys
import threading

SKIPPED = 77
DIGESTED_BYTES = 0x200000  # the program's range, 0x40000 up to 0x240000
BLOCK_BYTES = 64


class Functions:
    """The image's functions by address, from nm."""

    def __init__(self, nm, image):
        listing = subprocess.run([nm, "-C", "-S", "--defined-only", image],
                                 capture_output=True, text=True, check=True)
        spans = []
        for line in listing.stdout.splitlines():
            fields = line.split(maxsplit=3)
            if len(fields) != 4 or fields[2] not in "tTwW":
                continue
            start, size = int(fields[0], 16), int(fields[1], 16)
            if size > 0:
                spans.append((start, start + size, fields[3]))
        spans.sort()
        self.starts = [span[0] for span in spans]
        self.spans = spans
        self.entry = {}
        for start, _, name in spans:
            self.entry.setdefault(name, start)

    def name_of(self, address):
        index = bisect.bisect_right(self.starts, address) - 1
        if index >= 0 and address < self.spans[index][1]:
            return self.spans[index][2]
        return "(no symbol)"


def is_md5(name):
    return "md5_" in name.split("(")[0]


def count_log(stream, functions, totals, process_runs):
    """Adds up the instructions of every translation block executed.

    in_asm prints a block's instructions when QEMU translates it; the block
    then runs at once, and its first "Trace" line gives the host address of
    the translation, by which later runs of the same block are known.
    process_runs gets, for each translation block with instructions of
    md5_process, their addresses and how often the block ran.
    """
    pending = {}      # guest pc -> instruction counts by function
    translated = {}   # host code address -> instruction counts by function
    in_process = {}   # guest pc -> md5_process's addresses in that block
    block = None
    for raw in stream:
        if raw.startswith(b"Trace "):
            fields = raw.split()
            host = fields[2]
            pc = int(fields[3][1:].split(b"/")[1], 16)
            counts = pending.pop(pc, None)
            if counts is not None:
                translated[host] = counts
                addresses = in_process.pop(pc, None)
                if addresses:
                    process_runs[host] = [addresses, 0]
            else:
                counts = translated.get(host)
            if counts is None:
                raise RuntimeError(f"no translation for block at {pc:#x}")
            for name, n in counts:
                totals[name] = totals.get(name, 0) + n
            runs = process_runs.get(host)
            if runs is not None:
                runs[1] += 1
        elif raw.startswith(b"0x") and block is not None:
            address = int(raw.split(b":", 1)[0], 16)
            if not block:
                block_pc[0] = address
            block.append(address)
        elif raw.startswith(b"IN:"):
            block = []
            block_pc = [None]
        elif raw.strip() == b"" and block:
            by_name = {}
            addresses = []
            for address in block:
                name = functions.name_of(address)
                by_name[name] = by_name.get(name, 0) + 1
                if "md5_process" in name:
                    addresses.append(address)
            pending[block_pc[0]] = list(by_name.items())
            in_process[block_pc[0]] = addresses
            block = None


def code_and_rodata(size_tool, image):
    """Bytes of the image's allocated, read-only sections."""
    listing = subprocess.run([size_tool, "-A", image], capture_output=True,
                             text=True, check=True).stdout
    total = 0
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) != 3:
            continue
        name = fields[0]
        if name in (".text", ".rodata") or name.startswith((".text.",
                                                           ".rodata.")):
            total += int(fields[1])
    return total


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qemu")
    parser.add_argument("--nm", required=True)
    parser.add_argument("--size", required=True)
    parser.add_argument("--emu-image", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--max-per-byte", type=float)
    parser.add_argument("--max-size", type=int)
    parser.add_argument("runner_args", nargs="*")
    args = parser.parse_args(argv)

    qemu = args.qemu or os.environ.get("IOP_QEMU_ARMEB") or shutil.which(
        "qemu-armeb")
    if not qemu or not os.access(qemu, os.X_OK):
        print("SKIPPED: qemu-armeb not found; install the Debian package "
              "qemu-user", file=sys.stderr)
        return SKIPPED

    functions = Functions(args.nm, args.emu_image)
    if not any("md5_process" in name for name in functions.entry):
        print("target_cost.py: no md5_process in " + args.emu_image,
              file=sys.stderr)
        return 1

    read_end, write_end = os.pipe()
    command = [qemu, "-cpu", "arm926", "-d", "in_asm,exec,nochain",
               "-D", f"/dev/fd/{write_end}", args.emu_image] + args.runner_args
    totals = {}
    process_runs = {}
    failure = []

    def reader():
        try:
            with os.fdopen(read_end, "rb", buffering=1 << 20) as stream:
                count_log(stream, functions, totals, process_runs)
        except Exception as error:  # reported after the run
            failure.append(str(error))

    thread = threading.Thread(target=reader)
    thread.start()
    try:
        run = subprocess.run(command, pass_fds=(write_end,),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=600)
    except subprocess.TimeoutExpired:
        print("target_cost.py: the emulated run did not finish",
              file=sys.stderr)
        return 1
    finally:
        os.close(write_end)
        thread.join()

    console = run.stdout.decode("latin-1")
    if run.returncode != 0 or not console.endswith("(PASSED)\n"):
        sys.stderr.write(console + run.stderr.decode("latin-1"))
        print(f"target_cost.py: the emulated run exited with status "
              f"{run.returncode}", file=sys.stderr)
        return 1
    if failure:
        print("target_cost.py: reading QEMU's log: " + failure[0],
              file=sys.stderr)
        return 1

    total = sum(totals.values())
    md5 = sum(n for name, n in totals.items() if is_md5(name))
    process = sum(n for name, n in totals.items() if "md5_process" in name)
    per_byte = md5 / DIGESTED_BYTES
    # md5_process compresses one block or more a call, in a loop whose body
    # has no branch: each instruction of the body runs once a block, and
    # none of the function's runs more often.
    runs_at = {}
    for addresses, runs in process_runs.values():
        for address in addresses:
            runs_at[address] = runs_at.get(address, 0) + runs
    blocks = max(runs_at.values(), default=0)
    size = code_and_rodata(args.size, args.image)

    digest = next((line for line in console.splitlines()
                   if line.startswith("MD5 Sum: ")), "no digest line")
    print(f"run: {digest}; {total} instructions in all")
    print(f"MD5: {per_byte:.2f} instructions per byte ({md5} over "
          f"{DIGESTED_BYTES} bytes); md5_process "
          f"{process / max(blocks, 1):.1f} per {BLOCK_BYTES}-byte block "
          f"over {blocks} blocks")
    print(f"outside MD5: {100.0 * (total - md5) / total:.1f}% of the run's "
          f"instructions")
    for name, n in sorted(totals.items(), key=lambda item: -item[1])[:8]:
        if not is_md5(name):
            print(f"    {100.0 * n / total:5.1f}%  {name}")
    print(f"code+rodata of {os.path.basename(args.image)}: {size} B")

    status = 0
    if args.max_per_byte is not None and per_byte > args.max_per_byte:
        print(f"FAILED: MD5 takes {per_byte:.2f} instructions per byte, "
              f"above {args.max_per_byte}", file=sys.stderr)
        status = 1
    if args.max_size is not None and size > args.max_size:
        print(f"FAILED: code+rodata is {size} B, above {args.max_size} B",
              file=sys.stderr)
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
