#!/usr/bin/env python3
"""Options that meet: every pair of options, on a runner.

usage: option_matrix_test.py --list
       option_matrix_test.py --runner RUNNER CASE

RUNNER is build/<preset>/dvdtest or scripts/dvdtest-emu (with
DVDTEST_EMU_IMAGE naming its image). The options and what each means (a
value or not, how often it may be given, what --check and --write-disc do
with it) are read from the option table, standin/core/options/option_table.h,
and held against the runner's --help: every option of one is in the other.

A CASE is an option's name without its dashes (disc, check, ...): that
option alone, then with every option (itself too, given twice) from it on in
the table; or same-path.FIRST+SECOND: two options whose files are on one
path, where one of them writes (refused before anything is written; two
that --sweep takes are refused under --sweep too). Each run either works as
the table documents (status 0, or the status its faults and judgements
give) or is refused with status 2
and one line on standard error. After every run the inputs (disc image, bad
map, check list) are as they were (hashed), no temporary file (.NAME.N.tmp)
is left, a refused run wrote no file, a run that ran wrote every file it was
asked for, and a report says the status the run exited with.

Two cases more hold --check to what it does with the files of many images:
  check-trace-per-image  one trace file holds every image's trace, each
                         headed by its image, as the runs alone wrote them
  check-unusable-files   a missing bad map or an unwritable trace file is
                         one usage error before any image runs

Every run is under a file-size limit of 4 MiB; the scratch folder is removed
even when the case fails. Exits 77 (skipped) when the runner is missing.
"""
import hashlib
import json
import os
import re
import resource
import subprocess
import sys

from case_main import Failure, Skip, run_cases

RUN_TIMEOUT = 120
FILE_SIZE_LIMIT = 4 << 20
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
TABLE = os.path.join(SOURCE_DIR, "standin", "core", "options",
                     "option_table.h")
DIGEST = "c0af631cb2efb1c47e7beeeb8d7a5b39"  # of the built-in disc


def read_table():
    """The rows of OPTION_TABLE, as dicts, in the table's order: each row's
    designated members (.longName = "--disc", .repeat = Repeat::Once, ...)."""
    with open(TABLE) as f:
        text = f.read()
    body = text[text.index("OPTION_TABLE[] = {"):]
    body = body[:body.index("\n};")]
    member = re.compile(r'\.(\w+) = ("(?:[^"\\]|\\.)*"|[\w:]+)')
    rows = []
    for piece in body.split("{.")[1:]:
        members = dict(member.findall("." + piece))

        def text_of(key):
            value = members[key]
            return None if value == "nullptr" else value.strip('"')

        rows.append({
            "name": members["name"].split("::")[1],
            "long": text_of("longName"), "short": text_of("shortName"),
            "value": text_of("value"),
            "repeat": members["repeat"].split("::")[1],
            "under_check": members["underCheck"].split("::")[1],
            "with_write_disc": members["withWriteDisc"] == "true",
            "with_replay": members["withReplay"] == "true",
            "with_sweep": members["withSweep"] == "true",
            "with_shrink": members["withShrink"] == "true",
            "emulator_only": members["emulatorOnly"] == "true"})
    if not rows or len(rows) != body.count(".longName = "):
        raise Failure(f"read {len(rows)} rows of {TABLE}, which has "
                      f"{body.count('.longName = ')}")
    return rows


def case_names(rows):
    names = []
    for r in rows:
        if not r["emulator_only"]:
            names.append(r["long"][2:])
    for r in rows:
        if not r["emulator_only"]:
            names += [SAME_PATH + pair_name(pair)
                      for pair in pairs_of(rows, r, True)]
    return names


SAME_PATH = "same-path."


def pair_name(pair):
    return "+".join(r["long"][2:] for r in pair)


# The options that write a file, and those that read one.
WRITES = {"WriteDisc", "TraceFile", "Map", "Report", "Picture", "Junit",
          "Points"}
READS = {"Disc", "BadMap", "Check", "ExpectMap", "ExpectConsole", "Replay"}
SWEEP_ONLY = {"Points"}  # -j N goes with --check too
SHRINK_ONLY = {"ShrinkStatus"}


class Scratch:
    """The inputs every run may read, made once in a scratch folder."""

    def __init__(self, runner, tmp):
        self.runner = runner
        self.tmp = tmp
        self.disc = self.path("disc.img")
        status, _, err = runner.run(["--write-disc", self.disc])
        if status != 0:
            raise Failure(f"cannot make the disc image: {err}")
        self.list = self.path("images.md5")
        with open(self.list, "w") as f:
            f.write(f"{DIGEST}  {self.disc}\n")
        self.bad_map = self.path("bad.map")
        status, _, err = runner.run(["--disc", self.disc, "--map",
                                     self.bad_map])
        if status != 0:
            raise Failure(f"cannot make the bad map: {err}")
        # The console of a clean run: what --expect-console expects.
        self.console = self.path("console.txt")
        status, out, err = runner.run(["--disc", self.disc])
        if status != 0:
            raise Failure(f"cannot make the expected console: {err}")
        with open(self.console, "wb") as f:
            f.write(out)
        # The report of a clean run of the built-in disc, for --replay.
        self.replayed = self.path("replayed.json")
        status, _, err = runner.run(["--report", self.replayed])
        if status != 0:
            raise Failure(f"cannot make the report to replay: {err}")
        self.inputs = [self.disc, self.list, self.bad_map, self.console,
                       self.replayed]
        self.hashes = self.hash_inputs()

    def path(self, name):
        return os.path.join(self.tmp, name)

    def hash_inputs(self):
        """Each input's digest; None for one that is gone."""
        hashes = {}
        for p in self.inputs:
            try:
                with open(p, "rb") as f:
                    hashes[p] = hashlib.sha256(f.read()).hexdigest()
            except FileNotFoundError:
                hashes[p] = None
        return hashes

    def value(self, row, shared=None):
        """The value a run gives the option: a file of its own, or `shared`
        when the pair's files are on one path."""
        kind = row["value"]
        if kind in ("FILE", "LIST") and shared is not None:
            return shared
        return {
            "Disc": self.disc, "BadMap": self.bad_map, "Check": self.list,
            # The bad map is the map of a clean run: what --expect-map
            # expects of one.
            "ExpectMap": self.bad_map, "ExpectConsole": self.console,
            "WriteDisc": self.path("out.img"),
            "TraceFile": self.path("run.trace"),
            "Map": self.path("run.map"), "Report": self.path("report.json"),
            "Picture": self.path("reads.svg"), "Fault": "read@2=error",
            "ExpectMd5": DIGEST, "Timeout": "10", "Seed": "7", "Jobs": "2",
            "Junit": self.path("run.xml"), "SlowMs": "10000",
            "MaxErrors": "0", "MaxSlow": "0",
            "Replay": self.replayed, "Sweep": "cmd86", "Jobs": "2",
            "Points": self.path("points.txt"), "ShrinkStatus": "3",
        }[row["name"]]

    def outputs(self):
        """The files a run may have made: all but the inputs."""
        return sorted(set(os.listdir(self.tmp)) -
                      {os.path.basename(p) for p in self.inputs})

    def clear_outputs(self):
        for name in self.outputs():
            os.remove(self.path(name))


class Runner:
    def __init__(self, path):
        if not os.access(path, os.X_OK):
            raise Skip(f"runner {path} not found; build it first")
        self.path = path

    def run(self, args):
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE,
                               (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))
        try:
            done = subprocess.run([self.path] + args, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=RUN_TIMEOUT,
                                  preexec_fn=limit, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise Failure(f"no end within {RUN_TIMEOUT} s: {args}")
        return done.returncode, done.stdout, done.stderr


def help_names(runner):
    """The options --help names: the "--name" and "-x" that start an option
    line or follow ", " or ";  " on one, or a "[" on the usage line."""
    status, out, _ = runner.run(["--help"])
    if status != 0:
        raise Failure(f"--help: status {status}")
    names = set()
    for line in out.decode().splitlines():
        if line.startswith("Usage:") or line.startswith("  -"):
            names |= set(re.findall(r"(?:^  |, |;  |\[)(--?[a-z][a-z0-9-]*)",
                                    line))
    return names


def check_table_against_help(rows, runner):
    shown = help_names(runner)
    table = {r["long"] for r in rows if not r["emulator_only"]} | \
        {r["short"] for r in rows if r["short"]}
    emulator = {r["long"] for r in rows if r["emulator_only"]}
    # dvdtest-emu's help names its own options too; dvdtest's does not.
    extra = shown - table - emulator
    missing = table - shown
    if extra or missing:
        raise Failure(f"the option table and --help disagree: only in "
                      f"--help {sorted(extra)}, only in the table "
                      f"{sorted(missing)}")


def expected(pair, same_path):
    """What the table documents for a command line of these rows: (refused,
    status) with status None for a refused line."""
    names = [r["name"] for r in pair]
    if any(r["repeat"] == "Ends" for r in pair):
        return False, 0
    if len(pair) == 2 and pair[0] is pair[1] and pair[0]["repeat"] == "Once":
        return True, None
    if "WriteDisc" in names and \
            any(not r["with_write_disc"] for r in pair):
        return True, None
    if "Check" in names:
        if any(r["under_check"] == "Refused" for r in pair):
            return True, None
    elif any(r["under_check"] == "Own" and
             not (r["name"] == "Jobs" and
                  ("Sweep" in names or "Shrink" in names)) for r in pair):
        # md5sum -c's own options, only with --check; -j N with --sweep
        # and --shrink too
        return True, None
    # --max-slow needs --slow-ms to say which reads are slow.
    if "MaxSlow" in names and "SlowMs" not in names:
        return True, None
    if same_path:
        # One file both read and written, or written twice: refused before
        # anything is written.
        return True, None
    # What --replay, --sweep and --shrink take beside themselves: the
    # table's columns.
    if "Sweep" in names:
        # cmd86's three points, all silent: status 0.
        return (True, None) if any(not r["with_sweep"] for r in pair) \
            else (False, 0)
    if set(names) & SWEEP_ONLY:
        return True, None
    if "Shrink" in names:
        # A plan is needed; read@2=error's run ends 0: nothing to shrink.
        if any(not r["with_shrink"] for r in pair) or "Fault" not in names:
            return True, None
        return False, 12
    if set(names) & SHRINK_ONLY:
        return True, None
    if "Replay" in names:
        # The report's clean run again, or a line of options it refuses.
        return (True, None) if any(not r["with_replay"] for r in pair) \
            else (False, 0)
    fault = "Fault" in names
    if "Check" in names:
        return False, 1 if fault else 0  # md5sum -c's: FAILED (read errors)
    if fault and ("FailOnErrors" in names or "MaxErrors" in names):
        return False, 5  # the failed read: an error line, past 0 errors
    if fault and "ExpectMd5" in names:
        return False, 1  # the failed read leaves the block before
    if fault and ("ExpectMap" in names or "ExpectConsole" in names):
        return False, 1  # a failed block, an error line
    return False, 0


def pairs_of(rows, first, same_path):
    """The command lines of a case: the option alone (not for same-path),
    then with every option from it on in the table."""
    usable = [r for r in rows if not r["emulator_only"]]
    start = usable.index(first)
    lines = [] if same_path else [(first,)]
    for other in usable[start:]:
        pair = (first, other)
        if same_path:
            files = [r for r in pair if r["value"] in ("FILE", "LIST")]
            if len(files) != 2 or pair[0] is pair[1] or \
                    not any(r["name"] in WRITES for r in pair):
                continue
        lines.append(pair)
    return lines


def command_line(scratch, pair, same_path):
    args = []
    shared = None
    if same_path:
        # The path holds the input's content when one of them reads it.
        readers = [r for r in pair if r["name"] in READS]
        shared = scratch.path("shared")
        if readers:
            source = scratch.value(readers[0])
            with open(source, "rb") as f, open(shared, "wb") as g:
                g.write(f.read())
            scratch.inputs.append(shared)
            scratch.hashes[shared] = scratch.hash_inputs()[shared]
    for r in pair:
        args.append(r["long"])
        if r["value"] is not None:
            args.append(scratch.value(r, shared))
    return args


def label(pair, same_path):
    text = "+".join(r["long"] for r in pair)
    return text + " (same path)" if same_path else text


def check_run(scratch, pair, same_path, args, result):
    """The problems with one run, as text; empty when it is as documented."""
    status, out, err = result
    refused, want = expected(pair, same_path)
    problems = []
    lines = err.decode(errors="replace").splitlines()
    if refused:
        if status != 2:
            problems.append(f"status {status}, not 2 (refused)")
        if len(lines) != 1:
            problems.append(f"{len(lines)} lines on stderr, not one")
        if out:
            problems.append(f"{len(out)} bytes on stdout")
        made = scratch.outputs()
        if made:
            problems.append(f"a refused run made files: {made}")
    elif status != want:
        problems.append(f"status {status}, not {want}")
    left = [n for n in os.listdir(scratch.tmp) if n.endswith(".tmp")]
    if left:
        problems.append(f"temporary files left: {left}")
    now = scratch.hash_inputs()
    for p, digest in scratch.hashes.items():
        if now.get(p) != digest:
            problems.append(f"input {os.path.basename(p)} changed")
    ran = not refused and not any(r["repeat"] == "Ends" for r in pair)
    if ran:
        for r in pair:
            if r["name"] in WRITES:
                written = args[args.index(r["long"]) + 1]
                if not os.path.exists(written):
                    problems.append(f"{r['long']} wrote no {written}")
    if "--report" in args and ran:
        report = args[args.index("--report") + 1]
        if os.path.exists(report):
            try:
                with open(report) as f:
                    said = json.load(f)["exit"]["status"]
            except (ValueError, KeyError, TypeError) as e:
                said = f"unreadable ({e})"
            if said != status:
                problems.append(f"the report says status {said}, the run "
                                f"exited {status}")
        else:
            problems.append("no report")
    if problems:
        return (f"{label(pair, same_path)}: " + "; ".join(problems) +
                f"\n    {' '.join(args)}\n    stderr: "
                f"{err.decode(errors='replace')[:300]!r}")
    return ""


def run_case(runner, tmp, case):
    rows = read_table()
    check_table_against_help(rows, runner)
    same_path = case.startswith(SAME_PATH)
    name = case[len(SAME_PATH):].split("+")[0] if same_path else case
    first = next(r for r in rows if r["long"] == "--" + name)
    scratch = Scratch(runner, tmp)
    failures = []
    ran = 0
    lines = pairs_of(rows, first, same_path)
    if same_path:
        lines = [p for p in lines if SAME_PATH + pair_name(p) == case]
    if not same_path and first["value"] is not None and \
            first["under_check"] == "PerImage":
        lines.append("stdout-under-check")
    for pair in lines:
        if pair == "stdout-under-check":
            # A per-image file on standard output would enter the console
            # the checking runner judges: refused.
            args = ["--check", scratch.list, first["long"], "-"]
            status, out, err = runner.run(args)
            if status != 2 or len(err.splitlines()) != 1 or out:
                failures.append(f"--check+{first['long']} -: status "
                                f"{status}, stderr {err[:200]!r}")
            scratch.clear_outputs()
            ran += 1
            continue
        args = command_line(scratch, pair, same_path)
        variants = [args]
        if same_path and "Sweep" not in [r["name"] for r in pair] and \
                all(r["with_sweep"] for r in pair):
            # The same two files under --sweep, which takes both: refused
            # by the plan of the sweep's files, not for want of --sweep.
            variants.append(["--sweep", "cmd86"] + args)
        for line in variants:
            ran += 1
            problem = check_run(scratch, pair, same_path, line,
                                runner.run(line))
            if problem:
                failures.append(problem)
        shared = scratch.path("shared")
        if shared in scratch.inputs:
            scratch.inputs.remove(shared)
            del scratch.hashes[shared]
        scratch.clear_outputs()
    if failures:
        raise Failure(f"{len(failures)} of {ran} command lines are "
                      f"not as documented:\n" + "\n".join(failures))
    print(f"{case}: {ran} command lines as documented")


def case_check_trace_per_image(runner, tmp):
    """--check L --trace-file T: T holds every image's trace in the list's
    order, each headed by "# disc image 'PATH'", each byte for byte the
    trace of a run of that image alone."""
    scratch = Scratch(runner, tmp)
    second = scratch.path("again.img")
    with open(scratch.disc, "rb") as f, open(second, "wb") as g:
        g.write(f.read()[:0x100000])  # short: its reads past the end fail
    with open(scratch.list, "a") as f:
        f.write(f"{DIGEST}  {second}\n")
    trace = scratch.path("all.trace")
    verdicts = f"{scratch.disc}: OK\n{second}: FAILED (read errors)\n"
    # Both spellings of the values: the copies' command lines drop either.
    for args in (["--check", scratch.list, "--trace-file", trace],
                 [f"--trace-file={trace}", f"--check={scratch.list}"]):
        status, out, err = runner.run(args)
        if status != 1 or out.decode() != verdicts:
            raise Failure(f"{' '.join(args)}: status {status}, stdout "
                          f"{out!r}, stderr {err[-300:]!r}")
    expected = b""
    for image in (scratch.disc, second):
        alone = scratch.path("alone.trace")
        runner.run(["--disc", image, "--trace-file", alone])
        with open(alone, "rb") as f:
            expected += f"# disc image '{image}'\n".encode() + f.read()
        os.remove(alone)
    with open(trace, "rb") as f:
        got = f.read()
    if got != expected:
        at = next(i for i in range(min(len(got), len(expected)) + 1)
                  if i == min(len(got), len(expected)) or
                  got[i] != expected[i])
        raise Failure(f"the trace file of --check differs from the traces "
                      f"of the runs alone at byte {at}: "
                      f"{got[max(0, at - 60):at + 60]!r}")
    print(f"check-trace-per-image: {len(got)} bytes, both images' traces, "
          f"each headed by its image")


def case_check_unusable_files(runner, tmp):
    """A bad map or a trace file that cannot be used under --check: one
    line, status 2, and no image runs (no verdict)."""
    scratch = Scratch(runner, tmp)
    missing = scratch.path("no-such-dir/x")
    for extra, said in ((["--bad-map", missing], "cannot open bad map"),
                        (["--trace-file", missing],
                         "cannot write trace file")):
        status, out, err = runner.run(["--check", scratch.list] + extra)
        lines = err.decode(errors="replace").splitlines()
        if status != 2 or out or len(lines) != 1 or said not in lines[0]:
            raise Failure(f"--check {' '.join(extra)}: status {status}, "
                          f"stdout {out!r}, stderr {err[:300]!r}")
    print("check-unusable-files: a missing bad map and an unwritable trace "
          "file are one usage error each, before any image")


CHECK_CASES = {
    "check-trace-per-image": case_check_trace_per_image,
    "check-unusable-files": case_check_unusable_files,
}


def run_one(case, options, tmp):
    """A case of CHECK_CASES, or one the table gives (case: None)."""
    if case is not None:
        case(Runner(options.runner), tmp)
    else:
        run_case(Runner(options.runner), tmp, options.case)


def main(argv):
    cases = dict.fromkeys(case_names(read_table()))
    cases.update(CHECK_CASES)
    return run_cases(argv, cases, "dvdtest-matrix-", run_one)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
