// GNU ddrescue mapfiles: the run's block map written as one (--map), and
// one read back as the disc's bad areas (--bad-map).
//
// The format, as ddrescue documents it: comment lines ('#' at the start of
// a line or after whitespace starts a comment), then the status line
// "current_pos current_status [current_pass]", then one line per area,
// "pos size status", the areas in ascending order, each starting where the
// one before ended. Numbers are C++ integer literals (decimal, 0x hex, 0
// octal); statuses are '?' non-tried, '*' non-trimmed, '/' non-scraped,
// '-' bad sector, '+' finished.
#ifndef STANDIN_CORE_RECORD_MAPFILE_H
#define STANDIN_CORE_RECORD_MAPFILE_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/out.h"
#include "standin/core/record/run_record.h"

namespace standin {

// Writes the map of the range RANGE_START up to RANGE_END and nothing
// outside it: '+' for the blocks the drive answered success (corrupted ones
// too: the drive said success), '-' for those it answered otherwise, '?' for
// blocks the program never read; runs of one status on one line. The
// status line is "0x00240000 + 1" when every block was read, otherwise the
// first block not read with '?'. Comment lines name the runner and the disc.
void writeMapfile(const RunRecord& run, OutputStream sink);

// The bad areas of a mapfile, kept for the range the program reads: one
// bit per 1 KiB block of the range, set when the block overlaps an area
// whose status is not '+'.
struct BadMap {
  uint32_t bad[RANGE_BLOCKS / 32];
  uint32_t badBlocks;  // bits set
  uint32_t areas;      // areas in the file whose status is not '+'
};

// Parses a whole mapfile from memory. On success fills *map and returns
// true; otherwise writes one line (no newline) into `error`, "line N: why",
// and returns false. Rejected as ddrescue rejects them: a missing or bad
// status line, a malformed area line, a size of 0, areas out of order,
// overlapping, or with a gap between them, a number past 2^63.
bool parseBadMap(const char* text, size_t length, BadMap* map, char* error,
                 size_t errorSize);

// A mapfile as the map a run is expected to give (--expect-map): the class
// of each block of the range as --map writes it, '+' read, '-' failed, '?'
// not read. A block that areas of several statuses cover takes the worst
// ('-' over '?' over '+'); every status but '+' and '?' is '-'; bytes no
// area covers are '?', as ddrescue reads them.
struct ExpectedMap {
  char status[RANGE_BLOCKS];
};

// Parses a whole mapfile from memory, as parseBadMap does.
bool parseExpectedMap(const char* text, size_t length, ExpectedMap* map,
                      char* error, size_t errorSize);

// The first run of blocks whose class differs from the expected map, all
// with the same expected and actual class: [start, end) and the two.
struct MapDifference {
  uint32_t start;
  uint32_t end;
  char expected;
  char got;
};
bool expectedMapDiffers(const RunRecord& run, const ExpectedMap& map,
                        MapDifference* difference);

// Whether the block [offset, offset + 1024) overlaps a bad area. Only the
// range is kept: blocks outside it never do. An unaligned block counts as
// bad when either aligned block it touches is.
bool badMapHits(const BadMap& map, uint32_t offset);

}  // namespace standin

#endif
