// The program's console as lines, for what the runner tells from it: the
// identity lines the program printed, its digest line, a set-up failure
// and the drive-result error lines of its reads. Fed the console bytes as
// they go out; a line is judged when its newline arrives (or at the end).
// Freestanding, shared by both runners.
#ifndef STANDIN_CORE_RECORD_CONSOLE_LINES_H
#define STANDIN_CORE_RECORD_CONSOLE_LINES_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/program_facts.h"

namespace standin {

// The identity lines, in the order the program prints them.
enum class IdentityLine : uint8_t {
  DiskIdAddress,
  GameName,
  Company,
  GameVersion
};
inline constexpr uint32_t IDENTITY_LINES = 4;

// Lines longer than this are judged by their first bytes only, and kept
// cut to this length.
inline constexpr size_t CONSOLE_LINE_KEPT = 160;

struct ConsoleFacts {
  // The whole line, without its newline; empty when not printed. The first
  // of each kind counts.
  char identity[IDENTITY_LINES][CONSOLE_LINE_KEPT + 1];
  bool hasIdentity[IDENTITY_LINES];
  bool hasDigest;
  char digest[DIGEST_DIGITS + 1];  // the digest line's digits, when whole
  // "initTest failed", or "Can't create reply queue - exit": a set-up
  // failure that ended the program.
  bool setupFailed;
  // Lines that report a failed drive command or exchange: "ERROR - ..."
  // and "Receive error on replyQueue".
  uint32_t errorLines;
  // The line being gathered.
  char line[CONSOLE_LINE_KEPT + 1];
  size_t lineLength;
  bool linePending;  // bytes since the last newline
};

// Starts over: nothing seen.
void consoleLinesStart(ConsoleFacts* facts);

// Console bytes, in order, any split.
void consoleLinesFeed(ConsoleFacts* facts, const char* text, size_t length);

// The console has ended: a last line without a newline is judged too.
void consoleLinesEnd(ConsoleFacts* facts);

// The run failed in the sense of --fail-on-errors: a set-up failure or an
// error line.
inline bool consoleShowsErrors(const ConsoleFacts& facts) {
  return facts.setupFailed || facts.errorLines != 0;
}

}  // namespace standin

#endif
