// Fault plans: which kernel calls and drive commands the stand-in makes
// fail, and how. A plan is parsed from `--fault SPEC` options.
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
  Alloc,      // alloc[@K]=fail: KRN_Alloc returns null
  Free,       // free[@K]=fail: KRN_Free returns an error
  Receive,    // receive[@K]=fail: the receive fails, its message is lost
  Submit,     // submit[@K]=refuse: KRN_IoctlAsync refuses, posts nothing
  Reset,      // reset[@K]=R: the drive answers DI_CMD_RESET with R
  Cmd86,      // cmd86[@K]=R: the drive answers DI_CMD_86 with R
  DiskId,     // diskid[@K]=R: the drive answers DI_CMD_READ_DISK_ID with R
  Read,       // read[@K]=R: the drive answers DI_CMD_READ with R
  Partition,  // partition[@K]=R: the drive answers DI_CMD_OPEN_PARTITION
  Destroy,    // destroy=return: KRN_DestroyThread returns to its caller
};
inline constexpr uint32_t FAULT_KIND_COUNT = 13;

struct Fault {
  // The text it was parsed from, as given; it must outlive the plan.
  const char* spec;
  FaultKind kind;
  // Which call of the kind fails, counted from 1; 0 for every call.
  uint32_t call;
  // open: the result (a signed 32-bit value); drive kinds: the drive
  // result answered; unused otherwise.
  uint32_t value;
};

// A plan holds at most this many faults: far more than a plan written by
// hand, and the stand-in keeps no heap to grow one. addFault refuses more.
inline constexpr uint32_t MAX_FAULTS = 1024;

// The fault text of a fault, or "" for one that was not parsed from one.
inline const char* faultSpec(const Fault& fault) {
  return fault.spec != nullptr ? fault.spec : "";
}

struct FaultPlan {
  Fault faults[MAX_FAULTS];
  uint32_t count;
};

// Drive results that a fault may name.
inline constexpr uint32_t FAULT_RESULT_ERROR = iop::DI_RES_ERROR;  // "error"
inline constexpr uint32_t FAULT_RESULT_TIMEOUT =
    iop::DI_RES_TIMEOUT;  // "timeout"

// Parses one SPEC. On success fills *fault and returns true. Otherwise
// writes a one-line reason (no newline, quoting the fault text) into `error`.
bool parseFault(const char* spec, Fault* fault, char* error, size_t errorSize);

// Adds `fault` to the plan. Two faults for the same call (the same kind and
// the same @K, or both without one) must agree: the same value, however
// written (read@5=error and read@5=2 agree), and the second is then kept
// but changes nothing. False, with a one-line reason in `error` naming both
// faults, when they disagree or the plan is full.
bool addFault(FaultPlan* plan, const Fault& fault, char* error,
              size_t errorSize);

// The fault that applies to call number `call` (from 1) of `kind`, or null.
// A fault naming the call (@K) wins over one for every call; among equals
// the first given wins.
const Fault* findFault(const FaultPlan* plan, FaultKind kind, uint32_t call);

// A plan in use: the plan, how many calls of each kind it has seen and
// which of its faults have made a result.
struct FaultState {
  FaultPlan plan;
  uint32_t calls[FAULT_KIND_COUNT];
  bool fired[MAX_FAULTS];
};

// Starts counting afresh under a copy of `plan` (null: no faults).
void faultStateStart(FaultState* state, const FaultPlan* plan);

// Counts one more call of `kind` and returns the fault for it, if any,
// which the caller then uses: it is marked as fired.
const Fault* nextFault(FaultState* state, FaultKind kind);

// The same for a caller that may find the call cannot take the fault (a
// drive command too malformed to answer): it counts and returns the fault,
// and the caller marks it with faultFired when it makes the result.
const Fault* countFault(FaultState* state, FaultKind kind);
void faultFired(FaultState* state, const Fault* fault);

// The faults of the plan in use that have made no result so far, in the
// order given, one for each fault text (of identical faults, the first):
// writes up to `max` of them into `out` and returns how many there are.
uint32_t unfiredFaults(const FaultState* state, const Fault** out,
                       uint32_t max);

}  // namespace standin

#endif
