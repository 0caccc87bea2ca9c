// What the stand-in's kernel, drive and console need from the platform
// they run on.
#ifndef STANDIN_CORE_KERNEL_KERNEL_PLATFORM_H
#define STANDIN_CORE_KERNEL_KERNEL_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

namespace standin {

// Lines carry no newline.
struct Platform {
  // One line of the runner's own, for stderr (the platform adds its prefix).
  void (*diagnostic)(const char* line);
  // One trace line; called only while tracing.
  void (*trace)(const char* line);
  // Bytes the program wrote to its debug console, in order, untranslated.
  void (*console)(const char* text, size_t length);
  // Bytes [offset, offset + length) of the platform's disc image, inside
  // its size; false on a read error (after a diagnostic). Unused for the
  // built-in disc.
  bool (*readDisc)(uint64_t offset, uint8_t* dst, uint32_t length);
  // Makes [base, base + size) memory the program may use, for a heap;
  // false if it cannot (after a diagnostic).
  bool (*mapRegion)(uintptr_t base, uint32_t size);
};

// A named region of the program's memory, which the trace shows by its
// name instead of the address: the program's stack, whose address differs
// from run to run and from platform to platform.
struct Region {
  const char* name;  // a short word; it must outlive the run
  uintptr_t base;
  uint32_t size;  // bytes; [base, base + size)
};

}  // namespace standin

#endif
