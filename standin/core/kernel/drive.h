// The "/dev/di" drive behind the kernel's two ioctl operations. The kernel
// knows a drive only as a Device: something that takes a command and
// answers it with a drive result. The stand-in's own drive, the model
// drive, checks every command block, answers the fault plan's drive faults
// and reads the disc; another behaviour is plugged in as another Device
// (KernelConfig::device), and may hand the commands it leaves alone to a
// model drive of its own.
#ifndef STANDIN_CORE_KERNEL_DRIVE_H
#define STANDIN_CORE_KERNEL_DRIVE_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/faults/faults.h"
#include "standin/core/kernel/kernel_platform.h"

namespace standin {

// One drive command as both ioctl operations pass it.
struct DriveRequest {
  uint32_t command;       // the ioctl's command number
  const uint8_t* block;   // the command block, or null
  uint32_t inputLength;   // its length
  void* output;           // where the answer's data goes, or null
  uint32_t outputLength;  // its length
};

// A drive's answer to one command.
struct DriveAnswer {
  uint32_t result;  // the drive result
  bool injected;    // a fault made it, not the disc: the trace marks it
};

struct Device {
  void* self;
  // Carries the command out and returns the answer, whose drive result the
  // kernel hands back as the synchronous call's result or puts into the
  // asynchronous call's completion record. Called once per command, in the
  // order the program sends them.
  DriveAnswer (*command)(void* self, const DriveRequest& request);
};

// The disc byte offset that a DI_CMD_READ's block asks for.
uint64_t readOffset(const DriveRequest& request);

struct ModelDrive {
  const Platform* platform;  // diagnostics, and the disc when not built in
  FaultState* faults;        // the plan's drive faults and their counts
  bool builtinDisc;          // true: the built-in disc
  uint64_t discSize;         // else: the platform's image of this size
};

// The model drive's Device::command; `self` is a ModelDrive.
DriveAnswer modelDriveCommand(void* self, const DriveRequest& request);

inline Device modelDevice(ModelDrive* drive) {
  return Device{drive, modelDriveCommand};
}

}  // namespace standin

#endif
