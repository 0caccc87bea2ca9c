#!/usr/bin/env python3
"""Runs a big-endian ARM image under QEMU's user mode (qemu-armeb).

usage: run_qemu.py [--closing-line REGEX] IMAGE [ARG...]

Exits 77, the tests' "skipped" status, with one line on stderr naming the
package to install, when qemu-armeb is not on PATH (or in $IOP_QEMU_ARMEB).
Otherwise runs the image with QEMU's own standard streams and exits with
its status (128 + N when the image was killed by signal N).

With --closing-line, the image's output (both streams) is captured and
echoed, and the run fails unless the image exits with status 0 and the last
line it printed matches REGEX in full.
"""
import os
import re
import shutil
import subprocess
import sys

SKIPPED = 77


def main(argv):
    closing = None
    if len(argv) >= 2 and argv[0] == "--closing-line":
        closing = re.compile(argv[1])
        argv = argv[2:]
    if not argv:
        print("run_qemu.py: no image given", file=sys.stderr)
        return 2

    qemu = os.environ.get("IOP_QEMU_ARMEB") or shutil.which("qemu-armeb")
    if not qemu or not os.access(qemu, os.X_OK):
        print("SKIPPED: qemu-armeb not found; install the Debian package "
              "qemu-user", file=sys.stderr)
        return SKIPPED

    command = [qemu] + argv
    try:
        if closing is None:
            status = subprocess.run(command, timeout=600).returncode
            return 128 - status if status < 0 else status
        run = subprocess.run(command, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=600)
    except subprocess.TimeoutExpired:
        print(f"run_qemu.py: {argv[0]} did not finish", file=sys.stderr)
        return 1

    text = run.stdout.decode("latin-1")
    sys.stdout.write(text)
    status = 128 - run.returncode if run.returncode < 0 else run.returncode
    lines = text.splitlines()
    last = lines[-1] if lines else ""
    if status != 0:
        print(f"run_qemu.py: {argv[0]} exited with status {status}",
              file=sys.stderr)
        return status
    if not closing.fullmatch(last):
        print(f"run_qemu.py: last line {last!r} does not match "
              f"{closing.pattern!r}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
