// The stand-in microkernel: one dispatcher for the ten kernel operations
// the program calls, over its queues, heaps and device handles. Written
// once, freestanding, for every platform that runs the program: the host
// runner calls it from its KRN_ functions, the emulator from its trap
// handler. Everything platform-specific comes in through Platform; the
// drive behind "/dev/di" is a Device (drive.h), the model drive unless the
// config names another; the console and the run's end are console.h's.
//
// Arguments arrive as machine words in the order of the call: integers in
// their low 32 bits, addresses whole. Results leave the same way.
#ifndef STANDIN_CORE_KERNEL_KERNEL_H
#define STANDIN_CORE_KERNEL_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/protocol.h"
#include "standin/core/faults/faults.h"
#include "standin/core/kernel/console.h"
#include "standin/core/kernel/drive.h"
#include "standin/core/kernel/kernel_platform.h"

namespace standin {

enum class KernelAction : uint32_t {
  Return,       // hand `value` back to the program as the call's result
  ThreadEnded,  // KRN_DestroyThread ended the calling thread
  Hung,         // the program can never make progress: stop it
};

struct KernelResult {
  uintptr_t value;
  KernelAction action;
};

struct KernelConfig {
  const Platform* platform;
  const FaultPlan* faults;  // null: no faults
  bool trace;
  bool builtinDisc;         // true: serve the built-in disc
  uint64_t discSize;        // else: the platform's image of this size
  const char* expectedMd5;  // 32 lower-case hex digits, or null
  // The drive behind "/dev/di"; null: the model drive over the disc above,
  // with the plan's drive faults.
  const Device* device;
  // The program's named regions (its stack), which the trace shows by name
  // so that it is the same on every run and platform; null for none.
  const Region* regions;
  uint32_t regionCount;
};

// Starts a fresh kernel: no queues, heaps or open handles, fault counters
// at zero. The config is copied, and so are the regions; the platform, the
// device, the fault plan's texts and the strings the config points to
// must outlive the run.
void kernelStart(const KernelConfig* config);

// The kernel's own model drive, over the config's disc and the plan's
// drive faults, for a device of another behaviour to hand the commands on
// to (valid from kernelStart on).
Device kernelModelDevice();

// Operation `operation` (iop::KRN_OP_ numbers: 0x02 KRN_DestroyThread ...
// 0x28 KRN_IoctlAsync) with its arguments in order.
KernelResult kernelCall(uint32_t operation, const uintptr_t args[8]);

// The plan in use by the kernel's model drive since kernelStart: the calls
// of each kind counted so far and which of its faults fired.
const FaultState* kernelFaults();

// For tests: blocks in use in heap `heap`, or -1 when there is no such heap.
int32_t heapBlocksInUse(int32_t heap);

}  // namespace standin

#endif
