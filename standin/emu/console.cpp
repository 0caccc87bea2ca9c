#include "standin/emu/console.h"

#include "standin/core/base/text.h"
#include "standin/core/kernel/kernel.h"
#include "standin/core/session/run_session.h"
#include "standin/emu/linux.h"
#include "standin/emu/linux_platform.h"

namespace standin::emu {
namespace {

// Each chunk takes a page of the pipe: 1 MiB holds 256, far more than the
// drive test writes between two kernel calls. Where the system refuses that
// size, smaller ones are tried down to the least the run needs (with pages
// of 4 KiB; whatever the pipe gets, its room is measured).
constexpr uint32_t CONSOLE_PIPE_BYTES = 1 << 20;
// The most the drive test writes between two kernel calls is 24 chunks of
// at most 15 characters: after the last block's failure line (3 chunks),
// "MD5 Sum: ", the 16 two-digit pieces of the digest and the line break
// (18), then "(dvd_main) Exiting normally (PASSED)\n" (3). With room to
// spare, a pipe must hold this many.
constexpr uint32_t CONSOLE_NEEDED_CHUNKS = 32;

int32_t consoleFd = -1;    // the read end of the console pipe
uint32_t consoleRoom = 0;  // how many chunks the pipe holds
// Whether the pipe may hold a chunk not yet taken: set by SIGIO, which the
// pipe raises when a chunk arrives (consoleNoticeWrites), and cleared by a
// drain. Always set where that notice could not be had.
volatile bool consoleWritten = true;
bool consoleNoticed = false;

// How many chunks the empty pipe holds: it is filled with one-byte packets
// (no console chunk is a lone NUL) until it takes no more, then emptied.
uint32_t pipeRoom(int32_t writeEnd, int32_t readEnd) {
  uint32_t room = 0;
  const char nul = '\0';
  while (room < 0x10000 && os::write(writeEnd, &nul, 1) == 1) ++room;
  char bytes[64];
  while (os::read(readEnd, bytes, sizeof bytes) > 0) {
  }
  return room;
}

[[noreturn]] void consoleOverflowed() {
  char buffer[200];
  Text text = textOver(buffer, sizeof buffer);
  textPut(&text, "the program's console output filled the console pipe (");
  textPutDecimal(&text, consoleRoom);
  textPut(&text,
          " chunks) before the runner took it, so some of it may be "
          "lost; the runner stopped it");
  sessionStop(SessionEnd::RunnerFailure, buffer);
}

}  // namespace

void captureConsole(const char* const* environment) {
  int32_t fds[2];
  const int32_t made =
      os::pipe2(fds, os::O_DIRECT | os::O_NONBLOCK | os::O_CLOEXEC);
  if (os::failed(made)) sessionCannotStart("no pipe for the console", -made);
  const uint32_t asked = consolePipeBytesAsked(environment);
  int32_t refusal = 0;
  for (uint32_t bytes = asked != 0 ? asked : CONSOLE_PIPE_BYTES;;) {
    const int32_t set = os::fcntl(fds[1], os::F_SETPIPE_SZ, bytes);
    if (!os::failed(set)) break;
    if (refusal == 0) refusal = -set;
    bytes /= 2;
    if (asked != 0 || bytes < CONSOLE_NEEDED_CHUNKS * 4096) break;
  }
  consoleRoom = pipeRoom(fds[1], fds[0]);
  if (consoleRoom < CONSOLE_NEEDED_CHUNKS) {
    char what[120];
    Text text = textOver(what, sizeof what);
    textPut(&text, "the console pipe has room for ");
    textPutDecimal(&text, consoleRoom);
    textPut(&text, " of the ");
    textPutDecimal(&text, CONSOLE_NEEDED_CHUNKS);
    textPut(&text, " console chunks the run needs");
    sessionCannotStart(what, refusal);
  }
  const int32_t keep = os::fcntl(2, os::F_DUPFD_CLOEXEC, 3);
  if (os::failed(keep) || os::failed(os::dup2(fds[1], 2))) {
    sessionCannotStart("no pipe for the console", 0);
  }
  setStandardError(keep);
  os::close(fds[1]);
  consoleFd = fds[0];
}

bool consoleNoticeWrites() {
  const int32_t flags = os::fcntl(consoleFd, os::F_GETFL, 0);
  if (os::failed(flags) ||
      os::failed(os::fcntl(consoleFd, os::F_SETOWN,
                           static_cast<uint32_t>(os::getpid()))) ||
      os::failed(os::fcntl(consoleFd, os::F_SETFL,
                           static_cast<uint32_t>(flags) | os::O_ASYNC))) {
    return false;
  }
  consoleNoticed = true;
  return true;
}

void consoleWasWritten() { consoleWritten = true; }

uint32_t takeConsole() {
  if (!consoleWritten) return 0;
  if (consoleNoticed) consoleWritten = false;
  return drainConsole();
}

uint32_t drainConsole() {
  // A packet pipe gives one write per read; QEMU writes each request whole
  // (up to the pipe's 4096-byte packet size).
  static char chunk[4096 + 1];
  uint32_t taken = 0;
  for (;;) {
    const int32_t n = os::read(consoleFd, chunk, sizeof chunk - 1);
    if (n == -os::EINTR) continue;
    if (n <= 0) break;
    chunk[n] = '\0';
    ++taken;
    sessionConsole(SEMIHOSTING_SYS_WRITE0, reinterpret_cast<uintptr_t>(chunk));
  }
  // Full: a chunk written since the last drain may have found no room.
  if (taken >= consoleRoom) consoleOverflowed();
  return taken;
}

}  // namespace standin::emu
