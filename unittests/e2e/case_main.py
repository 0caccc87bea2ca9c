"""What every end-to-end script here shares: its outcomes and its command
line.

A script holds a table of cases, each a function of a context the script
makes for it (a runner and a scratch folder). `run_cases` gives the script
its command line: `--list` prints the cases' names for CTest, separated by
";"; `[OPTIONS] CASE` runs one case in a scratch folder of its own that is
removed afterwards, and exits 0 when it passed, 1 with the reason when it
raised Failure, and SKIPPED (77, CTest's skip code here) with the reason
when it raised Skip.
"""
import argparse
import os
import sys
import tempfile

SKIPPED = 77


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def run_cases(argv, cases, prefix, run, arguments=()):
    """Runs the command line `argv` of a script whose cases are `cases`:
    run(case, options, scratch) runs one. `arguments` are the script's own
    options beyond --list, --runner and the case, as (name, help) pairs."""
    script = os.path.basename(sys.argv[0])
    parser = argparse.ArgumentParser(prog=script)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--runner")
    for name, text in arguments:
        parser.add_argument(name, help=text)
    parser.add_argument("case", nargs="?")
    options = parser.parse_args(argv)
    if options.list:
        print(";".join(cases))
        return 0
    if options.case not in cases:
        print(f"{script}: no case {options.case!r}", file=sys.stderr)
        return 2
    try:
        with tempfile.TemporaryDirectory(prefix=prefix) as scratch:
            run(cases[options.case], options, scratch)
    except Skip as skip:
        print(f"SKIPPED: {skip}", file=sys.stderr)
        return SKIPPED
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0
