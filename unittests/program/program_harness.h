// Runs a piece of the test program on the program's own thread under the
// stand-in, with a fault plan, and records what it printed and traced.
#ifndef UNITTESTS_PROGRAM_PROGRAM_HARNESS_H
#define UNITTESTS_PROGRAM_PROGRAM_HARNESS_H

#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "standin/core/faults/faults.h"
#include "test/app_open_mem.h"
#include "test/common_test.h"
#include "unittests/support/program_statics.h"
#include "unittests/support/program_thread.h"

namespace iop::testing {

struct ProgramRun {
  std::string console;
  std::vector<std::string> trace;
  std::vector<std::string> diagnostics;
  standin::host::RunResult result{};

  // Trace lines that start with `prefix`.
  std::vector<std::string> traced(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : trace) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }
};

inline ProgramRun* liveRun = nullptr;

// What the program has written so far in the run in progress.
inline size_t consoleSoFar() { return liveRun->console.size(); }
inline std::string consoleSince(size_t mark) {
  return liveRun->console.substr(mark);
}

// Runs `body` as program code. The program's static data starts as it
// would at load: zero.
inline ProgramRun runProgramCode(std::function<void()> body,
                                 const std::vector<const char*>& faults = {}) {
  ProgramRun run;
  testsupport::RunConfig config;
  for (const char* spec : faults) {
    char error[200];
    if (!standin::parseFault(spec, &config.faults.faults[config.faults.count],
                             error, sizeof error)) {
      throw std::invalid_argument(error);
    }
    ++config.faults.count;
  }
  config.trace = true;
  config.console = [&run](std::string_view text) { run.console += text; };
  config.traceLine = [&run](std::string_view line) {
    run.trace.emplace_back(line);
  };
  config.diagnostic = [&run](std::string_view line) {
    run.diagnostics.emplace_back(line);
  };
  testsupport::resetProgramStatics();
  liveRun = &run;
  run.result = testsupport::runOnProgramThread(
      config, [](void* f) { (*static_cast<std::function<void()>*>(f))(); },
      &body);
  liveRun = nullptr;
  return run;
}

// An address as the trace shows it.
inline std::string hexAddress(uintptr_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(address));
  return text;
}

// The set-up lines of a clean run, up to the identity.
inline constexpr char SETUP_TRANSCRIPT[] =
    "(DVDLowInit) KRN_Open succeeded\n"
    "[callReset] Reset succeeded\n"
    "Calling ReadDiskId\n"
    "Disk ID address: 0x17418020\n"
    "Game name: (0x17418020) 'DTST'\n"
    "Company: '(0x17418024) SI'\n"
    "Game version: 3\n";

}  // namespace iop::testing

#endif
