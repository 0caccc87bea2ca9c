/*
 * Checks written mapfiles and the bad map parser against each other and, where it is installed,
 * against ddrescuelog. A synthetic run's record is written out as mapfile text, which then goes
 * either to the tool, whose block lists and area counts must agree with the plan, or to
 * parseBadMap, whose map is probed block by block. Two units are in play: the tool's lists hold
 * numbers of 1 KiB blocks counted from disc offset 0, while the bad map comparisons hold byte
 * offsets. Tests that cannot do without the tool skip when it is absent; the table of accepted and
 * refused texts merely loses its cross-check.
 */
#include "standin/core/record/mapfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "unittests/standin/run_record_fixture.h"

namespace standin {
namespace {

using fixture::SyntheticRun;
using fixture::TempDir;

constexpr const char* DDRESCUELOG = "/usr/bin/ddrescuelog";

// Reads one decimal number per line into a set, so the order of the listing and any repeats do not
// count. Empty lines are passed over because stoul throws on them, and so an empty listing gives
// an empty set.
std::set<uint32_t> blockNumbers(const std::string& listing) {
  std::set<uint32_t> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(static_cast<uint32_t>(std::stoul(line)));
  return out;
}

// Blocks of 1 KiB, numbered from disc offset 0 as ddrescuelog -b1024 does.
std::set<uint32_t> listed(const std::string& mapfile, const char* types) {
  const auto outcome = fixture::runTool(
      {DDRESCUELOG, "-b1024", std::string("-l") + types, mapfile});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  return blockNumbers(outcome.out);
}

// Runs of equal answers among the blocks, those that `pick` selects.
uint32_t runsOf(const SyntheticRun& run, bool (*pick)(const BlockRecord&)) {
  // Counts the places where a picked block follows one that is not picked, or opens the list:
  // picked, picked, not, picked gives 2. That is the number of areas a mapfile with merged
  // neighbours needs for them.
  uint32_t runs = 0;
  bool previous = false;
  for (const BlockRecord& b : run.blocks) {
    const bool now = pick(b);
    if (now && !previous) ++runs;
    previous = now;
  }
  return runs;
}

// The number of areas `ddrescuelog -t` gives for one kind, e.g.
// "bad-sector:    65536 B,  in    1 area(s)  (  3.13%)".
int areasShown(const std::string& status, const std::string& kind) {
  std::smatch match;
  // The kind goes into the pattern as it is, so it must hold no regex operators; the hyphen in
  // "bad-sector" is literal here. The size is skipped up to its comma. No match gives -1, which no
  // count of runs can equal, so a missing line never passes for zero areas.
  const std::regex line(kind + R"(:[^,]*,\s+in\s+(\d+) area)");
  if (!std::regex_search(status, match, line)) return -1;
  return std::stoi(match[1]);
}

TEST(Mapfile, RealDdrescuelogFindsThePlansBlocks) {
  if (!fixture::haveTool(DDRESCUELOG)) GTEST_SKIP() << "no ddrescuelog";
  TempDir dir;
  for (const SyntheticRun& plan : fixture::samplePlans()) {
    SCOPED_TRACE(plan.name);
    const std::string map =
        dir.file("run.map", fixture::written(writeMapfile, plan.record()));

    // The three sets are built from the plan alone, in the tool's block numbers: offset 0x40000 is
    // block 256. Blocks past the end of plan.blocks were never reached, so they count as unread up
    // to RANGE_BLOCKS.
    std::set<uint32_t> failed;
    std::set<uint32_t> ok;
    std::set<uint32_t> unread;
    for (const uint32_t offset : plan.failedOffsets())
      failed.insert(offset / 1024);
    for (const BlockRecord& b : plan.blocks)
      if (b.result == DRIVE_RESULT_OK) ok.insert(b.discOffset / 1024);
    for (uint32_t i = plan.blocks.size(); i < RANGE_BLOCKS; ++i)
      unread.insert(RANGE_START / 1024 + i);
    EXPECT_EQ(listed(map, "-"), failed);
    EXPECT_EQ(listed(map, "+"), ok);
    EXPECT_EQ(listed(map, "?"), unread);
    // ddrescue's statuses for areas not yet trimmed or scraped; the writer has no use for them.
    EXPECT_TRUE(listed(map, "*/").empty());

    const auto status = fixture::runTool({DDRESCUELOG, "-t", map});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("domain begin:   262144 B"), std::string::npos)
        << status.out;
    EXPECT_EQ(areasShown(status.out, "bad-sector"),
              static_cast<int>(runsOf(plan,
                                      [](const BlockRecord& b) {
                                        return b.result != DRIVE_RESULT_OK;
                                      })))
        << status.out;
    EXPECT_EQ(areasShown(status.out, "rescued"),
              static_cast<int>(runsOf(plan,
                                      [](const BlockRecord& b) {
                                        return b.result == DRIVE_RESULT_OK;
                                      })))
        << status.out;
    // Failed blocks do not keep a run from being finished; only unread ones do.
    EXPECT_NE(status.out.find(unread.empty() ? "current status: finished"
                                             : "current status: copying"),
              std::string::npos)
        << status.out;

    // ddrescuelog -D: done only when every block was read well.
    const auto done = fixture::runTool({DDRESCUELOG, "-D", map});
    EXPECT_EQ(done.status == 0, failed.empty() && unread.empty()) << done.err;
  }
}

TEST(Mapfile, MergesRunsAndNamesTheRunner) {
  SyntheticRun plan = fixture::cleanRun();
  // One failed stretch inside a clean run must give three areas: 0x40000 + 0xC0000 = 0x100000,
  // then 0x10000 bytes failed, then 0x130000 up to 0x240000.
  plan.failRange(0x100000, 0x110000, DRIVE_RESULT_ERROR);
  // A raw newline in the path would end the comment line and leave "name" to be read as data, so
  // it is expected as \x0a. The backslash is escaped as well, which keeps the two apart.
  plan.discPath = "odd\nname\\";
  RunRecord run = plan.record();
  // The command line as a shell reads it back, and the seed.
  const char* const arguments[] = {"--fault", "read@7=error", "it's a b",
                                   "--seed=18446744073709551615"};
  run.capsule.arguments = arguments;
  run.capsule.argumentCount = 4;
  run.capsule.seed = ~0ull;
  const std::string map = fixture::written(writeMapfile, run);
  EXPECT_EQ(map,
            "# Mapfile. Written by dvdtest 0.9\n"
            "# Command line: dvdtest --fault read@7=error 'it'\\''s a b' "
            "--seed=18446744073709551615\n"
            "# Seed: 18446744073709551615\n"
            "# Disc: odd\\x0aname\\x5c\n"
            "# The range read, 0x40000 up to 0x240000 in 1 KiB blocks: + "
            "read, - failed, ? not read\n"
            "# current_pos  current_status  current_pass\n"
            "0x00240000     +               1\n"
            "#      pos        size  status\n"
            "0x00040000  0x000C0000  +\n"
            "0x00100000  0x00010000  -\n"
            "0x00110000  0x00130000  +\n");
}

// Asks badMapHits about the start of every block in the range and returns the byte offsets that
// hit. Whatever the map says outside the range does not show here.
std::set<uint32_t> badBlocksOf(const BadMap& map) {
  std::set<uint32_t> out;
  for (uint32_t o = RANGE_START; o < RANGE_END; o += RANGE_BLOCK_SIZE)
    if (badMapHits(map, o)) out.insert(o);
  return out;
}

TEST(BadMap, ReadsBackWhatTheWriterWrote) {
  for (const SyntheticRun& plan : fixture::samplePlans()) {
    SCOPED_TRACE(plan.name);
    const std::string text = fixture::written(writeMapfile, plan.record());
    BadMap map;
    char error[200] = "";
    ASSERT_TRUE(
        parseBadMap(text.data(), text.size(), &map, error, sizeof error))
        << error;
    // Failed and never-read blocks both have a status other than '+'.
    std::set<uint32_t> expected = plan.failedOffsets();
    for (uint32_t i = plan.blocks.size(); i < RANGE_BLOCKS; ++i)
      expected.insert(RANGE_START + i * RANGE_BLOCK_SIZE);
    EXPECT_EQ(badBlocksOf(map), expected);
    EXPECT_EQ(map.badBlocks, expected.size());
  }
}

TEST(BadMap, ReadsMapfilesDdrescuelogWrote) {
  if (!fixture::haveTool(DDRESCUELOG)) GTEST_SKIP() << "no ddrescuelog";
  TempDir dir;
  // Block numbers of 1 KiB from offset 0, as ddrescuelog -b1024 counts.
  const std::vector<std::vector<uint32_t>> lists = {
      {1024, 1025, 2000},
      {256, 257, 258, 2303},
      {255, 2304},  // just outside the range on both sides
      {1, 2, 3, 4000, 5000000},
  };
  for (const auto& blocks : lists) {
    std::string list;
    for (uint32_t b : blocks) list += std::to_string(b) + "\n";
    const std::string in = dir.file("blocks", list);
    const std::string out = dir.path() + "/made.map";
    // The shell is there for the two redirections. With -c-+ the listed blocks become '-' and the
    // rest '+'.
    const auto made = fixture::runTool(
        {"/bin/sh", "-c",
         std::string(DDRESCUELOG) + " -f -b1024 -c-+ - < " + in + " > " + out});
    ASSERT_EQ(made.status, 0) << made.err;
    std::ifstream file(out);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    BadMap map;
    char error[200] = "";
    ASSERT_TRUE(
        parseBadMap(text.data(), text.size(), &map, error, sizeof error))
        << error << "\n"
        << text;
    std::set<uint32_t> expected;
    // The range is tested on the block number, before multiplying: 5000000 * 1024 does not fit in
    // 32 bits and would wrap to some other offset.
    for (uint32_t b : blocks)
      if (b >= RANGE_START / 1024 && b < RANGE_END / 1024)
        expected.insert(b * 1024);
    EXPECT_EQ(badBlocksOf(map), expected) << text;
  }
}

// One mapfile text with the verdict expected from parseBadMap and, through `stricter`, from
// ddrescuelog.
struct MapCase {
  const char* text;
  uint32_t errorLine;  // 0: accepted
  // ddrescuelog takes it (it ignores what follows the fields it reads, and
  // an empty file is an empty domain to it), but as a bad map it is a
  // mistake: rejected here.
  bool stricter = false;
};

TEST(BadMap, AcceptsOnlyWhatDdrescuelogAcceptsAndNamesTheLine) {
  const MapCase cases[] = {
      {"0x0 + 1\n0x0 0x240000 +\n", 0},
      {"# c\n  # c\n0x40000 ? 1\n0x40000 0x400 -\n0x40400 1024 +\n", 0},
      {"0 +\n0 010 -\n8 0X10 +\n", 0},  // no pass; octal; upper-case 0X
      {"0x0 + 1 # now\n0x0 0x400 - # bad\n", 0},
      {"0x0 + 1\r\n0x0 0x400 -\r\n", 0},
      {"0x0 F 3\n0x0 0x400 /\n0x400 0x400 *\n", 0},
      {"0x0 + 1\n", 0},  // no areas
      {"0x0 + 1\n0x0 0x7FFFFFFFFFFFFFFF +\n", 0},
      {"", 1, true},
      {"# only comments\n", 2, true},
      {"0x0 + 1\n0x0 0x400 +\n0x800 0x400 -\n", 3},  // a gap
      {"0x0 + 1\n0x0 0x800 +\n0x400 0x400 -\n", 3},  // overlap
      {"0x0 + 1\n0x0 0x0 -\n", 2, true},             // empty area
      {"0x0 + 1\n0x0 0x400 x\n", 2},
      {"0x0 + 1\n0x0 0x400\n", 2},
      {"0x0 + 1\n0x0 0x400 - -\n", 2, true},
      {"0x0 + 1\n0x0 0x40g -\n", 2},
      {"0x0 + 1\n0x0 09 -\n", 2},
      {"0x0 + 1\n-1 0x400 -\n", 2},
      {"0x0 x 1\n", 1},
      {"0x0 + 0\n", 1},
      {"0x0 + 0x1\n", 1},
      {"0x0 + 1 2\n", 1, true},
      {"0x0 + 1\n0x0 0x8000000000000000 +\n", 2, true},
  };
  const bool checkWithTool = fixture::haveTool(DDRESCUELOG);
  TempDir dir;
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.text);
    BadMap map;
    char error[200] = "";
    const size_t length = std::string(c.text).size();
    const bool accepted =
        parseBadMap(c.text, length, &map, error, sizeof error);
    EXPECT_EQ(accepted, c.errorLine == 0) << error;
    if (!accepted) {
      EXPECT_EQ(std::string(error).rfind(
                    "line " + std::to_string(c.errorLine) + ": ", 0),
                0u)
          << error;
    }
    if (checkWithTool) {
      const auto tool =
          fixture::runTool({DDRESCUELOG, "-t", dir.file("case.map", c.text)});
      // The tool must take whatever the parser takes, and of the refused texts just those marked
      // stricter.
      EXPECT_EQ(tool.status == 0, accepted || c.stricter) << tool.err;
    }
  }
}

TEST(BadMap, BlocksOverlappingAnAreaAreBad) {
  const char* text =
      "0x0 + 1\n"
      "0x0 0x40200 -\n"        // ends inside the first block
      "0x40200 0xBFE10 +\n"    // up to 0x100010
      "0x100010 0x10 /\n"      // 16 bytes inside block 0x100000
      "0x100020 0x13FFE0 +\n"  // up to 0x240000
      "0x240000 0x1000 -\n";   // past the range: kept nowhere
  BadMap map;
  char error[200] = "";
  ASSERT_TRUE(parseBadMap(text, strlen(text), &map, error, sizeof error))
      << error;
  EXPECT_EQ(badBlocksOf(map), (std::set<uint32_t>{0x40000, 0x100000}));
  // Counts the areas with a status other than '+', the one past the range included, though it
  // marks no block.
  EXPECT_EQ(map.areas, 3u);
  EXPECT_TRUE(badMapHits(map, 0x3FE00));    // touches the first block
  EXPECT_TRUE(badMapHits(map, 0xFFE00));    // touches block 0x100000
  EXPECT_FALSE(badMapHits(map, 0x100400));  // the block after it
  EXPECT_FALSE(badMapHits(map, 0x240000));  // outside the range
  // Adding a block's 1024 bytes to this offset in 32 bits would wrap to 0x300; the answer must
  // still be no hit.
  EXPECT_FALSE(badMapHits(map, 0xFFFFFF00));
}

}  // namespace
}  // namespace standin
