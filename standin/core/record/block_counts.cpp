/*
 * Sorts the block records of one run into classes, tallies them and finds the record that belongs
 * to a given block of the range. countBlocks makes one pass over the records and relies on
 * blockClass for the class of each. blockAt turns a block index into a disc offset and looks that
 * up, helped by a cursor that the caller keeps between calls. The run is read and not changed.
 */
#include "standin/core/record/block_counts.h"

namespace standin {

const char* driveResultName(uint32_t result) {
  switch (result) {
    case DRIVE_RESULT_OK:
      return "ok";
    case DRIVE_RESULT_ERROR:
      return "error";
    case DRIVE_RESULT_TIMEOUT:
      return "timeout";
    default:
      return "other";
  }
}

BlockClass blockClass(const BlockRecord& block) {
  switch (block.result) {
    case DRIVE_RESULT_OK:
      // The corrupted flag counts only with a successful result; a failed read keeps its error
      // class even with the flag set.
      return block.corrupted ? BlockClass::Corrupt : BlockClass::Ok;
    case DRIVE_RESULT_ERROR:
      return BlockClass::Error;
    case DRIVE_RESULT_TIMEOUT:
      return BlockClass::Timeout;
    default:
      return BlockClass::Other;
  }
}

BlockCounts countBlocks(const RunRecord& run) {
  BlockCounts counts{};
  counts.total = run.blockCount;
  for (uint32_t i = 0; i < run.blockCount; ++i) {
    const BlockRecord& block = run.blocks[i];
    switch (blockClass(block)) {
      case BlockClass::Corrupt:
        ++counts.corrupt;
        // A corrupt block also counts as ok, so total equals ok + error + timeout + other. Four
        // clean reads and one corrupt one give total 5, ok 5, corrupt 1.
        ++counts.ok;
        break;
      case BlockClass::Ok:
        ++counts.ok;
        break;
      case BlockClass::Error:
        ++counts.error;
        break;
      case BlockClass::Timeout:
        ++counts.timeout;
        break;
      case BlockClass::Other:
      case BlockClass::Unread:
        ++counts.other;
        break;
    }
    // Origin and slowness are independent of the class, so one block can raise several of these
    // counters.
    if (block.origin == BlockOrigin::Injected) ++counts.injected;
    if (block.origin == BlockOrigin::Real) ++counts.real;
    if (blockSlow(run, block)) ++counts.slow;
  }
  return counts;
}

const BlockRecord* blockAt(const RunRecord& run, uint32_t index,
                           uint32_t* cursor) {
  const uint32_t offset = RANGE_START + index * RANGE_BLOCK_SIZE;
  // The program reads each block once, in ascending order: the record is
  // the one at the cursor unless the same offset comes again later.
  uint32_t i = *cursor;
  // A record below RANGE_START stops the walk too; its offset cannot match, so the lookup goes on
  // to the full scan.
  while (i < run.blockCount && run.blocks[i].discOffset < offset &&
         run.blocks[i].discOffset >= RANGE_START)
    ++i;
  if (i < run.blockCount && run.blocks[i].discOffset == offset &&
      (i + 1 == run.blockCount || run.blocks[i + 1].discOffset > offset)) {
    *cursor = i + 1;
    return &run.blocks[i];
  }
  // Anything else (repeats, reads out of order): the last read, found the
  // slow way.
  const BlockRecord* found = nullptr;
  // No early exit: a later match replaces an earlier one. The cursor stays where it was.
  for (uint32_t j = 0; j < run.blockCount; ++j) {
    if (run.blocks[j].discOffset == offset) found = &run.blocks[j];
  }
  return found;
}

}  // namespace standin
