// The on-target checks: a small harness that counts outcomes and reports
// them through the runtime's own printf, which reaches the debug console
// through semihosting (SYS_WRITE0).
#ifndef IOP_TARGET_CHECKS_CHECK_H
#define IOP_TARGET_CHECKS_CHECK_H

#include "libc/config.h"

namespace iop::checks {

// Records one check. A failure prints a line naming the group, the check
// and, when the check is a row of a table, its index (-1 for none).
void expect(bool ok, const char* group, const char* what, int index = -1);

// True when the first n bytes of a and b are equal.
bool bytesEqual(const void* a, const void* b, size_t n);

// Prints the closing line "N passed, M failed" and ends the process, with
// status 0 only when nothing failed.
[[noreturn]] void finish();

// The groups of dvdchecks.elf, each in its own file.
void checkHelpers();
void checkCopies();
void checkMd5();
void checkFormats();

}  // namespace iop::checks

#endif
