// The run's drive (disc_faults.h): it answers each read as the plan of
// faults by disc position and the bad map say, records the block and
// keeps the progress line up to date.
#include "standin/core/faults/disc_faults.h"

#include "standin/core/base/protocol.h"
#include "standin/core/base/splitmix.h"
#include "standin/core/faults/block_log.h"
#include "standin/core/record/summary.h"

namespace standin {
namespace {

// --- Drawing from the seed ---------------------------------------------------

// A draw from 0 to 9999 for read number `read` of the run.
uint32_t chanceDraw(uint64_t seed, uint32_t read) {
  const uint64_t r = splitMix64(seed ^ splitMix64(read));
  return static_cast<uint32_t>(((r >> 32) * 10000) >> 32);
}

// Which bit of the block at `offset` a corrupt answer flips: 0 to 8191.
uint32_t corruptBit(uint64_t seed, uint64_t offset) {
  return static_cast<uint32_t>(
      splitMix64(seed ^ splitMix64(offset ^ 0xC0FFEE)) >> 51);
}

// --- The device ------------------------------------------------------------

constexpr uint32_t BLOCK = iop::DI_READ_BLOCK_LENGTH;
constexpr uint64_t PROGRESS_INTERVAL_MICROS = 100000;  // ten a second
constexpr size_t PROGRESS_SIZE = 160;

struct DiscFaults {
  DiscFaultSetup setup;
  Device inner;
  const Platform* innerPlatform;
  Platform platform;
  bool realError;  // the disc source failed during the current command
  uint32_t reads;  // DI_CMD_READ commands so far
  uint64_t startMicros;
  uint64_t lastProgress;
  bool progressShown;
  bool fired[MAX_PLAN_FAULTS];  // the plan's faults that made an answer
  uint8_t saved[BLOCK];
};

// The run's drive of disc faults: its setup, the drive behind it and what
// the run has done with it so far.
DiscFaults faultDrive;

// `fault` (of the plan) made the answer of read number `read`, of the
// block at `offset`; so did every fault like it that covers the read.
void fired(const Fault* fault, uint32_t read, uint64_t offset) {
  const FaultPlan* plan = faultDrive.setup.plan;
  if (plan == nullptr) return;
  markFired(faultDrive.setup.plan, faultDrive.fired, fault, read, offset);
}

// What the plan says for one read.
struct Decision {
  const Fault* answer;   // Result or Corrupt, or null
  uint32_t badMapError;  // nonzero: the bad map answers it
  const Fault* slow;     // or null
};

// One of this drive's faults, placed by call number or by disc position,
// covers the read; chance faults are drawn apart.
bool covers(const Fault& fault, uint64_t offset, uint32_t read) {
  return fault.kind == FaultKind::Read && isDiscFault(fault) &&
         (faultCoversCall(fault, read) || faultCoversBlock(fault, offset));
}

Decision decide(uint64_t offset, uint32_t read) {
  Decision d{nullptr, 0, nullptr};
  const FaultPlan* plan = faultDrive.setup.plan;
  const uint32_t count = plan != nullptr ? plan->count : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Fault& f = plan->faults[i];
    if (!covers(f, offset, read)) continue;
    if (f.answer == FaultAnswer::Slow) {
      if (d.slow == nullptr) d.slow = &f;
    } else if (d.answer == nullptr) {
      d.answer = &f;
    }
  }
  if (d.answer == nullptr && faultDrive.setup.badMap != nullptr &&
      offset <= 0xFFFFFFFFull &&
      badMapHits(*faultDrive.setup.badMap, static_cast<uint32_t>(offset))) {
    d.badMapError = iop::DI_RES_ERROR;
  }
  bool drawn = false;
  uint32_t draw = 0;
  uint32_t below = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Fault& f = plan->faults[i];
    if (f.kind != FaultKind::Read || f.where != FaultWhere::Chance) continue;
    if (!drawn) {
      draw = chanceDraw(faultDrive.setup.seed, read);
      drawn = true;
    }
    const uint32_t from = below;
    below += f.chance;
    if (draw < from || draw >= below) continue;
    if (f.answer == FaultAnswer::Slow) {
      if (d.slow == nullptr) d.slow = &f;
    } else if (d.answer == nullptr && d.badMapError == 0) {
      d.answer = &f;
    }
    break;
  }
  return d;
}

uint64_t now() {
  return faultDrive.setup.clock.monotonicMicros != nullptr
             ? faultDrive.setup.clock.monotonicMicros()
             : 0;
}

void showProgress(uint64_t at) {
  if (faultDrive.setup.progress == nullptr ||
      faultDrive.setup.clock.monotonicMicros == nullptr) {
    return;
  }
  // Nothing in the first tenth of a second, so that a quick run stays
  // quiet; then at most ten a second.
  const uint64_t since = faultDrive.lastProgress != 0 ? faultDrive.lastProgress
                                                      : faultDrive.startMicros;
  if (at - since < PROGRESS_INTERVAL_MICROS) return;
  char line[PROGRESS_SIZE];
  const size_t length = formatProgress(
      "dvdtest", blockReadsAnswered(), RANGE_BLOCKS, blockReadsFailed(),
      at - faultDrive.startMicros, line, sizeof line);
  faultDrive.setup.progress(line, length);
  faultDrive.progressShown = true;
  faultDrive.lastProgress = at;
}

bool readable(const DriveRequest& request) {
  return request.block != nullptr &&
         request.inputLength == iop::DI_COMMAND_LENGTH &&
         request.block[iop::DI_COMMAND_CODE] == iop::DI_CMD_READ;
}

DriveAnswer answerRead(const DriveRequest& request) {
  const uint32_t read = ++faultDrive.reads;
  const uint64_t started = now();
  const bool hasBlock = readable(request);
  const uint64_t offset = hasBlock ? readOffset(request) : 0;
  uint8_t* out = static_cast<uint8_t*>(request.output);
  // Only a read the model drive can answer with data can take an answer
  // of the plan's instead.
  const bool answerable =
      hasBlock && out != nullptr && request.outputLength == BLOCK;
  const Decision d = decide(offset, read);
  const bool replaces =
      answerable &&
      (d.badMapError != 0 ||
       (d.answer != nullptr && d.answer->answer == FaultAnswer::Result));
  // The bytes the program's buffer holds: an answer other than the
  // drive's leaves them as they were, as a failed read does.
  if (replaces) {
    for (uint32_t i = 0; i < BLOCK; ++i) faultDrive.saved[i] = out[i];
  }

  faultDrive.realError = false;
  DriveAnswer answer = faultDrive.inner.command(faultDrive.inner.self, request);
  BlockOrigin origin = answer.injected        ? BlockOrigin::Injected
                       : faultDrive.realError ? BlockOrigin::Real
                                              : BlockOrigin::Drive;
  bool corrupted = false;
  if (answerable && !answer.injected && answer.result == iop::DI_RES_OK) {
    if (replaces) {
      for (uint32_t i = 0; i < BLOCK; ++i) out[i] = faultDrive.saved[i];
      answer.result = d.badMapError != 0 ? d.badMapError : d.answer->value;
      answer.injected = true;
      origin = BlockOrigin::Injected;
      if (d.badMapError == 0) fired(d.answer, read, offset);
    } else if (d.answer != nullptr &&
               d.answer->answer == FaultAnswer::Corrupt) {
      const uint32_t bit = corruptBit(faultDrive.setup.seed, offset);
      out[bit >> 3] = static_cast<uint8_t>(out[bit >> 3] ^ (1u << (bit & 7)));
      corrupted = true;
      answer.injected = true;
      origin = BlockOrigin::Injected;
      fired(d.answer, read, offset);
    }
  }
  if (d.slow != nullptr) {
    if (faultDrive.setup.clock.sleepMicros != nullptr && d.slow->value != 0) {
      faultDrive.setup.clock.sleepMicros(static_cast<uint64_t>(d.slow->value) *
                                         1000);
    }
    fired(d.slow, read, offset);
    // The wait is the plan's; a read error of the disc stays real.
    if (origin == BlockOrigin::Drive) origin = BlockOrigin::Injected;
    if (origin == BlockOrigin::Injected) answer.injected = true;
  }
  const uint64_t ended = now();
  const uint64_t micros = ended - started;
  blockLogAdd(BlockRecord{
      static_cast<uint32_t>(offset), answer.result, origin, corrupted,
      micros > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(micros)});
  showProgress(ended);
  return answer;
}

// Adapts to the Device's interface.
DriveAnswer command(void*, const DriveRequest& request) {
  if (request.command != iop::DI_CMD_READ) {
    return faultDrive.inner.command(faultDrive.inner.self, request);
  }
  return answerRead(request);
}

constexpr Device DEVICE = {&faultDrive, command};

bool readDiscNoting(uint64_t offset, uint8_t* dst, uint32_t length) {
  const bool read = faultDrive.innerPlatform->readDisc(offset, dst, length);
  if (!read) faultDrive.realError = true;
  return read;
}

}  // namespace

const Device* discFaultsDevice() { return &DEVICE; }

const Platform* discFaultsPlatform(const Platform* inner) {
  faultDrive.innerPlatform = inner;
  faultDrive.platform = *inner;
  faultDrive.platform.readDisc = readDiscNoting;
  return &faultDrive.platform;
}

void discFaultsStart(const DiscFaultSetup& setup, const Device& inner) {
  faultDrive.setup = setup;
  faultDrive.inner = inner;
  faultDrive.realError = false;
  faultDrive.reads = 0;
  faultDrive.progressShown = false;
  faultDrive.lastProgress = 0;
  for (bool& f : faultDrive.fired) f = false;
  blockLogStart();
  faultDrive.startMicros = now();
}

void discFaultsClearProgress() {
  if (!faultDrive.progressShown) return;
  faultDrive.progressShown = false;
  faultDrive.setup.progress("", 0);
}

void discFaultsFinish() {
  discFaultsClearProgress();
  faultDrive.setup.progress = nullptr;
}

uint64_t seedFromClock(uint64_t micros) { return splitMix64(micros) >> 32; }

bool discFaultsUseSeed(const FaultPlan* plan) {
  if (plan == nullptr) return false;
  for (uint32_t i = 0; i < plan->count; ++i) {
    const Fault& f = plan->faults[i];
    if (f.where == FaultWhere::Chance || f.answer == FaultAnswer::Corrupt) {
      return true;
    }
  }
  return false;
}

uint32_t discFaultsUnfired(const char** out, uint32_t max) {
  const FaultPlan* plan = faultDrive.setup.plan;
  const uint32_t count = plan != nullptr ? plan->count : 0;
  uint32_t unfired = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (faultDrive.fired[i] || !isDiscFault(plan->faults[i])) continue;
    if (unfired < max) out[unfired] = plan->faults[i].spec;
    ++unfired;
  }
  return unfired;
}

bool discFaultFired(uint32_t index) {
  const FaultPlan* plan = faultDrive.setup.plan;
  return plan != nullptr && index < plan->count && faultDrive.fired[index];
}

}  // namespace standin
