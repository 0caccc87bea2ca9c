#!/usr/bin/env python3
"""scripts/dvdtest-emu's own work: its gdb stub and its statuses.

usage: wrapper_test.py --list
       wrapper_test.py --emu DVDTEST_EMU --image DVDTEST_EMU_ELF CASE

Cases:
  loopback-only        --gdb PORT: whatever listens for gdb listens on
                       127.0.0.1 alone (ss and /proc/net agree), QEMU on no
                       TCP port at all, and its socket's folder is the
                       user's alone
  port-in-use          --gdb on a port another program holds: one line,
                       status 2, before the wrapper says anything else
  signal-while-waiting SIGINT, SIGTERM and SIGHUP end a run waiting for
                       gdb with 128+N, and leave no process or folder
  missing-qemu         status 7, with the command that installs QEMU
  missing-image        status 7, with the command that builds the image
  not-the-image        a text file, a little-endian ELF: one line, status 2

Exits 77 (skipped) without qemu-armeb.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
TIMEOUT = 30


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def session_pids(session):
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", encoding="latin-1") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[3]) == session:
                yield int(entry)


def socket_inodes(pids):
    inodes = {}
    for pid in pids:
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                match = re.fullmatch(r"socket:\[(\d+)\]", target)
                if match:
                    inodes[match.group(1)] = pid
        except OSError:
            continue
    return inodes


def tcp_listeners():
    """(address, port, inode) of every listening TCP socket."""
    found = []
    for table, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        try:
            with open(table, encoding="ascii") as rows:
                next(rows)
                for row in rows:
                    fields = row.split()
                    if fields[3] != "0A":
                        continue
                    address, port = fields[1].split(":")
                    found.append((address, int(port, 16), fields[9]))
        except OSError:
            continue
    return found


class Waiting:
    """dvdtest-emu --gdb PORT, started and listening for gdb."""

    def __init__(self, emu, image, port):
        self.port = port
        self.process = subprocess.Popen(
            [emu, "--gdb", str(port)], stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=dict(os.environ, DVDTEST_EMU_IMAGE=image),
            start_new_session=True)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if self.listeners() and self.qemu_pids():
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.kill()
        raise RuntimeError("dvdtest-emu --gdb did not start listening: " +
                           self.process.stderr.read().decode("latin-1"))

    def pids(self):
        return list(session_pids(self.process.pid))

    def qemu_pids(self):
        pids = []
        for pid in self.pids():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    if b"qemu" in cmdline.read().split(b"\0")[0]:
                        pids.append(pid)
            except OSError:
                continue
        return pids

    def socket_folder(self):
        """The folder of QEMU's socket, from its command line."""
        for pid in self.qemu_pids():
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                words = cmdline.read().decode("latin-1").split("\0")
            if "-g" in words:
                return os.path.dirname(words[words.index("-g") + 1])
        return None

    def listeners(self):
        mine = socket_inodes(self.pids())
        return [(address, port) for address, port, inode in tcp_listeners()
                if inode in mine]

    def stop(self):
        """Ends the wrapper as a user would, then whatever is left."""
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                pass
        self.kill()

    def kill(self):
        for pid in self.pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.wait()


def case_loopback_only(emu, image):
    stub = Waiting(emu, image, free_port())
    try:
        problems = []
        listeners = stub.listeners()
        if listeners != [("0100007F", stub.port)]:
            problems.append(f"listening sockets {listeners}, expected "
                            f"127.0.0.1:{stub.port} alone")
        qemu_sockets = socket_inodes(stub.qemu_pids())
        if any(inode in qemu_sockets for _, _, inode in tcp_listeners()):
            problems.append("QEMU itself listens on a TCP port")
        if shutil.which("ss"):
            ss = subprocess.run(["ss", "-Htlnp"], capture_output=True,
                                text=True, check=False).stdout
            for line in ss.splitlines():
                if any(f"pid={pid}," in line for pid in stub.pids()):
                    local = line.split()[3]
                    if local != f"127.0.0.1:{stub.port}":
                        problems.append(f"ss shows a listener on {local}")
        folder = stub.socket_folder()
        mode = os.stat(folder).st_mode & 0o777 if folder else None
        if mode != 0o700:
            problems.append(f"QEMU's socket folder {folder} has mode "
                            f"{mode:o}, not 700" if mode is not None else
                            "QEMU listens on no socket of a folder")
        return problems
    finally:
        stub.stop()


def case_port_in_use(emu, image):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        run = subprocess.run([emu, "--gdb", str(port)],
                             stdin=subprocess.DEVNULL, capture_output=True,
                             env=dict(os.environ, DVDTEST_EMU_IMAGE=image),
                             timeout=TIMEOUT, check=False)
    expected = (f"dvdtest-emu: cannot listen for gdb on 127.0.0.1:{port}: "
                "Address already in use\n")
    problems = []
    if run.returncode != 2:
        problems.append(f"status {run.returncode}, expected 2")
    if run.stderr.decode("latin-1") != expected:
        problems.append(f"stderr {run.stderr!r}, expected {expected!r}")
    if run.stdout:
        problems.append(f"stdout {run.stdout!r}")
    return problems


def running(pid):
    """Whether the process runs (a zombie that nobody reaped does not)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="latin-1") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def case_signal_while_waiting(emu, image):
    problems = []
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        stub = Waiting(emu, image, free_port())
        pids = stub.pids()
        folder = stub.socket_folder()
        os.kill(stub.process.pid, number)
        try:
            status = stub.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            stub.kill()
            problems.append(f"{number.name}: the wrapper went on waiting")
            continue
        if status != 128 + number:
            problems.append(f"{number.name}: status {status}, "
                            f"expected {128 + number}")
        deadline = time.monotonic() + 5
        while any(running(pid) for pid in pids) and \
                time.monotonic() < deadline:
            time.sleep(0.05)
        left = [pid for pid in pids if running(pid)]
        if left:
            problems.append(f"{number.name}: processes {left} left running")
            stub.kill()
        if folder is None or os.path.exists(folder):
            problems.append(f"{number.name}: the socket's folder {folder} "
                            "is left behind")
    return problems


def run_wrapper(emu, env):
    run = subprocess.run([emu], stdin=subprocess.DEVNULL, capture_output=True,
                         env=env, timeout=TIMEOUT, check=False)
    return run.returncode, run.stderr.decode("latin-1"), run.stdout


def expect(run, status, pattern):
    code, stderr, stdout = run
    problems = []
    if code != status:
        problems.append(f"status {code}, expected {status}")
    if not re.fullmatch(pattern, stderr):
        problems.append(f"stderr {stderr!r} does not match {pattern!r}")
    if stdout:
        problems.append(f"stdout {stdout!r}")
    return problems


def case_missing_qemu(emu, image):
    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, DVDTEST_EMU_IMAGE=image,
                   IOP_QEMU_ARMEB=os.path.join(scratch, "qemu-armeb"))
        return expect(run_wrapper(emu, env), 7,
                      r"dvdtest-emu: cannot start the program: qemu-armeb "
                      r"not found; install it with: apt-get install "
                      r"qemu-user\n")


def case_missing_image(emu, image):
    with tempfile.TemporaryDirectory() as scratch:
        missing = os.path.join(scratch, "dvdtest-emu.elf")
        env = dict(os.environ, DVDTEST_EMU_IMAGE=missing)
        return expect(run_wrapper(emu, env), 7,
                      r"dvdtest-emu: cannot start the program: no image at " +
                      re.escape(missing) + r"; build it with: cmake --preset "
                      r"armeb && cmake --build --preset armeb\n")


def case_not_the_image(emu, image):
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        text = os.path.join(scratch, "notes.txt")
        with open(text, "w", encoding="ascii") as out:
            out.write("not an image\n")
        little = shutil.which("true") or "/bin/true"
        for candidate in (text, little, scratch):
            env = dict(os.environ, DVDTEST_EMU_IMAGE=candidate)
            problems += [f"{candidate}: {problem}" for problem in expect(
                run_wrapper(emu, env), 2,
                r"dvdtest-emu: cannot use image '" + re.escape(candidate) +
                r"': it is not a 32-bit big-endian ELF image\n")]
    return problems


CASES = {
    "loopback-only": case_loopback_only,
    "port-in-use": case_port_in_use,
    "signal-while-waiting": case_signal_while_waiting,
    "missing-qemu": case_missing_qemu,
    "missing-image": case_missing_image,
    "not-the-image": case_not_the_image,
}
NEEDS_QEMU = {"loopback-only", "port-in-use", "signal-while-waiting",
              "missing-image", "not-the-image"}


def main(argv):
    if argv == ["--list"]:
        print(";".join(CASES))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--emu", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    options = parser.parse_args(argv)
    if options.case in NEEDS_QEMU and not (
            os.environ.get("IOP_QEMU_ARMEB") or shutil.which("qemu-armeb")):
        print("SKIPPED: qemu-armeb not found; install the Debian package "
              "qemu-user", file=sys.stderr)
        return SKIPPED
    if options.case in {"loopback-only", "port-in-use",
                        "signal-while-waiting"} and not shutil.which("python3"):
        print("SKIPPED: python3 not on PATH", file=sys.stderr)
        return SKIPPED
    problems = CASES[options.case](options.emu, options.image)
    if problems:
        print("FAILED:\n  " + "\n  ".join(problems), file=sys.stderr)
        return 1
    print(f"{options.case}: as documented")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
