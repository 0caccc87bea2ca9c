// What the parts of the stand-in share: the program's own facts (kernel
// operations, drive commands and results, buffer lengths, the range), which
// come from the program's headers through program_facts.h and are not
// written again here, and the stand-in's kernel results, limits and the
// runner's exit statuses.
#ifndef STANDIN_CORE_BASE_PROTOCOL_H
#define STANDIN_CORE_BASE_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/program_facts.h"

namespace standin {

// Kernel results. The program names the first, the fifth and the sixth.
inline constexpr int32_t ERR_ACCESS = iop::KRN_ERR_ACCESS;
inline constexpr int32_t ERR_INVALID = -2;     // no such id, handle, block
inline constexpr int32_t ERR_NO_MEMORY = -3;   // heap region unusable
inline constexpr int32_t ERR_QUEUE_FULL = -4;  // submission refused
inline constexpr int32_t ERR_MAX_CONNECTIONS = iop::KRN_ERR_MAX_CONNECTIONS;
inline constexpr int32_t ERR_NO_SUCH_PATH = iop::KRN_ERR_NO_SUCH_PATH;
inline constexpr int32_t ERR_NO_RESOURCES = -7;  // no queue or heap left
inline constexpr int32_t ERR_INTERRUPTED = -8;   // receive failed
inline constexpr int32_t ERR_WOULD_HANG = -9;    // value of a Hung result

// Limits of the stand-in.
inline constexpr uint32_t MAX_QUEUES = 4;
inline constexpr uint32_t MAX_QUEUE_MESSAGES = 8;
inline constexpr uint32_t MAX_HEAPS = 4;
inline constexpr uint32_t MAX_HEAP_BLOCKS = 64;
inline constexpr uint32_t MAX_HANDLES = 4;
// Every heap block is preceded by a header of this many bytes, and sizes
// are rounded up to whole words: blocks are word-aligned and no more.
inline constexpr uint32_t HEAP_BLOCK_HEADER = 8;
// A path of this many bytes or more is refused (and traced cut there).
inline constexpr uint32_t MAX_PATH = 64;

// The bytes of `path` before its NUL, or MAX_PATH when there are as many.
inline uint32_t pathLength(const char* path) {
  uint32_t length = 0;
  while (length < MAX_PATH && path[length] != '\0') ++length;
  return length;
}

// The runner's exit statuses.
inline constexpr int STATUS_THREAD_ENDED = 0;
inline constexpr int STATUS_MD5_MISMATCH = 1;
inline constexpr int STATUS_USAGE = 2;
inline constexpr int STATUS_STOPPED_IN_EXIT = 3;
inline constexpr int STATUS_HUNG = 4;             // hung
inline constexpr int STATUS_ERRORS_SHOWN = 5;     // --fail-on-errors
inline constexpr int STATUS_OUTPUT_FAILED = 6;    // standard output failed
inline constexpr int STATUS_RUNNER_FAILED = 7;    // the runner failed
inline constexpr int STATUS_WORD_ONLY_STORE = 8;  // (emulator) narrow store
inline constexpr int STATUS_PROGRAM_FAULTED = 9;  // the program faulted
inline constexpr int STATUS_REPLAY_DIFFERS = 10;  // --replay: not the report's
inline constexpr int STATUS_SWEEP_FOUND = 11;     // --sweep: a point hung, ...
// --shrink: the given plan's run does not end with the status to keep.
inline constexpr int STATUS_NOTHING_TO_SHRINK = 12;
// The reader of standard output went away: the status a shell gives a
// filter killed by SIGPIPE (128 + 13), given quietly.
inline constexpr int STATUS_READER_GONE = 141;

// Which status outranks which when a run meets more than one: what made
// the run's other results meaningless first. A runner failure (its results
// cannot be trusted), then a lost standard output (nobody saw the
// console), then the program's own end when the runner had to stop it (a
// narrow store, a hang or fault, a stop in exit), then an output file that
// could not be written at the end (2, which before a run meets nothing
// else), then the judgements of a run that ended (errors shown on the
// console, then the digest).
// A replay that differs from its report is said above them all: the run
// is not the one recorded, whatever else it met.
inline int statusRank(int status) {
  switch (status) {
    case STATUS_REPLAY_DIFFERS:
      return 12;
    case STATUS_RUNNER_FAILED:
      return 11;
    case STATUS_READER_GONE:
      return 10;
    case STATUS_OUTPUT_FAILED:
      return 9;
    case STATUS_WORD_ONLY_STORE:
      return 8;
    case STATUS_PROGRAM_FAULTED:
      return 7;
    case STATUS_HUNG:
      return 6;
    case STATUS_STOPPED_IN_EXIT:
      return 5;
    case STATUS_USAGE:
      return 4;
    case STATUS_ERRORS_SHOWN:
      return 3;
    case STATUS_MD5_MISMATCH:
      return 2;
    case STATUS_THREAD_ENDED:
      return 1;
    default:
      return 0;
  }
}

// The one of the two statuses that outranks the other.
inline int outrankingStatus(int a, int b) {
  return statusRank(b) > statusRank(a) ? b : a;
}

}  // namespace standin

#endif
