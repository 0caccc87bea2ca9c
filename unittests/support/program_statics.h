// The program's static storage starts zeroed once per process; tests that
// run the program again in the same process put it back first.
#ifndef UNITTESTS_SUPPORT_PROGRAM_STATICS_H
#define UNITTESTS_SUPPORT_PROGRAM_STATICS_H

#include <cstring>

#include "test/app_open_mem.h"
#include "test/common_test.h"

namespace testsupport {

// The program's long-lived statics as they are at load: the command block,
// the reply queue and its storage, the path buffer and the open heap's id.
inline void resetProgramStatics() {
  using namespace iop;
  std::memset(&diCommand, 0, sizeof diCommand);
  std::memset(replyQueueBuf, 0, sizeof replyQueueBuf);
  std::memset(pathBuf, 0, sizeof pathBuf);
  replyQueue = 0;
  openHeapId = 0;
}

}  // namespace testsupport

#endif
