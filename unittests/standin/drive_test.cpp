// The "/dev/di" drive: what each well-formed command does, how it answers
// malformed command blocks, reads past the image's end and injected
// results.
#include "standin/core/kernel/drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core_harness.h"
#include "standin/core/disc/disc.h"

namespace standin::testing {
namespace {

// Twelve blocks of 1024 bytes, so the last full block starts at 0x2C00.
constexpr uint32_t DISC_SIZE = 0x3000;

// Since 7 is odd, 256 bytes in a row all differ, and then the pattern repeats. Byte 0x404 is 31,
// the same as byte 4, so a comparison tells two offsets apart only when they differ modulo 256.
std::vector<uint8_t> testDisc(uint32_t size = DISC_SIZE) {
  std::vector<uint8_t> disc(size);
  for (uint32_t i = 0; i < size; ++i) disc[i] = static_cast<uint8_t>(i * 7 + 3);
  return disc;
}

// Creates a message queue and opens the drive through kernel calls in its constructor, so
// startKernel has to run first. The queue is created over the storage array inside this object,
// with 8 as its size.
struct Drive {
  uintptr_t storage[8] = {};
  int32_t queue;
  int32_t handle;
  Drive() {
    queue = status(call(iop::KRN_OP_CREATE_MESSAGE_QUEUE, {word(storage), 8}));
    handle = status(call(iop::KRN_OP_OPEN, {word("/dev/di"), 0}));
  }
  // Sends asynchronously and returns the drive result that was posted.
  uint32_t send(uint32_t code, const void* input, uint32_t inputLength,
                void* output, uint32_t outputLength) {
    // The kernel is given the address of this local array, so send must receive the completion
    // before it returns. The message that arrives is that same address, and the drive's result is
    // then in record[1]. The status of the submission is separate: it is expected to be 0 even
    // when the drive result is an error.
    uint32_t record[8] = {};
    const int32_t submitted =
        status(call(iop::KRN_OP_IOCTL_ASYNC,
                    {word(handle), code, word(input), inputLength, word(output),
                     outputLength, word(queue), word(record)}));
    EXPECT_EQ(submitted, 0);
    uintptr_t message = 0;
    EXPECT_EQ(status(call(iop::KRN_OP_RECEIVE_MESSAGE,
                          {word(queue), word(&message), 0})),
              0);
    EXPECT_EQ(message, word(record));
    return record[1];
  }
};

TEST(Drive, WellFormedCommandsSucceed) {
  startKernel({}, testDisc());
  Drive drive;
  const std::vector<uint8_t> disc = testDisc();

  EXPECT_EQ(drive.send(0x8A, Command(0x8A, {1}).bytes, 32, nullptr, 0), 1u);
  Command cmd86(0x86, {1});
  // The synchronous call returns the drive result directly, without a queue or a record.
  EXPECT_EQ(status(call(iop::KRN_OP_IOCTL, {word(drive.handle), 0x86,
                                            word(cmd86.bytes), 32, 0, 0})),
            1);

  alignas(32) uint8_t id[32] = {};
  // The output address goes in twice, once inside the block and once as the call's output
  // argument. The two have to agree, or the command is answered as malformed.
  EXPECT_EQ(drive.send(0x70, Command(0x70, {low32(id)}).bytes, 32, id, 32), 1u);
  EXPECT_EQ(std::memcmp(id, disc.data(), 32), 0);

  alignas(32) uint8_t block[1024] = {};
  // Read offsets count 4-byte words: 0x400 / 4 + 1 is 257, and 257 * 4 is 0x404. Starting off a
  // block boundary shows that reads need only word alignment.
  const uint32_t wordOffset = 0x400 / 4 + 1;  // byte 0x404
  EXPECT_EQ(
      drive.send(0xA8, Command(0xA8, {low32(block), 1024, wordOffset}).bytes,
                 32, block, 1024),
      1u);
  EXPECT_EQ(std::memcmp(block, disc.data() + 0x404, 1024), 0);

  // Filled with 0xEE beforehand, so that counting 18916 zeros proves the command wrote the whole
  // buffer.
  std::vector<uint8_t> partition(18916, 0xEE);
  EXPECT_EQ(drive.send(0x8B, Command(0x8B, {0x90000, 0, 0, 0}).bytes, 32,
                       partition.data(), 18916),
            1u);
  EXPECT_EQ(std::count(partition.begin(), partition.end(), 0), 18916);
  EXPECT_TRUE(recorded.diagnostics.empty());
}

TEST(Drive, ReadEndingAtTheImageEndSucceedsOnePastItFails) {
  startKernel({}, testDisc());
  Drive drive;
  alignas(32) uint8_t block[1024];
  // Word 2816 is byte 11264, and 1024 bytes from there end exactly at 12288, the disc size. One
  // word later the read would end 4 bytes past it. The offset 0xFFFFFFFF guards against wrapping:
  // in 32 bits its byte offset would become 0xFFFFFFFC, and adding 1024 would give 0x3FC, which
  // looks like it is inside the disc.
  const uint32_t lastWord = (DISC_SIZE - 1024) / 4;
  for (const auto& [wordOffset, expected] :
       std::vector<std::pair<uint32_t, uint32_t>>{{lastWord, 1},
                                                  {lastWord + 1, 2},
                                                  {DISC_SIZE / 4, 2},
                                                  {0xFFFFFFFF, 2}}) {
    std::memset(block, 0xEE, sizeof block);
    EXPECT_EQ(
        drive.send(0xA8, Command(0xA8, {low32(block), 1024, wordOffset}).bytes,
                   32, block, 1024),
        expected)
        << wordOffset;
    if (expected == 2) {
      EXPECT_EQ(std::count(block, block + 1024, 0xEE), 1024)
          << "a failed read writes nothing";
    }
  }
  EXPECT_TRUE(recorded.diagnostics.empty())
      << "a short disc is no malformed command";
}

TEST(Drive, IdentityOfADiscShorterThanItFails) {
  // The identity is the first 32 bytes of the disc, and this one has only 20.
  startKernel({}, testDisc(20));
  Drive drive;
  alignas(32) uint8_t id[32] = {};
  EXPECT_EQ(drive.send(0x70, Command(0x70, {low32(id)}).bytes, 32, id, 32), 2u);
}

// One way to break a command. The test builds a good exchange for the code, lets spoil change it
// through the references, and sends the result. The code is passed to the call apart from the
// block, so byte 0 of the block can be made to disagree with it. The diagnostic is a plain
// pointer, so its text must outlive the table.
struct Malformed {
  const char* what;
  // Builds the exchange from a well-formed one: the block, the input
  // length, the output and its length.
  std::function<void(Command&, uint32_t&, uint8_t*&, uint32_t&)> spoil;
  uint32_t code;
  const char* diagnostic;
};

TEST(Drive, MalformedBlocksAnswerErrorWithOneLineSayingWhy) {
  // Static, so that the lambdas below can name it without capturing it. The 32 bytes beyond 18916
  // keep the too long partition length, 18948, within the buffer and reveal a write past the
  // normal length.
  alignas(32) static uint8_t buffer[18916 + 32];
  const uint32_t bufferWord = low32(buffer);
  char expectedAddress[80];
  // The buffer's address is known only at run time, so this one expected line has to be formatted
  // here.
  std::snprintf(expectedAddress, sizeof expectedAddress,
                "drive: command 0x70: word at 4 is 0x0, expected the output "
                "address 0x%x",
                bufferWord);
  // Words in a block are big-endian and start at byte 4. Setting byte 7 to 2 therefore makes the
  // word at 4 read 0x2, and setting byte 10 to 2 turns the word at 8 from 0x400 into 0x200.
  const std::vector<Malformed> cases = {
      {"byte 0",
       [](Command& c, uint32_t&, uint8_t*&, uint32_t&) { c.bytes[0] = 0x8B; },
       0x8A, "drive: command 0x8a: byte 0 is 0x8b, expected the command"},
      {"input length",
       [](Command&, uint32_t& in, uint8_t*&, uint32_t&) { in = 16; }, 0x8A,
       "drive: command 0x8a: command block of 16 bytes, expected 32"},
      {"no block", [](Command&, uint32_t& in, uint8_t*&, uint32_t&) { in = 0; },
       0x8A, "drive: command 0x8a: command block of 0 bytes, expected 32"},
      {"reset word",
       [](Command& c, uint32_t&, uint8_t*&, uint32_t&) { c.bytes[7] = 2; },
       0x8A, "drive: command 0x8a: word at 4 is 0x2, expected 0x1"},
      {"reset output",
       [](Command&, uint32_t&, uint8_t*& out, uint32_t&) { out = buffer; },
       0x8A, "drive: command 0x8a: an output buffer, expected none"},
      {"86 output length",
       [](Command&, uint32_t&, uint8_t*& out, uint32_t& n) {
         out = buffer;
         n = 4;
       },
       0x86, "drive: command 0x86: output length 4, expected 0"},
      {"identity length",
       [](Command&, uint32_t&, uint8_t*&, uint32_t& n) { n = 31; }, 0x70,
       "drive: command 0x70: output length 31, expected 32"},
      {"identity address",
       [](Command& c, uint32_t&, uint8_t*&, uint32_t&) {
         std::memset(c.bytes + 4, 0, 4);
       },
       0x70, expectedAddress},
      {"read no output",
       [](Command&, uint32_t&, uint8_t*& out, uint32_t&) { out = nullptr; },
       0xA8, "drive: command 0xa8: no output buffer"},
      {"read length word",
       [](Command& c, uint32_t&, uint8_t*&, uint32_t&) { c.bytes[10] = 2; },
       0xA8, "drive: command 0xa8: word at 8 is 0x200, expected 0x400"},
      {"read output length",
       [](Command&, uint32_t&, uint8_t*&, uint32_t& n) { n = 2048; }, 0xA8,
       "drive: command 0xa8: output length 2048, expected 1024"},
      {"partition argument",
       [](Command& c, uint32_t&, uint8_t*&, uint32_t&) { c.bytes[7] = 1; },
       0x8B, "drive: command 0x8b: word at 4 is 0x90001, expected 0x90000"},
      {"partition word 16",
       [](Command& c, uint32_t&, uint8_t*&, uint32_t&) { c.bytes[19] = 1; },
       0x8B, "drive: command 0x8b: word at 16 is 0x1, expected 0x0"},
      {"partition length",
       [](Command&, uint32_t&, uint8_t*&, uint32_t& n) { n = 18948; }, 0x8B,
       "drive: command 0x8b: output length 18948, expected 18916"},
      {"not a command",
       [](Command& c, uint32_t&, uint8_t*&, uint32_t&) { c.bytes[0] = 0x55; },
       0x55, "drive: command 0x55: not a drive command"},
  };
  for (const Malformed& m : cases) {
    // A new kernel for each case, so that the diagnostics checked below hold this case's line
    // alone.
    startKernel({}, testDisc());
    Drive drive;
    uint32_t outputLength = 0;
    uint8_t* output = nullptr;
    // Codes 0x86 and 0x55 have no branch in the switch: they keep this block without argument
    // words, a null output and length 0.
    Command block(static_cast<uint8_t>(m.code), {});
    switch (m.code) {
      case 0x8A:
        block = Command(0x8A, {1});
        break;
      case 0x70:
        output = buffer;
        outputLength = 32;
        block = Command(0x70, {bufferWord});
        break;
      case 0xA8:
        output = buffer;
        outputLength = 1024;
        block = Command(0xA8, {bufferWord, 1024, 0});
        break;
      case 0x8B:
        output = buffer;
        outputLength = 18916;
        block = Command(0x8B, {0x90000, 0, 0, 0});
        break;
    }
    uint32_t inputLength = 32;
    // Runs after the good exchange is complete, since the switch would overwrite its changes.
    m.spoil(block, inputLength, output, outputLength);
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(
        drive.send(m.code, block.bytes, inputLength, output, outputLength), 2u)
        << m.what;
    EXPECT_EQ(std::count(buffer, buffer + sizeof buffer, 0xEE),
              static_cast<long>(sizeof buffer))
        << m.what << ": wrote into the output";
    // An assertion that stops the test, because the next line indexes the first element and must
    // not run on an empty vector.
    ASSERT_EQ(recorded.diagnostics.size(), 1u) << m.what;
    EXPECT_EQ(recorded.diagnostics[0], m.diagnostic) << m.what;
  }
}

TEST(Drive, NullBlockIsMalformed) {
  startKernel({}, testDisc());
  Drive drive;
  // The length is the correct 32, so the null pointer alone is at fault. The "no block" case above
  // is the reverse, a real pointer with length 0, and gets a different diagnostic.
  EXPECT_EQ(drive.send(0x8A, nullptr, 32, nullptr, 0), 2u);
  ASSERT_EQ(recorded.diagnostics.size(), 1u);
  EXPECT_EQ(recorded.diagnostics[0], "drive: command 0x8a: no command block");
}

TEST(Drive, InjectedResultsWriteNothingAndCountPerCommand) {
  // The number after @ counts calls of that command alone: the two resets and the identity sent
  // first do not use up read@2, so it is still the second read that times out. A fault without a
  // number, such as diskid=7, applies without naming a call.
  startKernel({"read@2=timeout", "diskid=7", "reset@2=error"}, testDisc());
  Drive drive;
  const Command reset(0x8A, {1});
  EXPECT_EQ(drive.send(0x8A, reset.bytes, 32, nullptr, 0), 1u);
  EXPECT_EQ(drive.send(0x8A, reset.bytes, 32, nullptr, 0), 2u);
  alignas(32) uint8_t id[32];
  std::memset(id, 0xEE, sizeof id);
  EXPECT_EQ(drive.send(0x70, Command(0x70, {low32(id)}).bytes, 32, id, 32), 7u);
  EXPECT_EQ(std::count(id, id + 32, 0xEE), 32);
  alignas(32) uint8_t block[1024];
  const std::vector<uint32_t> expected = {1, 0x10, 1};
  for (uint32_t i = 0; i < 3; ++i) {
    std::memset(block, 0xEE, sizeof block);
    const Command read(0xA8, {low32(block), 1024, i * 256});
    EXPECT_EQ(drive.send(0xA8, read.bytes, 32, block, 1024), expected[i]) << i;
    // Both sides are booleans: the block must be untouched exactly when the read failed. Data from
    // testDisc is never 1024 bytes of 0xEE, so a successful read cannot look untouched.
    EXPECT_EQ(std::count(block, block + 1024, 0xEE) == 1024, expected[i] != 1);
  }
  EXPECT_TRUE(recorded.diagnostics.empty());
}

// The partition open answers the fault's result for the call it names, or
// for every call, and then writes nothing; hex results take digits of
// either case.
TEST(Drive, PartitionFaultsAnswerTheirCallsAndWriteNothing) {
  const std::vector<std::pair<const char*, std::vector<uint32_t>>> cases = {
      {"partition@2=timeout", {1, 0x10, 1}},
      {"partition=error", {2, 2, 2}},
      {"partition@1=0X1f", {0x1F, 1, 1}},
      {"partition@3=0xAbC", {1, 1, 0xABC}},
  };
  const Command open(0x8B, {0x90000, 0, 0, 0});
  std::vector<uint8_t> out(18916);
  for (const auto& [spec, results] : cases) {
    startKernel({spec}, testDisc());
    Drive drive;
    for (size_t i = 0; i < results.size(); ++i) {
      std::fill(out.begin(), out.end(), 0xEE);
      EXPECT_EQ(drive.send(0x8B, open.bytes, 32, out.data(), 18916), results[i])
          << spec << ", call " << i + 1;
      // Result 1 must leave all zeros and other results all 0xEE, so a partly written buffer fails
      // in both cases.
      const uint8_t left = results[i] == 1 ? 0 : 0xEE;
      EXPECT_EQ(std::count(out.begin(), out.end(), left), 18916)
          << spec << ", call " << i + 1;
    }
    EXPECT_TRUE(recorded.diagnostics.empty()) << spec;
  }
}

// A drive of the test's own in place of the model: it fails the read of one
// disc offset and hands every other command to a model drive, as a drive
// with faults by offset would.
struct OffsetFaultDrive {
  FaultState faults{};
  // Holds the address of the faults member beside it, so a copied or moved object would have a
  // model that still points into the old one.
  ModelDrive model{&TEST_PLATFORM, &faults, true, 0};
  uint64_t badOffset = 0;
  std::vector<uint32_t> commands;

  static DriveAnswer command(void* self, const DriveRequest& request) {
    auto* drive = static_cast<OffsetFaultDrive*>(self);
    // Recorded before the answer is chosen, so the read that fails here is listed too.
    drive->commands.push_back(request.command);
    // readOffset gives bytes, while the block carries words: the read sent with word 0x200 matches
    // badOffset 0x800.
    if (request.command == iop::DI_CMD_READ &&
        readOffset(request) == drive->badOffset) {
      // The true marks the answer as a fault, which puts [fault] in the trace line.
      return DriveAnswer{iop::DI_RES_ERROR, true};
    }
    return modelDriveCommand(&drive->model, request);
  }
};

TEST(Drive, AnotherDeviceAnswersInPlaceOfTheModel) {
  OffsetFaultDrive custom;
  // The model inside custom has a fault state of its own, started here without faults, so the
  // reads handed on to it succeed.
  faultStateStart(&custom.faults, nullptr);
  custom.badOffset = 0x800;
  const Device device{&custom, OffsetFaultDrive::command};
  // The read=timeout given to the kernel must have no effect: with a device supplied, the reads
  // below answer 1 or 2, not 0x10.
  startKernel({"read=timeout"}, {}, nullptr, &device);
  Drive drive;

  alignas(32) uint8_t block[1024];
  uint8_t expected[1024];
  for (const auto& [offset, result] :
       std::vector<std::pair<uint32_t, uint32_t>>{
           {0x400, 1}, {0x800, 2}, {0xC00, 1}}) {
    std::memset(block, 0xEE, sizeof block);
    const Command read(0xA8, {low32(block), 1024, offset / 4});
    EXPECT_EQ(drive.send(0xA8, read.bytes, 32, block, 1024), result) << offset;
    if (result == 1) {
      readBuiltinDisc(offset, expected, sizeof expected);
      EXPECT_EQ(std::memcmp(block, expected, sizeof block), 0) << offset;
    }
  }
  const Command cmd86(0x86, {1});
  EXPECT_EQ(status(call(iop::KRN_OP_IOCTL, {word(drive.handle), 0x86,
                                            word(cmd86.bytes), 32, 0, 0})),
            1);
  // Refused by the kernel before the device is called, which is why the command list below has
  // just one 0x86.
  EXPECT_EQ(status(call(iop::KRN_OP_IOCTL, {word(drive.handle + 1), 0x86,
                                            word(cmd86.bytes), 32, 0, 0})),
            ERR_INVALID);
  EXPECT_EQ(custom.commands, (std::vector<uint32_t>{0xA8, 0xA8, 0xA8, 0x86}))
      << "every command on an open handle, and only those, in order";
  // The device's own failure is marked as a fault, its other answers not.
  std::vector<std::string> reads;
  for (const std::string& line : recorded.trace) {
    // A match at position 0 means the line starts with this text. Only the tail from " result=" is
    // kept, which leaves out whatever precedes it, and the final "-> 0" is the status of the
    // submission, not the drive's result.
    if (line.rfind("ioctl-async 0xa8", 0) == 0) {
      reads.push_back(line.substr(line.find(" result=")));
    }
  }
  EXPECT_EQ(reads,
            (std::vector<std::string>{
                " result=1 -> 0", " result=2 [fault] -> 0", " result=1 -> 0"}));
}

// A drive fault is counted by the command it is for, but a malformed
// command takes none: it is answered as malformed, unmarked, and the fault
// has not fired.
TEST(Drive, MalformedCommandTakesNoFault) {
  // The malformed call still counts as number 1. It passes by the first fault without firing it,
  // and the good call that follows is number 2 and gets the second fault.
  startKernel({"cmd86@1=timeout", "cmd86@2=timeout"});
  Drive drive;
  const Command cmd86(0x86, {1});
  EXPECT_EQ(status(call(iop::KRN_OP_IOCTL, {word(drive.handle), 0x86,
                                            word(cmd86.bytes), 16, 0, 0})),
            2)
      << "a block of 16 bytes";
  EXPECT_EQ(status(call(iop::KRN_OP_IOCTL, {word(drive.handle), 0x86,
                                            word(cmd86.bytes), 32, 0, 0})),
            0x10);
  std::vector<std::string> endings;
  // Skips the two calls made by Drive's constructor, creating the queue and opening the drive. In
  // the endings the timeout 0x10 appears in decimal, as 16.
  for (size_t i = 2; i < recorded.trace.size(); ++i) {
    endings.push_back(
        recorded.trace[i].substr(recorded.trace[i].find(" out=")));
  }
  EXPECT_EQ(endings,
            (std::vector<std::string>{" out=0 -> 2", " out=0 -> 16 [fault]"}));
  // Drops the line left by the malformed command, so that only what finishRun reports remains.
  recorded.diagnostics.clear();
  finishRun(RunEnd::ThreadEnded, 0, nullptr);
  EXPECT_EQ(
      recorded.diagnostics,
      std::vector<std::string>{"warning: fault 'cmd86@1=timeout' never fired"});
}

TEST(Drive, CommandsOnAHandleNotOpenReachNoDrive) {
  startKernel({}, testDisc());
  Drive drive;
  const Command cmd86(0x86, {1});
  // The block is well formed, so the refusal can come only from the handle, which was never
  // opened.
  EXPECT_EQ(status(call(iop::KRN_OP_IOCTL, {word(drive.handle + 1), 0x86,
                                            word(cmd86.bytes), 32, 0, 0})),
            ERR_INVALID);
}

}  // namespace
}  // namespace standin::testing
