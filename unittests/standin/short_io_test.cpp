// The runner's own writes and reads when the system takes or gives less
// than was asked: every text arrives whole through writes that take part of
// it, a write that takes nothing is a failure and never loops, and a list
// or map whose reads come up short is read as far as it goes, no further.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/core/files/output_file.h"
#include "standin/core/options/options.h"
#include "unittests/standin/fake_system.h"

namespace standin::testing {
namespace {

const std::string DIGEST = "0123456789abcdef0123456789abcdef";

// A copy of the runner that prints `digest` as the program's digest line
// and ends as a clean run does.
void copyPrints(const std::string& digest) {
  fake.copy = [digest](void (*output)(void*, const char*, size_t),
                       void* context, int32_t* status) {
    const std::string console = "MD5 Sum: " + digest + "\n";
    output(context, console.data(), console.size());
    *status = 0;
    return 1;
  };
}

// A path long enough that its line goes out in several writes.
std::string longPath() {
  std::string path;
  for (int i = 0; i < 12; ++i) path += std::string(100, 'a' + i) + "/";
  return path + "disc.img";
}

struct Outcome {
  bool prepared;
  int status;
  std::string out;
  std::string err;
  bool runaway;
};

struct Command {
  const char* what;
  std::vector<std::string> arguments;
  void (*setUp)();
};

Outcome follow(const Command& command, Take outTake, Take errTake) {
  resetFake();
  if (command.setUp != nullptr) command.setUp();
  fake.outTake = outTake;
  fake.errTake = errTake;
  Outcome o{};
  o.prepared = prepareOnFake(command.arguments, &o.status);
  o.out = fake.out;
  o.err = fake.err;
  o.runaway = fake.runaway;
  return o;
}

const std::vector<Command>& commands() {
  static const std::vector<Command> all = {
      {"--help", {"--help"}, nullptr},
      {"a usage error", {"--no-such-option"}, nullptr},
      {"a line longer than the runner's line buffer",
       {"--disc", longPath()},
       nullptr},
      {"--check verdicts",
       {"--check", "list.md5"},
       [] {
         fake.files["list.md5"] = DIGEST + "  a.img\n" + DIGEST + "  b.img\n";
         copyPrints(DIGEST);
       }},
  };
  return all;
}

// Writes that take part of their bytes, down to one byte a call, give the
// same texts and statuses as writes that take all.
TEST(ShortWrites, EveryTextArrivesWholeThroughPartialWrites) {
  for (const Command& command : commands()) {
    const Outcome whole = follow(command, Take::All, Take::All);
    ASSERT_FALSE(whole.prepared) << command.what;
    ASSERT_FALSE(whole.out.empty() && whole.err.empty()) << command.what;
    for (const Take take : {Take::OneByte, Take::Half}) {
      const Outcome part = follow(command, take, take);
      EXPECT_EQ(part.status, whole.status) << command.what;
      EXPECT_EQ(part.out, whole.out) << command.what;
      EXPECT_EQ(part.err, whole.err) << command.what;
      EXPECT_FALSE(part.runaway) << command.what;
    }
  }
}

// A write that takes nothing is a failed write: it is never retried for
// ever, and standard output that takes nothing is a failed standard
// output, never a success.
TEST(ShortWrites, AWriteThatTakesNothingFailsAndEnds) {
  const std::string noSpace =
      "dvdtest: cannot write standard output: No space left on device\n";
  const struct {
    const char* what;
    Command command;
    Take outTake, errTake;
    int status;
    std::string err;  // what standard error shows
  } cases[] = {
      {"--help onto a full standard output", commands()[0], Take::Nothing,
       Take::All, STATUS_OUTPUT_FAILED, noSpace},
      {"--version onto a full standard output",
       {"--version", {"--version"}, nullptr},
       Take::Nothing,
       Take::All,
       STATUS_OUTPUT_FAILED,
       noSpace},
      {"a usage error onto a full standard error", commands()[1], Take::All,
       Take::Nothing, STATUS_USAGE, ""},
      {"a long line onto a full standard error", commands()[2], Take::All,
       Take::Nothing, STATUS_USAGE, ""},
      {"--check verdicts onto a full standard output", commands()[3],
       Take::Nothing, Take::All, STATUS_OUTPUT_FAILED, noSpace},
      {"--check verdicts to a reader gone", commands()[3], Take::Gone,
       Take::All, STATUS_READER_GONE, ""},
      {"--help to a reader gone", commands()[0], Take::Gone, Take::All,
       STATUS_READER_GONE, ""},
  };
  for (const auto& c : cases) {
    const Outcome o = follow(c.command, c.outTake, c.errTake);
    EXPECT_FALSE(o.runaway) << c.what << ": the write was retried for ever";
    EXPECT_FALSE(o.prepared) << c.what;
    EXPECT_EQ(o.status, c.status) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_EQ(o.out, "") << c.what;
  }
}

// An output file whose writes take part of the bytes gets them all; one
// whose write takes nothing is refused at the commit, with the words for
// a full disk, and the old file stays.
TEST(ShortWrites, AnOutputFileIsWholeOrNotThere) {
  std::string bytes(70000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i % 251);
  for (const Take take :
       {Take::All, Take::Half, Take::OneByte, Take::Nothing}) {
    resetFake();
    fake.files["out.json"] = "old";
    fake.fileTake = take;
    OutputFile file;
    char error[200];
    ASSERT_TRUE(
        outputFileOpen(&file, &FAKE_PLATFORM, "out.json", error, sizeof error))
        << error;
    const bool wrote = outputFileWrite(&file, bytes.data(),
                                       static_cast<uint32_t>(bytes.size()));
    const bool committed = outputFileCommit(&file, error, sizeof error);
    EXPECT_FALSE(fake.runaway);
    if (take == Take::Nothing) {
      EXPECT_FALSE(wrote);
      EXPECT_FALSE(committed);
      EXPECT_STREQ(error, "No space left on device");
      EXPECT_EQ(fake.files["out.json"], "old");
      EXPECT_EQ(fake.files.size(), 1u) << "the temporary file is removed";
    } else {
      EXPECT_TRUE(wrote);
      EXPECT_TRUE(committed) << error;
      EXPECT_EQ(fake.files["out.json"], bytes);
    }
  }
}

// A --check list read in pieces is read whole; one whose reads give out
// before its size is read as far as they went, and the runner goes on
// with the entries it has: it never waits for bytes that do not come.
TEST(ShortReads, ACheckListThatReadsShortEnds) {
  const std::string list = DIGEST + "  a.img\n" + DIGEST + "  b.img\n";
  const struct {
    const char* what;
    uint32_t piece;
    uint64_t end;
    std::string out;
  } cases[] = {
      {"whole", UINT32_MAX, UINT64_MAX, "a.img: OK\nb.img: OK\n"},
      {"a byte a read", 1, UINT64_MAX, "a.img: OK\nb.img: OK\n"},
      {"ten bytes a read", 10, UINT64_MAX, "a.img: OK\nb.img: OK\n"},
      {"the reads end after the first line", 7, list.size() / 2, "a.img: OK\n"},
      {"the first read gives nothing", UINT32_MAX, 0, ""},
  };
  for (const auto& c : cases) {
    resetFake();
    fake.files["list.md5"] = list;
    fake.readPiece = c.piece;
    fake.readEnd = c.end;
    copyPrints(DIGEST);
    int status = -1;
    EXPECT_FALSE(prepareOnFake({"--check", "list.md5"}, &status)) << c.what;
    EXPECT_FALSE(fake.runaway) << c.what << ": the read was retried for ever";
    EXPECT_EQ(fake.out, c.out) << c.what;
  }
}

// A bad map read in pieces is the same map as one read at once.
TEST(ShortReads, ABadMapReadInPiecesIsTheSameMap) {
  const std::string map =
      "# a mapfile\n0x00240000 + 1\n0x0 0x40400 +\n0x40400 0x400 -\n"
      "0x40800 0x1000000 +\n";
  for (const uint32_t piece : {UINT32_MAX, 1u, 7u}) {
    resetFake();
    fake.files["bad.map"] = map;
    fake.readPiece = piece;
    int status = -1;
    EXPECT_TRUE(prepareOnFake({"--bad-map", "bad.map"}, &status))
        << piece << ": " << fake.err;
    EXPECT_FALSE(fake.runaway);
  }
}

}  // namespace
}  // namespace standin::testing
