// dvdtest: runs the drive test program on the stand-in kernel and drive.
// Standard output carries exactly the program's debug console; everything
// dvdtest says itself goes to standard error. The run session follows the
// command line (standin/core/session/run_session.h); this is its Linux side.
#include <csignal>

#include "standin/host/host.h"

int main(int argc, char** argv) {
  // A reader that goes away must not kill the run with a signal: the
  // console's write fails with EPIPE and the runner ends the run with the
  // status a shell gives a filter killed so (141).
  std::signal(SIGPIPE, SIG_IGN);
  standin::host::claimStandardStreams();
  // A file-size limit (ulimit -f) must fail a write with EFBIG, which the
  // runner reports, not kill it mid-way.
  std::signal(SIGXFSZ, SIG_IGN);
  return standin::host::runCommandLine(&standin::host::LINUX_PLATFORM, argc,
                                       argv);
}
