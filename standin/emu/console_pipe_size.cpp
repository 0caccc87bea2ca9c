// The product's side of the console pipe's test seam (console.h): the
// usual size, whatever the environment says.
#include "standin/emu/console.h"

namespace standin::emu {

uint32_t consolePipeBytesAsked(const char* const*) { return 0; }

}  // namespace standin::emu
