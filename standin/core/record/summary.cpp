/*
 * Builds the runner's text lines about its reads: a closing summary from the block records, and a
 * progress line from figures the caller passes in. formatSummary takes its numbers from
 * countBlocks, then goes through the records again with putOffsets and a predicate to name where
 * the blocks lie. Both lines are put together in the caller's buffer through Text. Divisions of
 * 64-bit values go through divide.
 */
#include "standin/core/record/summary.h"

#include "standin/core/base/text.h"
#include "standin/core/record/block_counts.h"

namespace standin {
namespace {

// The predicates share one signature so that putOffsets can take any of them; this one has no use
// for the run.
bool failed(const RunRecord&, const BlockRecord& block) {
  return block.result != DRIVE_RESULT_OK;
}

bool corrupt(const RunRecord&, const BlockRecord& block) {
  return block.result == DRIVE_RESULT_OK && block.corrupted;
}

bool slow(const RunRecord& run, const BlockRecord& block) {
  return blockSlow(run, block);
}

// Zero counts leave `first` untouched, so the separator depends on what was really written and not
// on the position in the list.
void putCount(Text* text, bool* first, uint32_t count, const char* what) {
  if (count == 0) return;
  textPut(text, *first ? "" : ", ");
  textPutDecimal(text, count);
  textPutChar(text, ' ');
  textPut(text, what);
  *first = false;
}

// The blocks that `pick` selects, as ranges of consecutive offsets in the
// order read: at most SUMMARY_RUNS_SHOWN of them, then how many blocks
// more.
void putOffsets(Text* text, const RunRecord& run,
                bool (*pick)(const RunRecord&, const BlockRecord&)) {
  uint32_t shown = 0;
  uint32_t more = 0;
  uint32_t i = 0;
  while (i < run.blockCount) {
    if (!pick(run, run.blocks[i])) {
      ++i;
      continue;
    }
    const uint32_t start = run.blocks[i].discOffset;
    // `end` is the offset the next block must have to extend the range. 64 blocks from 0x100000
    // end at 0x110000, which is printed as the exclusive bound.
    uint32_t end = start + RANGE_BLOCK_SIZE;
    uint32_t blocks = 1;
    // A block that is not picked, or a picked one at another offset, ends the range; a repeated
    // read therefore starts a new one.
    for (++i; i < run.blockCount && pick(run, run.blocks[i]) &&
              run.blocks[i].discOffset == end;
         ++i) {
      end += RANGE_BLOCK_SIZE;
      ++blocks;
    }
    // Ranges past the limit are still walked, because the closing remark counts their blocks and
    // not the ranges.
    if (shown == SUMMARY_RUNS_SHOWN) {
      more += blocks;
      continue;
    }
    textPut(text, shown == 0 ? "" : ", ");
    textPutHex(text, start, 1);
    if (blocks > 1) {
      textPutChar(text, '-');
      textPutHex(text, end, 1);
    }
    ++shown;
  }
  if (more != 0) {
    textPut(text, " and ");
    textPutDecimal(text, more);
    textPut(text, more == 1 ? " more block" : " more blocks");
  }
}

// n / d by shifts and subtractions: the target has no 64-bit division.
uint64_t divide(uint64_t n, uint64_t d) {
  if (d == 0) return 0;
  uint64_t quotient = 0;
  uint64_t remainder = 0;
  for (int bit = 63; bit >= 0; --bit) {
    remainder = (remainder << 1) | ((n >> bit) & 1);
    if (remainder >= d) {
      remainder -= d;
      quotient |= 1ull << bit;
    }
  }
  return quotient;
}

// Tenths as "X.Y".
void putTenths(Text* text, uint32_t tenths) {
  textPutDecimal(text, tenths / 10);
  textPutChar(text, '.');
  textPutChar(text, static_cast<char>('0' + tenths % 10));
}

}  // namespace

size_t formatSummary(const RunRecord& run, char* buffer, size_t capacity) {
  Text text = textOver(buffer, capacity);
  const BlockCounts counts = countBlocks(run);
  // Corrupt blocks are within ok, so they are not failures here; they are named separately further
  // on.
  const uint32_t failures = counts.total - counts.ok;
  if (counts.total == 0 ||
      (counts.total >= RANGE_BLOCKS && failures == 0 && counts.corrupt == 0 &&
       counts.injected == 0 && counts.real == 0 && counts.slow == 0))
    return 0;
  textPut(&text, run.runner);
  textPut(&text, ": ");
  textPutDecimal(&text, counts.total);
  if (counts.total < RANGE_BLOCKS) {
    textPut(&text, " of ");
    textPutDecimal(&text, RANGE_BLOCKS);
  }
  // "N blocks read" or "N of 2048 blocks read": always more than one.
  textPut(&text, " blocks read, ");
  textPutDecimal(&text, failures);
  textPut(&text, " failed");
  if (failures != 0) {
    bool first = true;
    textPut(&text, " (");
    putCount(&text, &first, counts.error, "error");
    putCount(&text, &first, counts.timeout, "timeout");
    putCount(&text, &first, counts.other, "other");
    textPutChar(&text, ')');
  }
  // Starts out false because " failed" already stands before these counts, so that each one is led
  // in by a comma.
  bool first = false;
  putCount(&text, &first, counts.real,
           counts.real == 1 ? "real read error" : "real read errors");
  putCount(&text, &first, counts.corrupt, "corrupt");
  putCount(&text, &first, counts.slow, "slow");
  putCount(&text, &first, counts.injected, "injected");
  if (failures != 0) {
    textPut(&text, "; failed at ");
    putOffsets(&text, run, failed);
  }
  if (counts.corrupt != 0) {
    textPut(&text, "; corrupt at ");
    putOffsets(&text, run, corrupt);
  }
  if (counts.slow != 0) {
    textPut(&text, "; slow at ");
    putOffsets(&text, run, slow);
  }
  return text.length;
}

size_t formatProgress(const char* runner, uint32_t done, uint32_t total,
                      uint32_t failed, uint64_t elapsedMicros, char* buffer,
                      size_t capacity) {
  Text text = textOver(buffer, capacity);
  textPut(&text, runner);
  textPut(&text, ": ");
  textPutDecimal(&text, done);
  textPut(&text, " of ");
  textPutDecimal(&text, total);
  textPut(&text, " blocks (");
  textPutDecimal(&text,
                 static_cast<int64_t>(divide(static_cast<uint64_t>(done) * 100,
                                             total == 0 ? 1 : total)));
  textPut(&text, "%), ");
  textPutDecimal(&text, failed);
  textPut(&text, " failed");
  if (elapsedMicros != 0) {
    // Tenths of a KiB per second: done KiB in elapsed microseconds.
    const uint64_t tenths =
        divide(static_cast<uint64_t>(done) * 10000000ull, elapsedMicros);
    textPut(&text, ", ");
    // Below 10 KiB/s the tenth is shown; from there up to 1024 KiB/s whole numbers will do.
    if (tenths < 100) {
      putTenths(&text, static_cast<uint32_t>(tenths));
      textPut(&text, " KiB/s");
    } else if (tenths < 10240) {
      textPutDecimal(&text, static_cast<int64_t>(divide(tenths, 10)));
      textPut(&text, " KiB/s");
    } else {
      // 10240 tenths of a KiB shift down to 10 tenths of a MiB, shown as 1.0 MiB/s.
      const uint64_t mib = tenths >> 10;  // tenths of a MiB per second
      // The bound also keeps the value well within the 32 bits putTenths takes.
      if (mib < 100000) {
        putTenths(&text, static_cast<uint32_t>(mib));
      } else {
        textPutDecimal(&text, static_cast<int64_t>(divide(mib, 10)));
      }
      textPut(&text, " MiB/s");
    }
  }
  return text.length;
}

}  // namespace standin
