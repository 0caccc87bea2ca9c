/*
 * Keeps a run's answered reads in one static array, with a counter that is also the next write
 * index; starting a run resets only the counters, so older records stay in memory but fall outside
 * the reported count.
 */
#include "standin/core/faults/block_log.h"

namespace standin {
namespace {

struct BlockLog {
  BlockRecord records[MAX_BLOCK_RECORDS];
  uint32_t answered;
  uint32_t failed;
};

BlockLog log;

}  // namespace

void blockLogStart() {
  log.answered = 0;
  log.failed = 0;
}

void blockLogAdd(const BlockRecord& record) {
  if (log.answered < MAX_BLOCK_RECORDS) log.records[log.answered] = record;
  ++log.answered;
  if (record.result != DRIVE_RESULT_OK) ++log.failed;
}

const BlockRecord* blockRecords(uint32_t* count) {
  *count = log.answered < MAX_BLOCK_RECORDS ? log.answered : MAX_BLOCK_RECORDS;
  return log.records;
}

uint32_t blockReadsAnswered() { return log.answered; }

uint32_t blockReadsFailed() { return log.failed; }

}  // namespace standin
