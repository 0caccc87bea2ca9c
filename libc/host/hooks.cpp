/*
 * Routes semihosting requests and the exit notice to replaceable handlers held in two atomic
 * pointers. Installing one swaps the pointer and returns the old value, so a caller can put it
 * back later. A null semihosting pointer selects the built-in writer, while a null exit pointer
 * makes the notice do nothing.
 */
#include "libc/host/hooks.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "libc/platform.h"
#include "libc/stdio/vio.h"

namespace iop::host {
namespace {

std::atomic<SemihostingHandler> semihostingHandler{nullptr};
std::atomic<ExitHandler> exitHandler{nullptr};

void writeAll(const char* bytes, size_t length) {
  while (length > 0) {
    // One write may accept only part of the bytes: 5 taken out of 12 leaves 7 for the next turn.
    const ssize_t written = ::write(STDOUT_FILENO, bytes, length);
    if (written <= 0) return;  // the console is gone; nothing to report to
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

}  // namespace

uintptr_t defaultSemihosting(uint32_t operation, uintptr_t word) {
  if (operation != SYS_WRITE0) return static_cast<uintptr_t>(-1);
  const char* text = reinterpret_cast<const char*>(word);
  writeAll(text, std::strlen(text));
  return 0;
}

SemihostingHandler setSemihostingHandler(SemihostingHandler handler) {
  return semihostingHandler.exchange(handler);
}

ExitHandler setExitHandler(ExitHandler handler) {
  return exitHandler.exchange(handler);
}

uintptr_t semihost(uint32_t operation, uintptr_t word) {
  // Loaded once, so the null test and the call use the same pointer even if another thread swaps
  // it in between.
  const SemihostingHandler handler = semihostingHandler.load();
  return handler != nullptr ? handler(operation, word)
                            : defaultSemihosting(operation, word);
}

}  // namespace iop::host

namespace iop {

void __exitEntered(int status) {
  if (const host::ExitHandler handler = host::exitHandler.load()) {
    handler(status);
  }
}

}  // namespace iop
