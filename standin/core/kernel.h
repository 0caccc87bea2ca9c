// The stand-in microkernel and its "/dev/di" drive: one dispatcher for the
// ten kernel operations the program calls, one for its semihosting
// requests, and the rules that turn a run's end into the runner's exit
// status. Written once, freestanding, for every platform that runs the
// program: the host runner calls it from its KRN_ functions, the emulator
// from its trap handler. Everything platform-specific comes in through
// Platform.
//
// Arguments arrive as machine words in the order of the call: integers in
// their low 32 bits, addresses whole. Results leave the same way.
#ifndef STANDIN_CORE_KERNEL_H
#define STANDIN_CORE_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/faults.h"

namespace standin {

// Kernel results. The program names the first, the fifth and the sixth.
inline constexpr int32_t ERR_ACCESS = -1;
inline constexpr int32_t ERR_INVALID = -2;     // no such id, handle, block
inline constexpr int32_t ERR_NO_MEMORY = -3;   // heap region unusable
inline constexpr int32_t ERR_QUEUE_FULL = -4;  // submission refused
inline constexpr int32_t ERR_MAX_CONNECTIONS = -5;
inline constexpr int32_t ERR_NO_SUCH_PATH = -6;
inline constexpr int32_t ERR_NO_RESOURCES = -7;  // no queue or heap left
inline constexpr int32_t ERR_INTERRUPTED = -8;   // receive failed
inline constexpr int32_t ERR_WOULD_HANG = -9;    // value of a Hung result

// Limits of the stand-in.
inline constexpr uint32_t MAX_QUEUES = 4;
inline constexpr uint32_t MAX_QUEUE_MESSAGES = 8;
inline constexpr uint32_t MAX_HEAPS = 4;
inline constexpr uint32_t MAX_HEAP_BLOCKS = 64;
inline constexpr uint32_t MAX_HANDLES = 4;
// Every heap block is preceded by a header of this many bytes, and sizes
// are rounded up to whole words: blocks are word-aligned and no more.
inline constexpr uint32_t HEAP_BLOCK_HEADER = 8;

// The one semihosting request the program makes.
inline constexpr uint32_t SEMIHOSTING_SYS_WRITE0 = 4;

// The runner's exit statuses.
inline constexpr int STATUS_THREAD_ENDED = 0;
inline constexpr int STATUS_MD5_MISMATCH = 1;
inline constexpr int STATUS_USAGE = 2;
inline constexpr int STATUS_STOPPED_IN_EXIT = 3;
inline constexpr int STATUS_HUNG = 4;

enum class KernelAction : uint32_t {
  Return,       // hand `value` back to the program as the call's result
  ThreadEnded,  // KRN_DestroyThread ended the calling thread
  Hung,         // the program can never make progress: stop it
};

struct KernelResult {
  uintptr_t value;
  KernelAction action;
};

// What the core needs from the platform it runs on. Lines carry no
// newline.
struct Platform {
  // One line of the runner's own, for stderr (the platform adds its prefix).
  void (*diagnostic)(const char* line);
  // One trace line; called only while tracing.
  void (*trace)(const char* line);
  // Bytes the program wrote to its debug console, in order, untranslated.
  void (*console)(const char* text, size_t length);
  // Bytes [offset, offset + length) of the platform's disc image, inside
  // its size; false on a read error (after a diagnostic). Unused for the
  // built-in disc.
  bool (*readDisc)(uint64_t offset, uint8_t* dst, uint32_t length);
  // Makes [base, base + size) memory the program may use, for a heap;
  // false if it cannot (after a diagnostic).
  bool (*mapRegion)(uintptr_t base, uint32_t size);
};

struct KernelConfig {
  const Platform* platform;
  const FaultPlan* faults;  // null: no faults
  bool trace;
  bool builtinDisc;         // true: serve the built-in disc
  uint64_t discSize;        // else: the platform's image of this size
  const char* expectedMd5;  // 32 lower-case hex digits, or null
};

// Starts a fresh kernel: no queues, heaps or open handles, fault counters
// at zero. The config is copied; the platform and the strings it points
// to must outlive the run.
void kernelStart(const KernelConfig* config);

// Operation `operation` (KRN_OP_ numbers: 0x02 KRN_DestroyThread ...
// 0x28 KRN_IoctlAsync) with its arguments in order.
KernelResult kernelCall(uint32_t operation, const uintptr_t args[8]);

// A semihosting request: SYS_WRITE0 goes to the console (and the trace and
// the watch for the digest line); every other request answers -1.
uintptr_t semihostingCall(uint32_t operation, uintptr_t word);

// The program has entered exit's endless loop with `status`.
void programExited(int32_t status);

enum class RunEnd : uint32_t {
  ThreadEnded,    // KRN_DestroyThread ended the program's thread
  StoppedInExit,  // the program spun in exit(status) and was stopped
  Hung,           // the program could make no progress and was stopped
};

// The runner's exit status for a run that ended so, with its diagnostic
// line when there is one to say: a stop in exit is 3, a hang 4 (with
// `reason`, or when null why the last Hung action was given), a thread
// that ended 0 unless the expected digest line is missing or differs (1).
int finishRun(RunEnd end, int32_t exitStatus, const char* reason);

// For tests: blocks in use in heap `heap`, or -1 when there is no such heap.
int32_t heapBlocksInUse(int32_t heap);

}  // namespace standin

#endif
