// The tests' side of the console pipe's seam (standin/emu/console.h),
// linked only into the tests' images: DVDTEST_EMU_CONSOLE_PIPE_BYTES=N asks
// for a console pipe of N bytes and no other size.
#include "standin/core/base/text.h"
#include "standin/emu/console.h"

namespace standin::emu {
namespace {

constexpr char SWITCH[] = "DVDTEST_EMU_CONSOLE_PIPE_BYTES=";
// Digits past this many bytes are not counted: no pipe is that large.
constexpr uint32_t MOST_BYTES = 1 << 24;

}  // namespace

uint32_t consolePipeBytesAsked(const char* const* environment) {
  for (; *environment != nullptr; ++environment) {
    if (!startsWith(*environment, SWITCH)) continue;
    uint32_t bytes = 0;
    for (const char* c = *environment + sizeof SWITCH - 1;
         *c >= '0' && *c <= '9' && bytes < MOST_BYTES; ++c) {
      bytes = bytes * 10 + static_cast<uint32_t>(*c - '0');
    }
    return bytes;
  }
  return 0;
}

}  // namespace standin::emu
