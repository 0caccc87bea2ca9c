/*
 * Answers drive commands the way a strict drive would: a request that departs from the command's
 * expected form gets a diagnostic and an error. modelDriveCommand looks the command up in SHAPES,
 * counts it against the fault plan, has checkCommand test the request, and then either answers
 * with the fault that is due or carries the command out. Disc data comes through readDisc, from
 * the built-in disc or the platform's image. The drive keeps no state of its own between commands;
 * only the fault counts move on.
 */
#include "standin/core/kernel/drive.h"

#include "standin/core/base/protocol.h"
#include "standin/core/base/text.h"
#include "standin/core/disc/disc.h"
#include "standin/core/kernel/trace.h"

namespace standin {
namespace {

// Puts the word together byte by byte, so neither the host's byte order nor the block's alignment
// matters: 00 00 01 02 gives 258. The casts keep a first byte of 0x80 or more from being shifted
// into the sign bit of an int.
uint32_t bigEndianWord(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) |
         (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

bool readDisc(const ModelDrive& drive, uint64_t offset, uint8_t* dst,
              uint32_t length) {
  const uint64_t size = drive.builtinDisc ? BUILTIN_DISC_SIZE : drive.discSize;
  // The offset is tested first so that the subtraction cannot wrap. With a size of 100, a read of
  // 20 at 90 fails because only 10 bytes are left, while a read of 10 there passes.
  if (offset > size || length > size - offset) return false;
  if (drive.builtinDisc) {
    readBuiltinDisc(static_cast<uint32_t>(offset), dst, length);
    return true;
  }
  return drive.platform->readDisc(offset, dst, length);
}

struct CommandShape {
  uint32_t command;
  FaultKind kind;
  // Must be matched exactly by the request; 0 means that the command takes no output buffer at
  // all.
  uint32_t outputLength;
};

constexpr CommandShape SHAPES[] = {
    {iop::DI_CMD_RESET, FaultKind::Reset, 0},
    {iop::DI_CMD_86, FaultKind::Cmd86, 0},
    {iop::DI_CMD_READ_DISK_ID, FaultKind::DiskId, iop::DI_DISK_ID_LENGTH},
    {iop::DI_CMD_READ, FaultKind::Read, iop::DI_READ_BLOCK_LENGTH},
    {iop::DI_CMD_OPEN_PARTITION, FaultKind::Partition,
     iop::DI_PARTITION_OUTPUT_LENGTH},
};

// Reports a malformed command and answers it with an error.
uint32_t malformed(const ModelDrive& drive, uint32_t command,
                   const Text& problem) {
  char bytes[LINE_BYTES];
  Text line = textOver(bytes, sizeof bytes);
  textPut(&line, "drive: command ");
  textPutHex(&line, command, 2);
  textPut(&line, ": ");
  textPut(&line, problem.buffer);
  drive.platform->diagnostic(line.buffer);
  return iop::DI_RES_ERROR;
}

// The problem with word `at` of the block, when it is not `expected`.
bool wordDiffers(const uint8_t* block, uint32_t at, uint32_t expected,
                 const char* what, Text* problem) {
  const uint32_t word = bigEndianWord(block + at);
  if (word == expected) return false;
  // The text is touched only on a mismatch, so in a chain of these calls joined by || the first
  // wrong word is the one described.
  lineRestart(problem);
  textPut(problem, "word at ");
  textPutDecimal(problem, at);
  textPut(problem, " is ");
  textPutHex(problem, word, 1);
  textPut(problem, ", expected ");
  textPut(problem, what);
  textPutHex(problem, expected, 1);
  return true;
}

// The argument words of the command's block, when they are not as the
// command wants them.
bool argumentsDiffer(const CommandShape& shape, const DriveRequest& request,
                     Text* problem) {
  const uint8_t* block = request.block;
  // A block word has only 32 bits, so a 64-bit host address is compared by its low half:
  // 0x7f0012345678 is expected as 0x12345678.
  const uint32_t outputWord =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(request.output));
  constexpr char OUTPUT[] = "the output address ";
  switch (shape.command) {
    case iop::DI_CMD_RESET:
      return wordDiffers(block, iop::DI_COMMAND_ARG1, iop::DI_RESET_ARGUMENT,
                         "", problem);
    case iop::DI_CMD_READ_DISK_ID:
      return wordDiffers(block, iop::DI_COMMAND_ARG1, outputWord, OUTPUT,
                         problem);
    // The third argument, the disc offset, is not compared here; readOffset takes it as it is and
    // readDisc checks its range.
    case iop::DI_CMD_READ:
      return wordDiffers(block, iop::DI_COMMAND_ARG1, outputWord, OUTPUT,
                         problem) ||
             wordDiffers(block, iop::DI_COMMAND_ARG2, iop::DI_READ_BLOCK_LENGTH,
                         "", problem);
    case iop::DI_CMD_OPEN_PARTITION:
      return wordDiffers(block, iop::DI_COMMAND_ARG1,
                         iop::DI_PARTITION_ARGUMENT, "", problem) ||
             wordDiffers(block, iop::DI_COMMAND_ARG2, 0, "", problem) ||
             wordDiffers(block, iop::DI_COMMAND_ARG3, 0, "", problem) ||
             wordDiffers(block, iop::DI_COMMAND_ARG4, 0, "", problem);
    // DI_CMD_86 ends up here: its argument words are accepted whatever they hold.
    default:
      return false;
  }
}

// Checks the request against the command's shape. False, with the problem
// described, when the command is malformed.
bool checkCommand(const CommandShape& shape, const DriveRequest& request,
                  Text* problem) {
  Text* text = problem;
  lineRestart(problem);
  // The order of the tests matters: the pointer and the length must be right before byte 0 or an
  // argument word is read from the block.
  if (request.block == nullptr) {
    textPut(text, "no command block");
    return false;
  }
  if (request.inputLength != iop::DI_COMMAND_LENGTH) {
    textPut(text, "command block of ");
    textPutDecimal(text, request.inputLength);
    textPut(text, " bytes, expected ");
    textPutDecimal(text, iop::DI_COMMAND_LENGTH);
    return false;
  }
  if (request.block[iop::DI_COMMAND_CODE] != shape.command) {
    textPut(text, "byte 0 is ");
    textPutHex(text, request.block[iop::DI_COMMAND_CODE], 2);
    textPut(text, ", expected the command");
    return false;
  }
  if (request.outputLength != shape.outputLength) {
    textPut(text, "output length ");
    textPutDecimal(text, request.outputLength);
    textPut(text, ", expected ");
    textPutDecimal(text, shape.outputLength);
    return false;
  }
  if (shape.outputLength == 0 && request.output != nullptr) {
    textPut(text, "an output buffer, expected none");
    return false;
  }
  if (shape.outputLength != 0 && request.output == nullptr) {
    textPut(text, "no output buffer");
    return false;
  }
  // By now a command with output has a buffer of the exact length, which is what lets
  // modelDriveCommand write to it without further tests.
  return !argumentsDiffer(shape, request, problem);
}

}  // namespace

// The block must not be null, so modelDriveCommand calls this only after checkCommand has passed.
// The word is widened before the shift; in 32 bits the top bits of a far offset would be lost.
uint64_t readOffset(const DriveRequest& request) {
  return static_cast<uint64_t>(
             bigEndianWord(request.block + iop::DI_COMMAND_ARG3))
         << iop::DI_READ_OFFSET_SHIFT;
}

DriveAnswer modelDriveCommand(void* self, const DriveRequest& request) {
  const ModelDrive& drive = *static_cast<const ModelDrive*>(self);
  const uint32_t command = request.command;
  const CommandShape* shape = nullptr;
  for (const CommandShape& candidate : SHAPES) {
    if (candidate.command == command) shape = &candidate;
  }
  char problemBytes[LINE_BYTES];
  Text problem = textOver(problemBytes, sizeof problemBytes);
  // An unknown command has no fault kind, so it returns before the counting and moves no fault's
  // count.
  if (shape == nullptr) {
    textPut(&problem, "not a drive command");
    return DriveAnswer{malformed(drive, command, problem), false};
  }
  // Counted whether or not the command is well formed, so that @K counts
  // the commands as the program sends them; a malformed one is answered as
  // such, and its fault has not fired.
  const Fault* fault = countFault(drive.faults, shape->kind);
  if (!checkCommand(*shape, request, &problem)) {
    return DriveAnswer{malformed(drive, command, problem), false};
  }
  // A due fault replaces the whole command: the disc is not read and the output buffer keeps its
  // earlier contents.
  if (fault != nullptr) {
    faultFired(drive.faults, fault);
    return DriveAnswer{fault->value, true};
  }

  uint8_t* out = static_cast<uint8_t*>(request.output);
  // Stays true for commands that read nothing from the disc, so they end in DI_RES_OK.
  bool read = true;
  switch (command) {
    case iop::DI_CMD_READ_DISK_ID:
      read = readDisc(drive, 0, out, iop::DI_DISK_ID_LENGTH);
      break;
    case iop::DI_CMD_READ:
      read =
          readDisc(drive, readOffset(request), out, iop::DI_READ_BLOCK_LENGTH);
      break;
    case iop::DI_CMD_OPEN_PARTITION:
      for (uint32_t i = 0; i < iop::DI_PARTITION_OUTPUT_LENGTH; ++i) {
        out[i] = 0;
      }
      break;
    default:  // the reset and DI_CMD_86
      break;
  }
  // A failed disc read is an error too, but it is not marked as injected, which keeps it apart
  // from a planned fault in the trace.
  return DriveAnswer{read ? iop::DI_RES_OK : iop::DI_RES_ERROR, false};
}

}  // namespace standin
