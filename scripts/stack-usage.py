#!/usr/bin/env python3
"""Deepest stack use of a linked IOP image, along its call graph.

usage: stack-usage.py --objdump OBJDUMP [--cxxfilt CXXFILT] [--entry SYMBOL]
                      [--goal BYTES] [--buffer FUNCTION=BYTES]
                      [--size SIZE [--size-goal BYTES]] IMAGE OBJECT...

With --size, first prints the image's code and read-only data (the "text"
of the size tool: every loaded section that is not writable).

A function's frame is the larger of two figures: the compiler's
stack-usage output for each OBJECT (-fstack-usage with -fcallgraph-info=su,
read from the .ci file beside the object, which names functions by their
symbols) and what its prologue in the image's disassembly takes from the
stack (PUSH, STMDB SP!, STR ... [SP, #-N]!, SUB SP, up to the first branch).
The compiler's figure leaves out the registers a variadic function saves
before its frame (printf's PUSH {r0, r1, r2, r3}), so taking the larger
keeps the figure from falling below what a run measures. Functions written
in assembly have no stack-usage output and are measured from their prologue
alone.

The call graph comes from the image's own disassembly, after linking:
every BL, BLX and tail-call B to the start of a function. An indirect call
(BLX or BX through a register other than LR) may reach any function whose
address the image holds as data; calls into the kernel's trap stubs and
the semihosting stubs leave the program's stack.

A tail call (B) releases the caller's frame before the callee runs; a call
(BL, BLX) keeps it. Prints the call graph, the deepest path from the entry
and its total, and exits 1 only when the graph cannot be measured (a cycle,
or a frame of dynamic size).

The goal (--goal) is for the stack the path uses beyond a buffer that a
function's frame holds by design: with --buffer FUNCTION=BYTES (FUNCTION by
its symbol or its name without parameters, for instance
iop::do_MD5_sum=1024), the total is reported as that buffer and the rest,
and the rest is held against the goal. Without --buffer, or when FUNCTION
is not on the deepest path, the whole total is.
"""
import argparse
import os
import re
import subprocess
import sys

BRANCH = re.compile(r"^(bl|blx|b|bx)(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|"
                    r"lt|gt|le|al)?$")


def run(*command):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE,
                          text=True).stdout


def read_frames(objects):
    """symbol -> (frame bytes, bounded) from the .ci files of the objects."""
    frames = {}
    node = re.compile(r'node: \{ title: "([^"]+)" label: "(.*?)"')
    size = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)")
    for obj in objects:
        stem, _ = os.path.splitext(obj)
        path = stem + ".ci"
        if not os.path.exists(path):
            continue  # assembly: measured from the disassembly
        with open(path, encoding="utf-8", errors="replace") as ci:
            for line in ci:
                m = node.search(line)
                if not m:
                    continue
                s = size.search(m.group(2))
                if not s:
                    continue  # a function declared here, defined elsewhere
                symbol = m.group(1).rsplit(":", 1)[-1]
                bytes_, kind = int(s.group(1)), s.group(2)
                bounded = kind == "static" or "bounded" in kind
                old = frames.get(symbol, (0, True))
                frames[symbol] = (max(old[0], bytes_), old[1] and bounded)
    return frames


def read_image(objdump, image):
    """Functions with their instructions, and the words held as data."""
    functions = {}  # start address -> (symbol, [(mnemonic, operands)])
    words = set()
    current = None
    for line in run(objdump, "-d", "--no-show-raw-insn", image).splitlines():
        head = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
        if head:
            current = []
            functions[int(head.group(1), 16)] = (head.group(2), current)
            continue
        body = re.match(r"^\s*[0-9a-f]+:\s+(\S+)\s*(.*)$", line)
        if body and current is not None:
            mnemonic, operands = body.group(1), body.group(2)
            if mnemonic == ".word":
                words.add(int(operands.split()[0], 16))
            current.append((mnemonic, operands.split("@")[0].strip()))
    # Function pointers held in data.
    for line in run(objdump, "-s", "-j", ".rodata", "-j", ".data",
                    image).splitlines():
        m = re.match(r"^ ([0-9a-f]+) ((?:[0-9a-f]{8} ?){1,4})", line)
        if m and int(m.group(1), 16) % 4 == 0:
            words.update(int(w, 16) for w in m.group(2).split())
    return functions, words


def pushed_registers(operands):
    """Registers in a register list such as {r4, r5, lr} or {r4-r7}."""
    count = 0
    for item in operands.strip("{} ").split(","):
        item = item.strip()
        span = re.fullmatch(r"r(\d+)-r(\d+)", item)
        count += int(span.group(2)) - int(span.group(1)) + 1 if span else 1
    return count


def prologue_frame(instructions):
    """Bytes a function's prologue takes from the stack before its first
    branch: pushes, stores with a pre-decremented sp and SUB SP."""
    frame = 0
    for mnemonic, operands in instructions:
        if BRANCH.match(mnemonic):
            break
        if mnemonic == "push":
            frame += 4 * pushed_registers(operands)
        elif mnemonic in ("stmdb", "stmfd") and operands.startswith("sp!"):
            frame += 4 * pushed_registers(operands.split(",", 1)[1])
        elif mnemonic == "str":
            m = re.search(r"\[sp, #-(\d+)\]!$", operands)
            frame += int(m.group(1)) if m else 0
        elif mnemonic == "sub":
            m = re.fullmatch(r"sp, sp, #(\d+)", operands)
            frame += int(m.group(1)) if m else 0
    return frame


VENEER = re.compile(r"^__(.+)_(?:from_arm|from_thumb|veneer)$")


def build_graph(functions, words):
    """symbol -> list of (callee, keeps the caller's frame, indirect)."""
    by_address = {address: name for address, (name, _) in functions.items()}
    # The linker's interworking veneers hold their target's address only to
    # jump there: that does not make the target a callback.
    veneer_words = set()
    for address, (name, instructions) in functions.items():
        if VENEER.match(name):
            veneer_words.update(int(operands.split()[0], 16)
                                for mnemonic, operands in instructions
                                if mnemonic == ".word")
    address_taken = sorted({by_address[w & ~1] for w in words - veneer_words
                            if (w & ~1) in by_address})
    graph = {}
    for name, instructions in functions.values():
        veneer = VENEER.match(name)
        if veneer:
            graph[name] = [(veneer.group(1), False, False)]
            continue
        calls = []
        for mnemonic, operands in instructions:
            m = BRANCH.match(mnemonic)
            if not m:
                continue
            keeps = m.group(1) in ("bl", "blx")
            target = re.search(r"<([^+>]+)>$", operands)
            if target:
                if target.group(1) != name:
                    calls.append((target.group(1), keeps, False))
            elif re.fullmatch(r"r\d+|ip", operands) and operands != "lr":
                calls.extend((callee, keeps, True) for callee in address_taken)
        graph[name] = calls
    return graph, address_taken


def leaves_the_program(name):
    """Trap and semihosting stubs: the call leaves the program's stack."""
    return name.startswith("KRN_") or name.startswith("__sys_")


def deepest(graph, frames, entry):
    """(total, path) of the deepest stack from entry.

    Direct recursion raises ValueError. An indirect call is taken to reach
    any callback but never one that is already active on the path: the
    callbacks of an output sink call each other, never themselves.
    """
    memo = {}
    active = set()

    def visit(name):
        """(total, path, whether an indirect edge was left out below)."""
        if name in memo:
            return memo[name]
        active.add(name)
        frame = frames.get(name, 0)
        best = (frame, [(name, frame)])
        pruned = False
        if not leaves_the_program(name):
            for callee, keeps, indirect in graph.get(name, []):
                if callee in active:
                    if not indirect:
                        raise ValueError(f"recursion through {callee}")
                    pruned = True
                    continue
                total, path, below = visit(callee)
                pruned = pruned or below
                total += frame if keeps else 0
                if total > best[0]:
                    best = (total, [(name, frame if keeps else 0)] + path)
        active.discard(name)
        result = (best[0], best[1], pruned)
        if not pruned:
            memo[name] = result
        return result

    total, path, _ = visit(entry)
    return total, path


def demangler(cxxfilt, names):
    if not cxxfilt:
        return {n: n for n in names}
    names = sorted(names)
    out = subprocess.run([cxxfilt], input="\n".join(names), text=True,
                         stdout=subprocess.PIPE, check=True).stdout
    return dict(zip(names, out.splitlines()))


def report_size(size, image, goal):
    lines = run(size, "--format=berkeley", image).splitlines()
    text = int(lines[1].split()[0])
    verdict = "within" if text < goal else "OVER"
    print(f"Code and read-only data: {text} bytes ({verdict} the goal of "
          f"under {goal} bytes)\n")


def buffer_option(text):
    """FUNCTION=BYTES of --buffer."""
    function, _, size = text.rpartition("=")
    if not function or not size.isdigit():
        raise argparse.ArgumentTypeError(
            f"expected FUNCTION=BYTES, not {text!r}")
    return function, int(size)


def summary(total, path, pretty, buffer, goal):
    """The closing line: the total, the buffer held by design, the goal."""
    line = f"Deepest stack use: {total} bytes on the path above"
    if buffer:
        function, size = buffer
        holder = next((name for name, frame in path
                       if function in (name, pretty[name].split("(")[0])
                       and frame >= size), None)
        if holder is not None:
            rest = total - size
            verdict = "within" if rest < goal else "OVER"
            return (f"{line}, of which {size} bytes are the buffer that "
                    f"{function}'s frame holds by design; the other "
                    f"{rest} bytes are {verdict} the goal of under {goal} "
                    f"bytes")
        line += (f", which does not hold {function}'s {size}-byte buffer; "
                 f"all of it counts")
    verdict = "within" if total < goal else "OVER"
    return f"{line} ({verdict} the goal of under {goal} bytes)"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--cxxfilt")
    parser.add_argument("--entry", default="_start")
    parser.add_argument("--goal", type=int, default=1024)
    parser.add_argument("--buffer", type=buffer_option)
    parser.add_argument("--size")
    parser.add_argument("--size-goal", type=int, default=8192)
    parser.add_argument("image")
    parser.add_argument("objects", nargs="*")
    args = parser.parse_args()

    try:
        if args.size:
            report_size(args.size, args.image, args.size_goal)
        functions, words = read_image(args.objdump, args.image)
        compiled = read_frames(args.objects)
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"stack-usage.py: {error}", file=sys.stderr)
        return 1

    frames = {}
    unbounded = []
    beyond_compiler = {}  # symbol -> the compiler's smaller figure
    for name, instructions in functions.values():
        frames[name] = prologue_frame(instructions)
        if name in compiled:
            figure, bounded = compiled[name]
            if not bounded:
                unbounded.append(name)
            if frames[name] > figure:
                beyond_compiler[name] = figure
            frames[name] = max(frames[name], figure)
    graph, address_taken = build_graph(functions, words)
    if args.entry not in graph:
        print(f"stack-usage.py: no function {args.entry} in {args.image}",
              file=sys.stderr)
        return 1

    pretty = demangler(args.cxxfilt, set(graph) |
                       {c for calls in graph.values() for c, _, _ in calls})
    print("Call graph (frame in bytes; -> call, => tail call, * indirect "
          "targets):")
    for address in sorted(functions):
        name = functions[address][0]
        callees = []
        for callee, keeps, indirect in graph[name]:
            text = ("-> " if keeps else "=> ") + (
                "* (a callback, through a pointer)" if indirect
                else pretty[callee])
            if text not in callees:
                callees.append(text)
        marker = "*" if name in address_taken else " "
        note = (f"  (the compiler says {beyond_compiler[name]}; the prologue "
                f"takes {frames[name]})" if name in beyond_compiler else "")
        print(f"  {frames[name]:5d} {marker} {pretty[name]}{note}")
        for text in callees:
            print(f"              {text}")

    try:
        total, path = deepest(graph, frames, args.entry)
    except ValueError as error:
        print(f"stack-usage.py: cannot measure: {error}", file=sys.stderr)
        return 1
    print(f"\nDeepest path from {args.entry}:")
    for name, frame in path:
        print(f"  {frame:5d}  {pretty[name]}")
    print(summary(total, path, pretty, args.buffer, args.goal))
    if unbounded:
        print("stack-usage.py: frames of dynamic size: " +
              ", ".join(pretty[n] for n in unbounded), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
