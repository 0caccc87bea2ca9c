// The runner's own lines about the reads: the summary at the end of a run
// and the progress line kept up to date on a terminal. Both are built into
// the caller's buffer, without a newline; text that does not fit is cut.
#ifndef STANDIN_CORE_RECORD_SUMMARY_H
#define STANDIN_CORE_RECORD_SUMMARY_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/record/run_record.h"

namespace standin {

// How many failing runs of blocks the summary names before "and N more".
inline constexpr uint32_t SUMMARY_RUNS_SHOWN = 4;

// The summary of a run's reads, for example
//   dvdtest: 2048 blocks read, 64 failed (64 error), 64 injected; failed at
//   0x100000-0x110000
// (one line). Counts that are 0 are left out, but "M failed" always shows;
// "N of 2048 blocks read" when the program stopped early. Failing blocks
// at consecutive offsets are named as one range START-END, END not
// included, as --fault read:START-END takes it; a lone block by its offset.
// Corrupted blocks follow as "; corrupt at ...", slow ones (--slow-ms) as
// "; slow at ...". The line is empty (length 0) when no read was sent, or
// when all 2048 blocks were read, none failed, none was slow and nothing
// was injected. Returns the line's length.
size_t formatSummary(const RunRecord& run, char* buffer, size_t capacity);

// A progress line, for example
//   dvdtest: 1024 of 2048 blocks (50%), 3 failed, 850 KiB/s
// The rate is left out while no time has passed.
size_t formatProgress(const char* runner, uint32_t done, uint32_t total,
                      uint32_t failed, uint64_t elapsedMicros, char* buffer,
                      size_t capacity);

}  // namespace standin

#endif
