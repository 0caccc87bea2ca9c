#!/usr/bin/env python3
"""Checks the big-endian IOP image with the cross binutils.

usage:
  check_image.py elf READELF IMAGE --base BASE
      an ELF32 big-endian ARM executable (BE32, EABI 5), entered at _start at
      the fixed address BASE; loadable segments page-aligned in memory and in
      the file, above the word-only region and clear of the open heap.
  check_image.py kernel-stubs OBJDUMP FILE...
      each of the ten trap stubs is its trap word followed by BX LR (the
      alignment padding after a stub is not looked at).
  check_image.py init-stack READELF IMAGE
      _initStack is an object of exactly as many bytes as the _initStackSize
      word holds, 0x20000, word-aligned.
  check_image.py semihosting-stubs OBJDUMP FILE... [--only NAME]
      each of the 22 semihosting stubs (or only NAME) is Thumb code: the word
      into r1, the operation number into r0, SVC 0xAB, BX LR.

FILE may be the image or the objects it is linked from.

Prints one line per failure and exits 1 if there was any.
"""
import argparse
import re
import struct
import subprocess
import sys

PAGE = 0x1000
WORD_ONLY_LIMIT = 0x017FFFFF
OPEN_HEAP = (0x17418000, 0x17438000)

# Operation numbers of the kernel's calls and of the semihosting requests.
# Written here again on purpose: the image is checked against a list of its
# own, not against kernel/operations.h, from which the stubs were built.
KERNEL_STUBS = {
    "KRN_DestroyThread": 0x02,
    "KRN_SetThreadPriority": 0x09,
    "KRN_CreateMessageQueue": 0x0A,
    "KRN_ReceiveMessage": 0x0E,
    "KRN_CreateHeap": 0x16,
    "KRN_Alloc": 0x18,
    "KRN_Free": 0x1A,
    "KRN_Open": 0x1C,
    "KRN_Ioctl": 0x21,
    "KRN_IoctlAsync": 0x28,
}
SEMIHOSTING_STUBS = {
    "__sys_open": 0x01, "__sys_close": 0x02, "__sys_writec": 0x03,
    "__sys_write0": 0x04, "__sys_write": 0x05, "__sys_read": 0x06,
    "__sys_readc": 0x07, "__sys_iserror": 0x08, "__sys_istty": 0x09,
    "__sys_seek": 0x0A, "__sys_flen": 0x0C, "__sys_tmpnam": 0x0D,
    "__sys_remove": 0x0E, "__sys_rename": 0x0F, "__sys_clocK": 0x10,
    "__sys_time": 0x11, "__sys_system": 0x12, "__sys_errno": 0x13,
    "__sys_get_cmdline": 0x15, "__sys_heapinfo": 0x16,
    "__sys_elapsed": 0x30, "__sys_tickfreq": 0x31,
}

failures = []


def fail(message):
    failures.append(message)
    print(f"FAIL: {message}")


def run(*command):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE,
                          text=True).stdout


def header_field(text, name):
    match = re.search(rf"^\s*{re.escape(name)}:\s*(.*)$", text, re.M)
    return match.group(1).strip() if match else ""


def symbols(readelf, image):
    """name -> (value, size, type) from the symbol table."""
    table = {}
    for line in run(readelf, "-sW", image).splitlines():
        parts = line.split()
        if len(parts) == 8 and parts[0][:-1].isdigit():
            table[parts[7]] = (int(parts[1], 16), int(parts[2], 0), parts[3])
    return table


def check_elf(image, readelf, base):
    header = run(readelf, "-hW", image)
    expected = {
        "Class": "ELF32",
        "Data": "2's complement, big endian",
        "Type": "EXEC (Executable file)",
        "Machine": "ARM",
    }
    for name, value in expected.items():
        if header_field(header, name) != value:
            fail(f"{name} is {header_field(header, name)!r}, not {value!r}")
    flags = header_field(header, "Flags")
    if "Version5 EABI" not in flags:
        fail(f"flags {flags!r}: not EABI version 5")
    if "BE8" in flags:
        fail(f"flags {flags!r}: BE8 code, but ARMv5 big-endian is BE32")

    entry = int(header_field(header, "Entry point address"), 16)
    start = symbols(readelf, image).get("_start")
    if entry != base:
        fail(f"entry point 0x{entry:x}, not the fixed address 0x{base:x}")
    if start is None or start[0] != entry:
        fail("the entry point is not _start")

    loads = []
    for line in run(readelf, "-lW", image).splitlines():
        parts = line.split()
        if parts and parts[0] == "LOAD":
            offset, vaddr, _, filesz, memsz = (int(p, 16) for p in parts[1:6])
            loads.append((offset, vaddr, filesz, memsz))
    if not loads:
        fail("no loadable segment")
    elif loads[0][1] != base:
        fail(f"first segment at 0x{loads[0][1]:x}, not 0x{base:x}")
    for offset, vaddr, filesz, memsz in loads:
        where = f"segment at 0x{vaddr:x}"
        if vaddr % PAGE or (filesz and offset % PAGE):
            fail(f"{where}: not page-aligned (file offset 0x{offset:x})")
        if filesz > memsz:
            fail(f"{where}: more in the file than in memory")
        if vaddr <= WORD_ONLY_LIMIT:
            fail(f"{where}: inside the word-only region")
        if vaddr < OPEN_HEAP[1] and vaddr + memsz > OPEN_HEAP[0]:
            fail(f"{where}: overlaps the open heap's region")


def disassembly(objdump, files):
    """name -> list of (address, hex encoding, instruction text)."""
    functions = {}
    current = None
    for line in run(objdump, "-d", *files).splitlines():
        head = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
        if head:
            current = functions.setdefault(head.group(2), [])
            continue
        body = re.match(r"^\s*([0-9a-f]+):\s+([0-9a-f]+)\s*(.*)$", line)
        if body and current is not None:
            current.append((int(body.group(1), 16), body.group(2),
                            " ".join(body.group(3).split())))
    return functions


def check_kernel_stubs(files, objdump):
    functions = disassembly(objdump, files)
    for name, number in KERNEL_STUBS.items():
        code = functions.get(name)
        if code is None:
            fail(f"{name}: not in the image")
            continue
        # A stub is two words; what the disassembly shows after them up to
        # the next symbol is the padding that aligns it.
        words = [encoding for _, encoding, _ in code][:2]
        trap = f"{0xE6000010 + number * 32:08x}"
        if words != [trap, "e12fff1e"]:
            fail(f"{name}: {words}, not [{trap}, e12fff1e (bx lr)]")


def word_at(image, address):
    """The big-endian word at `address` in the loaded image, or None."""
    with open(image, "rb") as elf:
        data = elf.read()
    phoff, = struct.unpack_from(">I", data, 28)
    phentsize, phnum = struct.unpack_from(">HH", data, 42)
    for index in range(phnum):
        kind, offset, vaddr, _, filesz, _, _, _ = struct.unpack_from(
            ">8I", data, phoff + index * phentsize)
        if kind == 1 and vaddr <= address and address + 4 <= vaddr + filesz:
            return struct.unpack_from(">I", data, offset + address - vaddr)[0]
    return None


def check_init_stack(image, readelf):
    table = symbols(readelf, image)
    stack = table.get("_initStack")
    size_word = table.get("_initStackSize")
    if stack is None or size_word is None:
        fail("_initStack or _initStackSize is not in the symbol table")
        return
    if size_word[1] != 4:
        fail(f"_initStackSize is {size_word[1]} bytes, not one word")
    size = word_at(image, size_word[0])
    if size is None:
        fail("_initStackSize's word is not in a loaded segment")
        return
    if size != 0x20000:
        fail(f"_initStackSize holds 0x{size:x}, not 0x20000")
    if stack[2] != "OBJECT" or stack[1] != size:
        fail(f"_initStack is a {stack[2]} of {stack[1]} bytes, "
             f"not an object of the {size} bytes _initStackSize holds")
    if stack[0] % 4:
        fail(f"_initStack at 0x{stack[0]:x} is not word-aligned")


def check_semihosting_stubs(files, objdump, only):
    functions = disassembly(objdump, files)
    if only is not None and only not in SEMIHOSTING_STUBS:
        fail(f"{only}: not a semihosting stub")
    for name, number in SEMIHOSTING_STUBS.items():
        if only is not None and name != only:
            continue
        code = functions.get(name)
        if code is None:
            fail(f"{name}: not in the image")
            continue
        thumb = all(len(encoding) == 4 for _, encoding, _ in code)
        if not thumb:
            fail(f"{name}: not Thumb code")
        texts = [text.split("@")[0].strip() for _, _, text in code]
        expected = ["movs r1, r0", f"movs r0, #{number}", "svc 171",
                    "bx lr"]
        if texts != expected:
            fail(f"{name}: {texts}, not {expected}")


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("command",
                        choices=["elf", "kernel-stubs", "semihosting-stubs",
                                 "init-stack"])
    parser.add_argument("tool")
    parser.add_argument("files", nargs="+")
    parser.add_argument("--base", type=lambda text: int(text, 0))
    parser.add_argument("--only")
    args = parser.parse_args()
    try:
        if args.command == "elf":
            if args.base is None or len(args.files) != 1:
                parser.error("elf takes one image and --base")
            check_elf(args.files[0], args.tool, args.base)
        elif args.command == "init-stack":
            if len(args.files) != 1:
                parser.error("init-stack takes one image")
            check_init_stack(args.files[0], args.tool)
        elif args.command == "kernel-stubs":
            check_kernel_stubs(args.files, args.tool)
        else:
            check_semihosting_stubs(args.files, args.tool, args.only)
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"check_image.py: {error}", file=sys.stderr)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
