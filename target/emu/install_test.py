#!/usr/bin/env python3
"""cmake --install of the armeb build and the host build into one prefix.

usage: install_test.py --cmake CMAKE --emu-build DIR --host-build DIR
                       --source DIR

Both builds are installed with the same prefix into a scratch DESTDIR,
which gives PREFIX/bin/dvdtest, PREFIX/bin/dvdtest-emu,
PREFIX/lib/dvdtest/dvdtest-emu.elf and the manual pages dvdtest.1 and
dvdtest-emu.1. Without DVDTEST_EMU_IMAGE, the installed dvdtest-emu must find
its image there, also after the tree was moved and when it is run through a
symbolic link, and run as the installed dvdtest does; the source tree's
script still finds the build tree's image. The scratch tree is removed at
the end, also when the test fails. Every command runs under a file-size
limit.

Exits 77 (skipped), with the reason, when qemu-armeb or the host build is
missing.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
FILE_SIZE_LIMIT = 4 << 20
PREFIX = "opt/dvdtest"
DIGEST = "c0af631cb2efb1c47e7beeeb8d7a5b39"


class Failure(Exception):
    pass


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def run(command, env=None):
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env, timeout=120,
                              preexec_fn=limit_file_size)
    except subprocess.TimeoutExpired:
        raise Failure(f"{' '.join(command)} did not finish in 120 s")
    return done.returncode, done.stdout, done.stderr


def install(cmake, build, destdir):
    status, out, err = run([cmake, "--install", build, "--prefix",
                            "/" + PREFIX],
                           env=dict(os.environ, DESTDIR=destdir))
    if status != 0:
        raise Failure(f"cmake --install {build}: status {status}\n"
                      f"{out.decode()}{err.decode()}")


def check_runs_as_dvdtest(label, emu, dvdtest, env):
    for args in (["--version"], ["--expect-md5", DIGEST],
                 ["--fault", "read@3=error"]):
        got = run([emu] + args, env=env)
        want = run([dvdtest] + args)
        if got != want:
            raise Failure(f"{label} {' '.join(args)}: status {got[0]}, "
                          f"dvdtest {want[0]}\nstdout {got[1][-300:]!r}\n"
                          f"stderr {got[2][-300:]!r}")


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--emu-build", required=True)
    parser.add_argument("--host-build", required=True)
    parser.add_argument("--source", required=True)
    options = parser.parse_args(argv)
    if not (os.environ.get("IOP_QEMU_ARMEB") or shutil.which("qemu-armeb")):
        print("SKIPPED: qemu-armeb not found; install the Debian package "
              "qemu-user", file=sys.stderr)
        return SKIPPED
    if not os.path.exists(os.path.join(options.host_build,
                                       "cmake_install.cmake")):
        print(f"SKIPPED: no host build at {options.host_build}; build the "
              f"host preset first", file=sys.stderr)
        return SKIPPED
    env = {k: v for k, v in os.environ.items() if k != "DVDTEST_EMU_IMAGE"}
    try:
        with tempfile.TemporaryDirectory(prefix="dvdtest-install-") as dest:
            install(options.cmake, options.emu_build, dest)
            install(options.cmake, options.host_build, dest)
            root = os.path.join(dest, PREFIX)
            wanted = ["bin/dvdtest", "bin/dvdtest-emu",
                      "lib/dvdtest/dvdtest-emu.elf",
                      "lib/dvdtest/dvdtest-emu.elf.lines",
                      "share/dvdtest/coverage.py",
                      "share/dvdtest/dvdtest.gdb",
                      "share/man/man1/dvdtest.1",
                      "share/man/man1/dvdtest-emu.1"]
            found = sorted(os.path.relpath(os.path.join(d, f), root)
                           for d, _, files in os.walk(root) for f in files)
            if found != sorted(wanted):
                raise Failure(f"installed {found}, expected {wanted}")
            for tool in ("bin/dvdtest", "bin/dvdtest-emu"):
                if not os.access(os.path.join(root, tool), os.X_OK):
                    raise Failure(f"{tool} is not executable")

            dvdtest = os.path.join(root, "bin/dvdtest")
            check_runs_as_dvdtest("installed dvdtest-emu",
                                  os.path.join(root, "bin/dvdtest-emu"),
                                  dvdtest, env)

            # Moved elsewhere, and run through a link from another folder.
            moved = os.path.join(dest, "moved")
            os.rename(root, moved)
            links = os.path.join(dest, "links")
            os.mkdir(links)
            link = os.path.join(links, "dvdtest-emu")
            os.symlink(os.path.join(moved, "bin/dvdtest-emu"), link)
            check_runs_as_dvdtest("moved and linked dvdtest-emu", link,
                                  os.path.join(moved, "bin/dvdtest"), env)

            # The emulator's page is the host's, by .so from the manual's
            # root.
            if shutil.which("groff"):
                pages = os.path.join(moved, "share/man")
                done = subprocess.run(
                    ["groff", "-man", "-Tascii", "-P-cbou", "-ww",
                     "man1/dvdtest-emu.1"], cwd=pages,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                if done.returncode != 0 or done.stderr or \
                        b"dvdtest-emu" not in done.stdout or \
                        b"EXIT STATUS" not in done.stdout:
                    raise Failure(f"dvdtest-emu.1 does not show dvdtest.1: "
                                  f"{done.stderr.decode()}")

        # The source tree's script finds the build tree's image when the
        # build is the armeb preset's.
        script = os.path.join(options.source, "scripts/dvdtest-emu")
        preset_build = os.path.join(options.source, "build/armeb")
        if os.path.realpath(options.emu_build) == \
                os.path.realpath(preset_build):
            check_runs_as_dvdtest("scripts/dvdtest-emu", script,
                                  os.path.join(options.host_build, "dvdtest"),
                                  env)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    print("install: dvdtest, dvdtest-emu, its image and both pages under one "
          "prefix; the installed dvdtest-emu finds its image, also moved and "
          "through a link")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
