#include "standin/core/kernel/kernel.h"

#include "standin/core/base/text.h"
#include "standin/core/kernel/heap.h"
#include "standin/core/kernel/trace.h"

namespace standin {
namespace {

constexpr char DEVICE_PATH[] = "/dev/di";
constexpr int32_t MIN_PRIORITY = 1;
constexpr int32_t MAX_PRIORITY = 127;

struct Queue {
  bool used;
  uintptr_t* storage;  // the program's slots, the kernel's from creation
  uint32_t capacity;
  uint32_t head;
  uint32_t count;
};

struct Handle {
  bool used;
  int32_t id;
};

struct Kernel {
  const Platform* platform;
  FaultState faults;
  ModelDrive modelDrive;
  Device device;  // the drive behind every open handle
  Queue queues[MAX_QUEUES];
  Heap heaps[MAX_HEAPS];
  Handle handles[MAX_HANDLES];
  int32_t nextHandle;
};

Kernel kernel;

// How an operation came out: its result for the program, and what its
// trace line says beyond the result.
struct Outcome {
  KernelResult result;
  bool injected;  // a fault made the result
  bool reported;  // the operation reports a value (TraceShape::report)
  uint32_t report;
  bool reportInjected;  // a fault made the value reported
};

Outcome returns(uintptr_t value, bool injected = false) {
  return Outcome{KernelResult{value, KernelAction::Return}, injected, false, 0,
                 false};
}

Outcome returnsStatus(int32_t status, bool injected = false) {
  return returns(static_cast<uintptr_t>(static_cast<intptr_t>(status)),
                 injected);
}

Outcome ends(KernelAction action, int32_t status) {
  Outcome outcome = returnsStatus(status);
  outcome.result.action = action;
  return outcome;
}

int32_t argInt(const uintptr_t* args, int i) {
  return static_cast<int32_t>(static_cast<uint32_t>(args[i]));
}
uint32_t argWord(const uintptr_t* args, int i) {
  return static_cast<uint32_t>(args[i]);
}

const Fault* nextFault(FaultKind kind) {
  return standin::nextFault(&kernel.faults, kind);
}

// --- Threads -----------------------------------------------------------------

Outcome destroyThread(const uintptr_t* args) {
  if (argInt(args, 0) != 0) return returnsStatus(ERR_INVALID);
  if (nextFault(FaultKind::Destroy) != nullptr) return returnsStatus(0, true);
  return ends(KernelAction::ThreadEnded, 0);
}

Outcome setThreadPriority(const uintptr_t* args) {
  const int32_t priority = argInt(args, 1);
  // One thread only, and nothing to schedule: the call is checked, no more.
  const bool valid = argInt(args, 0) == 0 && priority >= MIN_PRIORITY &&
                     priority <= MAX_PRIORITY;
  return returnsStatus(valid ? 0 : ERR_INVALID);
}

// --- Message queues ----------------------------------------------------------

Queue* findQueue(int32_t id) {
  if (id < 0 || static_cast<uint32_t>(id) >= MAX_QUEUES) return nullptr;
  return kernel.queues[id].used ? &kernel.queues[id] : nullptr;
}

Outcome createMessageQueue(const uintptr_t* args) {
  uintptr_t* storage = reinterpret_cast<uintptr_t*>(args[0]);
  const uint32_t count = argWord(args, 1);
  if (nextFault(FaultKind::Queue) != nullptr) {
    return returnsStatus(ERR_NO_RESOURCES, true);
  }
  if (storage == nullptr || count == 0 || count > MAX_QUEUE_MESSAGES ||
      (reinterpret_cast<uintptr_t>(storage) % sizeof(uintptr_t)) != 0) {
    return returnsStatus(ERR_INVALID);
  }
  for (uint32_t id = 0; id < MAX_QUEUES; ++id) {
    Queue& q = kernel.queues[id];
    if (q.used) continue;
    q = Queue{true, storage, count, 0, 0};
    return returnsStatus(static_cast<int32_t>(id));
  }
  return returnsStatus(ERR_NO_RESOURCES);
}

// Posts a message; the caller has made sure there is room.
void post(Queue* q, uintptr_t message) {
  uint32_t tail = q->head + q->count;
  if (tail >= q->capacity) tail -= q->capacity;
  q->storage[tail] = message;
  ++q->count;
}

uintptr_t take(Queue* q) {
  const uintptr_t message = q->storage[q->head];
  if (++q->head == q->capacity) q->head = 0;
  --q->count;
  return message;
}

Outcome receiveMessage(const uintptr_t* args) {
  const int32_t id = argInt(args, 0);
  uintptr_t* slot = reinterpret_cast<uintptr_t*>(args[1]);
  Queue* q = findQueue(id);
  if (nextFault(FaultKind::Receive) != nullptr) {
    // The completion that was waiting is lost with the failed receive.
    if (q != nullptr && q->count > 0) take(q);
    return returnsStatus(ERR_INTERRUPTED, true);
  }
  if (q == nullptr || slot == nullptr || argWord(args, 2) != 0) {
    return returnsStatus(ERR_INVALID);
  }
  if (q->count == 0) {
    // Every command completes at submission, so an empty queue stays empty.
    Text reason = hangReason();
    textPut(&reason, "it waits on message queue ");
    textPutDecimal(&reason, id);
    textPut(&reason, ", which is empty, with no command outstanding");
    return ends(KernelAction::Hung, ERR_WOULD_HANG);
  }
  *slot = take(q);
  return returnsStatus(0);
}

// --- Heaps -------------------------------------------------------------------

Heap* findHeap(int32_t id) {
  if (id < 0 || static_cast<uint32_t>(id) >= MAX_HEAPS) return nullptr;
  return kernel.heaps[id].used ? &kernel.heaps[id] : nullptr;
}

// A heap may lie at [base, base + size), clear of every other heap.
bool heapRegionValid(uintptr_t base, uint32_t size) {
  if (!heapRegionUsable(base, size)) return false;
  for (const Heap& h : kernel.heaps) {
    if (heapOverlaps(h, base, size)) return false;
  }
  return true;
}

Outcome createHeap(const uintptr_t* args) {
  const uintptr_t base = args[0];
  const uint32_t size = argWord(args, 1);
  if (nextFault(FaultKind::Heap) != nullptr) {
    return returnsStatus(ERR_NO_MEMORY, true);
  }
  if (!heapRegionValid(base, size)) return returnsStatus(ERR_INVALID);
  for (uint32_t id = 0; id < MAX_HEAPS; ++id) {
    Heap& h = kernel.heaps[id];
    if (h.used) continue;
    if (!kernel.platform->mapRegion(base, size)) {
      return returnsStatus(ERR_NO_MEMORY);
    }
    heapStart(&h, base, size);
    return returnsStatus(static_cast<int32_t>(id));
  }
  return returnsStatus(ERR_NO_RESOURCES);
}

Outcome alloc(const uintptr_t* args) {
  if (nextFault(FaultKind::Alloc) != nullptr) return returns(0, true);
  Heap* h = findHeap(argInt(args, 0));
  return returns(h != nullptr ? heapAllocate(h, argWord(args, 1)) : 0);
}

Outcome freeBlock(const uintptr_t* args) {
  const uintptr_t block = args[1];
  if (nextFault(FaultKind::Free) != nullptr) {
    return returnsStatus(ERR_INVALID, true);
  }
  Heap* h = findHeap(argInt(args, 0));
  const bool freed = h != nullptr && heapFree(h, block);
  return returnsStatus(freed ? 0 : ERR_INVALID);
}

// --- The device and its handles ----------------------------------------------

bool handleOpen(int32_t id) {
  for (const Handle& h : kernel.handles) {
    if (h.used && h.id == id) return true;
  }
  return false;
}

// Registers an open handle with the given id.
bool addHandle(int32_t id) {
  for (Handle& h : kernel.handles) {
    if (h.used) continue;
    h = Handle{true, id};
    return true;
  }
  return false;
}

Outcome open(const uintptr_t* args) {
  const char* path = reinterpret_cast<const char*>(args[0]);
  if (const Fault* fault = nextFault(FaultKind::Open)) {
    // A forced handle of zero or more opens the device under that number.
    const int32_t forced = static_cast<int32_t>(fault->value);
    if (forced >= 0 && !addHandle(forced)) {
      return returnsStatus(ERR_MAX_CONNECTIONS, true);
    }
    return returnsStatus(forced, true);
  }
  if (path == nullptr || pathLength(path) == MAX_PATH) {
    return returnsStatus(ERR_INVALID);
  }
  if (!stringEqual(path, DEVICE_PATH)) return returnsStatus(ERR_NO_SUCH_PATH);
  if (!addHandle(kernel.nextHandle)) return returnsStatus(ERR_MAX_CONNECTIONS);
  return returnsStatus(kernel.nextHandle++);
}

// The drive command of both ioctl operations, from their second argument to
// their sixth, answered by the device.
DriveAnswer driveCommand(const uintptr_t* args) {
  const DriveRequest request{
      argWord(args, 1), reinterpret_cast<const uint8_t*>(args[2]),
      argWord(args, 3), reinterpret_cast<void*>(args[4]), argWord(args, 5)};
  return kernel.device.command(kernel.device.self, request);
}

Outcome ioctl(const uintptr_t* args) {
  if (!handleOpen(argInt(args, 0))) return returnsStatus(ERR_INVALID);
  const DriveAnswer answer = driveCommand(args);
  return returnsStatus(static_cast<int32_t>(answer.result), answer.injected);
}

// Why a submission is refused, or 0 when it is accepted (then `q` and
// `record` are usable); *injected tells whether a fault refused it.
int32_t submissionRefusal(int32_t handle, const Queue* q, uintptr_t record,
                          bool* injected) {
  *injected = nextFault(FaultKind::Submit) != nullptr;
  if (*injected) return ERR_QUEUE_FULL;
  if (!handleOpen(handle) || q == nullptr || record == 0 || record % 4 != 0) {
    return ERR_INVALID;
  }
  // Its answer would not fit: refused, so that every accepted command is
  // answered.
  if (q->count == q->capacity) return ERR_QUEUE_FULL;
  return 0;
}

Outcome ioctlAsync(const uintptr_t* args) {
  Queue* q = findQueue(argInt(args, 6));
  const uintptr_t record = args[7];
  bool injected = false;
  const int32_t refusal =
      submissionRefusal(argInt(args, 0), q, record, &injected);
  if (refusal != 0) return returnsStatus(refusal, injected);
  const DriveAnswer answer = driveCommand(args);
  // The whole record is the kernel's to fill: the drive result in its word,
  // zero in every other.
  iop::CompletionRecord* done =
      reinterpret_cast<iop::CompletionRecord*>(record);
  for (iop::u32& word : done->words) word = 0;
  done->words[iop::COMPLETION_RESULT_WORD] = answer.result;
  post(q, record);
  Outcome outcome = returnsStatus(0);
  outcome.reported = true;
  outcome.report = answer.result;
  outcome.reportInjected = answer.injected;
  return outcome;
}

// --- Dispatch ----------------------------------------------------------------

struct Operation {
  uint32_t number;
  Outcome (*run)(const uintptr_t* args);
  TraceShape trace;
};

constexpr ResultKind STATUS = ResultKind::Status;
constexpr uint32_t READ_KIND = static_cast<uint32_t>(FaultKind::Read);

// The ioctl line: the command, its block and the output length; its result
// is the drive result, or a kernel error.
constexpr TraceShape IOCTL_TRACE = {"ioctl",
                                    {{"", 1, ArgKind::Code},
                                     {"in", 2, ArgKind::Block},
                                     {"out", 5, ArgKind::Count}},
                                    nullptr,
                                    STATUS};

// The asynchronous one's: the same and the queue, the drive result it
// posted, and the submission's status.
constexpr TraceShape asyncTrace(TraceShape shape) {
  shape.name = "ioctl-async";
  shape.args[3] = {"queue", 6, ArgKind::Int};
  shape.report = "result";
  return shape;
}

// The ten operations and their trace lines.
// clang-format off
constexpr Operation OPERATIONS[] = {
    {iop::KRN_OP_DESTROY_THREAD, destroyThread,
     {"destroy-thread", {{"thread", 0, ArgKind::Int}}, nullptr, STATUS}},
    {iop::KRN_OP_SET_THREAD_PRIORITY, setThreadPriority,
     {"set-priority",
      {{"thread", 0, ArgKind::Int}, {"priority", 1, ArgKind::Int}},
      nullptr, STATUS}},
    {iop::KRN_OP_CREATE_MESSAGE_QUEUE, createMessageQueue,
     {"create-queue", {{"count", 1, ArgKind::Count}}, nullptr, STATUS}},
    {iop::KRN_OP_RECEIVE_MESSAGE, receiveMessage,
     {"receive", {{"queue", 0, ArgKind::Int}, {"flags", 2, ArgKind::Count}},
      nullptr, STATUS}},
    {iop::KRN_OP_CREATE_HEAP, createHeap,
     {"create-heap", {{"base", 0, ArgKind::Address}, {"size", 1, ArgKind::Hex}},
      nullptr, STATUS}},
    {iop::KRN_OP_ALLOC, alloc,
     {"alloc", {{"heap", 0, ArgKind::Int}, {"size", 1, ArgKind::Count}},
      nullptr, ResultKind::Address}},
    {iop::KRN_OP_FREE, freeBlock,
     {"free", {{"heap", 0, ArgKind::Int}, {"block", 1, ArgKind::Address}},
      nullptr, STATUS}},
    {iop::KRN_OP_OPEN, open,
     {"open", {{"path", 0, ArgKind::Path}, {"mode", 1, ArgKind::Count}},
      nullptr, STATUS}},
    {iop::KRN_OP_IOCTL, ioctl, IOCTL_TRACE},
    {iop::KRN_OP_IOCTL_ASYNC, ioctlAsync, asyncTrace(IOCTL_TRACE)},
};
// clang-format on

// An operation the stand-in does not provide.
constexpr TraceShape OTHER_OPERATION = {
    "kernel-call", {{"", 0, ArgKind::Code}}, nullptr, STATUS};

TraceResult traceResult(const Outcome& outcome, uint32_t read) {
  const KernelAction action = outcome.result.action;
  const char* word = action == KernelAction::ThreadEnded ? "ended"
                     : action == KernelAction::Hung      ? "hung"
                                                         : nullptr;
  return TraceResult{outcome.result.value,
                     word,
                     outcome.injected,
                     outcome.reported,
                     outcome.report,
                     outcome.reportInjected,
                     read};
}

}  // namespace

void kernelStart(const KernelConfig* config) {
  kernel.platform = config->platform;
  faultStateStart(&kernel.faults, config->faults);
  kernel.modelDrive = ModelDrive{config->platform, &kernel.faults,
                                 config->builtinDisc, config->discSize};
  kernel.device = config->device != nullptr ? *config->device
                                            : modelDevice(&kernel.modelDrive);
  for (Queue& q : kernel.queues) q.used = false;
  for (Heap& h : kernel.heaps) h.used = false;
  for (Handle& h : kernel.handles) h.used = false;
  kernel.nextHandle = 0;
  traceStart(config->platform, config->trace, config->regions,
             config->regionCount);
  consoleStart(config->platform, config->expectedMd5, &kernel.faults);
}

Device kernelModelDevice() { return modelDevice(&kernel.modelDrive); }

const FaultState* kernelFaults() { return &kernel.faults; }

KernelResult kernelCall(uint32_t operation, const uintptr_t args[8]) {
  for (const Operation& op : OPERATIONS) {
    if (op.number != operation) continue;
    char bytes[LINE_BYTES];
    Text line = textOver(bytes, sizeof bytes);
    traceBegin(&line, op.trace, args);
    // A call that reached the drive with a read command counted one more
    // read: its number, as read@K counts them, goes into its line.
    const uint32_t readsBefore = kernel.faults.calls[READ_KIND];
    const Outcome outcome = op.run(args);
    const uint32_t reads = kernel.faults.calls[READ_KIND];
    traceEnd(&line, op.trace,
             traceResult(outcome, reads != readsBefore ? reads : 0));
    return outcome.result;
  }
  char bytes[LINE_BYTES];
  Text line = textOver(bytes, sizeof bytes);
  textPut(&line, "kernel: operation ");
  textPutHex(&line, operation, 2);
  textPut(&line, " is not provided by the stand-in");
  kernel.platform->diagnostic(line.buffer);
  const uintptr_t number[] = {operation};
  const Outcome refused = returnsStatus(ERR_INVALID);
  traceCall(OTHER_OPERATION, number, traceResult(refused, 0));
  return refused.result;
}

int32_t heapBlocksInUse(int32_t heap) {
  const Heap* h = findHeap(heap);
  return h != nullptr ? static_cast<int32_t>(h->blockCount) : -1;
}

}  // namespace standin
