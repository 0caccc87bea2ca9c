#include "unittests/support/program_thread.h"

#include <string>

namespace testsupport {
namespace {

const RunConfig* liveConfig = nullptr;
std::string errorLine;  // standard error up to its next line break

constexpr std::string_view SAYING = "dvdtest: ";

// Standard output to the console sink; standard error, line by line, to
// the diagnostic sink ("dvdtest: " lines) or the trace sink; any other
// descriptor (a file of the runner's) as the Linux platform writes it.
int32_t writeToSinks(int32_t fd, const void* src, uint32_t length) {
  const std::string_view bytes(static_cast<const char*>(src), length);
  if (fd == standin::STANDARD_OUTPUT) {
    if (liveConfig->console) liveConfig->console(bytes);
  } else if (fd == standin::STANDARD_ERROR) {
    errorLine.append(bytes);
    for (size_t end; (end = errorLine.find('\n')) != std::string::npos;) {
      const std::string_view line(errorLine.data(), end);
      if (line.starts_with(SAYING)) {
        if (liveConfig->diagnostic) {
          liveConfig->diagnostic(line.substr(SAYING.size()));
        }
      } else if (liveConfig->traceLine) {
        liveConfig->traceLine(line);
      }
      errorLine.erase(0, end + 1);
    }
  } else {
    return standin::host::LINUX_PLATFORM.write(fd, src, length);
  }
  return static_cast<int32_t>(length);
}

standin::RunnerPlatform sinkPlatform() {
  standin::RunnerPlatform platform = standin::host::LINUX_PLATFORM;
  platform.write = writeToSinks;
  return platform;
}

}  // namespace

standin::host::RunResult runOnProgramThread(const RunConfig& config,
                                            void (*entry)(void*),
                                            void* argument) {
  static const standin::RunnerPlatform platform = sinkPlatform();
  liveConfig = &config;
  errorLine.clear();
  const standin::BuiltInRun run = {
      &config.faults, config.trace, config.expectedMd5,
      static_cast<uint64_t>(config.watchdog.count())};
  const standin::host::RunResult result =
      standin::host::runOnProgramThread(&platform, run, entry, argument);
  liveConfig = nullptr;
  return result;
}

}  // namespace testsupport
