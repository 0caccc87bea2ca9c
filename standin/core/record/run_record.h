// What a run did, as the runner saw it: every read command the program
// sent and how it was answered, and the run's facts the formats show (the
// disc, the identity lines, the digest, the status, the stack figure).
// Freestanding: the writers (mapfile, JSON report, SVG picture, summary)
// read it in the emulator image too; block_counts.h asks it questions.
#ifndef STANDIN_CORE_RECORD_RUN_RECORD_H
#define STANDIN_CORE_RECORD_RUN_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/program_facts.h"
#include "standin/core/faults/faults.h"

namespace standin {

// Who gave a block its answer.
enum class BlockOrigin : uint8_t {
  Drive,     // the drive model's own answer
  Injected,  // a fault plan (error, timeout, number, corrupt or slow)
  Real,      // a read error of the disc source (EIO from the image)
};

// The origin's name in the report ("drive", "injected", "real").
inline const char* blockOriginName(BlockOrigin origin) {
  switch (origin) {
    case BlockOrigin::Injected:
      return "injected";
    case BlockOrigin::Real:
      return "real";
    case BlockOrigin::Drive:
      break;
  }
  return "drive";
}

// One read command the program sent, in the order sent.
struct BlockRecord {
  uint32_t discOffset;
  uint32_t result;  // the drive result word
  BlockOrigin origin;
  bool corrupted;        // answered ok, with one bit of the data flipped
  uint32_t driveMicros;  // the drive's time for the command
};

// What a run needs to be run again (a replay) and to be told apart: its
// command line, the seed it drew on, its plan and its disc's SHA-256.
struct RunCapsule {
  // The arguments after the runner's name (argv[1] ...), as given.
  const char* const* arguments;
  uint32_t argumentCount;
  uint64_t seed;          // --seed's, or the one drawn from the clock
  const FaultPlan* plan;  // null: none
  // Which of the plan's faults made an answer (one flag each), at the end.
  const bool* fired;
  const char* discSha256;  // 64 lower-case hex digits; null: not read
};

struct RunRecord {
  const char* runner;    // "dvdtest", "dvdtest-emu"
  const char* version;   // the runner's version text
  const char* discPath;  // null: the built-in disc
  uint64_t discSize;
  // The identity lines as the console printed them, without the newline:
  // "Disk ID address: ...", "Game name: ...", "Company: ...",
  // "Game version: ...". Null where the program printed none.
  const char* identityLines[4];
  const BlockRecord* blocks;
  uint32_t blockCount;
  const char* digest;          // the "MD5 Sum: " digest, or null
  const char* expectedDigest;  // --expect-md5, or null
  int exitStatus;
  const char* statusMeaning;  // one phrase, e.g. "the program ended"
  // A program that faulted: the fault's kind ("segmentation fault") and the
  // function and offset of its pc ("iop::main+0x1c"); null otherwise.
  const char* faultKind;
  const char* faultPc;
  // The program's stack (stack_use.h): its size (0: not measured), the
  // bytes the run used from its end down, and whether that is exact
  // (--stack-fill) or the deepest non-zero byte, a lower bound.
  uint32_t stackSize;
  uint32_t stackUsed;
  bool stackExact;
  // The plan as given: its faults in order (null: none), and the seed its
  // chance and corrupt faults draw on, when --seed was given or the plan
  // drew one.
  const FaultPlan* faults;
  bool seedUsed;
  uint64_t seed;
  // --slow-ms: a read whose drive time is above slowMs milliseconds is
  // slow. Without it (slowGiven false) no read is.
  bool slowGiven;
  uint32_t slowMs;
  RunCapsule capsule;
};

// Whether the block's drive time makes it slow (--slow-ms).
inline bool blockSlow(const RunRecord& run, const BlockRecord& block) {
  return run.slowGiven &&
         block.driveMicros > static_cast<uint64_t>(run.slowMs) * 1000;
}

}  // namespace standin

#endif
