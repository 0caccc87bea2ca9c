// The runner's limits met exactly and one past: a limit's own size is
// taken whole, one more is refused or cut where the runner says it is, and
// nothing is written past the end of a buffer on the way.
#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "standin/core/faults/disc_faults.h"
#include "standin/core/files/output_file.h"
#include "standin/core/options/options.h"
#include "standin/core/record/console_lines.h"
#include "standin/core/session/check_run.h"
#include "standin/host/host.h"
#include "unittests/standin/fake_system.h"
#include "unittests/standin/run_record_fixture.h"
#include "unittests/support/files.h"
#include "unittests/support/program_statics.h"

namespace standin::testing {
namespace {

const std::string DIGEST = "0123456789abcdef0123456789abcdef";
constexpr const char* DDRESCUELOG = "/usr/bin/ddrescuelog";

// `head` padded with comment lines to exactly `size` bytes.
std::string paddedTo(const std::string& head, size_t size) {
  std::string text = head;
  while (size - text.size() > 80) {
    text += '#';
    text.append(78, '-');
    text += '\n';
  }
  const size_t room = size - text.size();
  if (room > 0) {
    text += '#';
    text.append(room - 1, '-');
  }
  return text;
}

// The list is read a piece at a time, never whole: a list of any size is
// read to its end, its last entry too, past the buffer it goes through.
TEST(Limits, TheCheckListHasNoSizeCap) {
  for (const size_t size :
       {size_t{64 * 1024}, size_t{64 * 1024 + 1}, size_t{300 * 1024}}) {
    resetFake();
    // The entry last, with no newline: its path ends at the list's end.
    const std::string entry = DIGEST + "  a.img";
    fake.files["list.md5"] =
        paddedTo("", size - entry.size() - 1) + "\n" + entry;
    ASSERT_EQ(fake.files["list.md5"].size(), size);
    fake.copy = [](void (*output)(void*, const char*, size_t), void* context,
                   int32_t* status) {
      const std::string console = "MD5 Sum: " + DIGEST + "\n";
      output(context, console.data(), console.size());
      *status = 0;
      return 1;
    };
    int status = -1;
    EXPECT_FALSE(prepareOnFake({"--check", "list.md5"}, &status));
    EXPECT_EQ(status, 0) << fake.err;
    EXPECT_EQ(fake.out, "a.img: OK\n") << size;
    EXPECT_EQ(fake.err, "") << size;
  }
}

// A line longer than an entry can be is one malformed line, and the lines
// after it are read as they are.
TEST(Limits, ALineTooLongForAnEntryIsMalformed) {
  for (const size_t length : {size_t{8193}, size_t{40000}}) {
    resetFake();
    fake.files["list.md5"] =
        DIGEST + "  " + std::string(length, 'x') + "\n" + DIGEST + "  a.img\n";
    fake.copy = [](void (*output)(void*, const char*, size_t), void* context,
                   int32_t* status) {
      const std::string console = "MD5 Sum: " + DIGEST + "\n";
      output(context, console.data(), console.size());
      *status = 0;
      return 1;
    };
    int status = -1;
    EXPECT_FALSE(prepareOnFake({"--check", "list.md5", "--warn"}, &status));
    EXPECT_EQ(status, 0) << fake.err;
    EXPECT_EQ(fake.out, "a.img: OK\n") << length;
    EXPECT_EQ(fake.err,
              "dvdtest: check list 'list.md5': line 1: longer than 8192 "
              "bytes\n"
              "dvdtest: WARNING: 1 line is improperly formatted\n")
        << length;
  }
}

TEST(Limits, TheBadMapIsReadUpTo512KiB) {
  const size_t limit = 512 * 1024;
  const std::string map = "0x00240000 + 1\n0x0 0x40000 +\n0x40000 0x400 -\n";
  for (const size_t size : {limit, limit + 1}) {
    resetFake();
    fake.files["bad.map"] = paddedTo(map, size);
    int status = -1;
    const bool prepared = prepareOnFake({"--bad-map", "bad.map"}, &status);
    EXPECT_EQ(prepared, size == limit) << size << ": " << fake.err;
    if (size > limit) {
      EXPECT_EQ(status, STATUS_USAGE);
      EXPECT_EQ(fake.err,
                "dvdtest: cannot use bad map 'bad.map': it is larger than "
                "524288 bytes\n");
    }
  }
}

// An output file's temporary name "<dir>/.<name>.0.tmp" fills the room
// for a path, its NUL included, or is refused whole: it is never cut.
TEST(Limits, AnOutputPathFillsItsRoomOrIsRefused) {
  const size_t room = OUTPUT_FILE_PATH_SIZE - 1;  // characters
  const std::string name = "r.json";
  const size_t added = std::string("/..0.tmp").size();  // to the target
  for (const size_t temporary : {room - 1, room, room + 1}) {
    resetFake();
    // Directories of 200 characters, the last one shorter, then the name.
    const size_t dirLength = temporary - added - name.size();
    std::string dir;
    while (dir.size() < dirLength) {
      const size_t part = std::min<size_t>(200, dirLength - dir.size() - 1);
      dir += '/';
      dir.append(part, 'd');
    }
    const std::string target = dir + "/" + name;
    const std::string expected = dir + "/." + name + ".0.tmp";
    ASSERT_EQ(expected.size(), temporary);
    OutputFile file;
    char error[200];
    const bool opened = outputFileOpen(&file, &FAKE_PLATFORM, target.c_str(),
                                       error, sizeof error);
    if (temporary <= room) {
      EXPECT_TRUE(opened) << temporary << ": " << error;
      EXPECT_EQ(fake.created, std::vector<std::string>{expected});
      outputFileAbort(&file);
    } else {
      EXPECT_FALSE(opened) << temporary;
      EXPECT_STREQ(error, "File name too long");
      EXPECT_TRUE(fake.created.empty()) << "a cut name was created";
    }
  }
}

// A name at the system's limit of 255 bytes is written, its temporary
// name kept within the limit too; one byte more is the system's
// ENAMETOOLONG, said in its words.
TEST(Limits, ANameAtTheSystemsLimitIsWrittenAndOneMoreIsRefused) {
  const std::string dir = testsupport::scratchDir("limits");
  ASSERT_FALSE(dir.empty());
  for (const size_t length : {255u, 256u}) {
    const std::string target = dir + "/" + std::string(length, 'n');
    OutputFile file;
    char error[200] = "";
    const bool opened = outputFileOpen(&file, &host::LINUX_PLATFORM,
                                       target.c_str(), error, sizeof error);
    if (length == 255) {
      ASSERT_TRUE(opened) << error;
      EXPECT_TRUE(outputFileWrite(&file, "bytes", 5));
      EXPECT_TRUE(outputFileCommit(&file, error, sizeof error)) << error;
      EXPECT_EQ(testsupport::readFile(target), "bytes");
    } else {
      EXPECT_FALSE(opened);
      EXPECT_STREQ(error, "File name too long");
    }
  }
  std::filesystem::remove_all(dir);
}

// The usage error fills its buffer, NUL included, and is cut there.
TEST(Limits, AUsageErrorFillsItsBufferAndIsCutThere) {
  const std::string before = "unknown option '--";
  for (const size_t length :
       {OPTION_ERROR_SIZE - 2, OPTION_ERROR_SIZE - 1, OPTION_ERROR_SIZE}) {
    const std::string option =
        "--" + std::string(length - before.size() - 1, 'o');
    const std::string whole = "unknown option '" + option + "'";
    ASSERT_EQ(whole.size(), length);
    resetFake();
    int status = -1;
    EXPECT_FALSE(prepareOnFake({option}, &status));
    EXPECT_EQ(status, STATUS_USAGE);
    const std::string shown = whole.substr(0, OPTION_ERROR_SIZE - 1);
    EXPECT_EQ(fake.err, "dvdtest: " + shown + " (see dvdtest --help)\n")
        << length;
  }
}

// A console line is kept up to CONSOLE_LINE_KEPT characters, then cut;
// the lines after a long one are read as ever.
TEST(Limits, AConsoleLineIsKeptUpToItsLimit) {
  const std::string prefix = "Game name: ";
  for (const size_t length :
       {CONSOLE_LINE_KEPT - 1, CONSOLE_LINE_KEPT, CONSOLE_LINE_KEPT + 1,
        CONSOLE_LINE_KEPT + 2, 3 * CONSOLE_LINE_KEPT}) {
    std::string line = prefix;
    for (size_t i = line.size(); i < length; ++i)
      line += static_cast<char>('a' + i % 26);
    const std::string console = line + "\nMD5 Sum: " + DIGEST + "\n";
    ConsoleFacts facts;
    consoleLinesStart(&facts);
    consoleLinesFeed(&facts, console.data(), console.size());
    consoleLinesEnd(&facts);
    const size_t kept = length < CONSOLE_LINE_KEPT ? length : CONSOLE_LINE_KEPT;
    EXPECT_TRUE(facts.hasIdentity[static_cast<int>(IdentityLine::GameName)]);
    EXPECT_EQ(
        std::string(facts.identity[static_cast<int>(IdentityLine::GameName)]),
        line.substr(0, kept))
        << length;
    EXPECT_TRUE(facts.hasDigest) << length;
    EXPECT_EQ(std::string(facts.digest), DIGEST) << length;
  }
}

// A corrupt answer flips one bit of the block and no byte beside it: over
// many seeds the flips reach the first and the last byte of the block, and
// each stays inside it (the sanitizer builds see the block's own bounds).
TEST(Limits, ACorruptAnswerFlipsOneBitInsideTheBlock) {
  constexpr uint32_t BLOCK = 1024;
  Fault fault;
  char error[200];
  ASSERT_TRUE(parseFault("read=corrupt", &fault, error, sizeof error));
  FaultPlan plan{};
  ASSERT_TRUE(addFault(&plan, fault, error, sizeof error));
  const Device inner = {nullptr, [](void*, const DriveRequest& request) {
                          std::memset(request.output, 0, request.outputLength);
                          return DriveAnswer{iop::DI_RES_OK, false};
                        }};
  std::bitset<BLOCK> bytesHit;
  for (uint64_t seed = 0; seed < 20000; ++seed) {
    DiscFaultSetup setup{};
    setup.plan = &plan;
    setup.seed = seed;
    discFaultsStart(setup, inner);
    // Exactly the block: an overrun is past the allocation.
    const std::unique_ptr<uint8_t[]> block(new uint8_t[BLOCK]);
    alignas(32) uint8_t command[32] = {0xA8};
    const uint32_t offset = 0x40000 + static_cast<uint32_t>(seed % 8) * BLOCK;
    const uint32_t words[] = {0, BLOCK, offset >> 2};
    for (int w = 0; w < 3; ++w) {
      for (int b = 0; b < 4; ++b) {
        command[4 + 4 * w + b] = static_cast<uint8_t>(words[w] >> (24 - 8 * b));
      }
    }
    const DriveRequest request{iop::DI_CMD_READ, command, 32, block.get(),
                               BLOCK};
    const Device* device = discFaultsDevice();
    ASSERT_EQ(device->command(device->self, request).result, iop::DI_RES_OK);
    uint32_t bits = 0;
    for (uint32_t i = 0; i < BLOCK; ++i) {
      if (block[i] != 0) bytesHit.set(i);
      bits += static_cast<uint32_t>(std::bitset<8>(block[i]).count());
    }
    ASSERT_EQ(bits, 1u) << "seed " << seed;
  }
  EXPECT_TRUE(bytesHit.test(0));
  EXPECT_TRUE(bytesHit.test(BLOCK - 1));
}

// The run's files, each larger than the buffer that gathers their bytes
// into large writes (64 KiB), written whole through writes that take all
// or half of what they are given: Python's parsers take the report and
// the picture, and ddrescuelog (where it is installed) reads the same bad
// blocks from the map as the report names. The sanitizer builds see the
// buffer's own bounds.
TEST(Limits, OutputsLargerThanTheGatherBufferAreWrittenWhole) {
  constexpr size_t GATHERED = 64 * 1024;
  const std::string check = R"(
import json, subprocess, sys, xml.etree.ElementTree as tree
report, picture, mapfile, tool = sys.argv[1:5]
run = json.load(open(report))
blocks = run["blocks"]
offset, bad = run["range"]["start"], set()
for row in blocks:
    assert row[0] == offset, ("rows not contiguous", row, offset)
    if row[2] != "ok":
        bad.update(range(row[0] // 1024, row[0] // 1024 + row[1]))
    offset += row[1] * 1024
assert offset == run["range"]["end"], offset
tree.parse(picture)
if tool:
    listed = subprocess.run([tool, "-b", "1024", "-l-", mapfile],
                            capture_output=True, text=True, check=True).stdout
    assert set(int(n) for n in listed.split()) == bad, "map and report differ"
print(len(bad))
)";
  const std::string dir = testsupport::scratchDir("gather");
  ASSERT_FALSE(dir.empty());
  for (const Take take : {Take::All, Take::Half}) {
    resetFake();
    fake.fileTake = take;
    testsupport::resetProgramStatics();
    EXPECT_EQ(runOnFake({"--report", "r.json", "--picture", "p.svg", "--map",
                         "m.map", "--fault", "read%20=error", "--fault",
                         "read%20=timeout", "--fault", "read%20=7", "--fault",
                         "read%15=corrupt", "--seed", "7"}),
              0)
        << fake.err;
    EXPECT_GT(fake.files["r.json"].size(), GATHERED);
    EXPECT_GT(fake.files["p.svg"].size(), GATHERED);
    for (const char* name : {"r.json", "p.svg", "m.map"}) {
      testsupport::writeFile(dir + "/" + name, fake.files[name]);
    }
    const auto outcome = fixture::runPython(
        check, {dir + "/r.json", dir + "/p.svg", dir + "/m.map",
                fixture::haveTool(DDRESCUELOG) ? DDRESCUELOG : ""});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // One error line on the console for every block the drive failed.
    size_t errorLines = 0;
    for (const std::string& line : testsupport::lines(fake.out)) {
      errorLines += line.rfind("ERROR - ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(outcome.out, std::to_string(errorLines) + "\n");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace standin::testing
