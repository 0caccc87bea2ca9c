/*
 * Answers a program's numbered kernel calls and its semihosting writes from one static record,
 * which kernelStart must reset before a run. kernelCall picks a handler by operation number;
 * handlers read raw argument words and may let a planned fault stand in for the normal result.
 * Both ioctl forms lead to a simulated drive that finishes a command at once, so an asynchronous
 * answer is already queued when the submission returns. Console text also feeds a watcher, whose
 * last digest finishRun compares with the expected one to choose the exit status.
 */
#include "standin/core/kernel.h"

#include "standin/core/disc.h"
#include "standin/core/text.h"

namespace standin {
namespace {

// Kernel operation numbers.
constexpr uint32_t OP_DESTROY_THREAD = 0x02;
constexpr uint32_t OP_SET_THREAD_PRIORITY = 0x09;
constexpr uint32_t OP_CREATE_MESSAGE_QUEUE = 0x0A;
constexpr uint32_t OP_RECEIVE_MESSAGE = 0x0E;
constexpr uint32_t OP_CREATE_HEAP = 0x16;
constexpr uint32_t OP_ALLOC = 0x18;
constexpr uint32_t OP_FREE = 0x1A;
constexpr uint32_t OP_OPEN = 0x1C;
constexpr uint32_t OP_IOCTL = 0x21;
constexpr uint32_t OP_IOCTL_ASYNC = 0x28;

// The drive's commands, results and buffer sizes.
constexpr uint32_t CMD_RESET = 0x8A;
constexpr uint32_t CMD_86 = 0x86;
constexpr uint32_t CMD_READ_DISK_ID = 0x70;
constexpr uint32_t CMD_READ = 0xA8;
constexpr uint32_t CMD_OPEN_PARTITION = 0x8B;
constexpr uint32_t RES_OK = 1;
constexpr uint32_t RES_ERROR = 2;
constexpr uint32_t COMMAND_LENGTH = 32;
constexpr uint32_t DISK_ID_LENGTH = 32;
constexpr uint32_t READ_LENGTH = 1024;
constexpr uint32_t PARTITION_OUTPUT_LENGTH = 18916;
constexpr uint32_t PARTITION_ARGUMENT = 0x90000;

constexpr char DEVICE_PATH[] = "/dev/di";
// Bounds the scan for a path's terminator, which must lie within these 64 bytes: the longest path
// accepted for comparison has 63 characters.
constexpr uint32_t MAX_PATH = 64;
constexpr uint32_t MIN_PRIORITY = 1;
constexpr uint32_t MAX_PRIORITY = 127;

// A ring of messages: `count` of them start at `head` and wrap at `capacity`. A queue's id is its
// index in the kernel's table.
struct Queue {
  bool used;
  uintptr_t* storage;  // the program's slots, the kernel's from creation
  uint32_t capacity;
  uint32_t head;
  uint32_t count;
};

// The HEAP_BLOCK_HEADER bytes just before `offset` belong to the block too, though `size` does not
// count them.
struct Block {
  uint32_t offset;  // of the block's first byte from the heap's base
  uint32_t size;    // rounded up to whole words
};

// Free space is not recorded: allocate works out the gaps from the blocks, which therefore must
// stay sorted and apart.
struct Heap {
  bool used;
  uintptr_t base;
  uint32_t size;
  uint32_t blockCount;
  Block blocks[MAX_HEAP_BLOCKS];  // in address order
};

// The id is stored apart from the slot because a fault can force any number of zero or more. A
// handle stays open until the next kernelStart.
struct Handle {
  bool used;
  int32_t id;
};

// Watches the console for the program's "MD5 Sum: " line.
struct Watcher {
  char line[96];
  uint32_t length;
  bool overflow;  // the current line is longer than `line`
  bool found;
  // As large as `line`, so the rest of a line after the prefix fits without a check.
  char digest[sizeof line];
};

struct Kernel {
  const Platform* platform;
  FaultPlan faults;
  bool trace;
  bool builtinDisc;
  uint64_t discSize;
  bool expectMd5;
  char expectedMd5[33];
  // Calls so far, indexed by FaultKind. They are counted only while the plan holds faults.
  uint32_t calls[FAULT_KIND_COUNT];
  Queue queues[MAX_QUEUES];
  Heap heaps[MAX_HEAPS];
  Handle handles[MAX_HANDLES];
  int32_t nextHandle;
  Watcher watcher;
  // Written by a receive that would wait for ever, read by finishRun when its caller gives no
  // reason.
  char hangReason[200];
};

Kernel kernel;

constexpr char MD5_PREFIX[] = "MD5 Sum: ";

// --- Small helpers ---------------------------------------------------------

int32_t argInt(const uintptr_t* args, int i) {
  return static_cast<int32_t>(static_cast<uint32_t>(args[i]));
}
uint32_t argWord(const uintptr_t* args, int i) {
  return static_cast<uint32_t>(args[i]);
}

// Widened through intptr_t so that a negative status keeps its sign in a 64-bit result: -1 becomes
// all ones, not 0x00000000FFFFFFFF.
KernelResult done(int32_t status) {
  return KernelResult{static_cast<uintptr_t>(static_cast<intptr_t>(status)),
                      KernelAction::Return};
}

// Counts one more call of `kind` and returns the fault for it, if any.
const Fault* nextFault(FaultKind kind) {
  if (kernel.faults.count == 0) return nullptr;
  // Calls are numbered from 1. A handler must come here once per call of its kind, since an extra
  // or skipped count would shift the later faults in the plan.
  const uint32_t call = ++kernel.calls[static_cast<uint32_t>(kind)];
  return findFault(&kernel.faults, kind, call);
}

// `text` writes into `buffer` once startLine or startTraceLine has joined them; one of the two
// must come before any put.
struct Line {
  char buffer[512];
  Text text;
};

void startLine(Line* line) {
  line->text = textOver(line->buffer, sizeof line->buffer);
}

// A trace line: while not tracing it takes nothing, so that an untraced run
// spends nothing on formatting.
void startTraceLine(Line* line) {
  line->text = textOver(line->buffer, kernel.trace ? sizeof line->buffer : 0);
}

// Widening first makes the shift by 32 valid where uintptr_t has 32 bits. The low half is padded
// when a high half precedes it: 0x100000020 is put as 1 and then 00000020.
void putAddress(Text* text, uintptr_t address) {
  const uint64_t wide = address;
  if ((wide >> 32) != 0) {
    textPutHex(text, static_cast<uint32_t>(wide >> 32), 1);
    textPutHexDigits(text, static_cast<uint32_t>(wide), 8);
  } else {
    textPutHex(text, static_cast<uint32_t>(wide), 1);
  }
}

// The check is needed as well as startTraceLine's: without tracing the buffer was given no room
// and holds no text to pass on.
void emitTrace(Line* line) {
  if (kernel.trace) kernel.platform->trace(line->buffer);
}

// "<call> -> <status>", with a mark when a fault made the result.
void traceResult(Line* line, int64_t status, bool injected) {
  textPut(&line->text, " -> ");
  textPutDecimal(&line->text, status);
  if (injected) textPut(&line->text, " [fault]");
  emitTrace(line);
}

void diagnostic(const char* first, const char* second = "") {
  Line line;
  startLine(&line);
  textPut(&line.text, first);
  textPut(&line.text, second);
  kernel.platform->diagnostic(line.buffer);
}

// Built byte by byte, so neither the host's byte order nor the block's alignment matters: 00 01 00
// 00 gives 0x10000.
uint32_t bigEndianWord(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) |
         (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

Queue* findQueue(int32_t id) {
  // The sign is tested before the cast, and `used` only after the range, so any id from the
  // program can be looked up.
  if (id < 0 || static_cast<uint32_t>(id) >= MAX_QUEUES) return nullptr;
  return kernel.queues[id].used ? &kernel.queues[id] : nullptr;
}

Heap* findHeap(int32_t id) {
  if (id < 0 || static_cast<uint32_t>(id) >= MAX_HEAPS) return nullptr;
  return kernel.heaps[id].used ? &kernel.heaps[id] : nullptr;
}

bool handleOpen(int32_t id) {
  for (const Handle& h : kernel.handles) {
    if (h.used && h.id == id) return true;
  }
  return false;
}

// --- The drive -------------------------------------------------------------

bool readDisc(uint64_t offset, uint8_t* dst, uint32_t length) {
  const uint64_t size =
      kernel.builtinDisc ? BUILTIN_DISC_SIZE : kernel.discSize;
  // Subtracting after the first test cannot wrap, whereas offset + length might. A read ending
  // exactly at the disc's end passes; one byte more fails, with nothing copied.
  if (offset > size || length > size - offset) return false;
  if (kernel.builtinDisc) {
    readBuiltinDisc(static_cast<uint32_t>(offset), dst, length);
    return true;
  }
  return kernel.platform->readDisc(offset, dst, length);
}

// What a well-formed command must bring, and the fault kind it counts under. An output length of 0
// means that no buffer may be passed.
struct CommandShape {
  uint32_t command;
  FaultKind kind;
  uint32_t outputLength;
};

constexpr CommandShape SHAPES[] = {
    {CMD_RESET, FaultKind::Reset, 0},
    {CMD_86, FaultKind::Cmd86, 0},
    {CMD_READ_DISK_ID, FaultKind::DiskId, DISK_ID_LENGTH},
    {CMD_READ, FaultKind::Read, READ_LENGTH},
    {CMD_OPEN_PARTITION, FaultKind::Partition, PARTITION_OUTPUT_LENGTH},
};

// Reports a malformed command and answers it with an error.
uint32_t malformed(uint32_t command, Line* problem) {
  Line line;
  startLine(&line);
  textPut(&line.text, "drive: command ");
  textPutHex(&line.text, command, 2);
  textPut(&line.text, ": ");
  textPut(&line.text, problem->buffer);
  kernel.platform->diagnostic(line.buffer);
  return RES_ERROR;
}

// The problem with word `at` of the block, when it is not `expected`.
bool wordDiffers(const uint8_t* block, uint32_t at, uint32_t expected,
                 const char* what, Line* problem) {
  const uint32_t word = bigEndianWord(block + at);
  if (word == expected) return false;
  startLine(problem);
  textPut(&problem->text, "word at ");
  textPutDecimal(&problem->text, at);
  textPut(&problem->text, " is ");
  textPutHex(&problem->text, word, 1);
  textPut(&problem->text, ", expected ");
  textPut(&problem->text, what);
  textPutHex(&problem->text, expected, 1);
  return true;
}

// A drive command as both ioctl operations pass it, from their second
// argument to their sixth.
struct DriveRequest {
  uint32_t command;
  const uint8_t* block;
  uint32_t inputLength;
  void* output;
  uint32_t outputLength;
};

// Word 0 is the handle, read by the callers; words 6 and 7, the queue and the record, exist only
// for the asynchronous form.
DriveRequest driveRequest(const uintptr_t* args) {
  return DriveRequest{
      argWord(args, 1), reinterpret_cast<const uint8_t*>(args[2]),
      argWord(args, 3), reinterpret_cast<void*>(args[4]), argWord(args, 5)};
}

// Checks the block against the command table. False, with the problem
// described, when the command is malformed.
bool checkCommand(const CommandShape& shape, const DriveRequest& request,
                  Line* problem) {
  const uint8_t* block = request.block;
  const uint32_t inputLength = request.inputLength;
  const void* output = request.output;
  const uint32_t outputLength = request.outputLength;
  startLine(problem);
  // The order matters: the pointer and then the length are settled before any byte is read, which
  // makes the words up to offset 16 below readable.
  if (block == nullptr) {
    textPut(&problem->text, "no command block");
    return false;
  }
  if (inputLength != COMMAND_LENGTH) {
    textPut(&problem->text, "command block of ");
    textPutDecimal(&problem->text, inputLength);
    textPut(&problem->text, " bytes, expected 32");
    return false;
  }
  if (block[0] != shape.command) {
    textPut(&problem->text, "byte 0 is ");
    textPutHex(&problem->text, block[0], 2);
    textPut(&problem->text, ", expected the command");
    return false;
  }
  if (outputLength != shape.outputLength) {
    textPut(&problem->text, "output length ");
    textPutDecimal(&problem->text, outputLength);
    textPut(&problem->text, ", expected ");
    textPutDecimal(&problem->text, shape.outputLength);
    return false;
  }
  if (shape.outputLength == 0 && output != nullptr) {
    textPut(&problem->text, "an output buffer, expected none");
    return false;
  }
  if (shape.outputLength != 0 && output == nullptr) {
    textPut(&problem->text, "no output buffer");
    return false;
  }
  // The block has room for a 32-bit address only, so on a 64-bit host just the low half of the
  // output pointer is compared.
  const uint32_t outputWord =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(output));
  switch (shape.command) {
    case CMD_RESET:
      return !wordDiffers(block, 4, 1, "", problem);
    case CMD_READ_DISK_ID:
      return !wordDiffers(block, 4, outputWord, "the output address ", problem);
    case CMD_READ:
      return !wordDiffers(block, 4, outputWord, "the output address ",
                          problem) &&
             !wordDiffers(block, 8, READ_LENGTH, "", problem);
    case CMD_OPEN_PARTITION:
      return !wordDiffers(block, 4, PARTITION_ARGUMENT, "", problem) &&
             !wordDiffers(block, 8, 0, "", problem) &&
             !wordDiffers(block, 12, 0, "", problem) &&
             !wordDiffers(block, 16, 0, "", problem);
    // CMD_86 lands here: beyond its first byte, the contents of its block are not checked.
    default:
      return true;
  }
}

// Handles one command; returns the drive result.
uint32_t driveCommand(const DriveRequest& request) {
  const uint32_t command = request.command;
  const CommandShape* shape = nullptr;
  for (const CommandShape& candidate : SHAPES) {
    if (candidate.command == command) shape = &candidate;
  }
  Line problem;
  // An unknown command has no fault kind, so it is refused without using up a call number.
  if (shape == nullptr) {
    startLine(&problem);
    textPut(&problem.text, "not a drive command");
    return malformed(command, &problem);
  }
  // Counted before the check, so a malformed command still takes its number. Its error wins over a
  // fault planned for that number.
  const Fault* fault = nextFault(shape->kind);
  if (!checkCommand(*shape, request, &problem)) {
    return malformed(command, &problem);
  }
  // The planned value becomes the drive's result before any output is written: the program's
  // buffer keeps its old contents.
  if (fault != nullptr) return fault->value;

  uint8_t* out = static_cast<uint8_t*>(request.output);
  switch (command) {
    case CMD_READ_DISK_ID:
      return readDisc(0, out, DISK_ID_LENGTH) ? RES_OK : RES_ERROR;
    case CMD_READ: {
      // The word at 12 is an offset in units of four bytes: 0x10000 means byte 0x40000. It is
      // widened before the shift, as 0x40000000 would otherwise become 0 instead of 0x100000000.
      const uint64_t offset =
          static_cast<uint64_t>(bigEndianWord(request.block + 12)) << 2;
      return readDisc(offset, out, READ_LENGTH) ? RES_OK : RES_ERROR;
    }
    case CMD_OPEN_PARTITION:
      for (uint32_t i = 0; i < PARTITION_OUTPUT_LENGTH; ++i) out[i] = 0;
      return RES_OK;
    default:  // reset and DI_CMD_86
      return RES_OK;
  }
}

// "ioctl 0xCC in=HEX out=LEN" and the async form's start.
void startIoctlLine(Line* line, const char* name, const DriveRequest& request) {
  startTraceLine(line);
  if (!kernel.trace) return;
  textPut(&line->text, name);
  textPut(&line->text, " ");
  textPutHex(&line->text, request.command, 2);
  textPut(&line->text, " in=");
  if (request.block == nullptr) {
    textPut(&line->text, "none");
  } else {
    // At most 32 bytes are shown, and never more than the caller says it passed: an input length
    // of 8 shows 8 bytes, one of 100 shows 32.
    const uint32_t shown = request.inputLength < COMMAND_LENGTH
                               ? request.inputLength
                               : COMMAND_LENGTH;
    for (uint32_t i = 0; i < shown; ++i) {
      textPutHexDigits(&line->text, request.block[i], 2);
    }
  }
  textPut(&line->text, " out=");
  textPutDecimal(&line->text, request.outputLength);
}

// --- The ten operations ----------------------------------------------------

KernelResult destroyThread(const uintptr_t* args) {
  const int32_t thread = argInt(args, 0);
  Line line;
  startTraceLine(&line);
  textPut(&line.text, "destroy-thread thread=");
  textPutDecimal(&line.text, thread);
  // Only thread 0 is accepted. Another number is refused before the fault count, so it does not
  // use up a planned fault.
  if (thread != 0) {
    traceResult(&line, ERR_INVALID, false);
    return done(ERR_INVALID);
  }
  // The fault makes the call return 0 to the program with the thread still running, where normally
  // ThreadEnded tells the caller to stop it.
  if (nextFault(FaultKind::Destroy) != nullptr) {
    traceResult(&line, 0, true);
    return done(0);
  }
  textPut(&line.text, " -> ended");
  emitTrace(&line);
  return KernelResult{0, KernelAction::ThreadEnded};
}

KernelResult setThreadPriority(const uintptr_t* args) {
  const int32_t thread = argInt(args, 0);
  const int32_t priority = argInt(args, 1);
  Line line;
  startTraceLine(&line);
  textPut(&line.text, "set-priority thread=");
  textPutDecimal(&line.text, thread);
  textPut(&line.text, " priority=");
  textPutDecimal(&line.text, priority);
  // One thread only, and nothing to schedule: the call is checked, no more.
  const bool valid = thread == 0 &&
                     priority >= static_cast<int32_t>(MIN_PRIORITY) &&
                     priority <= static_cast<int32_t>(MAX_PRIORITY);
  const int32_t status = valid ? 0 : ERR_INVALID;
  traceResult(&line, status, false);
  return done(status);
}

KernelResult createMessageQueue(const uintptr_t* args) {
  uintptr_t* storage = reinterpret_cast<uintptr_t*>(args[0]);
  const uint32_t count = argWord(args, 1);
  Line line;
  startTraceLine(&line);
  textPut(&line.text, "create-queue count=");
  textPutDecimal(&line.text, count);
  if (nextFault(FaultKind::Queue) != nullptr) {
    traceResult(&line, ERR_NO_RESOURCES, true);
    return done(ERR_NO_RESOURCES);
  }
  // The answer that remains if the search below finds no unused queue.
  int32_t status = ERR_NO_RESOURCES;
  // The storage is used directly as an array of uintptr_t, so it must be aligned for one. The
  // kernel does not clear it: only slots covered by `count` are read.
  if (storage == nullptr || count == 0 || count > MAX_QUEUE_MESSAGES ||
      (reinterpret_cast<uintptr_t>(storage) % sizeof(uintptr_t)) != 0) {
    status = ERR_INVALID;
  } else {
    for (uint32_t id = 0; id < MAX_QUEUES; ++id) {
      Queue& q = kernel.queues[id];
      if (q.used) continue;
      q.used = true;
      q.storage = storage;
      q.capacity = count;
      q.head = 0;
      q.count = 0;
      status = static_cast<int32_t>(id);
      break;
    }
  }
  traceResult(&line, status, false);
  return done(status);
}

// Posts a message; the caller has made sure there is room.
void post(Queue* q, uintptr_t message) {
  // Both head and count are below capacity, so one subtraction is enough to wrap. With capacity 4,
  // head 3 and count 2, the sum 5 becomes slot 1.
  uint32_t tail = q->head + q->count;
  if (tail >= q->capacity) tail -= q->capacity;
  q->storage[tail] = message;
  ++q->count;
}

// The oldest message comes out first. The queue must not be empty, or `count` would wrap below
// zero; both callers check that.
uintptr_t take(Queue* q) {
  const uintptr_t message = q->storage[q->head];
  if (++q->head == q->capacity) q->head = 0;
  --q->count;
  return message;
}

KernelResult receiveMessage(const uintptr_t* args) {
  const int32_t id = argInt(args, 0);
  uintptr_t* slot = reinterpret_cast<uintptr_t*>(args[1]);
  const uint32_t flags = argWord(args, 2);
  Line line;
  startTraceLine(&line);
  textPut(&line.text, "receive queue=");
  textPutDecimal(&line.text, id);
  textPut(&line.text, " flags=");
  textPutDecimal(&line.text, flags);
  Queue* q = findQueue(id);
  // Decided before the arguments are checked, so a planned failure also covers a call with a bad
  // queue id, for which `q` is null.
  if (nextFault(FaultKind::Receive) != nullptr) {
    // The completion that was waiting is lost with the failed receive.
    if (q != nullptr && q->count > 0) take(q);
    traceResult(&line, ERR_INTERRUPTED, true);
    return done(ERR_INTERRUPTED);
  }
  if (q == nullptr || slot == nullptr || flags != 0) {
    traceResult(&line, ERR_INVALID, false);
    return done(ERR_INVALID);
  }
  if (q->count == 0) {
    // Every command completes at submission, so an empty queue stays empty.
    Text reason = textOver(kernel.hangReason, sizeof kernel.hangReason);
    textPut(&reason, "it waits on message queue ");
    textPutDecimal(&reason, id);
    textPut(&reason, ", which is empty, with no command outstanding");
    textPut(&line.text, " -> hung");
    emitTrace(&line);
    return KernelResult{
        static_cast<uintptr_t>(static_cast<intptr_t>(ERR_WOULD_HANG)),
        KernelAction::Hung};
  }
  *slot = take(q);
  traceResult(&line, 0, false);
  return done(0);
}

KernelResult createHeap(const uintptr_t* args) {
  const uintptr_t base = args[0];
  const uint32_t size = argWord(args, 1);
  Line line;
  startTraceLine(&line);
  textPut(&line.text, "create-heap base=");
  putAddress(&line.text, base);
  textPut(&line.text, " size=");
  textPutHex(&line.text, size, 1);
  if (nextFault(FaultKind::Heap) != nullptr) {
    traceResult(&line, ERR_NO_MEMORY, true);
    return done(ERR_NO_MEMORY);
  }
  int32_t status = ERR_NO_RESOURCES;
  // Computed in 64 bits so that base + size cannot wrap on a 32-bit host and slip past the limit
  // below.
  const uint64_t end = static_cast<uint64_t>(base) + size;
  bool valid = base != 0 && base % 4 == 0 && size % 4 == 0 &&
               size > HEAP_BLOCK_HEADER &&
               end <= static_cast<uint64_t>(UINTPTR_MAX);
  // Ranges include their base but not their end, so heaps may touch: with one at 0x1000 of size
  // 0x1000, a new base of 0x2000 is accepted and 0x1FFC is not.
  for (const Heap& h : kernel.heaps) {
    if (h.used && base < h.base + h.size && h.base < end) valid = false;
  }
  if (!valid) {
    status = ERR_INVALID;
  } else {
    for (uint32_t id = 0; id < MAX_HEAPS; ++id) {
      Heap& h = kernel.heaps[id];
      if (h.used) continue;
      // Asked for only once an unused slot is known, so a full table maps nothing. The slot is
      // marked used after success, leaving it free when mapping fails.
      if (!kernel.platform->mapRegion(base, size)) {
        status = ERR_NO_MEMORY;
        break;
      }
      h.used = true;
      h.base = base;
      h.size = size;
      h.blockCount = 0;
      status = static_cast<int32_t>(id);
      break;
    }
  }
  traceResult(&line, status, false);
  return done(status);
}

// First fit: the lowest gap that holds a header and the rounded size.
uintptr_t allocate(Heap* h, uint32_t size) {
  // The block table can fill up before the memory does; both give 0, as does a request for no
  // bytes.
  if (size == 0 || size > h->size || h->blockCount == MAX_HEAP_BLOCKS) {
    return 0;
  }
  // A size of 5 takes 8 bytes plus the header. Widening comes first so that adding 3 to a size
  // near the 32-bit limit cannot wrap.
  const uint64_t need = HEAP_BLOCK_HEADER + ((uint64_t{size} + 3) & ~3ull);
  uint64_t gapStart = 0;
  uint32_t at = 0;
  for (; at <= h->blockCount; ++at) {
    // The gap before a block ends where that block's header begins; the last gap, at index
    // blockCount, ends with the heap. An empty heap is thus one gap from 0 to its size.
    const uint64_t gapEnd =
        at < h->blockCount ? h->blocks[at].offset - HEAP_BLOCK_HEADER : h->size;
    if (gapStart + need <= gapEnd) break;
    if (at < h->blockCount) {
      gapStart = uint64_t{h->blocks[at].offset} + h->blocks[at].size;
    }
  }
  // One past the last gap means that none was large enough.
  if (at > h->blockCount) return 0;
  // Moved from the top down so that no entry is overwritten before it is copied. This opens slot
  // `at` and keeps the blocks in address order, on which the gap search depends.
  for (uint32_t i = h->blockCount; i > at; --i) h->blocks[i] = h->blocks[i - 1];
  h->blocks[at].offset = static_cast<uint32_t>(gapStart + HEAP_BLOCK_HEADER);
  h->blocks[at].size = static_cast<uint32_t>(need - HEAP_BLOCK_HEADER);
  ++h->blockCount;
  // The address just after the header. The header is only reserved space: nothing is written into
  // the heap's memory here.
  return h->base + h->blocks[at].offset;
}

KernelResult alloc(const uintptr_t* args) {
  const int32_t id = argInt(args, 0);
  const uint32_t size = argWord(args, 1);
  Line line;
  startTraceLine(&line);
  textPut(&line.text, "alloc heap=");
  textPutDecimal(&line.text, id);
  textPut(&line.text, " size=");
  textPutDecimal(&line.text, size);
  textPut(&line.text, " -> ");
  uintptr_t block = 0;
  const bool injected = nextFault(FaultKind::Alloc) != nullptr;
  if (!injected) {
    // An unknown heap leaves `block` at 0, so the program cannot tell it from a heap without room.
    if (Heap* h = findHeap(id)) block = allocate(h, size);
  }
  putAddress(&line.text, block);
  if (injected) textPut(&line.text, " [fault]");
  emitTrace(&line);
  return KernelResult{block, KernelAction::Return};
}

KernelResult freeBlock(const uintptr_t* args) {
  const int32_t id = argInt(args, 0);
  const uintptr_t block = args[1];
  Line line;
  startTraceLine(&line);
  textPut(&line.text, "free heap=");
  textPutDecimal(&line.text, id);
  textPut(&line.text, " block=");
  putAddress(&line.text, block);
  if (nextFault(FaultKind::Free) != nullptr) {
    traceResult(&line, ERR_INVALID, true);
    return done(ERR_INVALID);
  }
  int32_t status = ERR_INVALID;
  if (Heap* h = findHeap(id)) {
    for (uint32_t i = 0; i < h->blockCount; ++i) {
      // Only the exact address allocate returned matches. A null, an address inside a block or a
      // second free of the same block finds nothing and gives ERR_INVALID, unless that address has
      // been handed out again since.
      if (h->base + h->blocks[i].offset != block) continue;
      // Closing the hole keeps the order. The freed bytes join any free space beside them without
      // further work, since gaps are measured between the blocks that remain.
      for (uint32_t j = i + 1; j < h->blockCount; ++j) {
        h->blocks[j - 1] = h->blocks[j];
      }
      --h->blockCount;
      status = 0;
      break;
    }
  }
  traceResult(&line, status, false);
  return done(status);
}

// Registers an open handle with the given id.
bool addHandle(int32_t id) {
  for (Handle& h : kernel.handles) {
    if (h.used) continue;
    h.used = true;
    h.id = id;
    return true;
  }
  return false;
}

KernelResult open(const uintptr_t* args) {
  const char* path = reinterpret_cast<const char*>(args[0]);
  const uint32_t mode = argWord(args, 1);
  Line line;
  startTraceLine(&line);
  textPut(&line.text, "open path=");
  uint32_t length = 0;
  if (path == nullptr) {
    textPut(&line.text, "null");
  } else {
    while (length < MAX_PATH && path[length] != '\0') ++length;
    textPutChar(&line.text, '"');
    textPutEscaped(&line.text, path, length);
    textPutChar(&line.text, '"');
  }
  textPut(&line.text, " mode=");
  textPutDecimal(&line.text, mode);

  if (const Fault* fault = nextFault(FaultKind::Open)) {
    // A forced handle of zero or more opens the device under that number.
    const int32_t forced = static_cast<int32_t>(fault->value);
    // A negative forced value is simply returned as the error, with no handle registered: a
    // planned 0xFFFFFFFF makes open return -1. The path is not checked in either case.
    if (forced >= 0 && !addHandle(forced)) {
      traceResult(&line, ERR_MAX_CONNECTIONS, true);
      return done(ERR_MAX_CONNECTIONS);
    }
    traceResult(&line, forced, true);
    return done(forced);
  }
  int32_t status;
  // A length of MAX_PATH means that no terminator was found, so this has to come before
  // stringEqual, which needs one.
  if (path == nullptr || length == MAX_PATH) {
    status = ERR_INVALID;
  } else if (!stringEqual(path, DEVICE_PATH)) {
    status = ERR_NO_SUCH_PATH;
  } else if (!addHandle(kernel.nextHandle)) {
    status = ERR_MAX_CONNECTIONS;
  } else {
    // Advanced only after a slot was taken, so a failed open uses up no number. Without faults the
    // first open gives 0 and the next 1.
    status = kernel.nextHandle++;
  }
  traceResult(&line, status, false);
  return done(status);
}

KernelResult ioctl(const uintptr_t* args) {
  const int32_t handle = argInt(args, 0);
  const DriveRequest request = driveRequest(args);
  Line line;
  startIoctlLine(&line, "ioctl", request);
  int32_t status = ERR_INVALID;
  // With a handle that is not open the command never reaches the drive: no fault is counted and
  // the program gets the kernel's ERR_INVALID rather than a drive result.
  if (handleOpen(handle)) status = static_cast<int32_t>(driveCommand(request));
  emitTrace(&line);
  return done(status);
}

// Why a submission is refused, or 0 when it is accepted (then `q` and
// `record` are usable).
int32_t submissionRefusal(int32_t handle, const Queue* q,
                          const uint32_t* record) {
  // The fault is counted for every submission, even one that would be refused anyway, and before
  // the drive counts its own kind. A refused submission leaves the drive's counts alone.
  if (nextFault(FaultKind::Submit) != nullptr) return ERR_QUEUE_FULL;
  if (!handleOpen(handle) || q == nullptr || record == nullptr ||
      reinterpret_cast<uintptr_t>(record) % 4 != 0) {
    return ERR_INVALID;
  }
  // Its answer would not fit: refused, so that every accepted command is
  // answered.
  if (q->count == q->capacity) return ERR_QUEUE_FULL;
  return 0;
}

KernelResult ioctlAsync(const uintptr_t* args) {
  const int32_t handle = argInt(args, 0);
  const DriveRequest request = driveRequest(args);
  Queue* q = findQueue(argInt(args, 6));
  uint32_t* record = reinterpret_cast<uint32_t*>(args[7]);
  Line line;
  startIoctlLine(&line, "ioctl-async", request);
  textPut(&line.text, " result=");

  const int32_t status = submissionRefusal(handle, q, record);
  if (status != 0) {
    textPut(&line.text, "none");
    emitTrace(&line);
    return done(status);
  }
  // The work is done here, before the program can ask for the answer. The result is stored before
  // the record's address is posted, so whoever takes the message finds it filled in; record[0] is
  // left alone.
  const uint32_t result = driveCommand(request);
  record[1] = result;
  post(q, reinterpret_cast<uintptr_t>(record));
  textPutDecimal(&line.text, result);
  emitTrace(&line);
  // Zero says only that the submission was accepted. A failed or malformed command shows in
  // record[1].
  return done(0);
}

// --- The console -----------------------------------------------------------

void watcherEndLine() {
  Watcher& w = kernel.watcher;
  // In bounds because watcherFeed stops at 95 characters, which leaves the last of the 96 bytes
  // for the terminator.
  w.line[w.length] = '\0';
  if (!w.overflow && startsWith(w.line, MD5_PREFIX)) {
    // sizeof counts the prefix's terminator, hence the -1: the prefix has 9 characters and the
    // digest starts at index 9.
    const char* digest = w.line + sizeof MD5_PREFIX - 1;
    uint32_t i = 0;
    for (; digest[i] != '\0'; ++i) w.digest[i] = digest[i];
    w.digest[i] = '\0';
    // Stays set for the rest of the run. A later line with the prefix replaces the digest, so the
    // last one is what finishRun compares.
    w.found = true;
  }
  w.length = 0;
  w.overflow = false;
}

// A line may arrive in pieces over several writes, as the state is kept between calls. Of a line
// of 100 characters the first 95 are stored and `overflow` makes watcherEndLine ignore it, even if
// it began with the prefix.
void watcherFeed(const char* text, size_t length) {
  Watcher& w = kernel.watcher;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') {
      watcherEndLine();
    } else if (w.length + 1 < sizeof w.line) {
      w.line[w.length++] = text[i];
    } else {
      w.overflow = true;
    }
  }
}

}  // namespace

// Clearing the `used` flags is enough for queues, heaps and handles, because their other fields
// are set when a slot is taken. The digest is likewise read only once `found` is set.
void kernelStart(const KernelConfig* config) {
  kernel.platform = config->platform;
  kernel.faults.count = 0;
  if (config->faults != nullptr) {
    for (uint32_t i = 0; i < config->faults->count && i < MAX_FAULTS; ++i) {
      kernel.faults.faults[i] = config->faults->faults[i];
      // Grows with the copy, so the count never exceeds the entries present: a longer plan is cut
      // at MAX_FAULTS, and a null or empty one leaves 0.
      kernel.faults.count = i + 1;
    }
  }
  kernel.trace = config->trace;
  kernel.builtinDisc = config->builtinDisc;
  kernel.discSize = config->discSize;
  kernel.expectMd5 = config->expectedMd5 != nullptr;
  // Exactly 32 characters are copied without looking for a terminator, so an expected digest must
  // be at least that long.
  for (uint32_t i = 0; i < 32; ++i) {
    kernel.expectedMd5[i] = kernel.expectMd5 ? config->expectedMd5[i] : '\0';
  }
  kernel.expectedMd5[32] = '\0';
  for (uint32_t& c : kernel.calls) c = 0;
  for (Queue& q : kernel.queues) q.used = false;
  for (Heap& h : kernel.heaps) h.used = false;
  for (Handle& h : kernel.handles) h.used = false;
  kernel.nextHandle = 0;
  kernel.watcher.length = 0;
  kernel.watcher.overflow = false;
  kernel.watcher.found = false;
  kernel.hangReason[0] = '\0';
}

KernelResult kernelCall(uint32_t operation, const uintptr_t args[8]) {
  switch (operation) {
    case OP_DESTROY_THREAD:
      return destroyThread(args);
    case OP_SET_THREAD_PRIORITY:
      return setThreadPriority(args);
    case OP_CREATE_MESSAGE_QUEUE:
      return createMessageQueue(args);
    case OP_RECEIVE_MESSAGE:
      return receiveMessage(args);
    case OP_CREATE_HEAP:
      return createHeap(args);
    case OP_ALLOC:
      return alloc(args);
    case OP_FREE:
      return freeBlock(args);
    case OP_OPEN:
      return open(args);
    case OP_IOCTL:
      return ioctl(args);
    case OP_IOCTL_ASYNC:
      return ioctlAsync(args);
    // An unknown operation does not end the run. The diagnostic is given even without tracing, and
    // the program gets ERR_INVALID and carries on.
    default: {
      Line line;
      startLine(&line);
      textPut(&line.text, "kernel: operation ");
      textPutHex(&line.text, operation, 2);
      textPut(&line.text, " is not provided by the stand-in");
      kernel.platform->diagnostic(line.buffer);
      startTraceLine(&line);
      textPut(&line.text, "kernel-call ");
      textPutHex(&line.text, operation, 2);
      traceResult(&line, ERR_INVALID, false);
      return done(ERR_INVALID);
    }
  }
}

uintptr_t semihostingCall(uint32_t operation, uintptr_t word) {
  Line line;
  startTraceLine(&line);
  // A null string is refused here, before its length is taken.
  if (operation != SEMIHOSTING_SYS_WRITE0 || word == 0) {
    textPut(&line.text, "semihosting ");
    textPutHex(&line.text, operation, 2);
    textPut(&line.text, " word=");
    putAddress(&line.text, word);
    traceResult(&line, -1, false);
    return static_cast<uintptr_t>(-1);
  }
  const char* text = reinterpret_cast<const char*>(word);
  const size_t length = stringLength(text);
  // The trace shows the first 100 bytes of a (rare) longer request.
  constexpr size_t SHOWN = 100;
  textPut(&line.text, "write0 \"");
  textPutEscaped(&line.text, text, length < SHOWN ? length : SHOWN);
  // Three dots mark a cut: 100 bytes are shown whole, 101 are shown as 100 and the dots. The
  // watcher and the console below get the full text either way.
  textPut(&line.text, length <= SHOWN ? "\"" : "\"...");
  emitTrace(&line);
  watcherFeed(text, length);
  kernel.platform->console(text, length);
  return 0;
}

void programExited(int32_t status) {
  Line line;
  startTraceLine(&line);
  textPut(&line.text, "exit status=");
  textPutDecimal(&line.text, status);
  emitTrace(&line);
}

// The digest is judged only for a thread that ended. A run that hung or stopped in exit returns
// its own status, whatever it printed.
int finishRun(RunEnd end, int32_t exitStatus, const char* reason) {
  Line line;
  startLine(&line);
  switch (end) {
    case RunEnd::StoppedInExit:
      textPut(&line.text, "the program stopped in exit(");
      textPutDecimal(&line.text, exitStatus);
      textPut(&line.text, "); the runner ended its endless loop");
      kernel.platform->diagnostic(line.buffer);
      return STATUS_STOPPED_IN_EXIT;
    case RunEnd::Hung:
      textPut(&line.text, "the program hung: ");
      textPut(&line.text, reason != nullptr ? reason : kernel.hangReason);
      textPut(&line.text, "; the runner stopped it");
      kernel.platform->diagnostic(line.buffer);
      return STATUS_HUNG;
    case RunEnd::ThreadEnded:
      break;
  }
  // A last line without a newline still waits in the watcher; it is ended here so that a digest on
  // it counts.
  if (kernel.watcher.length > 0) watcherEndLine();
  if (!kernel.expectMd5) return STATUS_THREAD_ENDED;
  if (!kernel.watcher.found) {
    diagnostic("no \"MD5 Sum: \" line on the console; expected ",
               kernel.expectedMd5);
    return STATUS_MD5_MISMATCH;
  }
  // All of the text after the prefix is compared, so anything following the digest on its line
  // makes it differ.
  if (!stringEqual(kernel.watcher.digest, kernel.expectedMd5)) {
    textPut(&line.text, "MD5 Sum ");
    textPut(&line.text, kernel.watcher.digest);
    textPut(&line.text, " differs from the expected ");
    textPut(&line.text, kernel.expectedMd5);
    kernel.platform->diagnostic(line.buffer);
    return STATUS_MD5_MISMATCH;
  }
  return STATUS_THREAD_ENDED;
}

// -1 for a heap that does not exist, which keeps it apart from an existing heap with no blocks, 0.
int32_t heapBlocksInUse(int32_t heap) {
  const Heap* h = findHeap(heap);
  return h != nullptr ? static_cast<int32_t>(h->blockCount) : -1;
}

}  // namespace standin
