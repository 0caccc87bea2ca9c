"""The CPU time of one whole process, for the benches beside this file.

cpu_seconds(argv) runs argv with its standard output discarded and
returns the user plus system time of it and its children (os.wait4). A
run that fails ends the bench with one line: the command, its wait status
and the last line it wrote on standard error.
"""
import os
import sys
import tempfile


def cpu_seconds(argv, env=None):
    """User plus system CPU time of one run of argv and its children."""
    with open(os.devnull, "wb") as null, tempfile.TemporaryFile() as err:
        pid = os.fork()
        if pid == 0:
            try:
                os.dup2(null.fileno(), 1)
                os.dup2(err.fileno(), 2)
                if env is not None:
                    os.execvpe(argv[0], argv, env)
                os.execvp(argv[0], argv)
            finally:
                os._exit(127)
        _, status, usage = os.wait4(pid, 0)
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            err.seek(0)
            said = err.read().decode(errors="replace").strip().splitlines()
            bench = os.path.splitext(os.path.basename(sys.argv[0]))[0]
            sys.exit(f"{bench}: {' '.join(argv)} failed (wait status "
                     f"{status:#x}){': ' + said[-1] if said else ''}")
    return usage.ru_utime + usage.ru_stime
