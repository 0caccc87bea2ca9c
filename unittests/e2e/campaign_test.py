#!/usr/bin/env python3
"""The run's capsule and its replay, checked against independent references.

usage: campaign_test.py --list
       campaign_test.py --runner RUNNER [--recorder RECORDER] CASE

RUNNER is build/<preset>/dvdtest or scripts/dvdtest-emu (with
DVDTEST_EMU_IMAGE naming its image); RECORDER, the runner that writes the
reports the replay cases replay (default RUNNER): the host runner's reports
replayed on the emulator are the parity check of the two. The cases:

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

Every run is under a file-size limit of 4 MiB; the scratch folder is removed
even when the case fails. Exits 77 (skipped) when a runner or a tool is
missing.
"""
import argparse
import hashlib
import json
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile
from xml.etree import ElementTree

SKIPPED = 77
RUN_TIMEOUT = 300
FILE_SIZE_LIMIT = 4 << 20
DIFFERS = 10
USAGE = 2


class Failure(Exception):
    pass


class Skip(Exception):
    pass


class Runner:
    def __init__(self, path, tmp):
        if not path or not os.access(path, os.X_OK):
            raise Skip(f"runner {path} not found; build it first")
        self.path = os.path.abspath(path)
        self.tmp = tmp

    def run(self, args):
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE,
                               (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))
        try:
            done = subprocess.run([self.path] + args, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=RUN_TIMEOUT,
                                  preexec_fn=limit, stdin=subprocess.DEVNULL,
                                  cwd=self.tmp)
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


CASES = {
    "capsule": case_capsule,
    "capsule-digests": case_capsule_digests,
    "replay-round-trip": case_replay_round_trip,
    "replay-own-outputs": case_replay_own_outputs,
    "replay-tampered": case_replay_tampered,
    "sweep-set-up": case_sweep_set_up,
    "sweep-all": case_sweep_all,
}


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--runner")
    parser.add_argument("--recorder")
    parser.add_argument("case", nargs="?")
    options = parser.parse_args(argv)
    if options.list:
        print(";".join(CASES))
        return 0
    if options.case not in CASES:
        print(f"campaign_test.py: no case {options.case!r}", file=sys.stderr)
        return 2
    try:
        with tempfile.TemporaryDirectory(prefix="dvdtest-campaign-") as tmp:
            runner = Runner(options.runner, tmp)
            recorder = Runner(options.recorder, tmp) if options.recorder \
                else runner
            CASES[options.case](runner, recorder)
    except Skip as skip:
        print(f"SKIPPED: {skip}", file=sys.stderr)
        return SKIPPED
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
