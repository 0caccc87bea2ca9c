// The run's drive: the model drive behind a Device of its own that places
// faults by where the disc is read, not by call number, records every read
// the program sends (block_log.h) and keeps the progress line up to date.
//
// Faults it answers (faults.h), of kind read:
//   read:START-END=A   every read whose 1 KiB block overlaps the disc bytes
//                      [START, END)
//   read%P=A           each read with probability P percent, drawn from
//                      the run's seed
//   read[WHERE]=corrupt  and read[WHERE]=slow:MS, for the calls WHERE names
//                      (nothing, @K, @K-L or /N): the two answers below
// where A is an answer: timeout, error or a number (the drive result), or
//   corrupt            the drive answers success with one bit of the block
//                      flipped (which bit: from the seed and the offset)
//   slow:MS            the drive's own answer, after MS milliseconds
// A disc given as bad areas (--bad-map, a ddrescue mapfile) answers error
// to every read of a block that overlaps one.
//
// Precedence for one read: a fault of the kernel's model drive (placed by
// call number), then the first corrupt or range fault that covers the read
// in the order given, then the bad map, then the chance faults (one draw
// per read; their percentages add up, at most 100). A slow fault delays
// whichever answer comes; a read matched by several slow faults waits for
// the first.
#ifndef STANDIN_CORE_FAULTS_DISC_FAULTS_H
#define STANDIN_CORE_FAULTS_DISC_FAULTS_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/faults/faults.h"
#include "standin/core/kernel/drive.h"
#include "standin/core/kernel/kernel_platform.h"
#include "standin/core/record/mapfile.h"

namespace standin {

// Whether the plan draws on the seed (a chance or a corrupt fault).
bool discFaultsUseSeed(const FaultPlan* plan);

// The drive's clock, from the runner's platform; either may be null (then
// no time is measured, and a slow read does not wait).
struct DriveClock {
  uint64_t (*monotonicMicros)();
  void (*sleepMicros)(uint64_t micros);
};

struct DiscFaultSetup {
  const FaultPlan* plan;  // null: none; the drive takes its own faults
  const BadMap* badMap;   // null: none
  uint64_t seed;
  DriveClock clock;
  // Where the progress line goes: null for none. Called with the whole
  // line, or with an empty one to clear it; at most ten times a second.
  void (*progress)(const char* line, size_t length);
};

// The device for KernelConfig::device: it hands every command to `inner`
// (set by discFaultsStart) and answers reads as the plan says.
const Device* discFaultsDevice();

// A copy of `inner` whose readDisc notes a failure as a read error of the
// disc source (a real one), as opposed to a read past the disc's end,
// which the model drive refuses without asking the platform. The model
// drive must read through it for real errors to be told apart.
const Platform* discFaultsPlatform(const Platform* inner);

// Starts a run: forgets the records and counts of the last one, and hands
// the commands on to `inner` (the kernel's model drive).
void discFaultsStart(const DiscFaultSetup& setup, const Device& inner);

// The progress line is cleared if it is shown; before any other output to
// the terminal. Cheap when it is not.
void discFaultsClearProgress();

// The run has ended: the progress line is cleared for good.
void discFaultsFinish();

// The seed's default when none is given: from the platform's clock.
uint64_t seedFromClock(uint64_t micros);

// The fault texts of the plan's faults that made no answer in the run, in
// the order given: writes up to `max` of them into `out` and returns how
// many there are.
uint32_t discFaultsUnfired(const char** out, uint32_t max);

// Whether fault `index` of the run's plan made an answer of this drive.
bool discFaultFired(uint32_t index);

}  // namespace standin

#endif
