// The runner core's platform in the emulator image: Linux system calls as
// QEMU's user mode serves them.
#ifndef STANDIN_EMU_LINUX_PLATFORM_H
#define STANDIN_EMU_LINUX_PLATFORM_H

#include <stdint.h>

#include "standin/core/base/platform.h"

namespace standin::emu {

extern const RunnerPlatform LINUX_PLATFORM;

// The descriptor that the runner's standard error goes to: 2 until the shim
// makes descriptor 2 the console pipe and keeps standard error elsewhere.
void setStandardError(int32_t fd);

// Standard output was closed when the runner started (and /dev/null took
// its number): writing to it fails with EBADF, as it would have.
void setStandardOutputClosed();

}  // namespace standin::emu

#endif
