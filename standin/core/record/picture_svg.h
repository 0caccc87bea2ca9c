// The run's read map as an SVG picture (--picture): the range's 2048
// blocks as a grid of 64 columns (64 KiB a row) by 32 rows, one cell a
// block, coloured by its answer; the disc offsets along the edges; a title
// with the disc, the digest and the counts; a legend; and below, a strip of
// the drive's time per block.
//
// For tools and tests: the grid is the group id="cells", drawn in cell
// units (x the column, y the row, a block's offset RANGE_START + (64 * y +
// x) * 1024), one <rect> per run of equal cells in a row, each with a class
// naming its answer and the fill of that class. The legend, id="legend",
// holds one <rect> per class with the same class and fill.
#ifndef STANDIN_CORE_RECORD_PICTURE_SVG_H
#define STANDIN_CORE_RECORD_PICTURE_SVG_H

#include "standin/core/base/out.h"
#include "standin/core/record/block_counts.h"
#include "standin/core/record/run_record.h"

namespace standin {

inline constexpr uint32_t PICTURE_COLUMNS = 64;
inline constexpr uint32_t PICTURE_ROWS = RANGE_BLOCKS / PICTURE_COLUMNS;

// A cell's class: "ok", "slow" (ok, slower than --slow-ms; only in a run
// with it), "corrupt" (ok, one bit flipped), "error", "real"
// (a read error of the disc source), "timeout", "other" (any other drive
// result) or "unread" (never read); and its fill, "#rrggbb".
const char* pictureClassName(BlockClass kind, bool real);
const char* pictureClassFill(BlockClass kind, bool real);

void writePictureSvg(const RunRecord& run, OutputStream sink);

}  // namespace standin

#endif
