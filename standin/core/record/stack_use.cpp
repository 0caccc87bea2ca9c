/*
 * Remembers one stack region, optionally fills it with a pattern, and later scans it from the
 * bottom for the first changed byte; stackUseStart must come before the program runs.
 */
#include "standin/core/record/stack_use.h"

namespace standin {
namespace {

uint8_t* stackBase;
uint32_t stackBytes;
bool filled;

}  // namespace

void stackUseStart(uint8_t* base, uint32_t size, bool fill) {
  stackBase = base;
  stackBytes = base != nullptr ? size : 0;
  filled = fill && stackBytes != 0;
  if (filled) {
    // Volatile, so that the fill is really written although nothing here appears to read it.
    volatile uint8_t* bytes = stackBase;
    for (uint32_t i = 0; i < stackBytes; ++i) bytes[i] = STACK_FILL_BYTE;
  }
}

uint32_t stackHighWater() {
  const volatile uint8_t* bytes = stackBase;
  const uint8_t untouched = filled ? STACK_FILL_BYTE : 0;
  for (uint32_t i = 0; i < stackBytes; ++i) {
    // In a stack of 4096 bytes, a first change at index 3072 means 1024 used.
    if (bytes[i] != untouched) return stackBytes - i;
  }
  return 0;
}

uint32_t stackSize() { return stackBytes; }

bool stackHighWaterExact() { return filled; }

void stackUseLine(Text* text) {
  textPut(text, "stack used=");
  textPutDecimal(text, stackHighWater());
  textPut(text, " of ");
  textPutDecimal(text, stackBytes);
  textPut(text, filled ? " (deepest byte changed from the --stack-fill pattern)"
                       : " (deepest non-zero byte, a lower bound)");
}

}  // namespace standin
