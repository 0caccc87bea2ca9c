#!/usr/bin/env python3
"""gdb on the big-endian image, through dvdtest-emu --gdb.

usage: gdb_test.py --emu DVDTEST_EMU --image DVDTEST_EMU_ELF [--gdb GDB]

Starts the image with `dvdtest-emu --gdb PORT`, takes the attach command
the wrapper prints (which reads target/emu/dvdtest.gdb) and runs it in
gdb's batch mode with this file as gdb's script. In gdb the script checks
that the program is stopped at the image's entry point, that `list
do_MD5_sum` shows the read loop's source, breaks at do_MD5_sum (entered
with the range 0x40000 to 0x240000 in r1 and r2; r0 is the drive's
handle), then in the read loop's first digest step reads the loop's block
offset with `info locals` and the frames up to main with `bt`, breaks at
md5_finish, continues to the end and checks that the run ended with
status 0. Exits 77
(skipped), with the reason, when gdb-multiarch or qemu-armeb is missing.

start_stub() starts the image under the stub on a free port, run_gdb()
runs gdb's batch mode against it, and the gdb side lives in the functions
that take `gdb`. While gdb is attached, QEMU stops for it at every signal
the program gets, each kernel call's trap among them (some 4,100 in a
clean run), and the run takes QEMU seconds of processor time where one
without gdb takes a tenth of one: the other emulator tests run without it.
"""
import argparse
import json
import os
import re
import resource
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

SKIPPED = 77
# What a run may write: the tests write nothing, the runners only a few
# lines; the limit keeps a runaway writer from filling the disk.
FILE_SIZE_LIMIT = 16 << 20
STUB_TIMEOUT = 20  # seconds for QEMU to listen on the port
# Seconds for all of a test's sessions, within CTest's 300 s; QEMU, which
# runs in a session of its own, is killed when they end.
SESSION_TIMEOUT = 200
RESULT = "GDB-TEST-RESULT "
# The settings the wrapper's attach command reads, from the source tree.
GDB_SCRIPT = os.path.join(os.path.dirname(os.path.realpath(__file__)),
                          "dvdtest.gdb")
MD5_LINE = re.compile(r"^MD5 Sum: [0-9a-f]{32}$", re.M)

# --- The driver (plain Python) ----------------------------------------------


def missing_tools(gdb):
    """The reason the test cannot run here, or None."""
    if not shutil.which(gdb):
        return f"{gdb} not found; install the Debian package gdb-multiarch"
    if not (os.environ.get("IOP_QEMU_ARMEB") or shutil.which("qemu-armeb")):
        return "qemu-armeb not found; install the Debian package qemu-user"
    return None


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("", 0))
        return probe.getsockname()[1]


def session_processes(session):
    """The processes of a session (the wrapper's, which QEMU joins)."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", encoding="latin-1") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[3]) == session:
                yield entry


def listening(port, session):
    """Whether a process of the session listens on the TCP port: a
    listening socket on the port that is one of its descriptors, so that
    no other program that took the port counts."""
    sockets = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table, encoding="ascii") as rows:
                next(rows)
                for row in rows:
                    fields = row.split()
                    if (fields[3] == "0A" and
                            int(fields[1].rsplit(":", 1)[1], 16) == port):
                        sockets.add(f"socket:[{fields[9]}]")
        except OSError:
            continue
    if not sockets:
        return False
    for pid in session_processes(session):
        try:
            descriptors = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for descriptor in descriptors:
            try:
                if os.readlink(f"/proc/{pid}/fd/{descriptor}") in sockets:
                    return True
            except OSError:
                continue
    return False


class Stub:
    """dvdtest-emu --gdb PORT, running; its output collected as it comes."""

    def __init__(self, emu, image, port, args):
        self.image = image
        self.port = port
        self.process = subprocess.Popen(
            [emu, "--gdb", str(port), *args], stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=dict(os.environ, DVDTEST_EMU_IMAGE=image),
            start_new_session=True, preexec_fn=limit_file_size)
        self.stdout, self.stderr = bytearray(), bytearray()
        self.readers = [threading.Thread(target=self._drain, args=pipe,
                                         daemon=True)
                        for pipe in ((self.process.stdout, self.stdout),
                                     (self.process.stderr, self.stderr))]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def _drain(pipe, into):
        for chunk in iter(lambda: pipe.read1(4096), b""):
            into.extend(chunk)

    def text(self, which):
        return bytes(which).decode("latin-1")

    def wait(self, timeout):
        """The wrapper's exit status, once it ended; None if it did not."""
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        for reader in self.readers:
            reader.join(timeout=5)
        return status

    def kill(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, 9)
            except ProcessLookupError:
                pass
            self.process.wait()


def start_stub(emu, image, args=()):
    """The image started under the gdb stub, listening; a few ports are
    tried, since another program may take the free one first."""
    for _ in range(5):
        stub = Stub(emu, image, free_port(), args)
        deadline = time.monotonic() + STUB_TIMEOUT
        while time.monotonic() < deadline:
            if listening(stub.port, stub.process.pid):
                return stub
            if stub.process.poll() is not None:
                break
            time.sleep(0.05)
        stub.kill()
        stub.wait(5)
        if "cannot listen for gdb" not in stub.text(stub.stderr):
            raise RuntimeError("dvdtest-emu --gdb did not start the stub: " +
                               (stub.text(stub.stderr).strip() or
                                "no message"))
    raise RuntimeError("no free port for the gdb stub")


def attach_command(stub, gdb):
    """The attach command from the wrapper's first line, as argv."""
    deadline = time.monotonic() + 5  # the line precedes QEMU's socket
    while b"\n" not in stub.stderr and time.monotonic() < deadline:
        time.sleep(0.01)
    first = stub.text(stub.stderr).split("\n", 1)[0]
    _, found, command = first.partition("attach with: ")
    argv = shlex.split(command) if found else []
    expected = [os.path.basename(gdb), "-x", GDB_SCRIPT,
                os.path.realpath(stub.image),
                "-ex", f"target remote 127.0.0.1:{stub.port}"]
    if argv != expected:
        raise RuntimeError(f"dvdtest-emu printed {first!r}, not the command "
                           f"{shlex.join(expected)}")
    return argv


def run_gdb(stub, gdb, script, check, parameters, timeout):
    """Runs the printed attach command in batch mode with `script` as gdb's
    script, which runs its check_<check>; returns (results, gdb's
    output)."""
    argv = attach_command(stub, gdb)
    env = dict(os.environ, GDB_TEST_CHECK=check,
               GDB_TEST_PARAMETERS=json.dumps(parameters))
    command = [shutil.which(gdb), "-nx", "-batch", *argv[1:],
               "-x", os.path.abspath(script)]
    try:
        run = subprocess.run(command, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             env=env, timeout=timeout,
                             preexec_fn=limit_file_size)
    except subprocess.TimeoutExpired as expired:
        raise RuntimeError(f"gdb did not finish within {timeout:.0f} s") \
            from expired
    output = run.stdout.decode("latin-1")
    results = [json.loads(line.partition(RESULT)[2])
               for line in output.splitlines() if RESULT in line]
    if not results:
        raise RuntimeError("gdb's script did not finish; gdb said:\n" +
                           output.strip())
    return results[-1], output


# QEMU 7.2 hands the program's semihosting (its console) to the attached
# gdb and waits for gdb's answer in a read that the shim's timer signal
# (SIGALRM, every 20 ms) can interrupt; on EINTR the stub drops the
# connection, and gdb says "Remote communication error" in the middle of a
# console write. A session that ends so is run again, a few times at most.
DROPPED = "Remote communication error"
ATTEMPTS = 3


def session(emu, image, gdb, script, check, parameters, args=()):
    """A whole session: (results, gdb's output, the stub). Kills the stub
    whatever happens, also when CTest ends the test with SIGTERM."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAILED: terminated"))
    deadline = time.monotonic() + SESSION_TIMEOUT
    for attempt in range(1, ATTEMPTS + 1):
        stub = start_stub(emu, image, args)
        try:
            results, output = run_gdb(stub, gdb, script, check, parameters,
                                      max(1, deadline - time.monotonic()))
            if DROPPED in results.get("gdb error", "") and attempt < ATTEMPTS:
                print(f"note: QEMU's stub dropped gdb (attempt {attempt}); "
                      "running the session again")
                continue
            results["status"] = stub.wait(30)
            return results, output, stub
        except RuntimeError as error:
            stub.kill()
            stub.wait(5)
            raise RuntimeError(f"{error}\ndvdtest-emu said:\n" +
                               stub.text(stub.stderr)) from error
        finally:
            stub.kill()
    raise AssertionError("unreachable")


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--emu", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--gdb", default="gdb-multiarch")
    options = parser.parse_args(argv)
    reason = missing_tools(options.gdb)
    if reason:
        print(f"SKIPPED: {reason}", file=sys.stderr)
        return SKIPPED

    try:
        results, output, stub = session(options.emu, options.image,
                                        options.gdb, __file__, "breakpoints",
                                        {})
    except RuntimeError as error:
        print(f"FAILED: {error}", file=sys.stderr)
        return 1

    expected = {
        "started at the entry point": True,
        "stopped at do_MD5_sum": True,
        "do_MD5_sum's start (r1)": "0x40000",
        "do_MD5_sum's end (r2)": "0x240000",
        "list shows the read loop": True,
        "info locals": ["offset = 262144"],
        "backtrace": ["iop::md5_append", "iop::do_MD5_sum", "iop::main"],
        "stopped at md5_finish": True,
        "exit code gdb saw": 0,
        "status": 0,
    }
    problems = [f"{what}: {results.get(what)!r}, expected {value!r}"
                for what, value in expected.items()
                if results.get(what) != value]
    # The program's console: QEMU hands semihosting to an attached gdb, so
    # the lines come out of gdb; without a debugger they are the wrapper's.
    if not (MD5_LINE.search(output) or
            MD5_LINE.search(stub.text(stub.stdout))):
        problems.append("no \"MD5 Sum: \" line from the program")
    if problems:
        print("FAILED:\n  " + "\n  ".join(problems), file=sys.stderr)
        print("gdb said:\n" + output, file=sys.stderr)
        print("dvdtest-emu said:\n" + stub.text(stub.stderr), file=sys.stderr)
        return 1
    print("gdb stopped at the entry point, at do_MD5_sum(handle "
          f"{results['handle (r0)']}, 0x40000, 0x240000) and at md5_finish; "
          "the run ended with status 0")
    return 0


# --- The gdb side (run by gdb's Python) -------------------------------------


def gdb_address(gdb, expression):
    return int(gdb.parse_and_eval(expression)) & 0xFFFFFFFF


def gdb_setup(gdb):
    """Quiet batch settings; the shim's own signals pass straight through:
    SIGILL carries every kernel call, SIGALRM the shim's ticks."""
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    for signal in ("SIGILL", "SIGALRM", "SIGSEGV", "SIGBUS", "SIGPIPE"):
        gdb.execute(f"handle {signal} nostop noprint pass", to_string=True)


def gdb_entry_point(gdb):
    files = gdb.execute("info files", to_string=True)
    return int(re.search(r"Entry point: (0x[0-9a-f]+)", files).group(1), 16)


def gdb_stopped_at(gdb, address):
    return (gdb.selected_inferior().pid != 0 and
            gdb_address(gdb, "$pc") == address)


def gdb_run_to_end(gdb):
    """Continues until the program's process ends; its exit code."""
    gdb.execute("delete")
    gdb.execute("continue")
    if gdb.selected_inferior().pid != 0:
        return None
    code = gdb.parse_and_eval("$_exitcode")
    return None if code.type.code == gdb.TYPE_CODE_VOID else int(code)


def check_breakpoints(gdb, _parameters):
    results = {"started at the entry point":
               gdb_address(gdb, "$pc") == gdb_entry_point(gdb)}
    gdb_setup(gdb)
    # The image's debug information: the source of the read loop.
    listing = gdb.execute("list do_MD5_sum", to_string=True)
    results["list shows the read loop"] = \
        "for (u32 offset = start; offset < end;)" in listing
    md5_sum = gdb_address(gdb, "&'iop::do_MD5_sum'")
    finish = gdb_address(gdb, "&'iop::md5_finish'")
    # (Not the breakpoints' hit counts: a timer signal that arrives as gdb
    # steps off a breakpoint returns to it and counts a second hit.)
    gdb.Breakpoint(f"*{md5_sum:#x}")
    gdb.Breakpoint(f"*{finish:#x}")
    gdb.execute("continue")
    results["stopped at do_MD5_sum"] = gdb_stopped_at(gdb, md5_sum)
    if results["stopped at do_MD5_sum"]:
        results["handle (r0)"] = hex(gdb_address(gdb, "$r0"))
        results["do_MD5_sum's start (r1)"] = hex(gdb_address(gdb, "$r1"))
        results["do_MD5_sum's end (r2)"] = hex(gdb_address(gdb, "$r2"))
        # Inside the read loop: the first block's digest step, with the
        # loop's locals and the frames up to main.
        append = gdb.Breakpoint("iop::md5_append")
        gdb.execute("continue")
        gdb.execute("frame 1", to_string=True)
        results["info locals"] = [
            line for line in
            gdb.execute("info locals", to_string=True).splitlines()
            if line.startswith("offset = ")]
        results["backtrace"] = re.findall(
            r"^#\d+\s+(?:0x[0-9a-f]+ in )?(\S+)",
            gdb.execute("bt", to_string=True), re.M)
        append.delete()
        gdb.execute("continue")
    results["stopped at md5_finish"] = gdb_stopped_at(gdb, finish)
    results["exit code gdb saw"] = gdb_run_to_end(gdb)
    return results


def gdb_main(gdb, checks):
    """Runs the check that the driver named, from `checks` (a script's
    globals), and prints its results for the driver."""
    check = checks["check_" + os.environ["GDB_TEST_CHECK"]]
    try:
        results = check(gdb, json.loads(os.environ["GDB_TEST_PARAMETERS"]))
    except gdb.error as error:
        results = {"gdb error": str(error)}
    # On a line of its own, whatever the console left unfinished.
    print("\n" + RESULT + json.dumps(results), flush=True)


if __name__ == "__main__":
    try:
        import gdb as _gdb  # pylint: disable=import-error
    except ImportError:
        sys.exit(main(sys.argv[1:]))
    gdb_main(_gdb, globals())
