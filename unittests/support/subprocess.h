// Runs a program as a subprocess with its standard output and error
// captured, for the tests that drive the runners from the outside.
#ifndef UNITTESTS_SUPPORT_SUBPROCESS_H
#define UNITTESTS_SUPPORT_SUBPROCESS_H

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessOutcome {
  bool spawned = false;
  bool timedOut = false;  // killed after its time bound
  int status = -1;        // exit status, or -1 when ended by a signal
  std::string out;
  std::string err;
};

// The most a run may write to any file: room for a disc image (2.25 MiB),
// and a bound on what a runner gone wrong can leave on a shared disk.
inline constexpr rlim_t FILE_SIZE_LIMIT = 4 << 20;

// Runs `command` (the program's path, then its arguments) to its end, or
// kills it once `bound` has passed. The file-size limit holds for it: a
// larger write fails, or ends it with SIGXFSZ.
ProcessOutcome runProcess(const std::vector<std::string>& command,
                          std::chrono::milliseconds bound);

// As runProcess, with `inChild` called in the child just before it starts
// the program (after the file-size limit is set), to change its user or
// limits. Only async-signal-safe calls: the tests may run threads. When it
// returns false the program is not started (`spawned` stays false).
ProcessOutcome runProcess(const std::vector<std::string>& command,
                          std::chrono::milliseconds bound, bool (*inChild)());

}  // namespace testsupport

#endif
