// How much of the program's stack a run used. The program runs on one
// stack, _initStack, which grows down from its end and is zero at load; at
// the end of a run the runner scans it from the bottom for the deepest byte
// the run changed. By default that is the deepest non-zero byte, a close
// lower bound (a frame's deepest bytes may have been written with zeros);
// with --stack-fill the stack is filled with a pattern before the program
// starts, and the figure is the deepest byte that no longer holds it.
// Freestanding, for both runners; their figures differ, since the host's
// compiler and the target's lay out frames their own ways.
#ifndef STANDIN_CORE_RECORD_STACK_USE_H
#define STANDIN_CORE_RECORD_STACK_USE_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/text.h"

namespace standin {

// The byte --stack-fill writes.
inline constexpr uint8_t STACK_FILL_BYTE = 0xA5;

// The stack to measure, [base, base + size). Filled with the pattern now
// when `fill`. A size of 0 measures nothing.
void stackUseStart(uint8_t* base, uint32_t size, bool fill);

// Bytes of the stack the run used so far, from its end down to the deepest
// byte it changed; 0 when nothing is measured.
uint32_t stackHighWater();

// The stack's size (0: none named) and whether the figure is exact (the
// stack was filled) or a lower bound.
uint32_t stackSize();
bool stackHighWaterExact();

// The line a traced run ends with: "stack used=N of SIZE (deepest non-zero
// byte, a lower bound)" or "... (deepest byte changed from the --stack-fill
// pattern)".
void stackUseLine(Text* text);

}  // namespace standin

#endif
