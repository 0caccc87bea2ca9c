// Program code run for the tests on the program's own thread and stack
// under the stand-in (standin/host's seam), with the runner's output caught
// by the tests' sinks instead of going to standard output and error.
#ifndef UNITTESTS_SUPPORT_PROGRAM_THREAD_H
#define UNITTESTS_SUPPORT_PROGRAM_THREAD_H

#include <chrono>
#include <functional>
#include <string_view>

#include "standin/core/faults/faults.h"
#include "standin/core/session/watchdog.h"
#include "standin/host/host.h"

namespace testsupport {

using LineSink = std::function<void(std::string_view)>;

// A run of program code for the tests, on the built-in disc.
struct RunConfig {
  standin::FaultPlan faults{};
  bool trace = false;
  const char* expectedMd5 = nullptr;  // 32 lower-case hex digits, or null
  // Where the program's console bytes go; empty: nowhere.
  LineSink console;
  // The runner's own lines, without "dvdtest: " and newline; empty:
  // nowhere.
  LineSink diagnostic;
  // Trace lines, without newline; empty: nowhere.
  LineSink traceLine;
  // The watchdog's limit: a program that runs this long without a kernel
  // call or console output ends the process with status 4.
  std::chrono::milliseconds watchdog{standin::DEFAULT_TIMEOUT_SECONDS * 1000};
};

// Runs entry(argument) on the program's thread under a fresh stand-in
// kernel (standin::host::runOnProgramThread), its output to the config's
// sinks.
standin::host::RunResult runOnProgramThread(const RunConfig& config,
                                            void (*entry)(void*),
                                            void* argument);

}  // namespace testsupport

#endif
