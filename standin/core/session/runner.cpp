// The runner's command line and the start of a run: the kernel's platform
// (its lines, the trace, the console, disc reads and heap regions) and the
// drive the run's faults, bad map and progress line are given to.
#include "standin/core/session/runner.h"

#include "libc/crt0.h"
#include "standin/core/base/text.h"
#include "standin/core/disc/disc.h"
#include "standin/core/faults/disc_faults.h"
#include "standin/core/files/run_files.h"
#include "standin/core/files/run_outputs.h"
#include "standin/core/files/runner_disc.h"
#include "standin/core/files/runner_write_disc.h"
#include "standin/core/files/sweep_outputs.h"
#include "standin/core/kernel/console.h"
#include "standin/core/kernel/kernel.h"
#include "standin/core/options/options.h"
#include "standin/core/record/mapfile.h"
#include "standin/core/record/stack_use.h"
#include "standin/core/session/check_run.h"
#include "standin/core/session/copies.h"
#include "standin/core/session/replay.h"
#include "standin/core/session/runner_lines.h"
#include "standin/core/session/runner_state.h"
#include "standin/core/session/shrink.h"
#include "standin/core/session/sweep.h"
#include "standin/core/session/watchdog.h"

namespace standin::runner {

State state;

namespace {

KernelConfig kernelConfig;

// The plan of the run's files (run_files.h).
RunFiles runFiles;

// --- The kernel's platform ---------------------------------------------------

void kernelDiagnostic(const char* text) { runnerSay(text); }

// The console to standard output. At the first failure the run must stop
// (runnerOutputFailed): the output is cut, so nothing after it may pass
// for the program's console. A reader that went away ends the run quietly,
// as it ends a filter; any other error is named.
void kernelConsole(const char* text, size_t length) {
  runOutputsConsole(text, length);
  if (state.outputError != 0) return;
  state.outputError = writeAll(STANDARD_OUTPUT, text, length);
  if (state.outputError == 0 || state.outputError == BROKEN_PIPE) return;
  Line line;
  startSaying(&line);
  linePut(&line, "cannot write the console to standard output: ");
  linePutError(&line, state.outputError);
  linePut(&line, "; the runner stopped the program");
  endLine(&line);
}

// --help and --version: the text on standard output and status 0, or the
// status of a run whose standard output failed (the reader gone: quietly).
int printText(const char* text) {
  const int32_t error = writeAll(STANDARD_OUTPUT, text, stringLength(text));
  return error == 0 ? 0 : standardOutputFailed(error);
}

bool kernelMapRegion(uintptr_t base, uint32_t size) {
  const int32_t result = state.platform->mapRegion(base, size);
  if (result == 0) return true;
  state.runnerFailure = true;
  Line line;
  startSaying(&line);
  linePut(&line, "cannot map the heap region of ");
  linePutAddress(&line, size);
  linePut(&line, " bytes at ");
  linePutAddress(&line, base);
  linePut(&line, ": ");
  if (result == MAP_NOT_PAGE_ALIGNED) {
    linePut(&line, "it is not page-aligned");
  } else if (result == MAP_ADDRESS_TAKEN) {
    linePut(&line, "the address is taken");
  } else {
    linePutError(&line, -result);
  }
  endLine(&line);
  return false;
}

const Platform KERNEL_PLATFORM = {kernelDiagnostic, traceLine, kernelConsole,
                                  readDiscImage, kernelMapRegion};

// --- The run's drive: faults by position, records, progress -----------------

// The drive's sleep for a slow read: the trace so far goes out first, so
// that one who watches it sees the call that waits.
void sleepFlushed(uint64_t micros) {
  traceFlush();
  state.platform->sleepMicros(micros);
}

// The progress line, redrawn in place; an empty one clears it. A trace on
// the same terminal keeps its place before it.
void writeProgress(const char* text, size_t length) {
  traceFlush();
  char buffer[200];
  Text line = textOver(buffer, sizeof buffer);
  textPutChar(&line, '\r');
  textPutBytes(&line, text, length);
  textPut(&line, "\033[K");
  for (size_t done = 0; done < line.length;) {
    const int32_t n =
        state.platform->write(STANDARD_ERROR, buffer + done,
                              static_cast<uint32_t>(line.length - done));
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The seed for a run that draws on one: --seed's, or the clock's, said.
uint64_t runSeed(const Options& given) {
  if (given.seedGiven || !discFaultsUseSeed(&given.faults)) {
    return given.seed;
  }
  const uint64_t seed = seedFromClock(state.platform->monotonicMicros());
  Line line;
  startSaying(&line);
  linePut(&line, "random faults use seed ");
  linePutDecimal(&line, static_cast<int64_t>(seed));
  linePut(&line, "; --seed ");
  linePutDecimal(&line, static_cast<int64_t>(seed));
  linePut(&line, " repeats this run");
  endLine(&line);
  return seed;
}

// A disc of discSize 0 is the built-in one: an image is never empty.
void startKernel(const RunnerPlatform* runnerPlatform, const FaultPlan* faults,
                 bool trace, const char* expectedMd5, uint64_t discSize) {
  state.platform = runnerPlatform;
  state.outputError = 0;
  state.runnerFailure = false;
  kernelConfig.platform = discFaultsPlatform(&KERNEL_PLATFORM);
  kernelConfig.device = discFaultsDevice();
  kernelConfig.faults = faults;
  kernelConfig.trace = trace;
  kernelConfig.builtinDisc = discSize == 0;
  kernelConfig.discSize = discSize;
  kernelConfig.expectedMd5 = expectedMd5;
  // The trace names the program's stack: its addresses differ from build
  // to build and between the runners (kernelStart copies the regions).
  static const Region regions[] = {
      {"stack", reinterpret_cast<uintptr_t>(iop::_initStack),
       iop::_initStackSize}};
  kernelConfig.regions = regions;
  kernelConfig.regionCount = 1;
  kernelStart(&kernelConfig);
  DiscFaultSetup setup{};
  setup.plan = state.extras.discFaults;
  setup.badMap = state.extras.badMap;
  setup.seed = state.extras.seed;
  setup.clock = DriveClock{state.platform->monotonicMicros, sleepFlushed};
  setup.progress = state.extras.progress ? writeProgress : nullptr;
  discFaultsStart(setup, kernelModelDevice());
  // The warning at the end names the drive's faults that never fired too.
  consoleAlsoUnfired(discFaultsUnfired);
}

}  // namespace
}  // namespace standin::runner

namespace standin {

using runner::state;

bool runnerPrepare(const RunnerPlatform* runnerPlatform, int argc,
                   const char* const* argv, int* status) {
  state.platform = runnerPlatform;
  // A run's lines name no image until --check's copy for one names it (a
  // process that runs more than one run, as the unit tests do, starts
  // each afresh).
  runner::nameImageInLines(nullptr);
  Options& options = state.options;
  parseOptions(argc, argv, &options);
  if (options.command == Command::Check) {
    // No output may be the list itself, nor the same file as another.
    if (!runFilesPlan(runnerPlatform, options, &runner::runFiles)) {
      *status = STATUS_USAGE;
      return false;
    }
    // In the copy started for one image, a run of that image.
    if (!runCheck(runnerPlatform, argc, argv, options, status, &argc, &argv)) {
      return false;
    }
    parseOptions(argc, argv, &options);
  }
  // A sweep runs its points in copies; each copy runs one of them.
  if (options.command == Command::Run && options.sweepKinds != nullptr) {
    // The points, report and JUnit files must not be the run's inputs nor
    // one another.
    if (!runFilesPlan(runnerPlatform, options, &runner::runFiles) ||
        !sweepOutputsPrepare(runnerPlatform, options, runner::runFiles, argc,
                             argv)) {
      *status = STATUS_USAGE;
      return false;
    }
    if (!runSweep(runnerPlatform, argc, argv, options, status, &argc, &argv)) {
      *status = sweepOutputsFinish(*status);
      return false;
    }
    sweepOutputsInCopy();
    parseOptions(argc, argv, &options);
  }
  // A shrink runs its trials in copies; each copy runs one of them.
  if (options.command == Command::Run && options.shrink) {
    if (!runShrink(runnerPlatform, argc, argv, options, status, &argc, &argv)) {
      return false;
    }
    parseOptions(argc, argv, &options);
  }
  // A replay runs the command line its report gives.
  if (options.command == Command::Run && options.replayPath != nullptr) {
    const char* replayed = options.replayPath;
    if (!replayPrepare(runnerPlatform, replayed, argc, argv, &argc, &argv)) {
      *status = STATUS_USAGE;
      return false;
    }
    parseOptions(argc, argv, &options);
    // Kept as an input of the run: no output may overwrite it.
    options.replayPath = replayed;
  }
  switch (options.command) {
    case Command::Usage: {
      runner::Line line;
      runner::startSaying(&line);
      runner::linePut(&line, options.error);
      runner::linePut(&line, " (see dvdtest --help)");
      runner::endLine(&line);
      *status = STATUS_USAGE;
      return false;
    }
    case Command::Help:
      *status = runner::printText(usageText(runnerPlatform->name));
      return false;
    case Command::Version:
      *status = runner::printText(VERSION_TEXT);
      return false;
    case Command::WriteDisc:
      *status = runner::writeDisc(options.writeDiscPath);
      return false;
    case Command::Check:  // a copy's command line has none
    case Command::Run:
      break;
  }
  // Every file of the run looked at before any is opened: an output that
  // is an input or another output is refused before anything is written.
  if (!runFilesPlan(runnerPlatform, options, &runner::runFiles)) {
    *status = STATUS_USAGE;
    return false;
  }
  uint64_t discSize = 0;
  if (options.discPath != nullptr &&
      !runner::openDiscImage(options.discPath, &discSize)) {
    *status = STATUS_USAGE;
    return false;
  }
  if (options.discPath != nullptr) {
    runner::warnShortDisc(options.discPath, discSize);
  }
  // The program's one stack, measured at the end of the run (stack_use.h).
  stackUseStart(iop::_initStack, iop::_initStackSize, options.stackFill);
  state.measuringStack = true;
  static BadMap badMap;
  if (options.badMapPath != nullptr &&
      !runner::loadBadMap(options.badMapPath, &badMap)) {
    *status = STATUS_USAGE;
    return false;
  }
  runner::RunExtras& extras = state.extras;
  extras = runner::RunExtras{};
  extras.discFaults = &options.faults;
  extras.badMap = options.badMapPath != nullptr ? &badMap : nullptr;
  extras.seed = runner::runSeed(options);
  extras.progress = state.platform->isTerminal(STANDARD_ERROR);
  extras.stdoutTerminal =
      extras.progress && state.platform->isTerminal(STANDARD_OUTPUT);
  extras.summary = true;
  if (!runOutputsPrepare(runnerPlatform, &options, &runner::runFiles,
                         options.discPath,
                         discSize != 0 ? discSize : BUILTIN_DISC_SIZE)) {
    runner::closeDiscImage();
    *status = STATUS_USAGE;
    return false;
  }
  runOutputsNoteSeed(extras.seed,
                     options.seedGiven || discFaultsUseSeed(&options.faults));
  static ExpectedMap expectedMap;
  static char expectedConsole[256 * 1024];
  uint32_t consoleLength = 0;
  if ((options.expectMapPath != nullptr &&
       !runner::loadExpectedMap(options.expectMapPath, &expectedMap)) ||
      (options.expectConsolePath != nullptr &&
       !runner::readWholeFile(options.expectConsolePath, "expected console",
                              expectedConsole, sizeof expectedConsole,
                              &consoleLength))) {
    runOutputsAbort();
    runner::closeDiscImage();
    *status = STATUS_USAGE;
    return false;
  }
  runOutputsExpect(options.expectMapPath != nullptr ? &expectedMap : nullptr,
                   options.expectMapPath, expectedConsole, consoleLength,
                   options.expectConsolePath);
  // The capsule: what the report and the map need to run it again. The
  // disc is read whole for its digest only when a report is asked for.
  static char discDigest[65];
  const uint64_t size = discSize != 0 ? discSize : BUILTIN_DISC_SIZE;
  RunCapsule capsule{};
  capsule.arguments = argv + 1;
  capsule.argumentCount = argc > 1 ? static_cast<uint32_t>(argc - 1) : 0;
  capsule.seed = extras.seed;
  capsule.plan = &options.faults;
  if ((options.reportPath != nullptr || replaying()) &&
      runner::discSha256(options.discPath == nullptr, size, discDigest)) {
    capsule.discSha256 = discDigest;
  }
  if (!replayDiscAgrees(options.discPath, capsule.discSha256)) {
    runOutputsAbort();
    runner::closeDiscImage();
    *status = STATUS_USAGE;
    return false;
  }
  runOutputsCapsule(capsule);
  runOutputsJudge(replaying() ? replayJudge : inCopy() ? copyEnd : nullptr);
  const PlannedFile& traceFile = runFile(runner::runFiles, RunFile::TraceFile);
  if (options.traceFilePath != nullptr &&
      !runner::openTraceFile(options.traceFilePath,
                             traceFile.placed ? &traceFile.place : nullptr)) {
    runOutputsAbort();
    *status = STATUS_USAGE;
    return false;
  }
  runner::startKernel(runnerPlatform, &options.faults, options.trace,
                      options.expectMd5 ? options.expectedMd5 : nullptr,
                      discSize);
  return true;
}

void runnerStart(const RunnerPlatform* runnerPlatform, const FaultPlan* faults,
                 bool trace, const char* expectedMd5) {
  state.measuringStack = false;
  state.options.timeoutSeconds = DEFAULT_TIMEOUT_SECONDS;
  state.extras = runner::RunExtras{};
  runOutputsPrepare(runnerPlatform, nullptr, nullptr, nullptr, 0);
  runner::forgetStandardInputDisc();
  runner::traceToStandardError();
  runner::startKernel(runnerPlatform, faults, trace, expectedMd5, 0);
}

uint64_t runnerTimeoutMilliseconds() {
  return static_cast<uint64_t>(state.options.timeoutSeconds) * 1000;
}

bool runnerOutputFailed() { return state.outputError != 0; }

}  // namespace standin
