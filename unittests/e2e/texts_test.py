#!/usr/bin/env python3
"""The runner's fixed texts, byte for byte, through either runner.

usage: texts_test.py --list
       texts_test.py --runner RUNNER CASE

RUNNER is build/<preset>/dvdtest or scripts/dvdtest-emu (with
DVDTEST_EMU_IMAGE naming its image). The cases:

  usage-text            --help and -h print the usage text exactly, on
                        standard output, status 0
  check-refusals        --check with an option it cannot take: the one line
                        and status 2, nothing on standard output
  terminal-refusals     --write-disc - onto a terminal and --disc - from one
                        (a pseudo-terminal): one line, status 2, nothing
                        written to the terminal
  check-escaped-names   --check on a list whose names hold a backslash, a
                        line feed or a carriage return in mid-name, in
                        md5sum's escapes: the verdict lines as md5sum -c
                        writes them for files of the same names
  readme-install        the README's install recipe builds and installs
                        presets of an optimised build type (CMakePresets.json),
                        never the debug build

Every run is under a file-size limit. Exits 77 (skipped) when a tool a case
needs is missing.
"""
import argparse
import os
import pty
import re
import resource
import shutil
import subprocess
import sys
import tempfile

from case_main import SKIPPED, Failure, Skip, run_cases

RUN_TIMEOUT = 120
FILE_SIZE_LIMIT = 4 << 20

USAGE = """\
Usage: dvdtest [OPTION]...
  --disc FILE        serve this image instead of the built-in (-: stdin)
  --write-disc FILE  write the built-in disc to FILE (- stdout) whole; exit
  --fault SPEC       make a kernel call or drive command fail; repeatable
  --trace, --trace-file FILE  log to stderr/FILE;  --stack-fill  exact stack
  --expect-md5 HEX, --expect-map FILE, --expect-console FILE  1 if they differ
  --timeout SECONDS  end a program running so long without a call (10; 0: off)
  --seed N           seed of read%P and corrupt faults (default: the clock)
  --bad-map FILE     fail the reads of a ddrescue mapfile's bad areas
  --map FILE, --report FILE, --picture FILE, --junit FILE  write the run as a
                     ddrescue mapfile, JSON report, SVG read map, JUnit XML
  --check LIST       md5sum -c for disc images;  -j, --jobs N  N runs at a time
  --quiet, --status, --strict, --ignore-missing, -w, --warn  as md5sum -c
  --fail-on-errors, --slow-ms MS, --max-errors N, --max-slow N  see 5
  --sweep KINDS, --points FILE, --shrink, --shrink-status N  sweep/shrink plans
  --replay REPORT    rerun a report;  -h, --help, --version  help/version; exit
SPEC: open=N queue=fail heap=fail destroy=return alloc[@K]=fail free[@K]=fail
  receive[@K]=fail submit[@K]=refuse reset[@K]=R cmd86[@K]=R diskid[@K]=R
  read[@K]=R partition[@K]=R read:START-END=A read%P=A  A: R, corrupt, slow:MS
  @K: K-th call, @K-L: K to L, /N: every N-th;  R: timeout, error or a number
Exit status: 0 thread ended, 1 --expect-* failed, 2 usage/file error, 3 stopped
in exit, 4 hung, 5 --fail-on-errors/--max-*, 6 stdout failed, 7 runner failed,
8 narrow store, 9 faulted, 10 replay differs, 11 sweep found hangs, 12 not to
shrink, 141 stdout gone (quiet). Of several: first of 10 7 141 6 8 9 4 3 2 5 1.
"""

SEE_HELP = " (see dvdtest --help)\n"
NO_OUTPUTS = ("dvdtest: --check runs many images; no --map, --report or "
              "--picture with it" + SEE_HELP)
NO_DISC = ("dvdtest: --check takes the images and their digests from the "
           "list; no --disc or --expect-md5 with it" + SEE_HELP)


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


class Runner:
    def __init__(self, path, tmp):
        if not os.access(path, os.X_OK):
            raise Skip(f"runner {path} not found; build it first")
        self.path = path
        self.tmp = tmp

    def run(self, args, **how):
        how.setdefault("stdout", subprocess.PIPE)
        how.setdefault("stderr", subprocess.PIPE)
        try:
            done = subprocess.run([self.path] + args, timeout=RUN_TIMEOUT,
                                  preexec_fn=limit_file_size, **how)
        except subprocess.TimeoutExpired:
            raise Failure(f"the runner did not finish: {args}")
        return (done.returncode, (done.stdout or b"").decode("latin-1"),
                (done.stderr or b"").decode("latin-1"))

    def file(self, name):
        return os.path.join(self.tmp, name)


def expect(what, got, wanted):
    if got != wanted:
        raise Failure(f"{what}: got {got!r}, expected {wanted!r}")


# dvdtest-emu's help differs in its first line alone: its own name and the
# options its script takes first.
EMU_FIRST_LINE = ("Usage: dvdtest-emu [--gdb PORT] [--coverage FILE] "
                  "[OPTION]...  (either first)\n")


def case_usage_text(runner):
    usage = USAGE
    if "emu" in os.path.basename(runner.path):
        usage = EMU_FIRST_LINE + USAGE.split("\n", 1)[1]
    for option in ("--help", "-h"):
        expect(option, runner.run([option]), (0, usage, ""))
    print(f"--help and -h: the usage text exactly ({len(USAGE)} bytes)")


def case_check_refusals(runner):
    listing = runner.file("list.md5")
    with open(listing, "w") as f:
        f.write("0" * 32 + "  " + runner.file("none.iso") + "\n")
    cases = [
        (["--check", listing, "--map", runner.file("m")], NO_OUTPUTS),
        (["--report", runner.file("r"), "--check", listing], NO_OUTPUTS),
        ([f"--check={listing}", "--picture", runner.file("p")], NO_OUTPUTS),
        (["--check", listing, "--map", runner.file("m"), "--report",
          runner.file("r"), "--picture", runner.file("p")], NO_OUTPUTS),
        (["--check", listing, "--disc", listing], NO_DISC),
        (["--check", listing, "--expect-md5", "0" * 32], NO_DISC),
    ]
    for args, line in cases:
        expect(" ".join(args), runner.run(args), (2, "", line))
    made = sorted(n for n in os.listdir(runner.tmp) if n != "list.md5")
    expect("files made by refused runs", made, [])
    print(f"{len(cases)} refusals of --check: one line each, status 2, "
          f"no file made")


def on_terminal(runner, args, stream):
    """Runs with `stream` ("stdin" or "stdout") a pseudo-terminal; the
    status, standard error and what reached the terminal, read as it comes
    so that a runner that writes to it never waits."""
    controller, terminal = pty.openpty()
    streams = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
               stream: terminal}
    with tempfile.TemporaryFile() as err:
        process = subprocess.Popen([runner.path] + args, stderr=err,
                                   preexec_fn=limit_file_size, **streams)
        os.close(terminal)
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # EIO: the terminal's last holder closed it
                break
            if not chunk:
                break
            shown += chunk
        os.close(controller)
        status = process.wait(timeout=RUN_TIMEOUT)
        err.seek(0)
        said = err.read().decode("latin-1")
    return status, said, shown


def case_terminal_refusals(runner):
    status, err, shown = on_terminal(runner, ["--write-disc", "-"], "stdout")
    expect("--write-disc - onto a terminal", (status, err, shown),
           (2, "dvdtest: cannot write disc image '-': standard output is a "
               "terminal\n", b""))
    status, err, shown = on_terminal(runner, ["--disc", "-"], "stdin")
    expect("--disc - from a terminal", (status, err),
           (2, "dvdtest: cannot use disc image '-': standard input is a "
               "terminal\n"))
    print("--write-disc - onto a terminal and --disc - from one: refused "
          "with one line, status 2")


def md5_hex(data):
    import hashlib
    return hashlib.md5(data).hexdigest()


def md5sum_escaped(name):
    return (name.replace("\\", "\\\\").replace("\n", "\\n")
            .replace("\r", "\\r"))


def case_check_escaped_names(runner):
    md5sum = shutil.which("md5sum")
    if not md5sum:
        raise Skip("md5sum not found; install the Debian package coreutils")
    status, _, err = runner.run(["--write-disc", runner.file("built-in.iso")])
    if status != 0:
        raise Failure(f"--write-disc: {err}")
    with open(runner.file("built-in.iso"), "rb") as f:
        image = f.read()
    digest = md5_hex(image[0x40000:0x240000])
    # Names with the escaped bytes at the start, in the middle and at the
    # end, one of each alone and all of them, and a plain name between.
    names = ["a\\b", "text before\nafter", "cr\rin the middle", "plain.iso",
             "\\lead", "trail\n", "all\\of\nthem\r.iso", "two\\\\back"]
    ours = os.path.join(runner.tmp, "images")
    theirs = os.path.join(runner.tmp, "files")
    os.mkdir(ours)
    os.mkdir(theirs)
    with open(runner.file("ours.md5"), "w", newline="") as o, \
            open(runner.file("theirs.md5"), "w", newline="") as t:
        for i, name in enumerate(names):
            # Every other image fails, so that both verdicts are written.
            with open(os.path.join(ours, name), "wb") as f:
                f.write(image)
            contents = b"file %d" % i
            with open(os.path.join(theirs, name), "wb") as f:
                f.write(contents)
            good = i % 2 == 0
            for folder, right, stream in ((ours, digest, o),
                                          (theirs, md5_hex(contents), t)):
                path = os.path.join(folder, name)
                written = md5sum_escaped(path)
                line = (right if good else "0" * 32) + "  " + written
                stream.write(("\\" if written != path else "") + line + "\n")
    status, out, err = runner.run(["--check", runner.file("ours.md5")])
    ref = subprocess.run([md5sum, "-c", runner.file("theirs.md5")],
                         capture_output=True)
    reference = ref.stdout.decode("latin-1").replace(theirs, ours)
    # md5sum says FAILED alone; the runner names the kind after it.
    ours_lines = re.sub(r": FAILED \(digest differs\)\n", ": FAILED\n", out)
    if ours_lines != reference or status != ref.returncode:
        raise Failure(f"status {status}, md5sum -c {ref.returncode}; "
                      f"standard output\n{out!r}\nmd5sum -c's, for files of "
                      f"the same names\n{reference!r}\n{err}")
    if out.count(": FAILED (digest differs)\n") != len(names) // 2:
        raise Failure(f"verdicts {out!r}")
    print(f"{len(names)} names with md5sum's escapes: the verdict lines and "
          f"status of md5sum -c")


def case_readme_install(runner):
    import json
    source = os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    with open(os.path.join(source, "README.md")) as f:
        readme = f.read()
    with open(os.path.join(source, "CMakePresets.json")) as f:
        presets = {p["name"]: p for p in json.load(f)["configurePresets"]}
    section = readme[readme.index("## Installing"):]
    block = section[section.index("```sh\n") + 6:]
    block = block[:block.index("```")]
    lines = [l for l in block.splitlines() if "--install" in l]
    if not lines:
        raise Failure("README's Installing section has no cmake --install")
    for line in lines:
        configured = re.findall(r"cmake --preset (\S+)", line)
        installed = re.findall(r"cmake --install build/(\S+)", line)
        kind = [presets.get(p, {}).get("cacheVariables", {})
                .get("CMAKE_BUILD_TYPE") for p in configured]
        if configured != installed or not kind or \
                any(k not in ("Release", "MinSizeRel") for k in kind):
            raise Failure(f"README installs {installed} from presets "
                          f"{configured} of build types {kind}: {line}")
    print(f"README's install recipe: {len(lines)} optimised builds")


CASES = {
    "readme-install": case_readme_install,
    "usage-text": case_usage_text,
    "check-refusals": case_check_refusals,
    "terminal-refusals": case_terminal_refusals,
    "check-escaped-names": case_check_escaped_names,
}


def main(argv):
    return run_cases(argv, CASES, "dvdtest-texts-",
                     lambda case, options, scratch: case(Runner(options.runner, scratch)))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
