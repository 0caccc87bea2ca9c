// Parsers at their edges: the bad map's numbers at their last digit and
// their bound, fault texts whose kind runs on, --check in its joined form,
// and UTF-8 at the ends of each sequence length, each against an
// independent reader where there is one (ddrescuelog, Python).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "standin/core/options/options.h"
#include "standin/core/record/mapfile.h"
#include "standin/core/record/report_json.h"
#include "standin/core/session/check_run.h"
#include "unittests/standin/fake_system.h"
#include "unittests/standin/run_record_fixture.h"
#include "unittests/support/files.h"

namespace standin::testing {
namespace {

constexpr const char* DDRESCUELOG = "/usr/bin/ddrescuelog";

// Offsets of the range's blocks that the map makes bad.
std::set<uint32_t> badBlocks(const BadMap& map) {
  std::set<uint32_t> bad;
  for (uint32_t o = RANGE_START; o < RANGE_END; o += RANGE_BLOCK_SIZE) {
    if (badMapHits(map, o)) bad.insert(o);
  }
  return bad;
}

// The same from ddrescuelog's listing of the map's bad 1 KiB blocks.
std::set<uint32_t> badBlocksByDdrescuelog(const std::string& path) {
  const auto outcome =
      fixture::runTool({DDRESCUELOG, "-b1024", "-l-/*?", path});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::set<uint32_t> bad;
  for (const std::string& line : testsupport::lines(outcome.out)) {
    const uint64_t offset = std::stoull(line) * RANGE_BLOCK_SIZE;
    if (offset >= RANGE_START && offset < RANGE_END) {
      bad.insert(static_cast<uint32_t>(offset));
    }
  }
  return bad;
}

// Each number's last digit decides where its area ends, and the next area
// must start there: a digit read wrong shows as a gap, an overlap or
// another bad block. ddrescuelog reads the same maps.
TEST(ParserEdges, BadMapDigitsAtTheEndsOfEachBase) {
  const std::string status = "0x00240000 + 1\n";
  const char* areas[] = {
      // Hex digits a and f, either case; the bad block at 0x4a000.
      "0 0x4a000 +\n303104 1024 -\n0x4a400 0x1F5C00 +\n",
      "0 0X4A000 +\n303104 0x400 -\n0x4A400 0x1f5c00 +\n",
      "0 0x4f000 +\n0x4f000 0x400 -\n0x4f400 0x1f0c00 +\n",
      // Octal digits 7 and 0: 0740000 is 0x3c000, 01200000 is 0x50000.
      "0 0740000 +\n245760 0x14000 +\n0x50000 0400 -\n01200400 1 +\n",
      // Decimal digits 9 and 0.
      "0 327680 +\n327680 9 -\n327689 1 +\n",
  };
  const bool withTool = fixture::haveTool(DDRESCUELOG);
  fixture::TempDir dir;
  for (const char* area : areas) {
    const std::string text = status + area;
    SCOPED_TRACE(text);
    BadMap map;
    char error[200] = "";
    ASSERT_TRUE(
        parseBadMap(text.data(), text.size(), &map, error, sizeof error))
        << error;
    EXPECT_EQ(badBlocks(map).size(), 1u);
    if (withTool) {
      EXPECT_EQ(badBlocks(map),
                badBlocksByDdrescuelog(dir.file("edge.map", text)));
    }
  }
}

// Numbers end below 2^63, and so do areas: the last value taken and the
// first one refused, with the line that says so.
TEST(ParserEdges, BadMapBoundsAt2To63) {
  const struct {
    std::string text;
    const char* error;  // null: taken
  } cases[] = {
      {"9223372036854775807 + 1\n", nullptr},
      {"9223372036854775808 + 1\n",
       "line 1: not a status line (position, status, pass)"},
      {"9223372036854775810 + 1\n",
       "line 1: not a status line (position, status, pass)"},
      {"0x7fffffffffffffff + 1\n", nullptr},
      {"0777777777777777777777 + 1\n", nullptr},
      {"01000000000000000000000 + 1\n",
       "line 1: not a status line (position, status, pass)"},
      {"0 + 1\n0 1 +\n1 9223372036854775806 +\n", nullptr},
      {"0 + 1\n0 1 +\n1 9223372036854775807 +\n",
       "line 3: the area ends past 2^63"},
      {"0 + 1\n0 1 +\n1 0x7FFFFFFFFFFFFFFE -\n", nullptr},
      {"0 + 1\n0 1 +\n1 0x7FFFFFFFFFFFFFFF -\n",
       "line 3: the area ends past 2^63"},
  };
  for (const auto& c : cases) {
    BadMap map;
    char error[200] = "";
    const bool taken =
        parseBadMap(c.text.data(), c.text.size(), &map, error, sizeof error);
    EXPECT_EQ(taken, c.error == nullptr) << c.text << error;
    if (c.error != nullptr) {
      EXPECT_STREQ(error, c.error) << c.text;
    }
  }
}

// A fault's kind is a whole word: what follows it must be '@' or '=', so
// a kind with more letters, digits or signs after it is no kind at all,
// for the kernel's faults and the drive's alike; nor is a kind's start.
TEST(ParserEdges, AFaultKindRunningOnIsUnknown) {
  for (const char* spec :
       {"readx=error", "reads@1=error", "read!1=error", "read =error",
        "readx=corrupt", "read_=slow:5", "open3=1", "destroyd=return",
        "queue-=fail", "cmd866=error", "partitions=2",
        // and a kind cut short, or none at all
        "rea=error", "re@1=error", "ope=1", "=error", "@1=error"}) {
    Options options;
    const char* argv[] = {"dvdtest", "--fault", spec};
    parseOptions(3, argv, &options);
    EXPECT_EQ(options.command, Command::Usage) << spec;
    EXPECT_EQ(std::string(options.error),
              std::string("bad fault '") + spec + "': unknown kind");
  }
  for (const char* spec : {"read=error", "read@1=error", "open=3",
                           "destroy=return", "read=corrupt", "read=slow:5"}) {
    Options options;
    const char* argv[] = {"dvdtest", "--fault", spec};
    parseOptions(3, argv, &options);
    EXPECT_EQ(options.command, Command::Run) << spec << options.error;
  }
}

// The copy that checks one image runs the command line of the check
// without --check, in either of its forms, and with every other argument.
TEST(ParserEdges, TheCheckedRunsLineDropsCheckInEitherForm) {
  const std::string digest = "0123456789abcdef0123456789abcdef";
  const struct {
    std::vector<std::string> line;
    std::vector<std::string> copy;
  } cases[] = {
      {{"--check=list.md5", "--seed", "5"}, {"--disc=a.img", "--seed", "5"}},
      {{"--check", "list.md5", "--seed", "5"}, {"--disc=a.img", "--seed", "5"}},
      {{"--trace", "--check=list.md5", "--fail-on-errors"},
       {"--disc=a.img", "--trace", "--fail-on-errors"}},
      {{"--fault=read@2=error", "--check", "list.md5"},
       {"--disc=a.img", "--fault=read@2=error"}},
      {{"--check=list.md5"}, {"--disc=a.img"}},
  };
  for (const auto& c : cases) {
    resetFake();
    // The runner's lines go to this system from here on.
    int unused = 0;
    prepareOnFake({"--version"}, &unused);
    fake.files["list.md5"] = digest + "  a.img\n";
    fake.copy = [](void (*)(void*, const char*, size_t), void*, int32_t*) {
      return 0;  // this is the copy
    };
    std::vector<const char*> argv = {"dvdtest"};
    for (const std::string& a : c.line) argv.push_back(a.c_str());
    Options options;
    parseOptions(static_cast<int>(argv.size()), argv.data(), &options);
    ASSERT_EQ(options.command, Command::Check) << options.error;
    int status = -1;
    int childArgc = 0;
    const char* const* childArgv = nullptr;
    ASSERT_TRUE(runCheck(&FAKE_PLATFORM, static_cast<int>(argv.size()),
                         argv.data(), options, &status, &childArgc, &childArgv))
        << fake.err;
    std::vector<std::string> copy(childArgv + 1, childArgv + childArgc);
    EXPECT_EQ(copy, c.copy) << c.line[0];
    EXPECT_STREQ(childArgv[0], "dvdtest");
    EXPECT_EQ(childArgv[childArgc], nullptr);
  }
}

// A path in the report is its bytes where they are well-formed UTF-8 and
// each other byte as the character of its number, as Python's strict
// decoder tells them apart: the lowest and highest character of each
// length, the overlong forms just below them, surrogates, the largest
// code point and one past it, sequences cut short.
TEST(ParserEdges, Utf8AtTheEdgesOfEachLengthInTheReport) {
  const std::vector<std::string> paths = {
      "\x7f",              // the highest one-byte character, a control
      "\xc2\x80",          // U+0080, the lowest two-byte character
      "\xc1\xbf",          // its overlong form
      "\xc0\x80",          // an overlong NUL
      "\xdf\xbf",          // U+07FF
      "\xe0\xa0\x80",      // U+0800, the lowest three-byte character
      "\xe0\x9f\xbf",      // overlong
      "\xed\x9f\xbf",      // U+D7FF, below the surrogates
      "\xed\xa0\x80",      // a surrogate
      "\xef\xbf\xbf",      // U+FFFF
      "\xf0\x90\x80\x80",  // U+10000, the lowest four-byte character
      "\xf0\x8f\xbf\xbf",  // overlong
      "\xf4\x8f\xbf\xbf",  // U+10FFFF, the largest
      "\xf4\x90\x80\x80",  // one past it
      "\xf5\x80\x80\x80",  // a lead byte no sequence has
      "a\xc2",             // cut short at the end
      "\xe0\xa0"
      "b",         // cut short before a character
      "\x80\xbf",  // continuation bytes alone
      "x\xc2\x80y\xe2\x82\xac\xf0\x9f\x92\xbfz",
  };
  fixture::TempDir dir;
  std::vector<std::string> arguments;
  for (size_t i = 0; i < paths.size(); ++i) {
    fixture::SyntheticRun run = fixture::cleanRun();
    run.discPath = paths[i];
    const std::string report = fixture::written(writeReportJson, run.record());
    std::string hex;
    for (const char byte : paths[i]) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", static_cast<uint8_t>(byte));
      hex += two;
    }
    arguments.push_back(dir.file("r" + std::to_string(i) + ".json", report));
    arguments.push_back(hex);
  }
  const std::string check = R"(
import json, sys
args = sys.argv[1:]
for i in range(0, len(args), 2):
    path = json.load(open(args[i]))["disc"]["path"]
    raw = bytes.fromhex(args[i + 1])
    decoded = raw.decode("utf-8", errors="surrogateescape")
    expected = "".join(chr(ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF
                       else c for c in decoded)
    if path != expected:
        print(args[i + 1], ascii(path), "expected", ascii(expected))
)";
  const auto outcome = fixture::runPython(check, arguments);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
}

}  // namespace
}  // namespace standin::testing
