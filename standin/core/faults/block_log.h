// The record of every DI_CMD_READ the drive answered in a run, in the order
// the program sent them: the disc offset, the drive result, who made the
// answer (the drive, the fault plan, a read error of the disc source),
// whether a bit was flipped and how long the drive took. The runner builds
// its summary, progress line and output files from it (run_record.h).
//
// Static storage: MAX_BLOCK_RECORDS records. The program reads exactly
// RANGE_BLOCKS (2048) blocks; the rest is room for a program that reads
// more. Reads past the bound are counted but not recorded.
#ifndef STANDIN_CORE_FAULTS_BLOCK_LOG_H
#define STANDIN_CORE_FAULTS_BLOCK_LOG_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/record/run_record.h"

namespace standin {

inline constexpr uint32_t MAX_BLOCK_RECORDS = 2 * RANGE_BLOCKS;

// Forgets the records of an earlier run.
void blockLogStart();

// Adds one answered read.
void blockLogAdd(const BlockRecord& record);

// The records of the run so far, in the order sent; *count of them (at
// most MAX_BLOCK_RECORDS).
const BlockRecord* blockRecords(uint32_t* count);

// Reads answered so far, including those past MAX_BLOCK_RECORDS.
uint32_t blockReadsAnswered();

// Of those, the ones not answered DRIVE_RESULT_OK.
uint32_t blockReadsFailed();

}  // namespace standin

#endif
