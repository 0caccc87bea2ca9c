#!/usr/bin/env python3
"""The run's capsule and its replay, checked against independent references.

usage: campaign_test.py --list
       campaign_test.py --runner RUNNER [--recorder RECORDER]
                        [--probe PROBE [--probe-image ELF]] CASE

RUNNER is build/<preset>/dvdtest or scripts/dvdtest-emu (with
DVDTEST_EMU_IMAGE naming its image); RECORDER, the runner that writes the
reports the replay cases replay (default RUNNER): the host runner's reports
replayed on the emulator are the parity check of the two. PROBE is the
runner with the tests' probe program in place of the drive test
(unittests/e2e/dvdtest-probe, or scripts/dvdtest-emu with --probe-image
naming dvdtest-emu-probe.elf). The cases:

  capsule          the report's commandLine is the arguments as given, its
                   seed the one given or the one said on stderr, its plan
                   each fault's normalised text (which gives the same run
                   when given back), its disc.sha256 Python's hashlib's of
                   the built-in disc (--write-disc) and of an image; the
                   map's header names the command line and the seed, and
                   ddrescuelog still reads it
  capsule-digests  disc.sha256 of images of lengths at SHA-256's block and
                   padding edges, across the runner's 64 KiB reads, and of
                   random lengths: hashlib's of each image
  replay-round-trip  RECORDER's reports of plans of every kind of fault
                   (chance faults with a drawn seed too) replayed by RUNNER:
                   the same status, no line of difference, and a report of
                   the replay with the same blocks, plan and digest
  replay-own-outputs  a run recorded with --junit and thresholds: the
                   replay keeps the judgement (status 5), writes only its
                   own --junit file, never the recorded run's
  replay-tampered  a report changed one way at a time is caught: another
                   disc is status 2 and one line before the run; a plan, a
                   block, a fired flag, the digest or the status changed is
                   status 10 and one line naming that difference

  sweep-set-up     a sweep of every kind but the three of the read loop:
                   its verdict counts are the ones the program's
                   description gives (below), the same at --jobs 1 and 4
                   byte for byte, and RECORDER's points file is RUNNER's
  sweep-all        every point of the clean built-in disc (host only: some
                   ten thousand runs): the counts below, status 0
  sweep-records    the set-up sweep with --points, --report and --junit:
                   the report valid under docs/sweep.schema.json (jsonschema),
                   its points the points file's lines, its counts the table
                   on stderr, its clean run's calls the ones below, its disc
                   hashlib's; the JUnit file valid under docs/junit.xsd
                   (xmllint) and read by junitparser as a passed case per
                   point, each stating its verdict; RECORDER's report
                   RUNNER's but for the runner's name and version
  sweep-found      PROBE's sweep of open and destroy at --timeout 1: the
                   point that runs on without a call is hung, an <error>
                   case, and the sweep ends with 11
  sweep-outputs    --points - and --junit - are the files' bytes on standard
                   output; a second file there is refused (status 2, one
                   line, no file); a points file, JUnit file or report cut
                   by the file-size limit is one line, status 2, no file

  shrink-to-one    a plan of several faults that fire, one of which alone
                   stops the program in exit (alloc@1=fail, the first
                   allocation): --shrink prints that one fault, the line
                   given back as arguments ends with 3, the same line at
                   --jobs 1 and 4 and from RECORDER
  shrink-chance    a chance plan with a seed under --fail-on-errors and
                   --shrink-status 5: explicit read@K faults, no % left,
                   given back they end with 5; the same at --jobs 1 and 4
  shrink-ends      a plan whose run ends 0, or not with --shrink-status N:
                   status 12 and one line; the options --shrink refuses:
                   status 2 and one line, nothing on standard output

Every run is under a file-size limit of 4 MiB; the scratch folder is removed
even when the case fails. Exits 77 (skipped) when a runner or a tool is
missing.
"""
import hashlib
import json
import os
import random
import re
import resource
import shutil
import subprocess
import sys
from xml.etree import ElementTree

from case_main import Failure, Skip, run_cases

RUN_TIMEOUT = 300
FILE_SIZE_LIMIT = 4 << 20
DIFFERS = 10
USAGE = 2


class Runner:
    def __init__(self, path, tmp, env=None):
        if not path or not os.access(path, os.X_OK):
            raise Skip(f"runner {path} not found; build it first")
        self.path = os.path.abspath(path)
        self.tmp = tmp
        self.env = env

    def run(self, args, file_limit=FILE_SIZE_LIMIT):
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
        try:
            done = subprocess.run([self.path] + args, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=RUN_TIMEOUT,
                                  preexec_fn=limit, stdin=subprocess.DEVNULL,
                                  cwd=self.tmp, env=self.env)
        except subprocess.TimeoutExpired:
            raise Failure(f"no end within {RUN_TIMEOUT} s: {args}")
        return (done.returncode, done.stdout.decode("latin-1"),
                done.stderr.decode("latin-1"))

    def file(self, name):
        return os.path.join(self.tmp, name)


def faults(*specs):
    args = []
    for spec in specs:
        args += ["--fault", spec]
    return args


def load(path):
    with open(path) as f:
        return json.load(f)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def outcome(report):
    """What a replay compares: blocks, fired flags, digest, status."""
    return (report["blocks"], [p["fired"] for p in report["plan"]],
            report["digest"], report["exit"]["status"])


# Plans of every kind of fault and answer; the chance plan draws its seed.
PLANS = {
    "clean": [],
    "by call": faults("read@7=error", "read@9-12=timeout", "alloc/3=fail"),
    "by position": faults("read:0x100000-0x110400=error",
                          "read:0x41000-0x41400=corrupt"),
    "chance, seed given": ["--seed", "18446744073709551615"] +
    faults("read%5.5=timeout", "read%0.25=corrupt"),
    "chance, seed drawn": faults("read%3=error"),
    "stopped in exit": faults("alloc@1=fail"),
    "hung": faults("receive@3=fail"),
    "set-up failure": faults("reset=timeout", "cmd86@1=7"),
    "unfired": faults("read@5000=error", "open=-3"),
}


# --- capsule -----------------------------------------------------------------

SEED_LINE = re.compile(r"random faults use seed (\d+); --seed \1 repeats")


def case_capsule(runner, recorder):
    image = runner.file("disc.img")
    status, _, err = runner.run(["--write-disc", image])
    if status != 0:
        raise Failure(f"--write-disc: status {status}: {err}")
    built_in = sha256_of(image)
    # A disc of its own: the built-in one with other bytes past the range.
    other = runner.file("other.img")
    with open(image, "rb") as f, open(other, "wb") as g:
        g.write(f.read() + b"\x5a" * 4096)
    cases = [(name, plan, None) for name, plan in PLANS.items()] + \
        [("image", ["--disc", "other.img"] + faults("read@3=error"), other)]
    for name, plan, disc in cases:
        report, mapfile = runner.file("r.json"), runner.file("r.map")
        args = plan + ["--report", "r.json", "--map", "r.map"]
        status, _, err = runner.run(args)
        r = load(report)
        problems = []
        if r["formatVersion"] != 3:
            problems.append(f"formatVersion {r['formatVersion']}")
        if r["commandLine"] != args:
            problems.append(f"commandLine {r['commandLine']}")
        drawn = SEED_LINE.search(err)
        if "--seed" in plan:
            want = int(plan[plan.index("--seed") + 1])
        else:
            want = int(drawn.group(1)) if drawn else 0
        if r["seed"] != want:
            problems.append(f"seed {r['seed']}, expected {want}")
        want_sha = sha256_of(disc) if disc else built_in
        if r["disc"]["sha256"] != want_sha or \
                r["disc"]["size"] != os.path.getsize(disc or image):
            problems.append(f"disc {r['disc']}, expected sha256 {want_sha}")
        with open(mapfile) as f:
            header = f.read().splitlines()[:3]
        line = "# Command line: " + r["runner"]["name"] + " " + " ".join(args)
        if header[1:] != [line, f"# Seed: {want}"]:
            problems.append(f"map header {header}")
        # The normalised plan, given back with the seed, runs the same.
        again = runner.file("again.json")
        given = [a for p in r["plan"] for a in ("--fault", p["fault"])]
        rest = ["--disc", "other.img"] if disc else []
        status2, _, err2 = runner.run(
            given + rest + ["--seed", str(r["seed"]), "--report", "again.json"])
        a = load(again)
        if [p["fault"] for p in a["plan"]] != [p["fault"] for p in r["plan"]]:
            problems.append(f"the normalised texts do not parse back to "
                            f"themselves: {a['plan']}")
        if outcome(a) != outcome(r) or status2 != status:
            problems.append("the normalised plan gives another run")
        if problems:
            raise Failure(f"{name}: " + "; ".join(problems) + f"\n{err}")
        print(f"{name}: {[p['fault'] for p in r['plan']]}, seed {r['seed']}")
    tool = shutil.which("ddrescuelog")
    if not tool:
        raise Skip("ddrescuelog not found; install the Debian package "
                   "gddrescue")
    done = subprocess.run([tool, "-t", mapfile], capture_output=True,
                          text=True)
    if done.returncode != 0 or "rescued" not in done.stdout:
        raise Failure(f"ddrescuelog -t cannot read the map: {done.stderr}")
    print("ddrescuelog reads the header")


# The runner reads an image in pieces of 64 KiB for its digest.
DIGEST_PIECE = 64 << 10


def case_capsule_digests(runner, recorder):
    draw = random.Random(0x5A256)
    lengths = [1, 55, 56, 57, 63, 64, 65, 119, 120, 128, DIGEST_PIECE - 1,
               DIGEST_PIECE, DIGEST_PIECE + 55, 3 * DIGEST_PIECE + 64]
    lengths += [draw.randrange(1, 4 * DIGEST_PIECE) for _ in range(6)]
    image = runner.file("digest.img")
    for length in lengths:
        with open(image, "wb") as f:
            f.write(draw.randbytes(length))
        status, _, err = runner.run(["--disc", "digest.img", "--report",
                                     "r.json"])
        if not os.path.exists(runner.file("r.json")):
            raise Failure(f"{length} bytes: no report (status {status}): "
                          f"{err}")
        disc = load(runner.file("r.json"))["disc"]
        want = sha256_of(image)
        if disc["sha256"] != want or disc["size"] != length:
            raise Failure(f"{length} bytes: the report's disc {disc}, "
                          f"hashlib's sha256 {want}")
        os.unlink(runner.file("r.json"))
    print(f"{len(lengths)} images, {min(lengths)} to {max(lengths)} bytes: "
          f"hashlib's digests")


# --- replay ------------------------------------------------------------------

def record(recorder, plan, name):
    """The recorder's report of a plan (its own file name)."""
    path = recorder.file(name)
    status, _, err = recorder.run(plan + ["--report", name])
    if not os.path.exists(path):
        raise Failure(f"{plan}: no report: {err}")
    return path, status


def case_replay_round_trip(runner, recorder):
    for name, plan in PLANS.items():
        report, status = record(recorder, plan, "recorded.json")
        replayed = runner.file("replayed.json")
        status2, _, err = runner.run(["--replay", report, "--report",
                                      replayed])
        if status2 != status or "the replay differs" in err:
            raise Failure(f"{name}: recorded status {status}, replayed "
                          f"{status2}: {err}")
        one, two = load(report), load(replayed)
        if outcome(one) != outcome(two):
            raise Failure(f"{name}: the replay's report has another outcome")
        if [p["fault"] for p in one["plan"]] != \
                [p["fault"] for p in two["plan"]] or \
                one["seed"] != two["seed"]:
            raise Failure(f"{name}: the replay ran another plan or seed")
        print(f"{name}: {recorder.path} -> {runner.path}: status {status2}")


def case_replay_own_outputs(runner, recorder):
    """The recorded run's --junit is an output of that run: the replay
    writes its own, and keeps the recorded judgement (--slow-ms, --max-slow:
    every read slower than 0 ms, status 5)."""
    plan = faults("read@3=error") + ["--junit", "recorded.xml",
                                     "--slow-ms", "0", "--max-slow", "0"]
    report, status = record(recorder, plan, "judged.json")
    os.remove(recorder.file("recorded.xml"))
    if status != 5:
        raise Failure(f"the recorded run ended {status}, not 5")
    junit = runner.file("replayed.xml")
    status2, _, err = runner.run(["--replay", report, "--junit", junit])
    if status2 != status or "the replay differs" in err:
        raise Failure(f"replayed status {status2}: {err}")
    if os.path.exists(recorder.file("recorded.xml")):
        raise Failure("the replay wrote the recorded run's --junit file")
    suites = ElementTree.parse(junit).getroot()
    if suites.find(".//testcase") is None:
        raise Failure("the replay's --junit file holds no test case")
    print(f"status {status2}; the replay's own JUnit file only")


def tampered(report, change):
    r = load(report)
    change(r)
    with open(report, "w") as f:
        json.dump(r, f)


def flip_block(r):
    """The first row's first command answered error by the fault plan."""
    row = r["blocks"][0]
    first = [row[0], 1, "error", 2, "injected", False]
    rest = [row[0] + 1024, row[1] - 1] + row[2:]
    r["blocks"][0:1] = [first] + ([rest] if row[1] > 1 else [])


def case_replay_tampered(runner, recorder):
    plan = faults("read@7=error", "read@5000=timeout")
    changes = {
        "plan": (lambda r: r["plan"][0].update(fault="read@8=error"),
                 "read command 7 at 0x41800: ok (1, drive), the report's "
                 "error (2, injected)"),
        "block": (flip_block, "read command 1 at 0x40000: ok (1, drive), "
                  "the report's error (2, injected)"),
        "fired": (lambda r: r["plan"][1].update(fired=True),
                  "fault 'read@5000=timeout' did not fire, in the report it "
                  "did"),
        "digest": (lambda r: r.update(digest="0" * 32),
                   "digest {digest}, the report's " + "0" * 32),
        "status": (lambda r: r["exit"].update(status=3),
                   "status 0, the report's 3"),
    }
    for name, (change, words) in changes.items():
        report, _ = record(recorder, plan, "recorded.json")
        digest = load(report)["digest"]
        tampered(report, change)
        status, _, err = runner.run(["--replay", report])
        said = [line for line in err.splitlines() if "replay" in line]
        want = (f"dvdtest: the replay differs from the report '{report}': "
                + words.format(digest=digest))
        if status != DIFFERS or said != [want]:
            raise Failure(f"{name}: status {status}, said {said}, expected "
                          f"{DIFFERS} and {[want]}")
        print(f"{name}: {said[0]}")
    # Another disc: one usage line, nothing run.
    image = runner.file("disc.img")
    runner.run(["--write-disc", image])
    report, _ = record(recorder, plan, "recorded.json")
    with open(image, "r+b") as f:
        f.seek(5)
        f.write(b"x")
    status, out, err = runner.run(["--replay", report, "--disc", image])
    if status != USAGE or len(err.splitlines()) != 1 or out or \
            "its SHA-256 is not the report's" not in err:
        raise Failure(f"another disc: status {status}, stderr {err!r}, "
                      f"{len(out)} bytes of console")
    print(f"another disc: {err.strip()}")


# --- sweep ---------------------------------------------------------------------

# The calls of a clean run of the built-in disc, from the program's
# description: the set-up opens the device once, makes one reply queue and
# one open heap, allocates and frees the identity buffer once, resets the
# drive, sends DI_CMD_86 and reads the identity (two commands submitted and
# received), then reads the range's 2048 blocks one command each (2048 more
# submitted and received); the partition open is never called; the thread
# ends with KRN_DestroyThread.
CLEAN_CALLS = {"open": 1, "queue": 1, "heap": 1, "alloc": 1, "free": 1,
               "receive": 2 + 2048, "submit": 2 + 2048, "reset": 1,
               "cmd86": 1, "diskid": 1, "read": 2048, "partition": 0,
               "destroy": 1}
DRIVE_KINDS = {"reset", "cmd86", "diskid", "read", "partition"}
# What each answer makes the program say: DI_CMD_86's result is not
# examined, so its three answers leave the console as it was (silent);
# every other fault changes it: a line of its own, a set-up that stops (the
# reset and the identity read print nothing for a result they do not know,
# but the lines after them never come), or a digest of other bytes.
SILENT_KINDS = {"cmd86"}


def expected_counts(kinds):
    counts = {}
    for kind in kinds:
        calls = CLEAN_CALLS[kind]
        placed = kind not in ("open", "queue", "heap", "destroy")
        points = (calls if placed else min(calls, 1)) * \
            (3 if kind in DRIVE_KINDS else 1)
        verdict = "silent" if kind in SILENT_KINDS else "reported"
        counts[kind] = {verdict: points} if points else {}
    return counts


def sweep(runner, kinds, jobs=None):
    """--sweep KINDS at --jobs (default: the runner's own)."""
    points = runner.file(f"points-{jobs}.txt")
    status, out, err = runner.run(
        ["--sweep", ",".join(kinds), "--points", points] +
        (["--jobs", str(jobs)] if jobs else []))
    with open(points, "rb") as f:
        data = f.read()
    counts = {}
    for line in data.decode().splitlines():
        fault, point_status, verdict, digest = line.split("\t")
        kind = re.match(r"[a-z0-9]+", fault).group(0)
        counts.setdefault(kind, {}).setdefault(verdict, 0)
        counts[kind][verdict] += 1
    for kind in kinds:
        counts.setdefault(kind, {})
    return status, data, counts, err


SET_UP_KINDS = ["open", "queue", "heap", "alloc", "free", "reset", "cmd86",
                "diskid", "partition", "destroy"]


def check_counts(name, status, counts, kinds, err):
    want = expected_counts(kinds)
    if status != 0 or counts != want:
        raise Failure(f"{name}: status {status}, verdicts {counts}, "
                      f"expected {want}\n{err[-2000:]}")
    total = sum(sum(v.values()) for v in want.values())
    if f"sweep of {total} points" not in err:
        raise Failure(f"{name}: no table of {total} points: {err[-2000:]}")


def case_sweep_set_up(runner, recorder):
    status, one, counts, err = sweep(runner, SET_UP_KINDS, 1)
    check_counts("--jobs 1", status, counts, SET_UP_KINDS, err)
    status, four, _, _ = sweep(runner, SET_UP_KINDS, 4)
    if four != one:
        raise Failure("the points of --jobs 4 differ from --jobs 1's")
    if recorder is not runner:
        _, theirs, _, _ = sweep(recorder, SET_UP_KINDS, 4)
        if theirs != one:
            raise Failure(f"{recorder.path}'s points differ from "
                          f"{runner.path}'s")
    print(err.strip())


def case_sweep_all(runner, recorder):
    status, _, counts, err = sweep(runner, list(CLEAN_CALLS))
    check_counts("all", status, counts, list(CLEAN_CALLS), err)
    print(err.strip())


# --- the sweep's report and JUnit file ----------------------------------------

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
SWEEP_SCHEMA = os.path.join(SOURCE_DIR, "docs", "sweep.schema.json")
JUNIT_SCHEMA = os.path.join(SOURCE_DIR, "docs", "junit.xsd")
SWEEP_FOUND = 11
VERDICTS = ["reported", "silent", "hung", "faulted", "runner-failed"]
STATUS_WORDS = {
    0: "the program's thread ended",
    2: "a usage error, or a disc image or output file that cannot be used",
    3: "the program stopped in exit",
    4: "the program hung and the runner stopped it",
    11: "a sweep point hung, faulted or failed the runner",
}
# Debian's python3-jsonschema and python3-junitparser are /usr/bin/python3's.
SYSTEM_PYTHON = "/usr/bin/python3"
VALIDATOR = """
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
bad = 0
for path in sys.argv[2:]:
    for e in validator.iter_errors(json.load(open(path))):
        print(path, list(e.absolute_path), e.message[:200]); bad += 1
sys.exit(1 if bad else 0)
"""
JUNIT_READER = """
import json, sys, junitparser
xml = junitparser.JUnitXml.fromfile(sys.argv[1])
suites = list(xml) if isinstance(xml, junitparser.JUnitXml) else [xml]
out = []
for suite in suites:
    cases = [{"name": c.name, "classname": c.classname,
              "results": [{"kind": type(r).__name__.lower(), "type": r.type,
                           "message": r.message} for r in c.result],
              "stderr": c.system_err} for c in suite]
    suite.update_statistics()
    out.append({"name": suite.name, "counted": (suite.tests, suite.failures,
                                                suite.errors),
                "properties": [(p.name, p.value) for p in suite.properties()],
                "cases": cases})
print(json.dumps(out))
"""


def system_tool(module, package):
    probe = subprocess.run([SYSTEM_PYTHON, "-c", f"import {module}"],
                           capture_output=True)
    if probe.returncode != 0:
        raise Skip(f"{SYSTEM_PYTHON} has no {module}; install the Debian "
                   f"package {package}")


def validate_sweep_report(path):
    system_tool("jsonschema", "python3-jsonschema")
    done = subprocess.run([SYSTEM_PYTHON, "-c", VALIDATOR, SWEEP_SCHEMA, path],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure(f"not valid under {SWEEP_SCHEMA}:\n{done.stdout}"
                      f"{done.stderr}")


def read_junit(path):
    """The JUnit file checked by xmllint against docs/junit.xsd, then read
    by junitparser."""
    xmllint = shutil.which("xmllint")
    if not xmllint:
        raise Skip("xmllint not found; install the Debian package "
                   "libxml2-utils")
    lint = subprocess.run([xmllint, "--noout", "--schema", JUNIT_SCHEMA, path],
                          capture_output=True, text=True)
    if lint.returncode != 0:
        raise Failure(f"not valid under {JUNIT_SCHEMA}:\n{lint.stderr}")
    system_tool("junitparser", "python3-junitparser")
    read = subprocess.run([SYSTEM_PYTHON, "-c", JUNIT_READER, path],
                          capture_output=True, text=True)
    if read.returncode != 0:
        raise Failure(f"junitparser: {read.stderr}")
    return json.loads(read.stdout)


def table_of(err):
    """The table of kinds by verdicts on standard error, as the report's
    counts: {"kinds": {kind: row}, "all": row}."""
    lines = err.splitlines()
    head = lines.index("kind       points  reported  silent  hung  faulted  "
                       "runner-failed")
    counts = {"kinds": {}}
    for line in lines[head + 1:]:
        fields = line.split()
        if len(fields) != 7:
            break
        row = dict(zip(["points"] + VERDICTS, map(int, fields[1:])))
        if fields[0] == "all":
            counts["all"] = row
        else:
            counts["kinds"][fields[0]] = row
    return counts


def sweep_records(runner, kinds, extra=(), status_wanted=0):
    """A sweep of `kinds` with --points, --report and --junit: its points
    file's lines, its report and its JUnit suite, each checked against the
    others and against the table on standard error."""
    args = ["--sweep", ",".join(kinds), "--points", "p.txt", "--report",
            "r.json", "--junit", "j.xml"] + list(extra)
    status, out, err = runner.run(args)
    if status != status_wanted or out:
        raise Failure(f"{' '.join(args)}: status {status}, expected "
                      f"{status_wanted}; {len(out)} bytes on stdout\n{err}")
    validate_sweep_report(runner.file("r.json"))
    report = load(runner.file("r.json"))
    with open(runner.file("p.txt")) as f:
        lines = [line.split("\t") for line in f.read().splitlines()]
    points = [{"fault": fault, "status": int(code), "verdict": verdict,
               "digest": None if digest == "-" else digest}
              for fault, code, verdict, digest in lines]
    problems = []
    if report["points"] != points:
        problems.append(f"the report's points are not the points file's: "
                        f"{report['points']} against {points}")
    if report["counts"] != table_of(err):
        problems.append(f"the report's counts {report['counts']} are not the "
                        f"table's {table_of(err)}")
    if report["commandLine"] != args or \
            report["kinds"] != [k for k in CLEAN_CALLS if k in kinds]:
        problems.append(f"commandLine {report['commandLine']}, kinds "
                        f"{report['kinds']}")
    if report["exit"] != {"status": status,
                          "meaning": STATUS_WORDS[status]}:
        problems.append(f"exit {report['exit']}, the sweep exited {status}")
    suite, = read_junit(runner.file("j.xml"))
    cases = suite["cases"]
    if [c["name"] for c in cases] != [p["fault"] for p in points]:
        problems.append(f"the cases {[c['name'] for c in cases]} are not the "
                        f"points")
    for case, point in zip(cases, points):
        kind = re.match(r"[a-z0-9]+", point["fault"]).group(0)
        error = point["verdict"] in ("hung", "faulted", "runner-failed")
        results = [{"kind": "error", "type": point["verdict"],
                    "message": STATUS_WORDS[point["status"]]}] if error else []
        said = (f"verdict {point['verdict']}, exit status {point['status']}, "
                f"digest {point['digest'] or 'none'}")
        if case["classname"] != f"dvdtest.sweep.{kind}" or \
                case["results"] != results or case["stderr"] != said:
            problems.append(f"the case {case} of the point {point}")
    errors = sum(1 for p in points
                 if p["verdict"] in ("hung", "faulted", "runner-failed"))
    if tuple(suite["counted"]) != (len(points), 0, errors):
        problems.append(f"junitparser counts {suite['counted']}")
    properties = dict(suite["properties"])
    if properties != {"runner": report["runner"]["name"],
                      "version": report["runner"]["version"],
                      "disc": "built-in", "kinds": ",".join(kinds)}:
        problems.append(f"properties {suite['properties']}")
    if problems:
        raise Failure("; ".join(problems) + f"\n{err}")
    return report, err


def case_sweep_records(runner, recorder):
    """The set-up sweep's --report and --junit: both valid, both the points
    file's points and the table's counts; the clean run's calls the
    program's description gives; RECORDER's report RUNNER's but for the
    runner's name and version."""
    report, err = sweep_records(runner, SET_UP_KINDS, ["-j", "4"])
    image = runner.file("disc.img")
    status, _, _ = runner.run(["--write-disc", image])
    problems = []
    if report["clean"] != {"status": 0, "digest": "c0af631cb2efb1c47e7beeeb8d7a5b39",
                           "calls": CLEAN_CALLS}:
        problems.append(f"clean {report['clean']}")
    if report["disc"] != {"builtIn": True, "path": None,
                          "size": os.path.getsize(image),
                          "sha256": sha256_of(image)}:
        problems.append(f"disc {report['disc']}")
    want = {k: {"points": sum(v.values()), **{n: v.get(n, 0)
                                               for n in VERDICTS}}
            for k, v in expected_counts(SET_UP_KINDS).items()}
    if report["counts"]["kinds"] != want:
        problems.append(f"counts {report['counts']['kinds']}, expected {want}")
    if problems:
        raise Failure("; ".join(problems))
    if recorder is not runner:
        theirs, _ = sweep_records(recorder, SET_UP_KINDS, ["-j", "4"])
        for r in (report, theirs):
            r["runner"] = None
        if theirs != report:
            raise Failure(f"{recorder.path}'s sweep report differs from "
                          f"{runner.path}'s but for the runner")
    print(f"{len(report['points'])} points in the report and the JUnit "
          f"file, both valid, as the points file and the table give them")


def case_sweep_found(runner, recorder):
    """A sweep that finds a hung point: the probe program, whose KRN_Open
    answered -1 runs on without a call (the watchdog stops it after
    --timeout 1), and whose KRN_DestroyThread that returns leaves it in
    exit: status 11, the hung point an <error> of its own."""
    if runner.probe is None:
        raise Skip("no --probe given")
    probe = runner.probe
    report, err = sweep_records(probe, ["open", "destroy"],
                                ["--timeout", "1"], SWEEP_FOUND)
    want = [{"fault": "open=-1", "status": 4, "verdict": "hung",
             "digest": None},
            {"fault": "destroy=return", "status": 3, "verdict": "reported",
             "digest": None}]
    if report["points"] != want:
        raise Failure(f"points {report['points']}, expected {want}")
    print(f"open=-1 hung, destroy=return reported: status 11, one error case")


def case_sweep_outputs(runner, recorder):
    """The sweep's files as a run's files are: --points - and --junit - on
    standard output (which the sweep otherwise leaves alone) are the bytes
    of the file; a second file there is refused; a file cut by the
    file-size limit is one line, status 2, and no file."""
    def clear():
        for name in os.listdir(runner.tmp):
            os.remove(runner.file(name))

    base = ["--sweep", "heap,alloc"]
    for option in ("--points", "--junit"):
        clear()
        status, _, err = runner.run(base + [option, "f"])
        with open(runner.file("f")) as f:
            written = f.read()
        status2, out, err2 = runner.run(base + [option, "-"])
        if status != 0 or status2 != 0 or out != written or not written or \
                os.listdir(runner.tmp) != ["f"]:
            raise Failure(f"{option} -: status {status2}, {out!r}, not the "
                          f"file's {written!r}\n{err}{err2}")
    for args in (["--points", "-", "--junit", "-"],
                 ["--report", "-", "--junit", "/dev/stdout"]):
        clear()
        status, out, err = runner.run(["--sweep", "heap"] + args)
        if status != USAGE or out or len(err.splitlines()) != 1 or \
                "is standard output, and so is" not in err or \
                os.listdir(runner.tmp):
            raise Failure(f"{' '.join(args)}: status {status}, stdout "
                          f"{out!r}, stderr {err!r}, files "
                          f"{os.listdir(runner.tmp)}")
    # Each file past the limit (two points' lines are some 50 bytes, the
    # JUnit file 650, the report 1000).
    for option, limit, what in (("--points", 16, "the points"),
                                ("--junit", 512, "the JUnit file"),
                                ("--report", 512, "the report")):
        clear()
        status, out, err = runner.run(base + [option, "cut"],
                                      file_limit=limit)
        lines = err.splitlines()
        # The table's six lines (two kinds), then the one line of the file.
        if status != USAGE or len(lines) != 6 or \
                not lines[-1].startswith(f"dvdtest: cannot write {what} "
                                         f"'cut': ") or \
                "cut" in os.listdir(runner.tmp):
            raise Failure(f"{option} past the file-size limit {limit}: "
                          f"status {status}, stderr {err!r}, files "
                          f"{os.listdir(runner.tmp)}")
    print("--points - and --junit - are the files' bytes; two files on "
          "standard output refused; a file that cannot be written is status "
          "2 and no file")


def shrink(runner, args, jobs):
    """--shrink at --jobs: the status, the printed line, standard error."""
    status, out, err = runner.run(["--shrink", "--jobs", str(jobs)] + args)
    return status, out, err


def shrunk_line(runner, recorder, args):
    """The line --shrink prints at --jobs 1, the same at 4 and from the
    recorder; its words as arguments."""
    status, one, err = shrink(runner, args, 1)
    if status != 0 or len(one.splitlines()) != 1 or \
            len(err.splitlines()) != 1:
        raise Failure(f"--shrink {args}: status {status}, out {one!r}, "
                      f"err {err!r}")
    _, four, _ = shrink(runner, args, 4)
    if four != one:
        raise Failure(f"--jobs 4 printed {four!r}, --jobs 1 {one!r}")
    if recorder is not runner:
        _, theirs, _ = shrink(recorder, args, 4)
        if theirs != one:
            raise Failure(f"{recorder.path} printed {theirs!r}, "
                          f"{runner.path} {one!r}")
    print(f"--shrink {' '.join(args)}\n  {one.strip()}\n  {err.strip()}")
    return one.split(), err


def case_shrink_to_one(runner, recorder):
    plan = faults("cmd86@1=7", "read%3=error", "alloc@1=fail", "read@7=error",
                  "free@1=fail")
    line, err = shrunk_line(runner, recorder, ["--seed", "3"] + plan)
    if line != ["--fault", "alloc@1=fail"]:
        raise Failure(f"shrank to {line}, not alloc@1=fail alone")
    if "status 3 (the program stopped in exit)" not in err:
        raise Failure(f"standard error: {err!r}")
    status, _, _ = runner.run(line)
    if status != 3:
        raise Failure(f"{line} given back ends with {status}, not 3")


def case_shrink_chance(runner, recorder):
    given = ["--fail-on-errors", "--seed", "7"] + faults("read%2=error")
    status, _, _ = runner.run(given)
    if status != 5:
        raise Failure(f"the chance plan ends with {status}, not 5")
    line, err = shrunk_line(runner, recorder, ["--shrink-status", "5"] + given)
    specs = [line[i + 1] for i, word in enumerate(line) if word == "--fault"]
    if not specs or any(not re.fullmatch(r"read@[1-9][0-9]*=error", spec)
                        for spec in specs) or "%" in " ".join(line):
        raise Failure(f"shrank to {line}, not explicit read@K faults")
    status, _, _ = runner.run(["--fail-on-errors"] + line)
    if status != 5:
        raise Failure(f"{line} given back ends with {status}, not 5")


def case_shrink_none_needed(runner, recorder):
    """A status the faults do not cause (a digest no disc gives): an empty
    plan, and standard error says no fault is needed."""
    wrong = ["--expect-md5", "0" * 32]
    status, _, _ = runner.run(wrong)
    if status != 1:
        raise Failure(f"a run without faults under {wrong} ends with "
                      f"{status}, not 1")
    line, err = shrunk_line(runner, recorder, wrong + faults(
        "read@9=error", "alloc/3=fail"))
    if line or "no fault is needed" not in err or "status 1 " not in err:
        raise Failure(f"shrank to {line}: {err!r}")


def case_shrink_ends(runner, recorder):
    # args, status, what its one line says
    cases = [
        (faults("read@2=error"), 12, "ended with status 0; nothing to shrink"),
        (["--shrink-status", "5"] + faults("alloc@1=fail"), 12,
         "ended with status 3, not 5; nothing to shrink"),
        ([], USAGE, "--shrink needs a plan to shrink"),
        (["--map", runner.file("m.map")] + faults("alloc@1=fail"), USAGE,
         "--shrink gives its trials one plan; only"),
        (["--disc", "-"] + faults("alloc@1=fail"), USAGE,
         "no --disc - with it"),
        (["--shrink-status", "0"] + faults("alloc@1=fail"), USAGE,
         "bad --shrink-status '0'"),
        (["--check", runner.file("l.md5")] + faults("alloc@1=fail"), USAGE,
         "--check runs the images of its list; no --shrink"),
    ]
    for args, want, words in cases:
        status, out, err = runner.run(["--shrink"] + args)
        if status != want or out or len(err.splitlines()) != 1 or \
                words not in err:
            raise Failure(f"--shrink {args}: status {status}, out {out!r}, "
                          f"err {err!r}")
    status, out, err = runner.run(["--shrink-status", "3"] +
                                  faults("alloc@1=fail"))
    if status != USAGE or out or "goes with --shrink" not in err:
        raise Failure(f"--shrink-status alone: {status} {err!r}")
    print(f"{len(cases) + 1} endings, each one line")


CASES = {
    "capsule": case_capsule,
    "capsule-digests": case_capsule_digests,
    "replay-round-trip": case_replay_round_trip,
    "replay-own-outputs": case_replay_own_outputs,
    "replay-tampered": case_replay_tampered,
    "sweep-set-up": case_sweep_set_up,
    "sweep-all": case_sweep_all,
    "sweep-records": case_sweep_records,
    "sweep-found": case_sweep_found,
    "sweep-outputs": case_sweep_outputs,
    "shrink-to-one": case_shrink_to_one,
    "shrink-chance": case_shrink_chance,
    "shrink-none-needed": case_shrink_none_needed,
    "shrink-ends": case_shrink_ends,
}


def run_case(case, options, tmp):
    runner = Runner(options.runner, tmp)
    recorder = Runner(options.recorder, tmp) if options.recorder else runner
    runner.probe = Runner(options.probe, tmp, dict(
        os.environ, DVDTEST_EMU_IMAGE=options.probe_image)
        if options.probe_image else None) if options.probe else None
    case(runner, recorder)


def main(argv):
    return run_cases(argv, CASES, "dvdtest-campaign-", run_case,
                     arguments=[("--recorder", None), ("--probe", None),
                                ("--probe-image", None)])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
