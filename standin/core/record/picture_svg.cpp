/*
 * Draws a run as an SVG picture: a heading, a grid with one cell per block, offsets along its
 * edges, a legend with counts and a strip of drive times. writePictureSvg streams the parts in
 * document order, and styleOf turns each block into an index into STYLES, which gives cells and
 * legend the same colours. outCells has to run before outLegend, because it tallies the counts the
 * legend prints. The heading's counts come from countBlocks instead. pictureClassName and
 * pictureClassFill offer the names and colours of the same table to other callers.
 */
#include "standin/core/record/picture_svg.h"

#include "standin/core/base/text.h"
#include "standin/core/record/xml_text.h"

namespace standin {
namespace {

// value * span / limit, rounded down (value above limit counts as limit;
// span at most 65535), without a 64-bit division: the target's runtime has
// none. 0 when limit is 0.
uint32_t scaleDown(uint32_t value, uint32_t limit, uint32_t span) {
  // Shift both down until the product fits in 32 bits; the ratio stays.
  while (limit > 0xFFFF) {
    // For value 150000, limit 300000 and span 80, three shifts give 18750 and 37500, and the
    // result is 18750 * 80 / 37500 = 40. The bits shifted out can make the result slightly
    // inexact.
    limit >>= 1;
    value >>= 1;
  }
  // Also the case where no block took any time, which would otherwise divide by zero.
  if (limit == 0) return 0;
  if (value > limit) value = limit;
  // Both factors are at most 65535 here, and 65535 * 65535 is still below 2^32.
  return value * (span & 0xFFFF) / limit;
}

// The name becomes the class attribute of a rect and the legend its label. All three strings are
// written unescaped, so they must hold no XML markup characters.
struct CellStyle {
  const char* name;
  const char* fill;
  const char* legend;
};

// In BlockClass order, then the real read error, then a read the drive
// answered ok but slower than --slow-ms.
const CellStyle STYLES[] = {
    {"ok", "#2e9e3e", "ok"},
    {"corrupt", "#c040c0", "corrupt (ok, data changed)"},
    {"error", "#e03030", "error"},
    {"timeout", "#f09020", "timeout"},
    {"other", "#3070d0", "other result"},
    {"unread", "#c8c8c8", "not read"},
    {"real", "#700000", "real read error"},
    {"slow", "#d0b000", "slow (ok, over --slow-ms)"},
};
constexpr uint32_t STYLE_COUNT = sizeof STYLES / sizeof STYLES[0];
// Positions in STYLES, to be kept in step with the table, as is the order array in outLegend.
constexpr uint32_t REAL_STYLE = 6;
constexpr uint32_t SLOW_STYLE = 7;

// A real failure takes one style whatever its kind: error, timeout and other all become "real".
// The remaining classes use their enum value as the index, which is why the table must begin in
// BlockClass order.
uint32_t styleIndex(BlockClass kind, bool real) {
  if (real && kind != BlockClass::Ok && kind != BlockClass::Corrupt &&
      kind != BlockClass::Unread)
    return REAL_STYLE;
  return static_cast<uint32_t>(kind);
}

// Slowness shows on ok blocks alone; a slow block with changed data stays "corrupt".
uint32_t styleOf(const RunRecord& run, const BlockRecord* block) {
  if (block == nullptr) return static_cast<uint32_t>(BlockClass::Unread);
  const BlockClass kind = blockClass(*block);
  if (kind == BlockClass::Ok && blockSlow(run, *block)) return SLOW_STYLE;
  return styleIndex(kind, block->origin == BlockOrigin::Real);
}

// Geometry, in pixels.
constexpr uint32_t CELL = 14;
// The margins hold text: row offsets end 6 pixels left of the grid, and above it stand three
// heading lines (baselines 26, 46 and 66) and the column offsets at 90.
constexpr uint32_t GRID_X = 96;
constexpr uint32_t GRID_Y = 96;
constexpr uint32_t GRID_WIDTH = PICTURE_COLUMNS * CELL;
constexpr uint32_t GRID_HEIGHT = PICTURE_ROWS * CELL;
constexpr uint32_t LEGEND_Y = GRID_Y + GRID_HEIGHT + 16;
// The 60 pixels take two legend rows, 20 apart, and the strip's caption, whose baseline is 6
// pixels above the strip.
constexpr uint32_t STRIP_Y = LEGEND_Y + 60;
constexpr uint32_t STRIP_HEIGHT = 80;
constexpr uint32_t WIDTH = GRID_X + GRID_WIDTH + 24;
constexpr uint32_t HEIGHT = STRIP_Y + STRIP_HEIGHT + 40;

// Text content or an attribute value: control characters, which XML
// cannot hold, as U+FFFD (xml_text.h).
void outSvgText(Out* out, const char* s) {
  outXmlText(out, s, XmlControls::Replaced, false);
}

void outNumber(Out* out, uint32_t value) { outDecimal(out, value); }

void outAttribute(Out* out, const char* name, uint32_t value) {
  outChar(out, ' ');
  outString(out, name);
  outString(out, "=\"");
  outNumber(out, value);
  outChar(out, '"');
}

void outTextStart(Out* out, uint32_t x, uint32_t y, const char* anchor) {
  outString(out, "<text");
  outAttribute(out, "x", x);
  outAttribute(out, "y", y);
  if (anchor != nullptr) {
    outString(out, " text-anchor=\"");
    outString(out, anchor);
    outChar(out, '"');
  }
  outChar(out, '>');
}

// Writes one rect per run of equal style within a row. The group is scaled by CELL, so coordinates
// count cells: x 3 and width 2 cover 28 pixels starting 42 from the grid's left edge. Adds to
// styleCounts, which the caller must have zeroed.
void outCells(Out* out, const RunRecord& run, uint32_t* styleCounts) {
  outString(out, "<g id=\"cells\" transform=\"translate(");
  outNumber(out, GRID_X);
  outChar(out, ',');
  outNumber(out, GRID_Y);
  outString(out, ") scale(");
  outNumber(out, CELL);
  outString(out, ")\" shape-rendering=\"crispEdges\">\n");
  uint32_t cursor = 0;
  for (uint32_t row = 0; row < PICTURE_ROWS; ++row) {
    uint32_t start = 0;
    uint32_t style = styleOf(run, blockAt(run, row * PICTURE_COLUMNS, &cursor));
    for (uint32_t column = 1; column <= PICTURE_COLUMNS; ++column) {
      // STYLE_COUNT matches no style, so the last run of a row is always written and no run
      // crosses into the next row.
      const uint32_t next =
          column == PICTURE_COLUMNS
              ? STYLE_COUNT
              : styleOf(run,
                        blockAt(run, row * PICTURE_COLUMNS + column, &cursor));
      if (next == style) continue;
      styleCounts[style] += column - start;
      outString(out, "<rect");
      outAttribute(out, "x", start);
      outAttribute(out, "y", row);
      outAttribute(out, "width", column - start);
      outString(out, " height=\"1\" class=\"");
      outString(out, STYLES[style].name);
      outString(out, "\" fill=\"");
      outString(out, STYLES[style].fill);
      outString(out, "\"/>\n");
      start = column;
      style = next;
    }
  }
  outString(out, "</g>\n");
}

void outEdges(Out* out) {
  // Offsets within a row along the top, the row's first offset at the left
  // of every fourth row.
  for (uint32_t column = 0; column < PICTURE_COLUMNS; column += 16) {
    // Column 16 is labelled with 16 * 1024 = 0x4000, the offset to add to that of its row.
    outTextStart(out, GRID_X + column * CELL, GRID_Y - 6, nullptr);
    outString(out, "+");
    outHex(out, column * RANGE_BLOCK_SIZE, 4);
    outString(out, "</text>\n");
  }
  for (uint32_t row = 0; row < PICTURE_ROWS; row += 4) {
    // Right-aligned against the grid, with the baseline 3 pixels above the bottom of the row. Four
    // rows are 256 KiB, so successive labels differ by 0x40000.
    outTextStart(out, GRID_X - 6, GRID_Y + row * CELL + CELL - 3, "end");
    outHex(out, RANGE_START + row * PICTURE_COLUMNS * RANGE_BLOCK_SIZE, 6);
    outString(out, "</text>\n");
  }
  // The end offset, which is not itself read, marks the bottom edge of the grid.
  outTextStart(out, GRID_X - 6, GRID_Y + GRID_HEIGHT + 4, "end");
  outHex(out, RANGE_END, 6);
  outString(out, "</text>\n");
}

// The slow class is shown only for a run with --slow-ms.
void outLegend(Out* out, const RunRecord& run, const uint32_t* styleCounts) {
  outString(out, "<g id=\"legend\">\n");
  // Puts real read errors beside the other errors, and slow last, so that showing one entry fewer
  // hides exactly that one.
  const uint32_t order[STYLE_COUNT] = {0, 1, 2, 6, 3, 4, 5, SLOW_STYLE};
  const uint32_t shown = run.slowGiven ? STYLE_COUNT : STYLE_COUNT - 1;
  for (uint32_t i = 0; i < shown; ++i) {
    // Four entries to a row: i = 5 lands in the second column of the second row.
    const uint32_t x = GRID_X + (i % 4) * (GRID_WIDTH / 4);
    const uint32_t y = LEGEND_Y + (i / 4) * 20;
    const CellStyle& style = STYLES[order[i]];
    outString(out, "<rect");
    outAttribute(out, "x", x);
    outAttribute(out, "y", y);
    outString(out, " width=\"14\" height=\"14\" class=\"");
    outString(out, style.name);
    outString(out, "\" fill=\"");
    outString(out, style.fill);
    outString(out, "\"/>");
    outTextStart(out, x + 20, y + 12, nullptr);
    outString(out, style.legend);
    outString(out, ": ");
    outNumber(out, styleCounts[order[i]]);
    outString(out, "</text>\n");
  }
  outString(out, "</g>\n");
}

void outTimeStrip(Out* out, const RunRecord& run) {
  // The longest drive time becomes the full height of the strip, so heights compare within one
  // picture but not between two; the caption gives the scale.
  uint32_t most = 0;
  for (uint32_t i = 0; i < run.blockCount; ++i) {
    if (run.blocks[i].driveMicros > most) most = run.blocks[i].driveMicros;
  }
  outTextStart(out, GRID_X, STRIP_Y - 6, nullptr);
  outString(out, "drive time per block, 0 to ");
  outDecimal(out, most);
  // The two bytes are the micro sign in UTF-8, the encoding the XML declaration names.
  outString(out, " \xC2\xB5s</text>\n");
  outString(out, "<rect");
  outAttribute(out, "x", GRID_X);
  outAttribute(out, "y", STRIP_Y);
  outAttribute(out, "width", GRID_WIDTH);
  outAttribute(out, "height", STRIP_HEIGHT);
  outString(out, " fill=\"#f4f4f4\" stroke=\"#999\"/>\n");
  // One unit a block across, one pixel a step up: the area under the
  // times, drawn upwards from the strip's floor.
  outString(out, "<g id=\"times\" transform=\"translate(");
  // The origin moves to the strip's floor and the y scale of -1 turns the axis over, so a larger V
  // draws higher.
  outNumber(out, GRID_X);
  outChar(out, ',');
  outNumber(out, STRIP_Y + STRIP_HEIGHT);
  outString(out, ") scale(");
  outString(out, "0.4375");  // GRID_WIDTH / RANGE_BLOCKS
  outString(out, ",-1)\"><path fill=\"#406080\" d=\"M0 0");
  uint32_t cursor = 0;
  // No height reaches this value, so block 0 always gets its point.
  uint32_t last = 0xFFFFFFFF;
  for (uint32_t i = 0; i < RANGE_BLOCKS; ++i) {
    const BlockRecord* block = blockAt(run, i, &cursor);
    // Unread blocks lie on the floor, as do reads too short to fill one pixel.
    const uint32_t height =
        block == nullptr ? 0
                         : scaleDown(block->driveMicros, most, STRIP_HEIGHT);
    if (height == last) continue;  // a flat stretch needs no points
    // H runs at the old height up to this block, then V steps to the new one. Heights 0, 0, 40
    // give "H0V0H2V40".
    outString(out, "H");
    outNumber(out, i);
    outString(out, "V");
    outNumber(out, height);
    last = height;
  }
  // Carries the last height to the right edge, then drops to the floor and closes the area.
  outString(out, "H");
  outNumber(out, RANGE_BLOCKS);
  outString(out, "V0Z\"/></g>\n");
}

}  // namespace

// Scaled by 10000 to compare four decimals in integers: 896 * 10000 / 2048 = 4375. A change to the
// cell size or the columns stops the build until the text in outTimeStrip is changed too.
static_assert(GRID_WIDTH * 10000 / RANGE_BLOCKS == 4375,
              "the time strip's scale is written as 0.4375");

// Never gives "slow", which depends on the run and the block's record rather than on its class.
// The string belongs to the static table and must not be freed.
const char* pictureClassName(BlockClass kind, bool real) {
  return STYLES[styleIndex(kind, real)].name;
}

const char* pictureClassFill(BlockClass kind, bool real) {
  return STYLES[styleIndex(kind, real)].fill;
}

void writePictureSvg(const RunRecord& run, OutputStream sink) {
  Out out;
  outBegin(&out, sink);
  outString(&out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\"");
  outAttribute(&out, "width", WIDTH);
  outAttribute(&out, "height", HEIGHT);
  outString(&out, " viewBox=\"0 0 ");
  outNumber(&out, WIDTH);
  outChar(&out, ' ');
  outNumber(&out, HEIGHT);
  outString(&out,
            "\" font-family=\"sans-serif\" font-size=\"12\">\n"
            "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n");
  const BlockCounts counts = countBlocks(run);
  outString(&out, "<title>");
  // The runner, its version, the disc path and the digest come from the run and may hold markup
  // characters, so they go through outSvgText; fixed text does not.
  outSvgText(&out, run.runner);
  outString(&out, " read map</title>\n");
  outTextStart(&out, 16, 26, nullptr);
  outString(&out, "<tspan font-weight=\"bold\">");
  outSvgText(&out, run.runner);
  outChar(&out, ' ');
  outSvgText(&out, run.version);
  outString(&out, " read map</tspan> of ");
  if (run.discPath == nullptr) {
    outString(&out, "the built-in disc");
  } else {
    outSvgText(&out, run.discPath);
  }
  outString(&out, "</text>\n");
  outTextStart(&out, 16, 46, nullptr);
  outString(&out, "MD5 ");
  outSvgText(&out, run.digest == nullptr ? "none" : run.digest);
  outString(&out, "; ");
  outNumber(&out, counts.total);
  outString(&out, " blocks read: ");
  outNumber(&out, counts.ok);
  outString(&out, " ok, ");
  outNumber(&out, counts.error);
  outString(&out, " error, ");
  outNumber(&out, counts.timeout);
  outString(&out, " timeout, ");
  outNumber(&out, counts.other);
  outString(&out, " other, ");
  outNumber(&out, counts.corrupt);
  outString(&out, " corrupt</text>\n");
  outTextStart(&out, 16, 66, nullptr);
  static_assert(RANGE_BLOCK_SIZE == 1024 &&
                    PICTURE_COLUMNS * RANGE_BLOCK_SIZE == 64 * 1024,
                "the legend names a cell's and a row's bytes");
  outString(&out, "one cell a 1 KiB block, 64 KiB a row; offsets from ");
  outHex(&out, RANGE_START, 1);
  outString(&out, " up to ");
  outHex(&out, RANGE_END, 1);
  outString(&out, "</text>\n");
  // Zeroed here because outCells adds to the counts; outLegend reads them afterwards.
  uint32_t styleCounts[STYLE_COUNT] = {};
  outCells(&out, run, styleCounts);
  outEdges(&out);
  outLegend(&out, run, styleCounts);
  outTimeStrip(&out, run);
  outString(&out, "</svg>\n");
  // Out is local to this function, so what it still holds must reach the sink before it returns.
  outFlush(&out);
}

}  // namespace standin
