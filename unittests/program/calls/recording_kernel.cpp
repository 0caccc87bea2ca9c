/*
 * Plays the kernel and the disc drive for the program under test and writes each kernel call as a
 * line of text into a Recording. record() resets the program's statics, publishes a Session
 * through the global pointer, hooks the console and exit, and runs the body; the KRN_ functions
 * then answer as the Plan says. A submitted command is carried out at once and its record stays
 * pending until the next receive. A run ends when the body returns or when endRun jumps back into
 * record(), so the KRN_ functions work only inside record().
 */
#include "unittests/program/calls/recording_kernel.h"

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/kernel.h"
#include "libc/host/hooks.h"
#include "test/app_open_mem.h"
#include "test/common_test.h"
#include "unittests/support/program_statics.h"

namespace iop::testing::calls {
namespace {

constexpr uint32_t SYS_WRITE0 = 4;
constexpr size_t ARENA_SIZE = 0x30000;

// The alignment makes plan.blockOffset, when below 64, the exact remainder of a block's address
// modulo 64.
alignas(64) uint8_t arena[ARENA_SIZE];

// A block's index in the session's list is the number in its name. Entries stay after a free, so
// names are not reused within a run.
struct Block {
  uintptr_t address;
  uint32_t size;
};

// The run in progress. Only one at a time: the program's statics are
// shared.
struct Session {
  const Plan* plan;
  Recording* recording;
  // Set by setjmp in record() and usable only while that call is still active.
  std::jmp_buf end;
  std::vector<Block> blocks;
  uintptr_t nextBlock;
  // Counts failed requests too, so allocFailsAt = 1 fails the first one.
  uint32_t allocs;
  uintptr_t pending;  // a record posted to the queue, 0 when none
  // Code of the last accepted submission; a receive leaves it in place and looks it up in
  // receiveFails.
  uint32_t pendingCode;
};

Session* session = nullptr;

std::string format(const char* pattern, ...)
    __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  // An entry longer than 511 characters is cut here.
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

void log(const std::string& entry) {
  session->recording->calls.push_back(entry);
}

// Ends the run: back to record(). Called only from frames that hold no
// object with a destructor (the program's, and this kernel's after its
// last log line).
[[noreturn]] void endRun(End how) {
  session->recording->end = how;
  std::longjmp(session->end, 1);
}

// What an address is, by name; `frame` is an address on the calling
// thread's stack.
std::string nameOf(const void* pointer, const void* frame) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
  if (pointer == nullptr) return "null";
  if (pointer == diCommand.bytes) return "diCommand";
  if (pointer == replyQueueBuf) return "replyQueueBuf";
  if (pointer == pathBuf) return "pathBuf";
  // The end is exclusive: in a 64-byte block, 63 bytes in is still "block0+63", while 64 bytes in
  // is outside.
  for (size_t i = 0; i < session->blocks.size(); ++i) {
    const Block& b = session->blocks[i];
    if (p >= b.address && p < b.address + b.size) {
      const unsigned long long offset = p - b.address;
      return offset != 0 ? format("block%zu+%llu", i, offset)
                         : format("block%zu", i);
    }
  }
  const uintptr_t f = reinterpret_cast<uintptr_t>(frame);
  const uintptr_t distance = p > f ? p - f : f - p;
  // A rough test: within 256 KiB of the frame on either side counts as stack. It comes last, so
  // known buffers and blocks keep their own names.
  if (distance < 0x40000) return "stack";
  return format("0x%llx", static_cast<unsigned long long>(p));
}

// The 32 bytes of a command as eight big-endian words; the word at 4 shows
// as "@out" when it is the output buffer's address.
std::string commandWords(const void* input, uint32_t length,
                         const void* output) {
  // The words are read from diCommand itself, so other input or another length is not decoded.
  if (input != diCommand.bytes || length != 32) return "?";
  std::string text;
  for (uint32_t w = 0; w < 8; ++w) {
    const uint8_t* b = diCommand.bytes + w * 4;
    const uint32_t word = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                          (uint32_t{b[2]} << 8) | b[3];
    if (!text.empty()) text += ' ';
    // A command word has room for 32 bits, so only the low half of a 64-bit host address is
    // compared. The null check keeps a zero word from showing as "@out".
    if (w == 1 && output != nullptr &&
        word == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(output))) {
      text += "@out";
    } else {
      text += format("%08x", word);
    }
  }
  return text;
}

bool listed(const std::vector<uint32_t>& codes, uint32_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The drive: on success it fills the output of the commands that have one.
void driveOutput(uint32_t code, void* output, uint32_t outputLength) {
  uint8_t* out = static_cast<uint8_t*>(output);
  // Eight bytes are written one way or another below, so a shorter output is left alone.
  if (code == 0x70 && outputLength >= 8) {
    // Bytes after the eighth stay 0xCC, so code that counts on zeros there would show.
    std::memset(out, 0xCC, outputLength);
    std::memcpy(out, "DTSTSI", 6);
    out[6] = 0;
    out[7] = 3;
  } else if (code == 0xA8) {
    // The word at byte 12 counts in units of four bytes: 0x100 there means disc offset 1024.
    const uint8_t* b = diCommand.bytes + 12;
    const uint32_t wordOffset = (uint32_t{b[0]} << 24) |
                                (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) |
                                b[3];
    for (uint32_t i = 0; i < outputLength; ++i) {
      out[i] = discByte(wordOffset * 4 + i);
    }
  }
}

uintptr_t captureConsole(uint32_t operation, uintptr_t word) {
  if (operation != SYS_WRITE0) return static_cast<uintptr_t>(-1);
  const char* text = reinterpret_cast<const char*>(word);
  Recording* r = session->recording;
  r->console += text;
  // Text printed between two kernel calls becomes one entry, however many writes it took: "a" then
  // "b" gives "print ab".
  if (!r->calls.empty() && r->calls.back().rfind("print ", 0) == 0) {
    r->calls.back() += text;
  } else {
    r->calls.push_back(std::string("print ") + text);
  }
  return 0;
}

void onExit(int status) {
  session->recording->exitStatus = status;
  endRun(End::StoppedInExit);
}

}  // namespace

uint8_t discByte(uint32_t offset) {
  // The product wraps at 32 bits and its top byte is kept: offset 1 gives 0x9E, offset 2 gives
  // 0x3C. It depends on the offset alone, so a test can compute the expected bytes itself.
  return static_cast<uint8_t>((offset * 2654435761u) >> 24);
}

Recording record(const Plan& plan, const std::function<void()>& body) {
  Recording recording;
  Session state{};
  state.plan = &plan;
  state.recording = &recording;
  const uintptr_t base = reinterpret_cast<uintptr_t>(arena);
  state.nextBlock = base + plan.blockOffset;
  recording.firstBlock = static_cast<uint32_t>(state.nextBlock);

  // A run may stop halfway through the program, so its leftovers must go before the next one
  // starts.
  testsupport::resetProgramStatics();

  session = &state;
  const host::SemihostingHandler console =
      host::setSemihostingHandler(captureConsole);
  const host::ExitHandler exitHandler = host::setExitHandler(onExit);
  // The first pass returns 0 and runs the body. A jump from endRun arrives here with 1, skips the
  // body and keeps the end already recorded; both ways go on to restore the handlers.
  if (setjmp(state.end) == 0) {
    body();
    recording.end = End::Returned;
  }
  host::setSemihostingHandler(console);
  host::setExitHandler(exitHandler);
  session = nullptr;
  return recording;
}

}  // namespace iop::testing::calls

// The kernel operations, as the program declares them.
namespace iop {

using testing::calls::End;
using testing::calls::endRun;
using testing::calls::format;
using testing::calls::log;
using testing::calls::nameOf;
using testing::calls::session;

int32_t KRN_DestroyThread(int32_t thread, void* returnValue) {
  log(format("destroy thread=%d value=%s", thread,
             nameOf(returnValue, &thread).c_str()));
  // Returning lets the program run on past its own end, which shows what it does next.
  if (session->plan->destroyReturns) return 0;
  endRun(End::ThreadEnded);
}

int32_t KRN_SetThreadPriority(int32_t thread, int32_t priority) {
  log(format("set-priority thread=%d priority=%d", thread, priority));
  return 0;
}

int32_t KRN_CreateMessageQueue(KRN_Message* storage, uint32_t count) {
  log(format("create-queue storage=%s count=%u -> %d",
             nameOf(storage, &count).c_str(), count, session->plan->queueId));
  return session->plan->queueId;
}

int32_t KRN_ReceiveMessage(int32_t queue, KRN_Message* slot, uint32_t flags) {
  const bool fails =
      testing::calls::listed(session->plan->receiveFails, session->pendingCode);
  const bool nothing = session->pending == 0;
  const int32_t result = fails || nothing ? -1 : 0;
  log(format("receive queue=%d slot=%s flags=%u -> %d%s", queue,
             nameOf(slot, &flags).c_str(), flags, result,
             nothing ? " (nothing was posted)" : ""));
  // The message is the record's address; on failure the slot keeps its old content.
  if (result == 0) *slot = session->pending;
  // Cleared after a failed receive too, so each submission can be received once at most.
  session->pending = 0;
  return result;
}

int32_t KRN_CreateHeap(void* base, uint32_t size) {
  log(format("create-heap base=0x%llx size=0x%x -> %d",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(base)),
             size, session->plan->heapId));
  return session->plan->heapId;
}

void* KRN_Alloc(int32_t heap, uint32_t size) {
  ++session->allocs;
  // Refusing oversized requests first also keeps the address sum below from wrapping.
  if (session->allocs == session->plan->allocFailsAt ||
      size > testing::calls::ARENA_SIZE) {
    log(format("alloc heap=%d size=%u -> null", heap, size));
    return nullptr;
  }
  const uintptr_t address = session->nextBlock;
  const uintptr_t end = reinterpret_cast<uintptr_t>(testing::calls::arena) +
                        testing::calls::ARENA_SIZE;
  if (address + size > end) {
    log(format("alloc heap=%d size=%u -> null (arena full)", heap, size));
    return nullptr;
  }
  session->blocks.push_back({address, size});
  // Rounds up to a multiple of 64, then adds the offset again: with offset 4, a 100-byte block at
  // 4 ends at 104, and the next starts at 128 + 4 = 132.
  session->nextBlock =
      ((address + size + 63) & ~uintptr_t{63}) + session->plan->blockOffset;
  log(format("alloc heap=%d size=%u -> block%zu", heap, size,
             session->blocks.size() - 1));
  return reinterpret_cast<void*>(address);
}

int32_t KRN_Free(int32_t heap, void* block) {
  // Only logged: the space is not handed out again, and the block can still be named.
  log(format("free heap=%d block=%s -> %d", heap, nameOf(block, &heap).c_str(),
             session->plan->freeResult));
  return session->plan->freeResult;
}

int32_t KRN_Open(const char* path, uint32_t mode) {
  log(format("open path=%s \"%s\" mode=%u -> %d", nameOf(path, &mode).c_str(),
             path, mode, session->plan->openResult));
  return session->plan->openResult;
}

int32_t KRN_Ioctl(int32_t handle, uint32_t command, void* input,
                  uint32_t inputLength, void* output, uint32_t outputLength) {
  log(
      format("ioctl handle=%d command=0x%x in=%s [%s] length=%u out=%s "
             "length=%u",
             handle, command, nameOf(input, &handle).c_str(),
             testing::calls::commandWords(input, inputLength, output).c_str(),
             inputLength, nameOf(output, &handle).c_str(), outputLength));
  // Succeeds for every command, without touching the output or posting a message.
  return 0;
}

int32_t KRN_IoctlAsync(int32_t handle, uint32_t command, void* input,
                       uint32_t inputLength, void* output,
                       uint32_t outputLength, int32_t queue, void* record) {
  const bool refused = testing::calls::listed(session->plan->refused, command);
  const int32_t result = refused ? -4 : 0;
  log(
      format("ioctl-async handle=%d command=0x%x in=%s [%s] length=%u out=%s "
             "length=%u queue=%d record=%s -> %d",
             handle, command, nameOf(input, &handle).c_str(),
             testing::calls::commandWords(input, inputLength, output).c_str(),
             inputLength, nameOf(output, &handle).c_str(), outputLength, queue,
             nameOf(record, &handle).c_str(), result));
  // A refused command writes no record and posts nothing.
  if (refused) return result;
  const auto listedResult = session->plan->driveResult.find(command);
  const uint32_t drive = listedResult == session->plan->driveResult.end()
                             ? 1
                             : listedResult->second;
  // A code the plan does not list answers 1, the one result that fills the output. With another
  // result the caller's buffer keeps what it held.
  if (drive == 1) testing::calls::driveOutput(command, output, outputLength);
  // A kernel may write the whole 32-byte record; this one does, with the
  // drive result in the second word.
  uint32_t words[8];
  for (uint32_t& w : words) w = 0xEEEEEEEE;
  words[1] = drive;
  std::memcpy(record, words, sizeof words);
  // There is one pending place, so a second submission before a receive replaces the first.
  session->pending = reinterpret_cast<uintptr_t>(record);
  session->pendingCode = command;
  return result;
}

}  // namespace iop
