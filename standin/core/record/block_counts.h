// The questions every format asks of a run's blocks: how a block's answer
// is classed, how many of each class the run had, and which record a block
// of the range has.
#ifndef STANDIN_CORE_RECORD_BLOCK_COUNTS_H
#define STANDIN_CORE_RECORD_BLOCK_COUNTS_H

#include <stdint.h>

#include "standin/core/record/run_record.h"

namespace standin {

// How a block's answer is classed everywhere: by the drive's result word,
// a success with a flipped bit apart, and never-read blocks of the range.
enum class BlockClass : uint8_t { Ok, Corrupt, Error, Timeout, Other, Unread };

// The result word's name: "ok", "error", "timeout" or "other".
const char* driveResultName(uint32_t result);
BlockClass blockClass(const BlockRecord& block);

struct BlockCounts {
  uint32_t total;  // reads sent
  uint32_t ok;     // result 1, corrupted ones included
  uint32_t error;
  uint32_t timeout;
  uint32_t other;
  uint32_t corrupt;
  uint32_t injected;  // blocks whose answer came from the fault plan
  uint32_t real;      // read errors of the disc source
  uint32_t slow;      // drive answers slower than --slow-ms (blockSlow)
};
BlockCounts countBlocks(const RunRecord& run);

// The record of block `index` of the range (0 to RANGE_BLOCKS - 1), or
// null if the program never read it; of a block read more than once, the
// last read. `cursor` speeds up a walk in ascending order (the program's
// own order); start it at 0.
const BlockRecord* blockAt(const RunRecord& run, uint32_t index,
                           uint32_t* cursor);

}  // namespace standin

#endif
