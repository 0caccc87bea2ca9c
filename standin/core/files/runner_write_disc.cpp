#include "standin/core/files/runner_write_disc.h"

#include <stdint.h>

#include "standin/core/base/protocol.h"
#include "standin/core/base/text.h"
#include "standin/core/disc/disc.h"
#include "standin/core/files/output_file.h"
#include "standin/core/options/options.h"
#include "standin/core/session/runner_lines.h"
#include "standin/core/session/runner_state.h"

namespace standin::runner {

int writeDisc(const char* path) {
  static OutputFile file;  // its path buffer is large for a stack
  char why[OPTION_ERROR_SIZE];
  if (stringEqual(path, "-") && state.platform->isTerminal(STANDARD_OUTPUT)) {
    sayAboutFile("cannot write disc image", path,
                 "standard output is a terminal", 0);
    return STATUS_USAGE;
  }
  if (!outputFileOpen(&file, state.platform, path, why, sizeof why)) {
    sayAboutFile("cannot write disc image", path, why, 0);
    return STATUS_USAGE;
  }
  // Through a name (/dev/stdout, /dev/tty), a terminal is refused too.
  if (outputFileIsStream(&file) && state.platform->isTerminal(file.fd)) {
    const bool standardOutput = file.fd == STANDARD_OUTPUT;
    outputFileAbandon(&file);
    sayAboutFile(
        "cannot write disc image", path,
        standardOutput ? "standard output is a terminal" : "it is a terminal",
        0);
    return STATUS_USAGE;
  }
  static uint8_t chunk[64 * 1024];
  for (uint32_t offset = 0; offset < BUILTIN_DISC_SIZE;) {
    const uint32_t left = BUILTIN_DISC_SIZE - offset;
    const uint32_t length = left < sizeof chunk ? left : sizeof chunk;
    readBuiltinDisc(offset, chunk, length);
    if (!outputFileWrite(&file, chunk, length)) {
      // To standard output the image is a stream, as the console is: a
      // failed write ends the command as a failed standard output does,
      // and a stream's reader that went away ends it as quietly.
      const int32_t error = file.error;
      const bool standardOutput = file.target == OutputTarget::StandardOutput &&
                                  file.fd == STANDARD_OUTPUT;
      if (standardOutput || outputFileReaderGone(&file)) {
        outputFileAbandon(&file);
        return standardOutputFailed(error);
      }
      break;
    }
    offset += length;
  }
  if (!outputFileCommit(&file, why, sizeof why)) {
    sayAboutFile("cannot write disc image", path, why, 0);
    return STATUS_USAGE;
  }
  return 0;
}

}  // namespace standin::runner
