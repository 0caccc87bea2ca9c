// A stand-in program for the host runner's own tests, linked with the host
// runner as dvdtest-probe in place of the drive test: the ways a program can
// end that the drive test never takes. What it does is chosen by the handle
// that KRN_Open gives it, which a test forces with --fault open=N (the
// emulator's probe, target/emu/probe.cpp, numbers its cases alike).
#include "kernel/kernel.h"
#include "libc/crt0.h"
#include "libc/stdlib.h"

namespace iop {

void main(int) {
  switch (KRN_Open("/dev/di", 0)) {
    case 1:  // runs on without any call
      for (;;) {
        __asm__ volatile("" ::: "memory");
      }
    case 2:
      exit(-7);
    default:
      break;
  }
  KRN_DestroyThread(0, nullptr);
  exit(0);
}

}  // namespace iop
