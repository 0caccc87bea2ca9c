// Entry point of dvdchecks.elf: runs every group and reports.
#include "target/checks/check.h"

namespace iop::checks {

// Entered by QEMU on the stack it set up for the process.
IOP_ENTRY [[noreturn]] void checksStart();

void checksStart() {
  checkHelpers();
  checkCopies();
  checkMd5();
  checkFormats();
  finish();
}

}  // namespace iop::checks
