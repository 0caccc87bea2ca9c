// The texts of --help and --version.
#include "standin/core/options/options.h"

// The project's version, from CMake's project(VERSION); every build of the
// core is given it.
#ifndef DVDTEST_VERSION
#error "DVDTEST_VERSION must be defined to the project's version"
#endif

namespace standin {

const char VERSION_TEXT[] = "dvdtest " DVDTEST_VERSION "\n";

const char USAGE_TEXT[] =
    "Usage: dvdtest [OPTION]...\n"
    "Runs the drive test program on a stand-in kernel and drive. Standard "
    "output\n"
    "is the program's console; dvdtest's own words go to standard error.\n"
    "  --disc FILE        serve this image instead of the built-in (-: stdin)\n"
    "  --write-disc FILE  write the built-in disc to FILE (- stdout) whole; "
    "exit\n"
    "  --fault SPEC       make a kernel call or drive command fail; "
    "repeatable\n"
    "  --trace            log every kernel call and console request to stderr\n"
    "  --trace-file FILE  the same log, to FILE;  --stack-fill  exact stack "
    "figure\n"
    "  --expect-md5 HEX   exit 1 unless the console's \"MD5 Sum: \" line is "
    "HEX\n"
    "  --timeout SECONDS  end a program running so long without a call (10; "
    "0: off)\n"
    "  --seed N           seed of read%P and corrupt faults (default: the "
    "clock)\n"
    "  --bad-map FILE     fail the reads of a ddrescue mapfile's bad areas\n"
    "  --map FILE, --report FILE, --picture FILE  write the run's blocks as a\n"
    "                     ddrescue mapfile, a JSON report, an SVG read map\n"
    "  --check LIST       md5sum -c for disc images;  --fail-on-errors  see 5\n"
    "  -h, --help         show this help and exit;  --version  show the "
    "version\n"
    "SPEC: open=N queue=fail heap=fail destroy=return alloc[@K]=fail "
    "free[@K]=fail\n"
    "  receive[@K]=fail submit[@K]=refuse reset[@K]=R cmd86[@K]=R "
    "diskid[@K]=R\n"
    "  read[@K]=R partition[@K]=R read:START-END=A read%P=A  A: R, corrupt, "
    "slow:MS\n"
    "  @K: K-th call, @K-L: K to L, /N: every N-th;  R: timeout, error or a "
    "number\n"
    "Exit status: 0 thread ended, 1 --expect-md5 failed, 2 usage or file "
    "error, 3\n"
    "stopped in exit, 4 hung (or, emulator, faulted), 5 --fail-on-errors saw "
    "errors,\n"
    "6 stdout failed, 7 runner failure, 8 narrow store (emulator), 141 stdout "
    "reader\n"
    "gone (quiet). Of several: first of 7 141 6 8 4 3 2 5 1. --check: "
    "md5sum -c's.\n";

}  // namespace standin
