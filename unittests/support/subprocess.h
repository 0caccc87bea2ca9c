// Runs a program as a subprocess with its standard output and error
// captured, for the tests that drive the runners from the outside.
#ifndef UNITTESTS_SUPPORT_SUBPROCESS_H
#define UNITTESTS_SUPPORT_SUBPROCESS_H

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

// Runs `command` (the program's path, then its arguments) to its end, or
// kills it once `bound` has passed.
ProcessOutcome runProcess(const std::vector<std::string>& command,
                          std::chrono::milliseconds bound);

}  // namespace testsupport

#endif
