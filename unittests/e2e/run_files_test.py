#!/usr/bin/env python3
"""The run's files and statuses, checked with the real tools that read them.

usage: run_files_test.py --list
       run_files_test.py --runner RUNNER CASE

RUNNER is build/<preset>/dvdtest or scripts/dvdtest-emu (with
DVDTEST_EMU_IMAGE naming its image). The cases:

  map-ddrescuelog      --map read by GNU ddrescuelog (-t and -l-) agrees
                       with the fault plan; -D says 0 only for a clean run
  bad-map-round-trip   a map given back as --bad-map fails the same blocks
                       and gives the same digest
  report-schema        reports of many fault plans validated against
                       docs/report.schema.json by /usr/bin/python3's
                       jsonschema, and their facts against the console
  picture-tools        the picture is well-formed (xmllint), a real renderer
                       draws it (rsvg-convert), and its cells and legend
                       agree with the report
  check-list           --check against md5sum -c on lists of the same
                       shape: the same verdict lines and exit statuses
  fail-on-errors       the status of --fail-on-errors for each kind of run
  outputs-unwritable   an output file that cannot be written: status 2, one
                       line, no run; a file cut by the file-size limit
                       leaves the old one as it was and no temporary file
  outputs-same-file    an output that is an input (also through a link or
                       another name) or another output: status 2, one
                       line, nothing written, every input's md5 unchanged
  outputs-through-links  a link stays a link and its file gets the bytes;
                       /dev/stdout, a link to /proc/self/fd/1 and a pipe
                       are written as streams; a stream's reader gone is
                       the quiet 141
  no-temporary-names   while a run is under way its outputs have no name
                       beside their targets, and a run killed by SIGTERM
                       or SIGKILL leaves none
  report-final-status  the report states the status the runner exits with
                       (a picture cut by the file-size limit, a stream's
                       reader gone), the status table's words and the
                       stack figure
  disc-stdin-offset    --disc - on a file reads from where standard input
                       stands, as a filter does
  junit-consumers      --junit files of runs that pass, fail and end in
                       error validated by xmllint against docs/junit.xsd and
                       read by Debian's junitparser: the counts of tests,
                       failures and errors, the status's words, the summary
                       line, the seed and the faults as given
  thresholds           --slow-ms, --max-errors and --max-slow: status 5 and
                       one line exactly when a threshold is passed; slow
                       reads in the summary, the report and the picture
  expected-outcomes    --expect-map (a map of another run, also one
                       ddrescuelog rewrote) and --expect-console: 0 when the
                       run gives them, else 1 and one line naming the first
                       differing blocks or the numbered line
  trace-read-index     every read command's trace line carries read=K, the
                       K of read@K: consecutive from 1, none on a refused
                       submission, the faulted read at its number
  trace-file-stdout    --trace-file - (or /dev/stdout) is refused with one
                       line and status 2, before the program runs

Every run is under a file-size limit. Exits 77 (skipped) when a tool a case
needs is missing, naming its Debian package.
"""
import argparse
import hashlib
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

from case_main import SKIPPED, Failure, Skip, run_cases
import xml.etree.ElementTree as ElementTree

RUN_TIMEOUT = 120
FILE_SIZE_LIMIT = 4 << 20
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
SCHEMA = os.path.join(SOURCE_DIR, "docs", "report.schema.json")
JUNIT_SCHEMA = os.path.join(SOURCE_DIR, "docs", "junit.xsd")

RANGE_START = 0x40000
RANGE_END = 0x240000
BLOCK = 1024
BLOCKS = (RANGE_END - RANGE_START) // BLOCK
SVG = "{http://www.w3.org/2000/svg}"
DIGEST = "c0af631cb2efb1c47e7beeeb8d7a5b39"  # of the built-in disc


def need(tool, package):
    path = shutil.which(tool)
    if not path:
        raise Skip(f"{tool} not found; install the Debian package {package}")
    return path


def limit(size):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return apply


class Runner:
    def __init__(self, path, tmp):
        if not os.access(path, os.X_OK):
            raise Skip(f"runner {path} not found; build it first")
        self.path = os.path.abspath(path)
        self.tmp = tmp

    def run(self, args, file_limit=FILE_SIZE_LIMIT, cwd=None, stdin=None,
            stdout=subprocess.PIPE, pass_fds=()):
        try:
            done = subprocess.run([self.path] + args, stdout=stdout,
                                  stderr=subprocess.PIPE, stdin=stdin,
                                  timeout=RUN_TIMEOUT, cwd=cwd,
                                  pass_fds=pass_fds,
                                  preexec_fn=limit(file_limit))
        except subprocess.TimeoutExpired:
            raise Failure(f"the runner did not finish: {args}")
        return done.returncode, (done.stdout or b"").decode("latin-1"), \
            done.stderr.decode("latin-1")

    def file(self, name):
        return os.path.join(self.tmp, name)


def faults(*specs):
    args = []
    for spec in specs:
        args += ["--fault", spec]
    return args


def blocks_of(start, end):
    """The block numbers (offset / 1024) of the range's blocks that overlap
    [start, end)."""
    first = max(start, RANGE_START) // BLOCK
    last = (min(end, RANGE_END) + BLOCK - 1) // BLOCK
    return list(range(first, last))


def digest_of(console):
    m = re.search(r"^MD5 Sum: ([0-9a-f]{32})$", console, re.MULTILINE)
    return m.group(1) if m else None


def report_blocks(report):
    """The report's blocks one by one, as dicts of its blockColumns with
    the drive's time: each row [offset, count, result, code, origin,
    corrupted] stands for count blocks at offset, offset + 1024, ..., and
    driveMicros has one time per block in the order sent."""
    columns = report["blockColumns"]
    blocks = []
    for row in report["blocks"]:
        first = dict(zip(columns, row))
        for k in range(first.pop("count")):
            blocks.append(dict(first, offset=first["offset"] + BLOCK * k))
    times = report["driveMicros"]
    if len(times) != len(blocks):
        raise Failure(f"{len(times)} drive times for {len(blocks)} blocks")
    for block, micros in zip(blocks, times):
        block["driveMicros"] = micros
    return blocks


# --- map-ddrescuelog ----------------------------------------------------------

# name: (faults, the failed block numbers)
MAP_PLANS = {
    "one range": (faults("read:0x100000-0x110000=error"),
                  blocks_of(0x100000, 0x110000)),
    "edges and kinds": (faults("read:0x40000-0x40400=error",
                               "read:0x23fc00-0x240000=timeout",
                               "read@1000=3", "read:0x150200-0x150a00=error"),
                        blocks_of(0x40000, 0x40400) +
                        [(RANGE_START >> 10) + 999] +
                        blocks_of(0x150200, 0x150a00) +
                        blocks_of(0x23fc00, 0x240000)),
    "clean": ([], []),
}


def case_map_ddrescuelog(runner):
    tool = need("ddrescuelog", "gddrescue")
    for name, (plan, failed) in MAP_PLANS.items():
        path = runner.file("run.map")
        status, _, err = runner.run(["--map", path] + plan)
        if status != 0:
            raise Failure(f"{name}: status {status}: {err}")
        listing = subprocess.run([tool, "-b1024", "-l-", path],
                                 capture_output=True, text=True)
        got = [int(line) for line in listing.stdout.split()]
        if listing.returncode != 0 or got != sorted(failed):
            raise Failure(f"{name}: ddrescuelog -l- lists {got[:10]}... "
                          f"(status {listing.returncode}: {listing.stderr}), "
                          f"the plan fails {sorted(failed)[:10]}...")
        # Every block of the range is listed as finished or bad, none as
        # non-tried; and -t reads the file as a whole.
        counts = {}
        for status_char in "+-?":
            listed = subprocess.run([tool, "-b1024", f"-l{status_char}", path],
                                    capture_output=True, text=True)
            counts[status_char] = len(listed.stdout.split())
        expected = {"+": BLOCKS - len(failed), "-": len(failed), "?": 0}
        shown = subprocess.run([tool, "-t", path], capture_output=True,
                               text=True)
        if counts != expected or shown.returncode != 0 or \
                "domain begin:   262144 B" not in shown.stdout:
            raise Failure(f"{name}: ddrescuelog lists {counts}, expected "
                          f"{expected}; -t says\n{shown.stdout}"
                          f"{shown.stderr}")
        done = subprocess.run([tool, "-D", path], capture_output=True)
        if (done.returncode == 0) != (not failed):
            raise Failure(f"{name}: ddrescuelog -D gives {done.returncode}")
        print(f"{name}: ddrescuelog lists the {len(failed)} failed blocks "
              f"of the plan; blocks by status {counts}")
    # A run stopped before the range: nothing read, all non-tried.
    path = runner.file("stopped.map")
    runner.run(["--map", path] + faults("alloc@1=fail"))
    listed = subprocess.run([tool, "-b1024", "-l?", path],
                            capture_output=True, text=True).stdout.split()
    if len(listed) != BLOCKS:
        raise Failure(f"a run stopped in exit: ddrescuelog lists "
                      f"{len(listed)} non-tried blocks")
    print("stopped in exit: ddrescuelog sees the whole range non-tried")


# --- bad-map-round-trip -------------------------------------------------------

ROUND_TRIPS = [
    faults("read:0x100000-0x110000=error"),
    faults("read@1=timeout", "read@2048=0x55", "read:0x123400-0x123c00=error"),
    faults("read=error"),
    # The drive answered the read; the program lost the answer: a '+'.
    faults("receive@1500=fail"),
]


def without_command_line(map_bytes):
    return b"".join(line for line in map_bytes.splitlines(keepends=True)
                    if not line.startswith(b"# Command line: "))


def failed_offsets(report):
    return [b["offset"] for b in report_blocks(report) if b["result"] != "ok"]


def case_bad_map_round_trip(runner):
    for plan in ROUND_TRIPS:
        first_map, first_report = runner.file("1.map"), runner.file("1.json")
        status, console, err = runner.run(
            ["--map", first_map, "--report", first_report] + plan)
        if status != 0:
            raise Failure(f"{plan}: status {status}: {err}")
        second_map, second_report = runner.file("2.map"), runner.file("2.json")
        status2, console2, err2 = runner.run(
            ["--bad-map", first_map, "--map", second_map, "--report",
             second_report])
        with open(first_report) as f:
            one = json.load(f)
        with open(second_report) as f:
            two = json.load(f)
        # The same map but for the header's command line, which differs.
        with open(first_map, "rb") as f, open(second_map, "rb") as g:
            same_map = (without_command_line(f.read()) ==
                        without_command_line(g.read()))
        expected_fail = failed_offsets(one)
        if (status2 != 0 or failed_offsets(two) != expected_fail or
                not same_map):
            raise Failure(f"{plan}: given back as --bad-map, status {status2}"
                          f", failed {failed_offsets(two)[:5]}..., expected "
                          f"{expected_fail[:5]}..., the same map: {same_map}"
                          f"\n{err2}")
        # The digest is the same when every failure was a drive answer of
        # error (the bad map answers error, leaving the buffer as it was).
        only_errors = all(b["result"] in ("ok", "error")
                          for b in report_blocks(one))
        if only_errors and digest_of(console) != digest_of(console2):
            raise Failure(f"{plan}: digest {digest_of(console2)} from the "
                          f"bad map, {digest_of(console)} from the plan")
        print(f"{' '.join(plan)}: {len(expected_fail)} failed blocks again"
              + (", the same digest" if only_errors else ""))


# --- report-schema ------------------------------------------------------------

REPORT_PLANS = {
    "clean": [],
    "by position": faults("read:0x100000-0x110000=error"),
    "every read": faults("read=timeout"),
    "kinds": faults("read@3=error", "read@4=timeout", "read@5=0x55",
                    "read@6=7"),
    "corrupt": ["--seed", "3"] + faults("read:0x60000-0x60800=corrupt"),
    "slow": faults("read@10=slow:20"),
    "set-up failure": faults("diskid=error"),
    "stopped in exit": faults("alloc@1=fail"),
    "receive lost": faults("receive@700=fail"),
    "expected digest wrong": ["--expect-md5", "0" * 32],
    "expected digest right": ["--expect-md5", "{digest}"],
    "short image": ["--disc", "{short}"],
    "path not UTF-8": ["--disc", "{latin1}"],
}


def make_images(runner):
    full = runner.file("full.iso")
    status, _, err = runner.run(["--write-disc", full])
    if status != 0:
        raise Failure(f"--write-disc: {err}")
    with open(full, "rb") as f:
        image = f.read()
    short = runner.file("short.iso")
    with open(short, "wb") as f:
        f.write(image[:0x140000])
    latin1 = os.fsencode(runner.tmp) + b"/disc-\xe9\xff.iso"
    with open(latin1, "wb") as f:
        f.write(image)
    # Whole, every block readable, one byte of the range changed.
    changed = runner.file("changed.iso")
    with open(changed, "wb") as f:
        f.write(image[:0x50000] + bytes([image[0x50000] ^ 0xFF]) +
                image[0x50001:])
    return {"full": full, "short": short, "latin1": os.fsdecode(latin1),
            "changed": changed}


def validate(instances):
    """Validates every (name, path) report with /usr/bin/python3's
    jsonschema; the failures' messages."""
    python = "/usr/bin/python3"
    probe = subprocess.run([python, "-c", "import jsonschema"],
                           capture_output=True)
    if probe.returncode != 0:
        raise Skip("/usr/bin/python3 has no jsonschema; install the Debian "
                   "package python3-jsonschema")
    script = (
        "import json, sys, jsonschema\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "jsonschema.Draft202012Validator.check_schema(schema)\n"
        "validator = jsonschema.Draft202012Validator(schema)\n"
        "bad = 0\n"
        "for path in sys.argv[2:]:\n"
        "    for e in validator.iter_errors(json.load(open(path))):\n"
        "        print(path, list(e.absolute_path), e.message[:200]); bad += 1\n"
        "sys.exit(1 if bad else 0)\n")
    done = subprocess.run([python, "-c", script, SCHEMA] +
                          [path for _, path in instances],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure(f"reports not valid under {SCHEMA}:\n{done.stdout}"
                      f"{done.stderr}")


IDENTITY = {"diskIdAddress": "Disk ID address: ", "gameName": "Game name: ",
            "company": "Company: ", "gameVersion": "Game version: "}


def check_facts(name, report, status, console, args):
    lines = console.split("\n")
    for key, prefix in IDENTITY.items():
        printed = next((l for l in lines if l.startswith(prefix)), None)
        if report["identity"][key] != printed:
            raise Failure(f"{name}: identity {key} {report['identity'][key]!r}"
                          f", the console printed {printed!r}")
    if report["digest"] != digest_of(console):
        raise Failure(f"{name}: digest {report['digest']}, console "
                      f"{digest_of(console)}")
    if report["exit"]["status"] != status:
        raise Failure(f"{name}: exit {report['exit']}, the runner's {status}")
    errors = sum(1 for l in lines if l.startswith("ERROR - Read command"))
    unknown = sum(1 for l in lines if l.startswith("ERROR - Unknown callback"))
    counts = report["counts"]
    blocks = report_blocks(report)
    if counts["sent"] != len(blocks):
        raise Failure(f"{name}: counts {counts}, {len(blocks)} blocks")
    # The read loop prints one line for each block not answered ok, unless
    # its answer was lost with a failed receive.
    lost = sum(1 for l in lines if l == "Receive error on replyQueue")
    failed = counts["error"] + counts["timeout"] + counts["other"]
    if blocks and failed != errors + unknown and not lost:
        raise Failure(f"{name}: {failed} failed blocks in the report, "
                      f"{errors + unknown} error lines on the console")
    # The slowed read's time is in its place among the drive's times.
    if "read@10=slow:20" in args and blocks[9]["driveMicros"] < 20000:
        raise Failure(f"{name}: drive times {report['driveMicros'][:12]}..."
                      f", the 10th read slowed by 20 ms")
    if "--disc" in args:
        path = args[args.index("--disc") + 1]
        if report["disc"]["size"] != os.path.getsize(path):
            raise Failure(f"{name}: disc {report['disc']}")


def case_report_schema(runner):
    images = make_images(runner)
    status, console, _ = runner.run([])
    digest = digest_of(console)
    reports = []
    for name, args in REPORT_PLANS.items():
        args = [a.replace("{digest}", digest).replace("{short}",
                                                      images["short"])
                .replace("{latin1}", images["latin1"]) for a in args]
        path = runner.file(f"report-{len(reports)}.json")
        status, console, err = runner.run(["--report", path] + args)
        if not os.path.exists(path):
            raise Failure(f"{name}: no report (status {status}): {err}")
        with open(path, "rb") as f:
            report = json.loads(f.read().decode("utf-8"))
        check_facts(name, report, status, console, args)
        reports.append((name, path))
    validate(reports)
    print(f"{len(reports)} reports valid under the schema, their identity, "
          f"digest, counts and status as the runs showed them: "
          f"{', '.join(n for n, _ in reports)}")


# --- picture-tools ------------------------------------------------------------

PICTURE_PLANS = {
    "by position": faults("read:0x100000-0x110000=error"),
    "kinds": ["--seed", "5"] + faults(
        "read@3=error", "read:0x80000-0x80800=timeout", "read@700=0x55",
        "read:0x200000-0x200400=corrupt", "read@1500=slow:5"),
    "short image": ["--disc", "{short}"],
    "stopped in exit": faults("alloc@1=fail"),
}


def block_class(block):
    if block["result"] == "ok":
        return "corrupt" if block["corrupted"] else "ok"
    if block["origin"] == "real":
        return "real"
    return block["result"]


def cells_of(svg_path):
    """The class of every block as the picture's cells draw it, and the
    fill of each class (cells and legend)."""
    root = ElementTree.parse(svg_path).getroot()
    cells = next(g for g in root.iter(SVG + "g") if g.get("id") == "cells")
    legend = next(g for g in root.iter(SVG + "g") if g.get("id") == "legend")
    drawn = {}
    fills = {}
    for rect in cells.iter(SVG + "rect"):
        kind = rect.get("class")
        fills.setdefault(kind, set()).add(rect.get("fill"))
        x, y = int(float(rect.get("x"))), int(float(rect.get("y")))
        for column in range(x, x + int(float(rect.get("width")))):
            index = 64 * y + column
            if index in drawn:
                raise Failure(f"block {index} drawn twice")
            drawn[index] = kind
    legend_fills = {r.get("class"): r.get("fill")
                    for r in legend.iter(SVG + "rect") if r.get("class")}
    return drawn, fills, legend_fills


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure(f"{path} is not a PNG")
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24],
                                                              "big")


def case_picture_tools(runner):
    xmllint = need("xmllint", "libxml2-utils")
    rsvg = need("rsvg-convert", "librsvg2-bin")
    images = make_images(runner)
    for name, args in PICTURE_PLANS.items():
        args = [a.replace("{short}", images["short"]) for a in args]
        svg, report_path = runner.file("run.svg"), runner.file("run.json")
        png = runner.file("run.png")
        runner.run(["--picture", svg, "--report", report_path] + args)
        lint = subprocess.run([xmllint, "--noout", svg], capture_output=True,
                              text=True)
        if lint.returncode != 0:
            raise Failure(f"{name}: xmllint: {lint.stderr}")
        drawn = subprocess.run([rsvg, "-o", png, svg], capture_output=True,
                               text=True)
        if drawn.returncode != 0:
            raise Failure(f"{name}: rsvg-convert: {drawn.stderr}")
        width, height = png_size(png)
        with open(report_path) as f:
            report = json.load(f)
        expected = {i: "unread" for i in range(BLOCKS)}
        for block in report_blocks(report):
            index = (block["offset"] - RANGE_START) // BLOCK
            if 0 <= index < BLOCKS:
                expected[index] = block_class(block)
        cells, fills, legend = cells_of(svg)
        if cells != expected:
            wrong = [i for i in range(BLOCKS)
                     if cells.get(i) != expected[i]][:5]
            raise Failure(f"{name}: cells {[(i, cells.get(i)) for i in wrong]}"
                          f", the report {[(i, expected[i]) for i in wrong]}")
        for kind, used in fills.items():
            if used != {legend.get(kind)}:
                raise Failure(f"{name}: {kind} cells drawn in {used}, the "
                              f"legend's {legend.get(kind)}")
        print(f"{name}: well-formed, drawn {width} x {height} "
              f"({os.path.getsize(png)} bytes of PNG), cells as the report "
              f"says: {sorted(set(cells.values()))}")


# --- check-list ---------------------------------------------------------------

def case_check_list(runner):
    md5sum = need("md5sum", "coreutils")
    images = make_images(runner)
    status, console, _ = runner.run([])
    good = digest_of(console)
    _, console, _ = runner.run(["--disc", images["changed"]])
    changed = digest_of(console)
    # The same shapes for md5sum: files whose md5sum digests are known.
    plain = {}
    for name, data in (("good", b"good"), ("wrong", b"wrong")):
        plain[name] = runner.file(name + ".txt")
        with open(plain[name], "wb") as f:
            f.write(data)
    plain_digest = {name: subprocess.run([md5sum, path], capture_output=True,
                                         text=True).stdout.split()[0]
                    for name, path in plain.items()}
    missing = runner.file("missing.iso")
    cases = {
        "one good, one wrong, one missing, a malformed line": (
            [(good, images["full"]), (good, images["changed"]),
             (good, missing), None],
            [(plain_digest["good"], plain["good"]),
             (plain_digest["good"], plain["wrong"]),
             (plain_digest["good"], missing), None],
            ["OK", "FAILED (digest differs)", "FAILED open or read"]),
        "all good": (
            [(good, images["full"]), (changed, images["changed"])],
            [(plain_digest["good"], plain["good"]),
             (plain_digest["wrong"], plain["wrong"])],
            ["OK", "OK"]),
        "only malformed lines": ([None, None], [None, None], []),
        "good and malformed": ([(good, images["full"]), None],
                               [(plain_digest["good"], plain["good"]), None],
                               ["OK"]),
    }
    for name, (ours, theirs, verdicts) in cases.items():
        def write(entries, path):
            with open(path, "w") as f:
                for entry in entries:
                    f.write("not a checksum line\n" if entry is None
                            else f"{entry[0]}  {entry[1]}\n")
        write(ours, runner.file("ours.md5"))
        write(theirs, runner.file("theirs.md5"))
        # --warn: each malformed line said, as md5sum -c -w says them.
        status, out, err = runner.run(["--check", runner.file("ours.md5"),
                                       "--warn"])
        ref = subprocess.run([md5sum, "-c", "-w", runner.file("theirs.md5")],
                             capture_output=True, text=True)
        paths = [e[1] for e in ours if e is not None]
        expected = "".join(f"{p}: {v}\n" for p, v in zip(paths, verdicts))
        if out != expected:
            raise Failure(f"{name}: standard output\n{out}expected\n"
                          f"{expected}")
        if status != ref.returncode:
            raise Failure(f"{name}: status {status}, md5sum -c "
                          f"{ref.returncode}\n{err}")
        # md5sum's warnings, word for word after the program's name.
        ours_warnings = [l.split(": ", 1)[1] for l in err.splitlines()
                         if "WARNING" in l or "no properly formatted" in l]
        ref_warnings = [l.split(": ", 1)[1] for l in ref.stderr.splitlines()
                        if "WARNING" in l or "no properly formatted" in l]
        ours_warnings = [re.sub(r"^check list '[^']*': ", "", w)
                         for w in ours_warnings]
        ref_warnings = [re.sub(r"^[^:]*: ", "", w) if "no properly" in w
                        else w for w in ref_warnings]
        if ours_warnings != ref_warnings:
            raise Failure(f"{name}: warnings {ours_warnings}, md5sum -c's "
                          f"{ref_warnings}")
        unusable = [i + 1 for i, e in enumerate(ours)
                    if e is not None and e[1] == missing]
        for line in unusable:
            if f": line {line}: its disc image cannot be used" not in err:
                raise Failure(f"{name}: line {line} not named:\n{err}")
        malformed = [i + 1 for i, e in enumerate(ours) if e is None]
        for line in malformed:
            if f": line {line}: " not in err:
                raise Failure(f"{name}: line {line} not named:\n{err}")
        print(f"{name}: status {status} as md5sum -c's, warnings "
              f"{ours_warnings}")
    # An image served whole but shorter than the range: read errors.
    with open(runner.file("short.md5"), "w") as f:
        f.write(f"{good}  {images['short']}\n")
    status, out, err = runner.run(["--check", runner.file("short.md5")])
    if status != 1 or out != f"{images['short']}: FAILED (read errors)\n":
        raise Failure(f"a short image: status {status}\n{out}{err}")
    # Each image in a process of its own: the faults apply to each afresh.
    with open(runner.file("two.md5"), "w") as f:
        f.write(f"{good}  {images['full']}\n{good}  {images['full']}\n")
    status, out, err = runner.run(["--check", runner.file("two.md5")] +
                                  faults("read@2048=error"))
    expected = f"{images['full']}: FAILED (read errors)\n" * 2
    if status != 1 or out != expected:
        raise Failure(f"faults for every image: status {status}\n{out}{err}")
    # Both set-up failures that end the program: initTest's, and the
    # reply queue's ("Can't create reply queue - exit").
    for fault in ("diskid=error", "queue=fail"):
        status, out, err = runner.run(["--check", runner.file("two.md5")] +
                                      faults(fault))
        expected = f"{images['full']}: FAILED (set-up failed)\n" * 2
        if status != 1 or out != expected:
            raise Failure(f"a set-up failure ({fault}): status {status}\n"
                          f"{out}{err}")
    print("faults and set-up failures judged for every image afresh")


# --- fail-on-errors -----------------------------------------------------------

FAIL_ON_ERRORS = [
    # args, status without --fail-on-errors, status with it
    ([], 0, 0),
    (faults("read@1000=error"), 0, 5),
    (faults("read:0x100000-0x100400=timeout"), 0, 5),
    (faults("read@5=0x55"), 0, 5),
    (faults("read@5=corrupt"), 0, 0),  # no error line: --expect-md5's case
    (faults("receive@700=fail"), 0, 5),
    (faults("submit@700=refuse"), 0, 5),
    (faults("diskid=error"), 0, 5),
    (faults("reset=timeout"), 0, 5),
    (faults("open=-6"), 0, 5),
    (faults("queue=fail"), 0, 5),  # "Can't create reply queue - exit"
    (faults("partition=error"), 0, 0),  # the test never opens a partition
    (faults("alloc@1=fail", "read@3=error"), 3, 3),
    (["--expect-md5", "0" * 32], 1, 1),
    (["--expect-md5", "0" * 32] + faults("read@3=error"), 1, 5),
]


def case_fail_on_errors(runner):
    for args, plain, strict in FAIL_ON_ERRORS:
        got_plain = runner.run(args)[0]
        got_strict, console, err = runner.run(["--fail-on-errors"] + args)
        if (got_plain, got_strict) != (plain, strict):
            raise Failure(f"{' '.join(args)}: status {got_plain}, with "
                          f"--fail-on-errors {got_strict}; expected {plain}, "
                          f"{strict}\n{console[-500:]}{err}")
    print(f"{len(FAIL_ON_ERRORS)} runs: --fail-on-errors gives 5 exactly "
          f"when the console shows a set-up failure or an error line")


# --- outputs-unwritable -------------------------------------------------------

def case_outputs_unwritable(runner):
    fifo = runner.file("fifo")
    os.mkfifo(fifo)
    os.mkdir(runner.file("dir"))
    for option in ("--map", "--report", "--picture"):
        for target in (runner.file("no-such-dir/x"), runner.file("dir"),
                       fifo):
            status, out, err = runner.run([option, target])
            if status != 2 or out or err.count("\n") != 1 or \
                    not err.startswith("dvdtest: "):
                raise Failure(f"{option} {target}: status {status}, "
                              f"{len(out)} bytes of console, stderr {err!r}")
    # A report larger than the file-size limit lets: the old file stays.
    # A clean run's report is some 5 KB (its 2048 drive times take two
    # bytes each at least), its map some 300 bytes.
    old = runner.file("report.json")
    with open(old, "w") as f:
        f.write("the old report\n")
    status, out, err = runner.run(["--report", old, "--map",
                                   runner.file("run.map")],
                                  file_limit=2048)
    with open(old) as f:
        kept = f.read()
    left = sorted(os.listdir(runner.tmp))
    if status != 2 or kept != "the old report\n" or \
            "cannot write the report" not in err:
        raise Failure(f"a report past the file-size limit: status {status}, "
                      f"the old file now {kept[:40]!r}\n{err}")
    if any(name.startswith(".") for name in left):
        raise Failure(f"temporary files left behind: {left}")
    if not os.path.exists(runner.file("run.map")):
        raise Failure("the map, within the limit, was not written")
    print("unwritable targets refused before the run; a report cut by the "
          "file-size limit left the old one and no temporary file")


# --- outputs-same-file --------------------------------------------------------

def md5_of(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def case_outputs_same_file(runner):
    image = runner.file("d.img")
    status, _, err = runner.run(["--write-disc", image])
    if status != 0:
        raise Failure(f"--write-disc: {err}")
    os.symlink("d.img", runner.file("link.img"))
    os.link(image, runner.file("hard.img"))
    bad_map = runner.file("bad.map")
    with open(bad_map, "w") as f:
        f.write("0x00000000  0x00240000  +\n")
    status, console, _ = runner.run(["--disc", image])
    check_list = runner.file("list.md5")
    with open(check_list, "w") as f:
        f.write(f"{digest_of(console)}  {image}\n")
    inputs = {path: md5_of(path) for path in (image, bad_map, check_list)}
    x, y = runner.file("x.out"), runner.file("y.out")
    d, link, hard = image, runner.file("link.img"), runner.file("hard.img")
    # args, standard input (a path or None), the words of the line
    cases = [
        (["--disc", d, "--map", d], None, "is the disc image"),
        (["--disc", d, "--report", link], None, "is the disc image"),
        (["--disc", link, "--picture", hard], None, "is the disc image"),
        (["--disc", d, "--trace-file", d], None, "is the disc image"),
        (["--disc", d, "--trace-file", link], None, "is the disc image"),
        (["--disc", "-", "--map", d], d, "is the disc image"),
        (["--bad-map", bad_map, "--map", bad_map], None, "is the bad map"),
        (["--check", check_list, "--trace-file", check_list], None,
         "is the check list"),
        (["--map", x, "--report", x], None, "is the same file as --map"),
        (["--map", x, "--report", y, "--picture", x], None,
         "is the same file as --map"),
        (["--trace-file", x, "--report", x], None,
         "is the same file as --report"),
    ]
    before = sorted(os.listdir(runner.tmp))
    for args, stdin, words in cases:
        if stdin is None:
            status, out, err = runner.run(args)
        else:
            with open(stdin, "rb") as f:
                status, out, err = runner.run(args, stdin=f)
        lines = err.splitlines()
        if status != 2 or out or len(lines) != 1 or \
                not lines[0].startswith("dvdtest: ") or words not in err:
            raise Failure(f"{' '.join(args)}: status {status}, "
                          f"{len(out)} bytes of console, stderr {err!r}")
        changed = [p for p, h in inputs.items() if md5_of(p) != h]
        after = sorted(os.listdir(runner.tmp))
        if changed or after != before:
            raise Failure(f"{' '.join(args)}: inputs changed {changed}, "
                          f"files {after}, before {before}")
    # Two names of one file not made yet.
    status, out, err = runner.run(["--map", "new.out", "--picture",
                                   "./new.out"], cwd=runner.tmp)
    if status != 2 or out or "is the same file as --map" not in err or \
            os.path.exists(runner.file("new.out")):
        raise Failure(f"--map new.out --picture ./new.out: status {status}"
                      f"\n{err}")
    # Two outputs to standard output are one stream, as before.
    status, out, err = runner.run(["--map", "-", "--report", "-"])
    if status != 0 or "# Mapfile." not in out or '"format":' not in out:
        raise Failure(f"--map - --report -: status {status}\n{err}")
    print(f"{len(cases)} outputs on an input or another output refused "
          f"with status 2 and one line; nothing written, inputs unchanged")


# --- outputs-through-links ----------------------------------------------------

def closed_pipe():
    """The write end of a pipe whose reader is gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


def case_outputs_through_links(runner):
    os.symlink("old.map", runner.file("link.map"))
    with open(runner.file("old.map"), "w") as f:
        f.write("old\n")
    os.symlink("made.json", runner.file("dangling.json"))
    status, _, err = runner.run(["--map", runner.file("link.map"), "--report",
                                 runner.file("dangling.json")])
    if status != 0:
        raise Failure(f"through links: status {status}\n{err}")
    for link, target in (("link.map", "old.map"),
                         ("dangling.json", "made.json")):
        if not os.path.islink(runner.file(link)):
            raise Failure(f"{link} was replaced by a file")
    with open(runner.file("old.map")) as f:
        if not f.read().startswith("# Mapfile."):
            raise Failure("the link's file did not get the map")
    with open(runner.file("made.json")) as f:
        json.load(f)
    # --write-disc the same way: the link kept, its file the image.
    os.symlink("real.img", runner.file("link.img"))
    with open(runner.file("real.img"), "w") as f:
        f.write("old\n")
    status, _, err = runner.run(["--write-disc", runner.file("link.img")])
    _, image, _ = runner.run(["--write-disc", "-"])
    if status != 0 or not os.path.islink(runner.file("link.img")) or \
            md5_of(runner.file("real.img")) != \
            hashlib.md5(image.encode("latin-1")).hexdigest():
        raise Failure(f"--write-disc through a link: status {status}\n{err}")
    # Streams: the map after the console, into the pipe standard output is.
    os.symlink("/proc/self/fd/1", runner.file("stdout-link"))
    for target in ("/dev/stdout", runner.file("stdout-link")):
        status, out, err = runner.run(["--map", target])
        if status != 0 or "(dvd_main) Exiting normally (PASSED)\n# Mapfile." \
                not in out:
            raise Failure(f"--map {target}: status {status}\n{out[-300:]}"
                          f"{err}")
    if not os.path.islink(runner.file("stdout-link")):
        raise Failure("the link to /proc/self/fd/1 was replaced")
    # Standard output redirected to a file: written into it, not over it.
    out_path = runner.file("console.txt")
    with open(out_path, "wb") as out_file:
        inode = os.fstat(out_file.fileno()).st_ino
        status, _, err = runner.run(["--report", "/dev/stdout"],
                                    stdout=out_file)
    with open(out_path, "rb") as f:
        text = f.read().decode("latin-1")
    if status != 0 or os.stat(out_path).st_ino != inode or \
            "MD5 Sum: " not in text or '"format":"dvdtest-report"' not in text:
        raise Failure(f"--report /dev/stdout into a file: status {status}, "
                      f"the file {text[:80]!r}...{text[-80:]!r}\n{err}")
    # A stream whose reader is gone: the quiet 141, as standard output's.
    for option in ("--map", "--report", "--picture", "--trace-file",
                   "--write-disc"):
        fd = closed_pipe()
        try:
            status, _, err = runner.run([option, f"/dev/fd/{fd}"],
                                        pass_fds=(fd,))
        finally:
            os.close(fd)
        # A traced run ends with its stack figure, however it ended.
        said = [l for l in err.splitlines()
                if not l.startswith("dvdtest: stack used=")]
        # The emulator's --write-disc runs before its shim ignores SIGPIPE:
        # killed by it, which a shell shows as 141 too.
        quiet = (141, -signal.SIGPIPE) if option == "--write-disc" else (141,)
        if status not in quiet or said:
            raise Failure(f"{option} into a pipe without a reader: status "
                          f"{status}, stderr {err!r}")
    # "-" whose reader goes after the console: 141 too, quietly. The pipe
    # holds 4 KiB and the report is larger, so the runner is still writing
    # it when the reader goes.
    read_end, write_end = os.pipe()
    fcntl_set_pipe_size(write_end, 4096)
    proc = subprocess.Popen([runner.path, "--report", "-"], stdout=write_end,
                            stderr=subprocess.PIPE,
                            preexec_fn=limit(FILE_SIZE_LIMIT))
    os.close(write_end)
    seen = b""
    while b"(dvd_main) Exiting normally (PASSED)\n" not in seen:
        chunk = os.read(read_end, 1)
        if not chunk:
            break
        seen += chunk
    os.close(read_end)
    err = proc.stderr.read().decode("latin-1")
    status = proc.wait(timeout=RUN_TIMEOUT)
    if status != 141 or err:
        raise Failure(f"--report - with its reader gone: status {status}, "
                      f"stderr {err!r}")
    print("links kept and their files written; /dev/stdout, a link to "
          "/proc/self/fd/1 and a redirected file written as streams; a "
          "stream's reader gone ends with 141, quietly")


def fcntl_set_pipe_size(fd, size):
    import fcntl
    fcntl.fcntl(fd, getattr(fcntl, "F_SETPIPE_SZ", 1031), size)


# --- no-temporary-names -------------------------------------------------------

def case_no_temporary_names(runner):
    out_dir = runner.file("out")
    os.mkdir(out_dir)
    args = ["--map", os.path.join(out_dir, "run.map"),
            "--report", os.path.join(out_dir, "run.json"),
            "--picture", os.path.join(out_dir, "run.svg"),
            "--fault", "read@1=slow:60000"]
    with open(os.path.join(out_dir, "run.map"), "w") as f:
        f.write("old\n")
    for kill in (signal.SIGTERM, signal.SIGKILL):
        proc = subprocess.Popen([runner.path] + args, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL,
                                preexec_fn=limit(FILE_SIZE_LIMIT))
        try:
            # The identity lines come before the first read, which the
            # drive holds for a minute.
            line = b""
            while not line.startswith(b"Game version"):
                line = proc.stdout.readline()
                if not line:
                    raise Failure("the run ended before its reads")
            during = sorted(os.listdir(out_dir))
            proc.send_signal(kill)
            proc.wait(timeout=RUN_TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        after = sorted(os.listdir(out_dir))
        if during != ["run.map"] or after != ["run.map"]:
            raise Failure(f"{signal.Signals(kill).name}: names during the run "
                          f"{during}, after it {after}")
        with open(os.path.join(out_dir, "run.map")) as f:
            if f.read() != "old\n":
                raise Failure("the old map was changed by a killed run")
    print("no temporary name during a run; SIGTERM and SIGKILL leave none")


# --- report-final-status ------------------------------------------------------

# The words of each status, as README's table of exit statuses opens its
# rows with them.
STATUS_WORDS = {
    0: "the program's thread ended",
    1: "the digest line is missing or differs from --expect-md5, or the run from --expect-map or --expect-console",
    2: "a usage error, or a disc image or output file that cannot be used",
    3: "the program stopped in exit",
    4: "the program hung and the runner stopped it",
    5: "the console showed a set-up failure or a drive error line, or the reads passed a threshold",
    6: "standard output could not be written",
    7: "the runner itself failed",
    8: "the program stored into the word-only region with a store narrower "
       "than a word, or unaligned",
    9: "the program faulted and the runner stopped it",
    10: "the replay's outcome differs from its report",
    11: "a sweep point hung, faulted or failed the runner",
    12: "the plan given to --shrink does not end with the status to keep",
    141: "the reader of standard output or of a stream output went away",
}


def readme_status_words():
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        readme = f.read()
    rows = {}
    for m in re.finditer(r"^\| (\d+) \| (.*?) \|$", readme, re.MULTILINE):
        rows[int(m.group(1))] = m.group(2).replace("`", "")
    return rows


def case_report_final_status(runner):
    readme = readme_status_words()
    if sorted(readme) != sorted(STATUS_WORDS):
        raise Failure(f"README's statuses {sorted(readme)}")
    for status, words in STATUS_WORDS.items():
        if not readme.get(status, "").startswith(words):
            raise Failure(f"README's row for {status} is "
                          f"{readme.get(status)!r}, not opened by {words!r}")
    report = runner.file("r.json")
    # args, file-size limit, the status
    runs = [
        ([], FILE_SIZE_LIMIT, 0),
        (["--expect-md5", "0" * 32], FILE_SIZE_LIMIT, 1),
        (faults("alloc@1=fail"), FILE_SIZE_LIMIT, 3),
        (["--fail-on-errors"] + faults("read@5=error"), FILE_SIZE_LIMIT, 5),
        # As under ulimit -f: the report fits, the picture does not (some
        # 42 KB and 75 KB with these faults).
        (["--picture", runner.file("p.svg"), "--seed", "1"] +
         faults("read%50=error"), 48 * 1024, 2),
        (["--stack-fill", "--map", runner.file("m.map")], FILE_SIZE_LIMIT, 0),
    ]
    for args, file_limit, expected in runs:
        if os.path.exists(report):
            os.unlink(report)
        status, _, err = runner.run(["--report", report] + args,
                                    file_limit=file_limit)
        with open(report) as f:
            data = json.load(f)
        stack = data.get("stack", {})
        if status != expected or data["exit"] != {
                "status": status, "meaning": STATUS_WORDS[status]} or \
                stack.get("size") != 131072 or not 0 < stack.get("used", 0) \
                <= 131072 or stack.get("exact") != ("--stack-fill" in args):
            raise Failure(f"{' '.join(args)}: status {status}, the report's "
                          f"{data['exit']}, stack {stack}\n{err}")
    # Standard output full, and its reader gone: 6 and 141.
    with open("/dev/full", "wb") as full:
        runs_out = [(full, 6)]
        fd = closed_pipe()
        try:
            with os.fdopen(os.dup(fd), "wb") as gone:
                runs_out.append((gone, 141))
                for out, expected in runs_out:
                    status, _, err = runner.run(["--report", report],
                                                stdout=out)
                    with open(report) as f:
                        data = json.load(f)
                    if status != expected or data["exit"] != {
                            "status": expected,
                            "meaning": STATUS_WORDS[expected]}:
                        raise Failure(f"standard output failing: status "
                                      f"{status}, the report's "
                                      f"{data['exit']}\n{err}")
        finally:
            os.close(fd)
    # A map into a pipe without a reader: the run ends 141, and says so.
    fd = closed_pipe()
    try:
        status, _, err = runner.run(["--map", f"/dev/fd/{fd}", "--report",
                                     report], pass_fds=(fd,))
    finally:
        os.close(fd)
    with open(report) as f:
        data = json.load(f)
    if status != 141 or data["exit"]["status"] != 141:
        raise Failure(f"a map's reader gone: status {status}, the report's "
                      f"{data['exit']}\n{err}")
    print(f"{len(runs) + 3} runs: the report states the exit status, the "
          f"table's words (as README's) and the stack figure")


# --- disc-stdin-offset --------------------------------------------------------

def case_disc_stdin_offset(runner):
    image = runner.file("d.img")
    status, _, err = runner.run(["--write-disc", image])
    if status != 0:
        raise Failure(f"--write-disc: {err}")
    with open(image, "rb") as f:
        data = f.read()
    skip = 4096
    shifted = runner.file("shifted.img")
    with open(shifted, "wb") as f:
        f.write(bytes(range(256)) * (skip // 256) + data)
    expected = hashlib.md5(data[RANGE_START:RANGE_END]).hexdigest()
    with open(shifted, "rb") as f:
        f.read(skip)  # as dd bs=4096 count=1 of=/dev/null would
        status, console, err = runner.run(["--disc", "-"], stdin=f)
    if status != 0 or digest_of(console) != expected:
        raise Failure(f"--disc - from offset {skip}: status {status}, digest "
                      f"{digest_of(console)}, the image's {expected}\n{err}")
    print(f"--disc - read from offset {skip} of its file: digest {expected}")


# --- junit-consumers ------------------------------------------------------------

JUNIT_READER = """
import json, sys, junitparser
out = []
for path in sys.argv[1:]:
    xml = junitparser.JUnitXml.fromfile(path)
    suites = list(xml) if isinstance(xml, junitparser.JUnitXml) else [xml]
    for suite in suites:
        cases = []
        for case in suite:
            results = [{"kind": type(r).__name__.lower(), "type": r.type,
                        "message": r.message, "text": r.text}
                       for r in case.result]
            cases.append({"name": case.name, "classname": case.classname,
                          "results": results, "stderr": case.system_err})
        # The attributes as written, then as junitparser counts the cases.
        written = (suite.tests, suite.failures, suite.errors)
        suite.update_statistics()
        out.append({"name": suite.name, "written": written,
                    "counted": (suite.tests, suite.failures, suite.errors),
                    "properties": [(p.name, p.value)
                                   for p in suite.properties()],
                    "cases": cases})
print(json.dumps(out))
"""

# args, file-size limit, status, the outcome's element (None: passed)
JUNIT_RUNS = [
    ([], FILE_SIZE_LIMIT, 0, None),
    (["--seed", "18446744073709551615"] + faults("read@5=error",
                                                 "read%1=timeout"),
     FILE_SIZE_LIMIT, 0, None),
    (["--fail-on-errors"] + faults("read:0x100000-0x100800=error"),
     FILE_SIZE_LIMIT, 5, "failure"),
    (["--expect-md5", "0" * 32], FILE_SIZE_LIMIT, 1, "failure"),
    (faults("alloc@1=fail"), FILE_SIZE_LIMIT, 3, "failure"),
    (["--fail-on-errors"] + faults("queue=fail"), FILE_SIZE_LIMIT, 5,
     "failure"),
    # The picture cut by the file-size limit: an output not written, 2.
    (["--picture", "{picture}", "--seed", "1"] + faults("read%50=error"),
     48 * 1024, 2, "error"),
    (["--disc", "{odd}"], FILE_SIZE_LIMIT, 0, None),
]


def case_junit_consumers(runner):
    xmllint = need("xmllint", "libxml2-utils")
    python = "/usr/bin/python3"
    if subprocess.run([python, "-c", "import junitparser"],
                      capture_output=True).returncode != 0:
        raise Skip("/usr/bin/python3 has no junitparser; install the Debian "
                   "package python3-junitparser")
    images = make_images(runner)
    # A disc path with markup, a control byte and a byte outside UTF-8.
    odd = os.fsencode(runner.tmp) + b'/a&b<"c">\x01\xe9.iso'
    shutil.copyfile(images["full"], odd)
    paths = []
    expected = []
    for n, (args, file_limit, want, element) in enumerate(JUNIT_RUNS):
        args = [a.replace("{picture}", runner.file("p.svg"))
                .replace("{odd}", os.fsdecode(odd)) for a in args]
        path = runner.file(f"run-{n}.xml")
        status, console, err = runner.run(["--junit", path] + args,
                                          file_limit=file_limit)
        if status != want or not os.path.exists(path):
            raise Failure(f"{' '.join(args)}: status {status}, expected {want}"
                          f"\n{err}")
        summary = next((l for l in err.splitlines()
                        if re.match(r"dvdtest: (\d+ of )?\d+ blocks read", l)),
                       None)
        paths.append(path)
        expected.append((args, status, element, summary))
    lint = subprocess.run([xmllint, "--noout", "--schema", JUNIT_SCHEMA] +
                          paths, capture_output=True, text=True)
    if lint.returncode != 0:
        raise Failure(f"not valid under {JUNIT_SCHEMA}:\n{lint.stderr}")
    read = subprocess.run([python, "-c", JUNIT_READER] + paths,
                          capture_output=True, text=True)
    if read.returncode != 0:
        raise Failure(f"junitparser: {read.stderr}")
    suites = json.loads(read.stdout)
    if len(suites) != len(paths):
        raise Failure(f"junitparser read {len(suites)} suites from "
                      f"{len(paths)} files")
    for suite, (args, status, element, summary) in zip(suites, expected):
        label = " ".join(args) or "a clean run"
        counts = (1, int(element == "failure"), int(element == "error"))
        if tuple(suite["written"]) != counts or \
                tuple(suite["counted"]) != counts:
            raise Failure(f"{label}: tests, failures, errors "
                          f"{suite['written']} written, {suite['counted']} "
                          f"counted; expected {counts}")
        properties = suite["properties"]
        specs = [args[i + 1] for i, a in enumerate(args) if a == "--fault"]
        if [v for k, v in properties if k == "fault"] != specs:
            raise Failure(f"{label}: properties {properties}")
        seed = args[args.index("--seed") + 1] if "--seed" in args else None
        if dict(properties).get("seed") != seed or \
                dict(properties).get("exit status") != str(status):
            raise Failure(f"{label}: properties {properties}")
        case, = suite["cases"]
        disc = args[args.index("--disc") + 1] if "--disc" in args else None
        # The control byte as text, the byte outside UTF-8 as the
        # character of its number.
        name = os.fsencode(disc).replace(b"\x01", b"\\x01").decode(
            "latin-1") if disc else "built-in disc"
        if case["name"] != name:
            raise Failure(f"{label}: the case is named {case['name']!r}, "
                          f"expected {name!r}")
        results = case["results"]
        if element is None:
            if results or case["stderr"] != summary:
                raise Failure(f"{label}: passed with {results}, system-err "
                              f"{case['stderr']!r}; the summary {summary!r}")
            continue
        if len(results) != 1 or results[0]["kind"] != element or \
                results[0]["message"] != STATUS_WORDS[status] or \
                results[0]["type"] != f"exit status {status}" or \
                results[0]["text"] != summary:
            raise Failure(f"{label}: {results}, expected a {element} with "
                          f"{STATUS_WORDS[status]!r} and {summary!r}")
    print(f"{len(paths)} JUnit files valid under docs/junit.xsd; junitparser "
          f"reads their counts, outcomes, words, summaries and plans")


def case_check_junit(runner):
    """--junit under --check: one suite, a case per image in the list's
    order, read by xmllint and junitparser; --junit - refused."""
    xmllint = need("xmllint", "libxml2-utils")
    python = "/usr/bin/python3"
    if subprocess.run([python, "-c", "import junitparser"],
                      capture_output=True).returncode != 0:
        raise Skip("/usr/bin/python3 has no junitparser; install the Debian "
                   "package python3-junitparser")
    images = make_images(runner)
    with open(images["full"], "rb") as f:
        good = hashlib.md5(f.read()[0x40000:0x240000]).hexdigest()
    listed = [(good, images["full"]), ("0" * 32, images["full"]),
              (good, runner.file("missing.iso"))]
    check_list = runner.file("list")
    with open(check_list, "w") as f:
        f.writelines(f"{digest}  {path}\n" for digest, path in listed)
    path = runner.file("check.xml")
    status, console, err = runner.run(["--check", check_list, "-j", "2",
                                       "--junit", path])
    if status != 1 or console.count("\n") != 3:
        raise Failure(f"--check --junit: status {status}, {console!r}\n{err}")
    lint = subprocess.run([xmllint, "--noout", "--schema", JUNIT_SCHEMA, path],
                          capture_output=True, text=True)
    if lint.returncode != 0:
        raise Failure(f"not valid under {JUNIT_SCHEMA}:\n{lint.stderr}")
    read = subprocess.run([python, "-c", JUNIT_READER, path],
                          capture_output=True, text=True)
    if read.returncode != 0:
        raise Failure(f"junitparser: {read.stderr}")
    suite, = json.loads(read.stdout)
    if tuple(suite["counted"]) != (3, 1, 1):
        raise Failure(f"tests, failures, errors {suite['counted']}, "
                      f"expected (3, 1, 1)")
    names = [case["name"] for case in suite["cases"]]
    kinds = [case["results"][0]["kind"] if case["results"] else None
             for case in suite["cases"]]
    if names != [p for _, p in listed] or \
            kinds != [None, "failure", "error"] or \
            suite["cases"][1]["results"][0]["message"] != \
            "FAILED (digest differs)":
        raise Failure(f"cases {names} {kinds} {suite['cases']}")
    status, console, err = runner.run(["--check", check_list, "--junit", "-"])
    if status != 2 or console or err.count("\n") != 1:
        raise Failure(f"--check --junit -: status {status}, {err!r}")
    print("--check --junit: a case per image in the list's order (passed, "
          "failed, in error), read by xmllint and junitparser; --junit - "
          "refused")


# --- thresholds ---------------------------------------------------------------

# args, status, the lines said past a threshold
THRESHOLD_RUNS = [
    (["--max-errors", "2"] + faults("read@3-4=error"), 0, []),
    (["--max-errors", "2"] + faults("read@3-5=error"), 5,
     ["dvdtest: 3 reads failed, more than --max-errors 2"]),
    (["--slow-ms", "20", "--max-slow", "1"] + faults("read@3=slow:40"), 0,
     []),
    (["--slow-ms", "20", "--max-slow", "0"] + faults("read@3=slow:40"), 5,
     ["dvdtest: 1 read slower than --slow-ms, more than --max-slow 0"]),
    (["--slow-ms", "20", "--max-slow", "0", "--max-errors", "0"] +
     faults("read@3=slow:40", "read@9=error"), 5,
     ["dvdtest: 1 read failed, more than --max-errors 0",
      "dvdtest: 1 read slower than --slow-ms, more than --max-slow 0"]),
    # A stop in exit says more than the reads.
    (["--max-errors", "0"] + faults("read@3=error", "free@1=fail"), 3, []),
    # A set-up failure that ends the program: --fail-on-errors' 5.
    (["--fail-on-errors"] + faults("queue=fail"), 5, []),
]


def case_thresholds(runner):
    for args, want, said in THRESHOLD_RUNS:
        status, _, err = runner.run(args)
        lines = [l for l in err.splitlines() if "more than --max" in l]
        if status != want or lines != said:
            raise Failure(f"{' '.join(args)}: status {status}, lines {lines};"
                          f" expected {want}, {said}\n{err}")
    usage = runner.run(["--max-slow", "1"])
    if usage[0] != 2 or len(usage[2].splitlines()) != 1:
        raise Failure(f"--max-slow without --slow-ms: {usage}")
    # The slow read in the summary, the report and the picture; the map
    # keeps ddrescue's classes.
    report, picture, mapfile = (runner.file("r.json"), runner.file("p.svg"),
                                runner.file("m.map"))
    status, _, err = runner.run(["--slow-ms", "20", "--report", report,
                                 "--picture", picture, "--map", mapfile] +
                                faults("read@3=slow:40"))
    with open(report) as f:
        data = json.load(f)
    cells, _, legend = cells_of(picture)
    slow_cells = [i for i, kind in cells.items() if kind == "slow"]
    with open(mapfile) as f:
        areas = [l for l in f if not l.startswith("#")][1:]
    if status != 0 or "1 slow" not in err or "slow at 0x40800" not in err \
            or data["counts"]["slow"] != 1 or data["slowMs"] != 20 or \
            slow_cells != [2] or "slow" not in legend or \
            [a.split()[2] for a in areas] != ["+"]:
        raise Failure(f"a slow read: status {status}, counts "
                      f"{data['counts']}, slowMs {data['slowMs']}, slow cells "
                      f"{slow_cells}, map {areas}\n{err}")
    validate([("slow", report)])
    print(f"{len(THRESHOLD_RUNS)} runs: 5 and one line exactly past a "
          f"threshold; a slow read in the summary, report and picture")


# --- trace-file-stdout ----------------------------------------------------------

def case_trace_file_stdout(runner):
    for target in ("-", "/dev/stdout"):
        status, out, err = runner.run(["--trace-file", target])
        if status != 2 or out or len(err.splitlines()) != 1 or \
                "is standard output" not in err:
            raise Failure(f"--trace-file {target}: status {status}, "
                          f"{len(out)} bytes of console, stderr {err!r}")
    print("--trace-file - and /dev/stdout refused before the program runs")


# --- expected-outcomes ----------------------------------------------------------

def case_expected_outcomes(runner):
    faulted = faults("read:0x100000-0x100800=error")
    plans = {"clean": [], "faulted": faulted}
    maps, consoles = {}, {}
    for name, plan in plans.items():
        maps[name] = runner.file(f"{name}.map")
        status, consoles[name], err = runner.run(["--map", maps[name]] + plan)
        path = runner.file(f"{name}.txt")
        with open(path, "w", encoding="latin-1") as f:
            f.write(consoles[name])
        consoles[name] = path
    # The faulted map written another way: decimal numbers, areas split
    # and from disc byte 0, comments; the same classes.
    rewritten = runner.file("rewritten.map")
    with open(rewritten, "w") as f:
        f.write("# another writer\n2359296 +\n0 262144 +\n"
                f"262144 {0x100000 - 262144} +  # split\n"
                f"{0x100000} 2048 -\n{0x100800} 8192 +\n"
                f"{0x102800} {0x240000 - 0x102800} +\n")
    short = runner.file("short.txt")
    with open(consoles["clean"], "rb") as f, open(short, "wb") as g:
        g.write(f.read()[:100])
    longer = runner.file("longer.txt")
    with open(consoles["clean"], "rb") as f, open(longer, "wb") as g:
        g.write(f.read() + b"more\n")
    # args, status, the line said (None: none)
    runs = [
        (["--expect-map", maps["clean"]], 0, None),
        (["--expect-map", maps["faulted"]] + faulted, 0, None),
        (["--expect-map", maps["clean"]] + faulted, 1,
         f"dvdtest: the run differs from the expected map '{maps['clean']}'"
         f": the blocks at 0x100000-0x100800 are '-' where --expect-map has"
         f" '+'"),
        (["--expect-map", maps["faulted"]], 1,
         f"dvdtest: the run differs from the expected map "
         f"'{maps['faulted']}': the blocks at 0x100000-0x100800 are '+' "
         f"where --expect-map has '-'"),
        (["--expect-map", maps["clean"]] + faults("alloc@1=fail"), 3, None),
        (["--expect-console", consoles["clean"]], 0, None),
        (["--expect-console", consoles["faulted"]] + faulted, 0, None),
        (["--expect-console", consoles["clean"]] + faulted, 1,
         f"dvdtest: the console differs from the expected console "
         f"'{consoles['clean']}': console line 8 is \"ERROR - Read command "
         f"had an error\\n\" where it expects \"MD5 Sum: {DIGEST}\\n\""),
        (["--expect-console", short], 1,
         f"dvdtest: the console differs from the expected console "
         f"'{short}': console line 4 is \"Disk ID address: 0x17418020\\n\" "
         f"where it expects \"Disk ID address: 0x17\""),
        (["--expect-console", longer], 1,
         f"dvdtest: the console differs from the expected console "
         f"'{longer}': console line 10 is missing where it expects "
         f"\"more\\n\""),
        (["--expect-console", consoles["clean"], "--fail-on-errors"] +
         faulted, 5, None),
    ]
    runs.append((["--expect-map", rewritten] + faulted, 0, None))
    for args, want, said in runs:
        status, _, err = runner.run(args)
        lines = [l for l in err.splitlines() if " differs from the " in l]
        if status != want or lines != ([said] if said else
                                       ([] if want != 5 else lines)):
            raise Failure(f"{' '.join(args)}: status {status}, lines "
                          f"{lines}; expected {want}, {said}\n{err}")
    bad = runner.file("bad.map")
    with open(bad, "w") as f:
        f.write("not a map\n")
    for args in (["--expect-map", bad], ["--expect-map", runner.file("no")],
                 ["--expect-console", runner.tmp]):
        status, out, err = runner.run(args)
        if status != 2 or out or len(err.splitlines()) != 1:
            raise Failure(f"{' '.join(args)}: status {status}\n{err}")
    print(f"{len(runs)} runs against expected maps and consoles, and three "
          f"unusable ones refused")


# --- trace-read-index -----------------------------------------------------------

def case_trace_read_index(runner):
    trace = runner.file("run.trace")
    status, _, err = runner.run(["--trace-file", trace] +
                                faults("read@100=error", "submit@50=refuse"))
    with open(trace) as f:
        reads = [l for l in f if " cmd=DI_CMD_READ " in l]
    numbers = [re.search(r" read=(\d+) ", l) for l in reads]
    refused = [l for l, m in zip(reads, numbers) if m is None]
    counted = [int(m.group(1)) for m in numbers if m is not None]
    hundredth = [l for l in reads if " read=100 " in l]
    if status != 0 or counted != list(range(1, len(counted) + 1)) or \
            len(refused) != 1 or "-> -4 [fault]" not in refused[0] or \
            len(hundredth) != 1 or "result=2 [fault]" not in hundredth[0]:
        raise Failure(f"status {status}; read numbers {counted[:5]}..."
                      f"{counted[-3:]}, refused {refused}, the 100th "
                      f"{hundredth}\n{err}")
    print(f"{len(counted)} reads numbered 1 to {counted[-1]}, the refused "
          f"submission without one, read=100 the faulted read")

CASES = {
    "map-ddrescuelog": case_map_ddrescuelog,
    "bad-map-round-trip": case_bad_map_round_trip,
    "report-schema": case_report_schema,
    "picture-tools": case_picture_tools,
    "check-list": case_check_list,
    "fail-on-errors": case_fail_on_errors,
    "outputs-unwritable": case_outputs_unwritable,
    "outputs-same-file": case_outputs_same_file,
    "outputs-through-links": case_outputs_through_links,
    "no-temporary-names": case_no_temporary_names,
    "report-final-status": case_report_final_status,
    "disc-stdin-offset": case_disc_stdin_offset,
    "junit-consumers": case_junit_consumers,
    "check-junit": case_check_junit,
    "thresholds": case_thresholds,
    "trace-file-stdout": case_trace_file_stdout,
    "trace-read-index": case_trace_read_index,
    "expected-outcomes": case_expected_outcomes,
}


def main(argv):
    return run_cases(argv, CASES, "dvdtest-files-",
                     lambda case, options, scratch: case(Runner(options.runner, scratch)))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
