/*
 * Checks the SVG picture of a run with readers that share no code with its writer. Each test takes
 * the record of a synthetic run, lets the writer produce its text, and either searches that text
 * or saves it in a temporary directory for a tool to read. xmllint judges the markup, rsvg-convert
 * turns it into a PNG, and a Python script compares the cells with a JSON report written from the
 * same plan. Where a tool is not installed, the test that needs it is skipped or does without the
 * rendered image.
 */
#include "standin/core/record/picture_svg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "standin/core/record/report_json.h"
#include "unittests/standin/run_record_fixture.h"

namespace standin {
namespace {

using fixture::SyntheticRun;
using fixture::TempDir;

constexpr const char* XMLLINT = "/usr/bin/xmllint";
constexpr const char* RSVG = "/usr/bin/rsvg-convert";
// Used only to ask whether Python is there; runPython is handed the script and its arguments, not
// this path.
constexpr const char* PYTHON = "/usr/bin/python3";

// The picture's size as its svg element gives it.
constexpr uint32_t WIDTH = 1016;
constexpr uint32_t HEIGHT = 740;

// PNG stores its integers with the highest byte first: 00 00 02 e4 gives 0x2e4, which is 740. The
// cast matters where char is signed, since e4 would otherwise widen to a negative number and set
// all the upper bits. The caller must make sure that four bytes exist from `at` on.
uint32_t bigEndian32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// A file that can't be opened yields an empty string rather than an error, so callers have to
// check the size before they index into the result.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

TEST(PictureSvg, EveryPlansPictureIsWellFormedSmallAndRenders) {
  if (!fixture::haveTool(XMLLINT) || !fixture::haveTool(RSVG))
    GTEST_SKIP() << "no xmllint or rsvg-convert (libxml2-utils, librsvg2-bin)";
  TempDir dir;
  std::vector<SyntheticRun> plans = fixture::samplePlans();
  SyntheticRun markup = fixture::cleanRun("markup in the path");
  // Markup characters that need escaping, a control character that XML 1.0 can't hold even as a
  // reference, and a byte that occurs nowhere in UTF-8. Any of `<`, `&`, 01 or ff copied raw into
  // the file would make xmllint complain.
  markup.discPath = "<a & \"b\">\x01\xff";
  plans.push_back(markup);
  for (const SyntheticRun& plan : plans) {
    SCOPED_TRACE(plan.name);
    const std::string text = fixture::written(writePictureSvg, plan.record());
    EXPECT_LT(text.size(), 200u * 1024);
    const std::string svg = dir.file("map.svg", text);
    const auto lint = fixture::runTool({XMLLINT, "--noout", svg});
    EXPECT_EQ(lint.status, 0) << lint.err;
    // xmllint can print a warning and still exit with 0, so its messages must be empty too.
    EXPECT_EQ(lint.err, "");

    const std::string png = dir.path() + "/map.png";
    const auto render = fixture::runTool({RSVG, "-o", png, svg});
    // Fatal, because every plan renders to the same file name: going on after a failure could
    // judge the image of the plan before.
    ASSERT_EQ(render.status, 0) << render.err;
    const std::string image = readFile(png);
    // The checks below read up to byte 23: 8 bytes of signature, 4 of chunk length, 4 of chunk
    // type, then width at 16 and height at 20.
    ASSERT_GT(image.size(), 24u);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(image.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian32(image, 16), WIDTH);
    EXPECT_EQ(bigEndian32(image, 20), HEIGHT);
    EXPECT_GT(image.size(), 4u * 1024);
    EXPECT_LT(image.size(), 2u * 1024 * 1024);
  }
}

// argv[1] the picture, argv[2] the report, argv[3] the rendered PNG or "".
// Reads the cells with Python's own XML parser and checks every block's
// class against the report, every cell's fill against the legend, and in
// the PNG the pixel at every cell's centre against its fill.
const char* const CHECK_CELLS = R"(
import json, re, struct, sys, zlib
import xml.etree.ElementTree as ET
NS = '{http://www.w3.org/2000/svg}'
svg = ET.parse(sys.argv[1]).getroot()
report = json.load(open(sys.argv[2]))
groups = {g.get('id'): g for g in svg.iter(NS + 'g')}
legend = {r.get('class'): r.get('fill') for r in groups['legend'].iter(NS + 'rect')}
problems = []
if len(set(legend.values())) != 7:
    problems.append('legend fills %r' % legend)
cells = groups['cells']
m = re.fullmatch(r'translate\((\d+),(\d+)\) scale\((\d+)\)', cells.get('transform'))
x0, y0, size = (int(v) for v in m.groups())
grid = [None] * 2048
fills = [None] * 2048
for r in cells.iter(NS + 'rect'):
    x, y, w = int(r.get('x')), int(r.get('y')), int(r.get('width'))
    if r.get('height') != '1' or not 0 <= y < 32 or x + w > 64:
        problems.append('odd cell %r' % r.attrib)
        continue
    if legend.get(r.get('class')) != r.get('fill'):
        problems.append('fill %r of class %r' % (r.get('fill'), r.get('class')))
    for i in range(y * 64 + x, y * 64 + x + w):
        if grid[i] is not None:
            problems.append('block %d drawn twice' % i)
        grid[i] = r.get('class')
        fills[i] = r.get('fill')
want = ['unread'] * 2048
for offset, count, result, code, origin, corrupted in report['blocks']:
    if corrupted:
        kind = 'corrupt'
    elif origin == 'real' and result != 'ok':
        kind = 'real'
    else:
        kind = result
    for k in range(count):
        want[(offset - 0x40000) // 1024 + k] = kind
for i in range(2048):
    if grid[i] != want[i]:
        problems.append('block %d: cell %r, report %r' % (i, grid[i], want[i]))
        break
if sys.argv[3]:
    data = open(sys.argv[3], 'rb').read()
    width, height, depth, kind = struct.unpack('>IIBB', data[16:26])
    assert depth == 8 and kind in (2, 6), (depth, kind)
    channels = 4 if kind == 6 else 3
    pos, idat = 8, b''
    while pos < len(data):
        length, = struct.unpack('>I', data[pos:pos + 4])
        if data[pos + 4:pos + 8] == b'IDAT':
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    for i in range(2048):
        px = x0 + (i % 64) * size + size // 2
        py = y0 + (i // 64) * size + size // 2
        got = '#%02x%02x%02x' % tuple(rows[py][px * channels:px * channels + 3])
        if got != fills[i]:
            problems.append('block %d drawn %s, filled %s' % (i, got, fills[i]))
            break
print('ok' if not problems else '\n'.join(problems[:5]))
)";

TEST(PictureSvg, CellsAgreeWithTheReportAndTheRenderedImage) {
  if (!fixture::haveTool(PYTHON)) GTEST_SKIP() << "no /usr/bin/python3";
  // Without rsvg-convert the cells are still compared with the report; only the pixel pass is
  // dropped.
  const bool render = fixture::haveTool(RSVG);
  TempDir dir;
  for (const SyntheticRun& plan : fixture::samplePlans()) {
    SCOPED_TRACE(plan.name);
    const std::string svg =
        dir.file("map.svg", fixture::written(writePictureSvg, plan.record()));
    const std::string report = dir.file(
        "report.json", fixture::written(writeReportJson, plan.record()));
    // Declared inside the loop so that it starts empty for each plan; the script then skips its
    // pixel pass unless a PNG was rendered for this very plan.
    std::string png;
    // Decoding the PNG in Python is slow: the two plans with most colours.
    if (render && (plan.name == "scattered" || plan.name == "alternating")) {
      png = dir.path() + "/map.png";
      const auto outcome = fixture::runTool({RSVG, "-o", png, svg});
      ASSERT_EQ(outcome.status, 0) << outcome.err;
    }
    const auto outcome = fixture::runPython(CHECK_CELLS, {svg, report, png});
    // The script exits with 0 even when it finds disagreements, which it prints. A bad status
    // therefore means that it broke off, for example on a failed assert, and the output check
    // below catches the differences.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "ok\n");
  }
}

TEST(PictureSvg, TitleCarriesTheDigestAndTheCounts) {
  SyntheticRun plan = fixture::cleanRun();
  // The end is exclusive: 0x10000 bytes are 64 blocks of 1024, which leaves 2048 - 64 = 1984 ok.
  plan.failRange(0x100000, 0x110000, DRIVE_RESULT_ERROR);
  const std::string svg = fixture::written(writePictureSvg, plan.record());
  EXPECT_NE(svg.find("MD5 c0af631cb2efb1c47e7beeeb8d7a5b39; 2048 blocks read: "
                     "1984 ok, 64 error, 0 timeout, 0 other, 0 corrupt"),
            std::string::npos);
  // The closing tag is part of the search so that the number has to end there; 640 would not
  // match.
  EXPECT_NE(svg.find("error: 64</text>"), std::string::npos);
  // Block (0x100000 - 0x40000) / 1024 = 768 is 12 * 64, so with 64 cells to a row it opens row 12,
  // counted from 0.
  EXPECT_NE(svg.find(">0x100000</text>"), std::string::npos);  // a row start
}

}  // namespace
}  // namespace standin
