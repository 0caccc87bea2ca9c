// Fault plans: which kernel calls and drive commands the stand-in makes
// fail, and how. A plan is parsed from `--fault KIND[WHERE]=ANSWER`
// options by one grammar:
//
//   KIND    a row of FAULT_KINDS below: which answers it takes and whether
//           it takes a where
//   WHERE   nothing        every call of the kind
//           @K             the K-th call (from 1)
//           @K-L           calls K to L
//           /N             every N-th call: N, 2N, 3N, ...
//           :START-END     reads whose 1 KiB block overlaps the disc bytes
//                          [START, END) (decimal, or hex after 0x)
//           %P             each read with probability P percent (0 to
//                          100, up to two decimals), drawn from the seed
//   ANSWER  fail, refuse, return (the kind's one way to fail), N (open's
//           result), R (timeout, error or a drive result number), corrupt
//           or slow:MS
//
// The kernel's model drive answers the faults placed by call number
// (nothing, @K, @K-L, /N) with fail, refuse, return, N or R; the run's
// drive (disc_faults.h) answers the rest: by disc position, by chance,
// corrupt and slow.
#ifndef STANDIN_CORE_FAULTS_FAULTS_H
#define STANDIN_CORE_FAULTS_FAULTS_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/program_facts.h"

namespace standin {

enum class FaultKind : uint8_t {
  Open,       // open=N: KRN_Open returns N (N >= 0: the device opens as N)
  Queue,      // queue=fail: KRN_CreateMessageQueue fails
  Heap,       // heap=fail: KRN_CreateHeap fails
  Alloc,      // alloc[WHERE]=fail: KRN_Alloc returns null
  Free,       // free[WHERE]=fail: KRN_Free returns an error
  Receive,    // receive[WHERE]=fail: the receive fails, its message is lost
  Submit,     // submit[WHERE]=refuse: KRN_IoctlAsync refuses, posts nothing
  Reset,      // reset[WHERE]=R: the drive answers DI_CMD_RESET with R
  Cmd86,      // cmd86[WHERE]=R: the drive answers DI_CMD_86 with R
  DiskId,     // diskid[WHERE]=R: the drive answers DI_CMD_READ_DISK_ID
  Read,       // read[WHERE]=A: the drive answers DI_CMD_READ with A
  Partition,  // partition[WHERE]=R: the drive answers DI_CMD_OPEN_PARTITION
  Destroy,    // destroy=return: KRN_DestroyThread returns to its caller
};

// The answers a kind takes (FaultKindInfo::answers), one bit each.
inline constexpr uint8_t TAKES_FAIL = 1u << 0;     // fail
inline constexpr uint8_t TAKES_REFUSE = 1u << 1;   // refuse
inline constexpr uint8_t TAKES_RETURN = 1u << 2;   // return
inline constexpr uint8_t TAKES_NUMBER = 1u << 3;   // N, a signed result
inline constexpr uint8_t TAKES_RESULT = 1u << 4;   // timeout, error, number
inline constexpr uint8_t TAKES_CORRUPT = 1u << 5;  // corrupt
inline constexpr uint8_t TAKES_SLOW = 1u << 6;     // slow:MS

// The wheres a kind takes (FaultKindInfo::wheres).
inline constexpr uint8_t PLACED_BY_CALL = 1u << 0;    // @K, @K-L, /N
inline constexpr uint8_t PLACED_ON_DISC = 1u << 1;    // :START-END
inline constexpr uint8_t PLACED_BY_CHANCE = 1u << 2;  // %P

struct FaultKindInfo {
  const char* name;
  FaultKind kind;
  uint8_t answers;  // TAKES_*
  uint8_t wheres;   // PLACED_*; 0: every call only
};

inline constexpr uint8_t DRIVE_ANSWERS = TAKES_RESULT;

// The one table of kinds, in the order of FaultKind.
inline constexpr FaultKindInfo FAULT_KINDS[] = {
    {"open", FaultKind::Open, TAKES_NUMBER, 0},
    {"queue", FaultKind::Queue, TAKES_FAIL, 0},
    {"heap", FaultKind::Heap, TAKES_FAIL, 0},
    {"alloc", FaultKind::Alloc, TAKES_FAIL, PLACED_BY_CALL},
    {"free", FaultKind::Free, TAKES_FAIL, PLACED_BY_CALL},
    {"receive", FaultKind::Receive, TAKES_FAIL, PLACED_BY_CALL},
    {"submit", FaultKind::Submit, TAKES_REFUSE, PLACED_BY_CALL},
    {"reset", FaultKind::Reset, DRIVE_ANSWERS, PLACED_BY_CALL},
    {"cmd86", FaultKind::Cmd86, DRIVE_ANSWERS, PLACED_BY_CALL},
    {"diskid", FaultKind::DiskId, DRIVE_ANSWERS, PLACED_BY_CALL},
    {"read", FaultKind::Read, DRIVE_ANSWERS | TAKES_CORRUPT | TAKES_SLOW,
     PLACED_BY_CALL | PLACED_ON_DISC | PLACED_BY_CHANCE},
    {"partition", FaultKind::Partition, DRIVE_ANSWERS, PLACED_BY_CALL},
    {"destroy", FaultKind::Destroy, TAKES_RETURN, 0},
};

inline constexpr uint32_t FAULT_KIND_COUNT =
    sizeof FAULT_KINDS / sizeof FAULT_KINDS[0];

constexpr bool faultKindsInOrder() {
  for (uint32_t i = 0; i < FAULT_KIND_COUNT; ++i) {
    if (static_cast<uint32_t>(FAULT_KINDS[i].kind) != i) return false;
  }
  return true;
}
static_assert(faultKindsInOrder(), "FAULT_KINDS follows FaultKind's order");
static_assert(static_cast<uint32_t>(FaultKind::Destroy) + 1 == FAULT_KIND_COUNT,
              "every kind has its row");

enum class FaultWhere : uint8_t {
  Every,   // no where: every call of the kind
  Calls,   // @K, @K-L, /N: calls first..last that are multiples of `every`
  Disc,    // :START-END: reads whose block overlaps [start, end)
  Chance,  // %P: each read with probability `chance`
};

enum class FaultAnswer : uint8_t {
  Word,     // fail, refuse or return: the kind's one way to fail
  Number,   // open=N: the call returns `value` (a signed 32-bit value)
  Result,   // the drive answers the drive result `value`
  Corrupt,  // the drive answers success with one bit of the block flipped
  Slow,     // the drive's own answer, after `value` milliseconds
};

struct Fault {
  // The text it was parsed from, as given; it must outlive the plan.
  const char* spec;
  FaultKind kind;
  FaultWhere where;
  FaultAnswer answer;
  uint32_t value;  // Number, Result: the result; Slow: milliseconds
  // Every and Calls: the calls it covers, counted from 1 (every call:
  // 1 to 4294967295, every 1).
  uint32_t first;
  uint32_t last;
  uint32_t every;
  uint64_t start;  // Disc: disc bytes [start, end)
  uint64_t end;
  uint32_t chance;  // Chance: in hundredths of a percent, 0 to 10000
};

// A plan holds at most MAX_FAULTS faults answered by the kernel's model
// drive (placed by call number) and MAX_DISC_FAULTS answered by the run's
// drive (by disc position, by chance, corrupt and slow): far more than a
// plan written by hand, and the stand-in keeps no heap to grow one. A range
// @K-L or an every-N-th /N is one fault, whatever calls it covers. addFault
// refuses more.
inline constexpr uint32_t MAX_FAULTS = 1024;
inline constexpr uint32_t MAX_DISC_FAULTS = 64;
inline constexpr uint32_t MAX_PLAN_FAULTS = MAX_FAULTS + MAX_DISC_FAULTS;
inline constexpr uint32_t MAX_SLOW_MILLISECONDS = 60000;

// The fault text of a fault, or "" for one that was not parsed from one.
inline const char* faultSpec(const Fault& fault) {
  return fault.spec != nullptr ? fault.spec : "";
}

struct FaultPlan {
  Fault faults[MAX_PLAN_FAULTS];
  uint32_t count;
};

// Drive results that a fault may name.
inline constexpr uint32_t FAULT_RESULT_ERROR = iop::DI_RES_ERROR;  // "error"
inline constexpr uint32_t FAULT_RESULT_TIMEOUT =
    iop::DI_RES_TIMEOUT;  // "timeout"

// The fault's normalised text, which parses back to the same fault:
// KIND, then @K, @K-L, /N, :0xSTART-0xEND (lower-case hex) or %P (no
// trailing zeros) or nothing, then =ANSWER with the answer's word
// (fail, refuse, return, timeout, error, corrupt, slow:MS) or its number
// in decimal. At most MAX_FAULT_TEXT bytes and the NUL.
inline constexpr size_t MAX_FAULT_TEXT = 64;
void faultText(const Fault& fault, char* out, size_t size);

// Parses one SPEC. On success fills *fault and returns true. Otherwise
// writes a one-line reason (no newline, quoting the fault text) into `error`.
bool parseFault(const char* spec, Fault* fault, char* error, size_t errorSize);

// The run's drive answers it (disc_faults.h), not the kernel's model drive.
bool isDiscFault(const Fault& fault);

// Whether the fault covers call number `call` (from 1) of its kind: a fault
// placed by call number (none, @K, @K-L, /N) that names the call.
bool faultCoversCall(const Fault& fault, uint32_t call);

// Adds `fault` to the plan. Two faults that can answer the same call
// differently disagree: the same kind, both placed by call number, both
// for every call or with schedules that meet (read@3-5 and read@4, read/2
// and read@6, read/2 and read/3 at call 6), and a different answer, however
// written (read@5=error and read@5=2 agree). A fault for every call meets
// none with a schedule: the one with a schedule wins its calls. Faults
// placed by disc position or by chance never disagree: their precedence
// is disc_faults.h's. False, with a one-line reason in `error` naming both
// faults (the one the kernel's model drive answers first), when they
// disagree, the plan is full, or the read%P faults add up to more than 100%.
bool addFault(FaultPlan* plan, const Fault& fault, char* error,
              size_t errorSize);

// The fault of the kernel's model drive that applies to call number `call`
// (from 1) of `kind`, or null. A fault with a schedule wins over one for
// every call; among equals the first given wins.
const Fault* findFault(const FaultPlan* plan, FaultKind kind, uint32_t call);

// A plan in use: the plan, how many calls of each kind it has seen and
// which of its faults have made a result.
struct FaultState {
  FaultPlan plan;
  uint32_t calls[FAULT_KIND_COUNT];
  bool fired[MAX_PLAN_FAULTS];
};

// Starts counting afresh under a copy of `plan` (null: no faults).
void faultStateStart(FaultState* state, const FaultPlan* plan);

// Counts one more call of `kind` and returns the fault for it, if any,
// which the caller then uses: it is marked as fired.
const Fault* nextFault(FaultState* state, FaultKind kind);

// The same for a caller that may find the call cannot take the fault (a
// drive command too malformed to answer): it counts and returns the fault,
// and the caller marks it with faultFired when it makes the result. Every
// fault of the plan that covers the call with the same answer fires with
// it.
const Fault* countFault(FaultState* state, FaultKind kind);
void faultFired(FaultState* state, const Fault* fault);

// Marks `fault` (of `plan`) and every other fault of the plan that the same
// drive answers, of the same kind and answer, covering the same call
// (`call`) or, for a disc fault, the same block (at disc byte `offset`), as
// fired in `fired` (one flag per fault of the plan), and logs the answer
// of `fault` (firedLog).
void markFired(const FaultPlan* plan, bool* fired, const Fault* fault,
               uint32_t call, uint64_t offset);

// Whether the fault by disc position covers the 1 KiB block at `offset`.
bool faultCoversBlock(const Fault& fault, uint64_t offset);

// The log of the answers the plan's faults made in the run, for --shrink
// (shrink.h): which fault (its place in the plan) answered which call of
// its kind (a read's number for the run's drive too), in the order they
// came. markFired adds to it, for both drives; a fault that fires with
// another is not logged, only the one that made the answer. At most
// MAX_FIRED_LOG answers are kept; a fault that fired once more is marked
// as lost, so that the shrink keeps it as it was given.
inline constexpr uint32_t MAX_FIRED_LOG = 1024;

struct FiredAnswer {
  uint32_t fault;  // its place in the plan
  uint32_t call;   // the call of its kind it answered, from 1
};

struct FiredLog {
  FiredAnswer answers[MAX_FIRED_LOG];
  uint32_t count;
  bool lost[MAX_PLAN_FAULTS];  // it fired once more than the log could hold
};

// Forgets the last run's answers.
void firedLogStart();

// Fault `fault` (its place in the plan) answered call number `call`.
void firedLogAdd(uint32_t fault, uint32_t call);

// The run's log so far.
const FiredLog* firedLog();

// The kernel's faults of the plan in use that have made no result so far,
// in the order given, one for each fault text (of identical faults, the
// first): writes up to `max` of them into `out` and returns how many there
// are. The run's drive names its own (discFaultsUnfired).
uint32_t unfiredFaults(const FaultState* state, const Fault** out,
                       uint32_t max);

}  // namespace standin

#endif
