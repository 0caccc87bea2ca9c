// Faults by disc position: the faults and their errors, the drive that
// answers them in front of a stand-in inner drive, and, through the runner
// and the real program, read errors of the disc source told apart from
// reads past the disc's end.
#include "standin/core/faults/disc_faults.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "standin/core/disc/disc.h"
#include "standin/core/faults/block_log.h"
#include "standin/core/options/options.h"
#include "standin/core/session/runner.h"
#include "standin/host/host.h"
#include "test/dvd_command.h"
#include "unittests/support/files.h"
#include "unittests/support/md5_hex.h"

namespace standin {
namespace {

// --- Faults
// -------------------------------------------------------------------

// The options of dvdtest ARGS...; the faults point into the arguments,
// which are kept until the next call.
const Options& parse(std::vector<std::string> args) {
  // The options hold pointers into these strings, and the returned reference is to the one static
  // object below. A result is therefore good only until the next call to parse, which overwrites
  // both, so the tests finish with one result before asking for another.
  static std::vector<std::string> kept;
  static Options options;
  kept = std::move(args);
  // The program name goes in before the pointers are taken. Inserting at the front moves the
  // strings, and a short string keeps its characters inside itself, so pointers taken earlier
  // would dangle.
  kept.insert(kept.begin(), "dvdtest");
  std::vector<const char*> argv;
  for (const std::string& a : kept) argv.push_back(a.c_str());
  parseOptions(static_cast<int>(argv.size()), argv.data(), &options);
  return options;
}

// A spec and the fields parseFault must make of it.
struct SpecCase {
  const char* spec;
  FaultWhere where;
  FaultAnswer answer;
  // Call numbers, both ends included: 5 and 5 for read@5, 3 and 9 for read@3-9, and 1 to ALL for a
  // fault that is not tied to call numbers.
  uint32_t first, last;
  uint64_t start, end;
  // In hundredths of a percent, so two decimals fit a whole number: 0.5% is 50, 12.25% is 1225 and
  // 100% is 10000.
  uint32_t chance;
  // The meaning follows the answer: the result code for Result (error is 2, timeout is 16),
  // milliseconds for Slow, and 0 for Corrupt.
  uint32_t value;
};

TEST(DiscFaultSpecs, EveryFormParses) {
  using W = FaultWhere;
  using A = FaultAnswer;
  constexpr uint32_t ALL = 0xFFFFFFFF;
  // The first two rows are the same range in hex and in decimal, 0x100000 being 1048576 and
  // 0x110000 being 1114112. Others reach the limits of their fields: the highest 64-bit END, the
  // highest 32-bit result, chances of 0 and 100, and the longest delay of 60000 ms.
  const SpecCase cases[] = {
      {"read:0x100000-0x110000=error", W::Disc, A::Result, 1, ALL, 0x100000,
       0x110000, 0, 2},
      {"read:1048576-1114112=timeout", W::Disc, A::Result, 1, ALL, 0x100000,
       0x110000, 0, 16},
      {"read:0X10-0Xff=0x1F", W::Disc, A::Result, 1, ALL, 0x10, 0xff, 0, 0x1f},
      {"read:0-18446744073709551615=7", W::Disc, A::Result, 1, ALL, 0, ~0ull, 0,
       7},
      {"read:0x40000-0x40001=corrupt", W::Disc, A::Corrupt, 1, ALL, 0x40000,
       0x40001, 0, 0},
      {"read:0x40000-0x40400=slow:25", W::Disc, A::Slow, 1, ALL, 0x40000,
       0x40400, 0, 25},
      {"read%10=timeout", W::Chance, A::Result, 1, ALL, 0, 0, 1000, 16},
      {"read%0.5=error", W::Chance, A::Result, 1, ALL, 0, 0, 50, 2},
      {"read%12.25=corrupt", W::Chance, A::Corrupt, 1, ALL, 0, 0, 1225, 0},
      {"read%100=slow:0", W::Chance, A::Slow, 1, ALL, 0, 0, 10000, 0},
      {"read%0=4294967295", W::Chance, A::Result, 1, ALL, 0, 0, 0, 0xffffffff},
      {"read@5=corrupt", W::Calls, A::Corrupt, 5, 5, 0, 0, 0, 0},
      {"read=corrupt", W::Every, A::Corrupt, 1, ALL, 0, 0, 0, 0},
      {"read@2048=slow:60000", W::Calls, A::Slow, 2048, 2048, 0, 0, 0, 60000},
      {"read@3-9=slow:1", W::Calls, A::Slow, 3, 9, 0, 0, 0, 1},
  };
  for (const SpecCase& c : cases) {
    Fault f;
    char error[200] = "";
    // A spec that fails to parse ends the test here, since the fields compared below would mean
    // nothing.
    ASSERT_TRUE(parseFault(c.spec, &f, error, sizeof error))
        << c.spec << ": " << error;
    EXPECT_TRUE(isDiscFault(f)) << c.spec;
    EXPECT_STREQ(f.spec, c.spec);
    EXPECT_EQ(f.where, c.where) << c.spec;
    EXPECT_EQ(f.answer, c.answer) << c.spec;
    EXPECT_EQ(f.first, c.first) << c.spec;
    EXPECT_EQ(f.last, c.last) << c.spec;
    // Offsets count only for a fault by range. The zeros in the other rows just fill the columns
    // and are not demanded of the parser.
    if (c.where == W::Disc) {
      EXPECT_EQ(f.start, c.start) << c.spec;
      EXPECT_EQ(f.end, c.end) << c.spec;
    }
    EXPECT_EQ(f.chance, c.chance) << c.spec;
    EXPECT_EQ(f.value, c.value) << c.spec;
  }
}

// The answer decides as well as the form: read@5=timeout is no disc fault, while read@5=corrupt in
// the test above is one. Plain result codes by call number, by read/N or for each read stay
// outside the drive's faults.
TEST(DiscFaultSpecs, CallNumberFaultsStayWithTheKernel) {
  for (const char* spec : {"read=error", "read@5=timeout", "read@1=7",
                           "read@3-4=error", "read/7=timeout"}) {
    Fault f;
    char error[200] = "";
    ASSERT_TRUE(parseFault(spec, &f, error, sizeof error)) << error;
    EXPECT_FALSE(isDiscFault(f)) << spec;
  }
  // Both kinds travel in one plan, in the order they were given, and isDiscFault tells them apart
  // there. That is why the entries are checked by index.
  const Options& options =
      parse({"--fault", "read@5=timeout", "--fault", "read:0-1=error"});
  ASSERT_EQ(options.command, Command::Run) << options.error;
  ASSERT_EQ(options.faults.count, 2u);
  EXPECT_FALSE(isDiscFault(options.faults.faults[0]));
  EXPECT_TRUE(isDiscFault(options.faults.faults[1]));
}

// Arguments that must be refused, and the whole error text without the program's name or a line
// end.
struct BadCase {
  std::vector<std::string> args;
  std::string error;
};

TEST(DiscFaultSpecs, BadSpecsAndOptionsAreOneLine) {
  const std::string answer =
      "the answer must be timeout, error, a number from 0 to 4294967295, "
      "corrupt or slow:MS";
  const std::string slow =
      "slow:MS takes a whole number of milliseconds from 0 to 60000";
  const std::string percent =
      "P must be a percentage from 0 to 100, with at most two decimals";
  // The first rows are specs that are good alone but clash over one call; in the first two the
  // message names the plain result first although it was given second. Later rows sit just past a
  // limit: 18446744073709551616 is one more than 64 bits hold, 0x20-0x20 is empty because END is
  // exclusive, and 60% with 40.01% makes 100.01%. The --write-disc rows hold options that are
  // valid by themselves and are refused for the combination.
  const std::vector<BadCase> cases = {
      {{"--fault", "read@5=corrupt", "--fault", "read@5=error"},
       "faults 'read@5=error' and 'read@5=corrupt' disagree about the same "
       "call"},
      {{"--fault", "read=timeout", "--fault", "read=corrupt"},
       "faults 'read=timeout' and 'read=corrupt' disagree about the same "
       "call"},
      {{"--fault", "read@5=slow:10", "--fault", "read@5=slow:20"},
       "faults 'read@5=slow:10' and 'read@5=slow:20' disagree about the same "
       "call"},
      {{"--fault", "read@5=slow:10", "--fault", "read@5=corrupt"},
       "faults 'read@5=slow:10' and 'read@5=corrupt' disagree about the same "
       "call"},
      {{"--fault", "read:0x100000=error"},
       "bad fault 'read:0x100000=error': expected read:START-END=ANSWER"},
      {{"--fault", "read:-0x10=error"},
       "bad fault 'read:-0x10=error': START must be a disc offset, decimal "
       "or hex after 0x"},
      {{"--fault", "read:0x-0x10=error"},
       "bad fault 'read:0x-0x10=error': START must be a disc offset, decimal "
       "or hex after 0x"},
      {{"--fault", "read:10-1g=error"},
       "bad fault 'read:10-1g=error': END must be a disc offset, decimal or "
       "hex after 0x"},
      {{"--fault", "read:0-18446744073709551616=error"},
       "bad fault 'read:0-18446744073709551616=error': END must be a disc "
       "offset, decimal or hex after 0x"},
      {{"--fault", "read:0x20-0x20=error"},
       "bad fault 'read:0x20-0x20=error': END must be above START"},
      {{"--fault", "read:0x30-0x20=error"},
       "bad fault 'read:0x30-0x20=error': END must be above START"},
      {{"--fault", "read:0-1=banana"},
       "bad fault 'read:0-1=banana': " + answer},
      {{"--fault", "read:0-1="}, "bad fault 'read:0-1=': " + answer},
      {{"--fault", "read:0-1=4294967296"},
       "bad fault 'read:0-1=4294967296': " + answer},
      {{"--fault", "read:0-1=slow"}, "bad fault 'read:0-1=slow': " + slow},
      {{"--fault", "read:0-1=slow:"}, "bad fault 'read:0-1=slow:': " + slow},
      {{"--fault", "read:0-1=slow:60001"},
       "bad fault 'read:0-1=slow:60001': " + slow},
      {{"--fault", "read:0-1=slow:0x10"},
       "bad fault 'read:0-1=slow:0x10': " + slow},
      {{"--fault", "read=slow:-1"}, "bad fault 'read=slow:-1': " + slow},
      {{"--fault", "read%101=error"}, "bad fault 'read%101=error': " + percent},
      {{"--fault", "read%=error"}, "bad fault 'read%=error': " + percent},
      {{"--fault", "read%1.234=error"},
       "bad fault 'read%1.234=error': " + percent},
      {{"--fault", "read%1.=error"}, "bad fault 'read%1.=error': " + percent},
      {{"--fault", "read%100.01=error"},
       "bad fault 'read%100.01=error': " + percent},
      {{"--fault", "read%-5=error"}, "bad fault 'read%-5=error': " + percent},
      {{"--fault", "read%60=error", "--fault", "read%40.01=timeout"},
       "bad fault 'read%40.01=timeout': the read%P faults add up to more "
       "than 100%"},
      {{"--fault", "read@0=corrupt"},
       "bad fault 'read@0=corrupt': K must be a whole number from 1 to "
       "4294967295"},
      {{"--fault", "read@4294967296=slow:1"},
       "bad fault 'read@4294967296=slow:1': K must be a whole number from 1 "
       "to 4294967295"},
      // What the user typed stays on one line.
      {{"--fault", "read:0-1=\n"}, "bad fault 'read:0-1=\\n': " + answer},
      {{"--seed", "x"},
       "bad --seed 'x': expected a whole number from 0 to "
       "18446744073709551615"},
      {{"--seed", "-1"},
       "bad --seed '-1': expected a whole number from 0 to "
       "18446744073709551615"},
      {{"--seed", "18446744073709551616"},
       "bad --seed '18446744073709551616': expected a whole number from 0 "
       "to 18446744073709551615"},
      {{"--seed", "0x"},
       "bad --seed '0x': expected a whole number from 0 to "
       "18446744073709551615"},
      {{"--seed", "1", "--seed", "2"}, "option '--seed' given twice"},
      {{"--seed"}, "option '--seed' needs a value"},
      {{"--bad-map", "a", "--bad-map", "b"}, "option '--bad-map' given twice"},
      {{"--bad-map="}, "option '--bad-map' needs a value"},
      {{"--write-disc", "x.img", "--seed", "1"},
       "--write-disc writes the built-in disc and takes no other option"},
      {{"--write-disc", "x.img", "--bad-map", "m"},
       "--write-disc writes the built-in disc and takes no other option"},
      {{"--write-disc", "x.img", "--fault", "read%5=error"},
       "--write-disc writes the built-in disc and takes no other option"},
  };
  for (const BadCase& c : cases) {
    const Options& options = parse(c.args);
    EXPECT_EQ(options.command, Command::Usage) << c.error;
    EXPECT_EQ(std::string(options.error), c.error);
  }
  std::vector<std::string> many;
  // The loop runs one time more than the limit allows. The ranges 0-1, 1-2, 2-3 and so on never
  // overlap and each spec is valid, so only the count can be the reason for the error.
  for (uint32_t i = 0; i <= MAX_DISC_FAULTS; ++i) {
    many.push_back("--fault");
    many.push_back("read:" + std::to_string(i) + "-" + std::to_string(i + 1) +
                   "=error");
  }
  const Options& tooMany = parse(many);
  EXPECT_EQ(std::string(tooMany.error),
            "too many --fault options by disc position: at most 64");
}

TEST(DiscFaultSpecs, SeedsInEveryForm) {
  const struct {
    const char* text;
    uint64_t seed;
  } cases[] = {{"0", 0},
               {"7", 7},
               {"0x10", 16},
               {"0XfF", 255},
               {"18446744073709551615", ~0ull},
               {"0xffffffffffffffff", ~0ull}};
  for (const auto& c : cases) {
    const Options& options = parse({"--seed", c.text});
    ASSERT_EQ(options.command, Command::Run) << c.text << options.error;
    // Seed 0 is a seed like the others, so whether one was given needs its own flag and cannot be
    // read from the number.
    EXPECT_TRUE(options.seedGiven);
    EXPECT_EQ(options.seed, c.seed) << c.text;
  }
}

// --- The drive, in front of an inner drive of the test's -------------------

constexpr uint32_t BLOCK = 1024;

// The inner drive's state, shared by innerCommand and the tests. It answers `result` to each
// command and counts the commands that reach it.
struct Inner {
  uint32_t result = iop::DI_RES_OK;
  uint8_t fill = 0;  // what a successful read writes
  uint32_t commands = 0;
};
Inner inner;

DriveAnswer innerCommand(void*, const DriveRequest& request) {
  ++inner.commands;
  // A failing command leaves the buffer alone, so a test can tell from its marker bytes that
  // nothing was written.
  if (inner.result == iop::DI_RES_OK && request.output != nullptr) {
    std::memset(request.output, inner.fill, request.outputLength);
  }
  return DriveAnswer{inner.result, false};
}

const Device INNER = {nullptr, innerCommand};

// The command block of one read and the memory it reads into. Both start as zeros, and a fresh one
// is used for each read so that no bytes of an earlier read are left to be mistaken for this
// one's.
struct ReadBlock {
  uint8_t block[32] = {};
  uint8_t buffer[BLOCK] = {};
};

// DI_CMD_READ of the block at disc byte `offset` into `read->buffer`.
DriveAnswer sendReadAnswer(ReadBlock* read, uint64_t offset) {
  // The command block has room for 32 bits of the address only. The full pointer travels in the
  // request's output field, which is the one the inner drives here write through.
  const uint32_t address =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(read->buffer));
  // The last word counts the disc offset in units of four bytes: 0x40000 is sent as 0x10000. An
  // offset must be a multiple of four or its low bits are lost; the tests use whole blocks of
  // 1024.
  const uint32_t words[] = {0xA8000000u, address, BLOCK,
                            static_cast<uint32_t>(offset >> 2)};
  for (int w = 0; w < 4; ++w) {
    for (int b = 0; b < 4; ++b) {
      // Big-endian, the highest byte first: the offset word 0x00010000 lands in bytes 12 to 15 as
      // 00 01 00 00. The four words fill 16 of the 32 bytes and the rest stay zero.
      read->block[w * 4 + b] = static_cast<uint8_t>(words[w] >> (24 - 8 * b));
    }
  }
  const DriveRequest request{iop::DI_CMD_READ, read->block, 32, read->buffer,
                             BLOCK};
  const Device* device = discFaultsDevice();
  return device->command(device->self, request);
}

uint32_t sendRead(ReadBlock* read, uint64_t offset) {
  return sendReadAnswer(read, offset).result;
}

FaultPlan plan(const std::vector<std::string>& specs) {
  // Kept for the reason given at parse: the faults point into these strings. A further call to
  // plan replaces them, so a plan must be used up before the next one is built.
  static std::vector<std::string> kept;
  kept = specs;
  FaultPlan result{};
  for (const std::string& spec : kept) {
    Fault f;
    char error[200];
    EXPECT_TRUE(parseFault(spec.c_str(), &f, error, sizeof error)) << error;
    EXPECT_TRUE(addFault(&result, f, error, sizeof error)) << error;
  }
  return result;
}

void start(const FaultPlan* faults, uint64_t seed = 0,
           const BadMap* badMap = nullptr) {
  // The inner drive goes back to success, zero fill and no commands counted. A test that wants
  // another result or fill must set it after calling start, or it is lost here.
  inner = Inner{};
  DiscFaultSetup setup{};
  setup.plan = faults;
  setup.badMap = badMap;
  setup.seed = seed;
  // Starts a new run of the drive with an empty log; the tests count records from here, so each
  // run needs its own start. The plan and the bad map may both be null.
  discFaultsStart(setup, INNER);
}

// A copy of the log as it is now, so that later reads or another start do not change what a test
// is looking at.
std::vector<BlockRecord> records() {
  uint32_t count = 0;
  const BlockRecord* blocks = blockRecords(&count);
  return std::vector<BlockRecord>(blocks, blocks + count);
}

TEST(DiscFaultDrive, RangesCoverTheBlocksTheyOverlap) {
  struct Case {
    const char* spec;
    std::vector<uint64_t> hit;  // of the blocks 0xFF800 to 0x101000
  };
  // A range hits a block if they share at least one byte, with END exclusive. 0x100000-0x100401
  // takes one byte of the block at 0x100400 and so hits it too; 0xfffff-0x100000 is the last byte
  // of the block at 0xffc00; and 0-0xff800 stops where the first block read begins, so it hits
  // none.
  const std::vector<Case> cases = {
      {"read:0x100000-0x100400=error", {0x100000}},
      {"read:0x100000-0x100401=error", {0x100000, 0x100400}},
      {"read:0xfffff-0x100000=error", {0xffc00}},
      {"read:0x1003ff-0x100400=error", {0x100000}},
      {"read:0xffc01-0x100401=error", {0xffc00, 0x100000, 0x100400}},
      {"read:0-0xff800=error", {}},
  };
  for (const Case& c : cases) {
    const FaultPlan faults = plan({c.spec});
    start(&faults);
    std::vector<uint64_t> hit;
    for (uint64_t offset = 0xff800; offset < 0x101000; offset += BLOCK) {
      ReadBlock read;
      if (sendRead(&read, offset) != iop::DI_RES_OK) hit.push_back(offset);
    }
    EXPECT_EQ(hit, c.hit) << c.spec;
    // A read that is going to fail by the plan is still sent on. The count is six because start
    // cleared it and the loop reads the six blocks from 0xff800 to 0x100c00.
    EXPECT_EQ(inner.commands, 6u) << "every read reaches the inner drive";
  }
}

TEST(DiscFaultDrive, AnswersAndWhatTheyLeaveInTheBuffer) {
  // The slow range lies over the five others, so each of those reads meets two faults, a delay and
  // an answer, and both must take effect. At 0x2400 only the delay applies, and 0x3000 is just
  // past its end.
  const FaultPlan faults =
      plan({"read:0x1000-0x1400=timeout", "read:0x1400-0x1800=error",
            "read:0x1800-0x1c00=7", "read:0x1c00-0x2000=1",
            "read:0x2000-0x2400=corrupt", "read:0x1000-0x3000=slow:0"});
  start(&faults, 42);
  // Result 1 is success. The row at 0x1c00 injects it, and still the inner drive's bytes must not
  // show up in the buffer: an injected result never brings data with it, whatever its number.
  const struct {
    uint64_t offset;
    uint32_t result;
    bool written;  // the inner drive's bytes reached the buffer
  } cases[] = {{0x1000, 16, false}, {0x1400, 2, false}, {0x1800, 7, false},
               {0x1c00, 1, false},  {0x2000, 1, true},  {0x2400, 1, true},
               {0x3000, 1, true}};
  // Set after start, which resets the fill to zero.
  inner.fill = 0x5a;
  for (const auto& c : cases) {
    ReadBlock read;
    std::memset(read.buffer, 0xee, BLOCK);
    EXPECT_EQ(sendRead(&read, c.offset), c.result) << c.offset;
    uint32_t differing = 0;
    for (uint8_t byte : read.buffer) {
      // XOR with the byte expected leaves a one for each bit that differs: 0x5b where 0x5a was due
      // counts one. Summed over the block, a corrupt read must give exactly one and the others
      // zero.
      differing += std::bitset<8>(byte ^ (c.written ? 0x5a : 0xee)).count();
    }
    EXPECT_EQ(differing, c.offset == 0x2000 ? 1u : 0u) << c.offset;
  }
  const std::vector<BlockRecord> log = records();
  ASSERT_EQ(log.size(), 7u);
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].discOffset, cases[i].offset);
    EXPECT_EQ(log[i].result, cases[i].result);
    EXPECT_EQ(log[i].corrupted, cases[i].offset == 0x2000);
    // Slow covers all but the last: each is the plan's.
    EXPECT_EQ(log[i].origin,
              i < 6 ? BlockOrigin::Injected : BlockOrigin::Drive);
  }
}

// There is nothing to corrupt when the inner drive has failed, so its error is passed on, the
// buffer keeps its marker and the record says neither corrupted nor injected. The origin is Drive
// because no read of the disc's platform failed.
TEST(DiscFaultDrive, TheInnerDrivesFailureComesFirst) {
  const FaultPlan faults = plan({"read=corrupt"});
  start(&faults, 1);
  inner.result = iop::DI_RES_ERROR;
  ReadBlock read;
  std::memset(read.buffer, 0xee, BLOCK);
  EXPECT_EQ(sendRead(&read, 0x40000), iop::DI_RES_ERROR);
  EXPECT_EQ(read.buffer[0], 0xee);
  const std::vector<BlockRecord> log = records();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].corrupted);
  EXPECT_EQ(log[0].origin, BlockOrigin::Drive);
}

// The disc's platform under the inner drive below: every read fails.
const Platform* discPlatform = nullptr;

// An inner drive that fetches its data through the platform from discFaultsPlatform. A failure of
// that read is recorded as Real, while the same error answered by innerCommand counts as the
// drive's own. The offset is fixed, which is enough as the test reads only that block.
DriveAnswer readingThroughThePlatform(void*, const DriveRequest& request) {
  uint8_t* out = static_cast<uint8_t*>(request.output);
  const bool read = discPlatform->readDisc(0x40000, out, BLOCK);
  return DriveAnswer{read ? iop::DI_RES_OK : iop::DI_RES_ERROR, false};
}

// A delay alone marks a successful read as injected, as the test of the answers shows. When the
// disc's own read fails during the delayed read, the failure is what counts: the origin is Real
// and the answer is not marked injected.
TEST(DiscFaultDrive, ASlowReadErrorOfTheDiscStaysReal) {
  Platform failing{};
  failing.readDisc = [](uint64_t, uint8_t*, uint32_t) { return false; };
  discPlatform = discFaultsPlatform(&failing);
  const FaultPlan faults = plan({"read=slow:0"});
  // The setup is made by hand because start would put the usual inner drive underneath, and that
  // one never touches the platform.
  DiscFaultSetup setup{};
  setup.plan = &faults;
  discFaultsStart(setup, Device{nullptr, readingThroughThePlatform});
  ReadBlock read;
  const DriveAnswer answer = sendReadAnswer(&read, 0x40000);
  EXPECT_EQ(answer.result, iop::DI_RES_ERROR);
  EXPECT_FALSE(answer.injected) << "the trace marks no [fault]";
  const std::vector<BlockRecord> log = records();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].origin, BlockOrigin::Real);
}

TEST(DiscFaultDrive, CorruptFlipsTheSameBitForTheSameSeed) {
  const FaultPlan faults = plan({"read:0x40000-0x40400=corrupt"});
  std::set<size_t> bits;
  for (uint64_t seed : {1, 1, 2, 3, 4, 5, 6}) {
    // start also makes the inner drive fill with zeros, so a one bit in the buffer afterwards can
    // only be a flipped bit.
    start(&faults, seed);
    ReadBlock read;
    sendRead(&read, 0x40000);
    size_t flipped = 0;
    for (size_t i = 0; i < BLOCK * 8; ++i) {
      // Bit i is in byte i / 8, counted from the lowest bit: bit 13 is bit 5 of byte 1.
      if ((read.buffer[i / 8] >> (i % 8)) & 1) {
        bits.insert(i);
        ++flipped;
      }
    }
    EXPECT_EQ(flipped, 1u) << seed;
  }
  // Six seeds, and the seed decides: not one bit for all.
  EXPECT_GT(bits.size(), 3u);
}

// Reads the 2048 blocks from 0x40000 up to 0x240000 and gives the numbers of those that failed,
// the first being 0. Each call starts the drive anew, so the draws depend on the plan and the seed
// and not on earlier calls.
std::vector<uint32_t> failingReads(const FaultPlan& faults, uint64_t seed) {
  start(&faults, seed);
  std::vector<uint32_t> failed;
  for (uint32_t i = 0; i < 2048; ++i) {
    ReadBlock read;
    if (sendRead(&read, 0x40000 + i * BLOCK) != iop::DI_RES_OK) {
      failed.push_back(i);
    }
  }
  return failed;
}

// The whole list of failed blocks is compared and not just its length, since two seeds could well
// fail the same number of reads at different places.
TEST(DiscFaultDrive, ChanceIsReproducibleFromTheSeed) {
  const FaultPlan tenth = plan({"read%10=timeout"});
  const std::vector<uint32_t> a = failingReads(tenth, 7);
  EXPECT_EQ(failingReads(tenth, 7), a);
  EXPECT_NE(failingReads(tenth, 8), a);
  // 2048 draws at 10%: 205 expected, well inside 150 to 260.
  EXPECT_GT(a.size(), 150u);
  // The standard deviation is about 13.6 reads, so each bound is some four of them from the
  // expected count. The seed is fixed, so the count does not vary between runs.
  EXPECT_LT(a.size(), 260u);

  // From here plan replaces the strings behind `tenth`, which is no longer used. The temporary
  // plans live until the end of their statements, which covers the reads.
  EXPECT_TRUE(failingReads(plan({"read%0=error"}), 7).empty());
  EXPECT_EQ(failingReads(plan({"read%100=error"}), 7).size(), 2048u);
  // Percentages add up over one draw: two halves fail every read.
  EXPECT_EQ(failingReads(plan({"read%50=error", "read%50=timeout"}), 9).size(),
            2048u);
}

TEST(DiscFaultDrive, BadMapAnswersErrorAfterTheRanges) {
  // The first line is the map's status line; the others are areas of position, size and state.
  // Reading from 0xffc00, the blocks are good, bad (-), bad but also in the timeout range, untried
  // (?) and good. Untried counts as bad, and the range wins over the map, which gives 1, 2, 16, 2,
  // 1.
  const std::string map =
      "0x00240000 + 1\n"
      "0x00000000 0x00100000 +\n"
      "0x00100000 0x00000800 -\n"
      "0x00100800 0x00000400 ?\n"
      "0x00100C00 0x0013F400 +\n";
  static BadMap bad;
  char error[120];
  ASSERT_TRUE(parseBadMap(map.data(), map.size(), &bad, error, sizeof error))
      << error;
  const FaultPlan faults = plan({"read:0x100400-0x100800=timeout"});
  start(&faults, 0, &bad);
  std::vector<uint32_t> results;
  for (uint64_t offset = 0xffc00; offset < 0x101000; offset += BLOCK) {
    ReadBlock read;
    results.push_back(sendRead(&read, offset));
  }
  EXPECT_EQ(results, (std::vector<uint32_t>{1, 2, 16, 2, 1}));
}

// The log keeps the first MAX_BLOCK_RECORDS reads and drops the records of the ten after them,
// while the counter goes on. A total must therefore come from blockReadsAnswered and not from the
// length of the list. With no plan at all, reads are still logged.
TEST(DiscFaultDrive, RecordsAreBoundedAndCountedPastTheBound) {
  start(nullptr);
  for (uint32_t i = 0; i < MAX_BLOCK_RECORDS + 10; ++i) {
    ReadBlock read;
    sendRead(&read, 0x40000);
  }
  EXPECT_EQ(records().size(), MAX_BLOCK_RECORDS);
  EXPECT_EQ(blockReadsAnswered(), MAX_BLOCK_RECORDS + 10);
}

// --- Through the runner, with the real program -------------------------------

struct Output {
  // What one run wrote to standard output and to its other stream, kept apart.
  std::string out, err;
};
Output output;

// The host's platform with its output captured and the disc image's reads
// of the blocks at `eioOffsets` failing as a bad sector does: EIO.
std::set<uint64_t> eioOffsets;

// The functions capture nothing and work on the globals `output` and `eioOffsets`, so a test can
// change the bad blocks without building the platform again.
RunnerPlatform failingPlatform() {
  RunnerPlatform platform = host::LINUX_PLATFORM;
  platform.write = [](int32_t fd, const void* src, uint32_t length) {
    const char* bytes = static_cast<const char*>(src);
    (fd == STANDARD_OUTPUT ? output.out : output.err).append(bytes, length);
    // Reports the whole length as written, so the runner has nothing left to send again.
    return static_cast<int32_t>(length);
  };
  platform.readAt = [](int32_t fd, uint64_t offset, void* dst,
                       uint32_t length) {
    for (uint64_t bad : eioOffsets) {
      // A read that touches a bad block fails as a whole, even if it begins long before it. The
      // good blocks around it must then be fetched by other reads. A read that ends exactly at the
      // bad offset does not touch it: 0x17fc00 plus 1024 is 0x180000, which is not above 0x180000.
      if (offset < bad + 1024 && offset + length > bad) return -EIO;
    }
    return host::LINUX_PLATFORM.readAt(fd, offset, dst, length);
  };
  // The same answer wherever the tests are run, so the captured text does not depend on their own
  // terminal.
  platform.isTerminal = [](int32_t) { return false; };
  return platform;
}

// dvdtest ARGS... in this process: its status.
int runDvdtest(const RunnerPlatform& platform, std::vector<std::string> args) {
  args.insert(args.begin(), "dvdtest");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  // Cleared before each run, so the text belongs to the last run alone and must be checked before
  // the next.
  output = Output{};
  return host::runCommandLine(&platform, static_cast<int>(argv.size()),
                              argv.data());
}

// Gives each test a scratch directory and the built-in disc's bytes up to 0x240000, the end of the
// range the program digests.
class DiscSource : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::scratchDir("discfaults");
    ASSERT_FALSE(dir.empty());
    // The string must have its full size first, because readBuiltinDisc writes straight into its
    // memory.
    image.resize(0x240000);
    readBuiltinDisc(0, reinterpret_cast<uint8_t*>(image.data()),
                    static_cast<uint32_t>(image.size()));
  }
  void TearDown() override {
    // The set is global and would make reads fail in the tests that follow.
    eioOffsets.clear();
    std::filesystem::remove_all(dir);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before a run opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The digest of the range when the blocks at `failed` are not read:
  // each leaves the buffer with the block before it.
  std::string digestWithout(const std::set<uint64_t>& failed) {
    std::string buffer(1024, '\0');
    std::string digested;
    for (uint64_t offset = 0x40000; offset < 0x240000; offset += 1024) {
      // The buffer is replaced only by a successful read. With 0x180000 and 0x180400 failed, the
      // block at 0x17fc00 is digested three times; a failed first block counts as zeros.
      if (failed.count(offset) == 0) buffer = image.substr(offset, 1024);
      digested += buffer;
    }
    return testsupport::md5Hex(digested);
  }
  std::string dir;
  std::string image;
};

TEST_F(DiscSource, ReadErrorsOfTheImageAreRealEverywhere) {
  const std::string disc = write("disc.img", image);
  // Two blocks side by side and one alone, the last but one of the range, so that the summary has
  // both a span and a single block to print.
  eioOffsets = {0x180000, 0x180400, 0x23f800};
  const RunnerPlatform platform = failingPlatform();
  // The status is 0 although blocks fail: a read error is reported in the text and not by the
  // status.
  EXPECT_EQ(runDvdtest(platform, {"--disc", disc}), 0) << output.err;
  EXPECT_NE(output.out.find("MD5 Sum: " + digestWithout(eioOffsets) + "\n"),
            std::string::npos)
      << output.out;
  const std::string cannot =
      "dvdtest: cannot read disc image '" + disc + "' at offset ";
  // One line for each bad block, with the offset in decimal: 0x180000 is 1572864 and 0x23f800 is
  // 2357248. The summary gives hex, joins neighbouring blocks into a span with an exclusive end,
  // and prints a lone block as its offset.
  EXPECT_EQ(output.err, cannot + "1572864: Input/output error\n" + cannot +
                            "1573888: Input/output error\n" + cannot +
                            "2357248: Input/output error\n"
                            "dvdtest: 2048 blocks read, 3 failed (3 error), "
                            "3 real read errors; failed at "
                            "0x180000-0x180800, 0x23f800\n");
  uint32_t real = 0;
  // The log outlives the run, so it can be read after runDvdtest has returned.
  for (const BlockRecord& r : records()) {
    if (r.origin == BlockOrigin::Real) {
      ++real;
      EXPECT_EQ(eioOffsets.count(r.discOffset), 1u);
      EXPECT_EQ(r.result, 2u);
    } else {
      EXPECT_EQ(r.origin, BlockOrigin::Drive);
    }
  }
  EXPECT_EQ(real, 3u);
}

TEST_F(DiscSource, ReadsPastTheEndAreTheDrivesAndInjectedOnesArePlanned) {
  // A disc that ends 16 blocks before the range does: the drive refuses
  // those reads itself, without a read of the image.
  const std::string disc = write("short.img", image.substr(0, 0x23c000));
  // This block is bad in the image and also lies in the timeout range. The real error must win,
  // which leaves 0x100400 as the only injected failure.
  eioOffsets = {0x100000};
  const RunnerPlatform platform = failingPlatform();
  EXPECT_EQ(runDvdtest(platform, {"--disc", disc, "--fault",
                                  "read:0x100000-0x100800=timeout"}),
            0);
  const std::vector<BlockRecord> log = records();
  // Refused reads are logged as well, so the count is the program's 2048 blocks and not the
  // shorter disc's.
  ASSERT_EQ(log.size(), 2048u);
  std::set<uint64_t> failed;
  for (const BlockRecord& r : log) {
    if (r.result != 1) failed.insert(r.discOffset);
    const BlockOrigin expected = r.discOffset >= 0x23c000   ? BlockOrigin::Drive
                                 : r.discOffset == 0x100000 ? BlockOrigin::Real
                                 : r.discOffset == 0x100400
                                     ? BlockOrigin::Injected
                                     : BlockOrigin::Drive;
    EXPECT_EQ(r.origin, expected) << r.discOffset;
  }
  // The 16 blocks past the end, the one with the real error and the one that was injected. In the
  // summary the first 17 are errors and the last is the timeout.
  EXPECT_EQ(failed.size(), 18u);
  EXPECT_NE(output.out.find("MD5 Sum: " + digestWithout(failed)),
            std::string::npos);
  EXPECT_NE(output.err.find("dvdtest: 2048 blocks read, 18 failed (17 error, "
                            "1 timeout), 1 real read error, 1 injected; "
                            "failed at 0x100000-0x100800, 0x23c000-0x240000\n"),
            std::string::npos)
      << output.err;
}

TEST_F(DiscSource, BadMapFilesThatCannotBeUsedAreUsageErrors) {
  const RunnerPlatform platform = failingPlatform();
  const std::string good = write("good.map",
                                 "# a comment\n0x0 ? 1\n"
                                 "0x0 0x100000 +\n0x100000 0x400 -\n");
  // The second area starts at 0x80000, inside the first, which runs to 0x100000.
  const std::string overlapping =
      write("overlap.map", "0x0 + 1\n0x0 0x100000 +\n0x80000 0x100000 -\n");
  const std::string malformed = write("bad.map", "0x0 + 1\n0x0 banana +\n");
  const std::string empty = write("empty.map", "");
  // Past the bound: comments the parser would take, but too many of them.
  const std::string large =
      write("large.map", std::string(600 * 1024, '#') + "\n0x0 + 1\n");
  // `line` is how the message must begin. For the malformed and the empty map the reason itself is
  // left open.
  const struct {
    std::string path;
    std::string line;
  } cases[] = {
      {dir + "/none.map",
       "cannot open bad map '" + dir + "/none.map': No such file or directory"},
      {dir, "cannot use bad map '" + dir + "': it is a directory"},
      {"/dev/null", "cannot use bad map '/dev/null': it is not a regular file"},
      {overlapping, "bad --bad-map '" + overlapping +
                        "': line 3: the area overlaps the "
                        "one before"},
      {malformed, "bad --bad-map '" + malformed + "': line 2: "},
      {empty, "bad --bad-map '" + empty + "': "},
      {large,
       "cannot use bad map '" + large + "': it is larger than 524288 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runDvdtest(platform, {"--bad-map", c.path}), 2) << c.line;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the line.
    EXPECT_EQ(output.err.rfind("dvdtest: " + c.line, 0), 0u) << output.err;
    // The first line end is also the last character, so the message is exactly one line. Empty
    // text would pass this check by wrap-around, but the one above rejects it.
    EXPECT_EQ(output.err.find('\n'), output.err.size() - 1) << output.err;
    EXPECT_EQ(output.out, "");
  }
  // No --disc here, so the built-in disc is read. The map's bad area of 0x400 bytes is one block,
  // and its failure counts as injected because it comes from the user's map and not from a read of
  // the disc.
  EXPECT_EQ(runDvdtest(platform, {"--bad-map", good}), 0);
  EXPECT_NE(output.err.find("1 failed (1 error), 1 injected; failed at "
                            "0x100000\n"),
            std::string::npos)
      << output.err;
}

}  // namespace
}  // namespace standin
