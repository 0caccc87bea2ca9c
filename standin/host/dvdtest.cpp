// dvdtest: runs the drive test program on the stand-in kernel and drive.
// Standard output carries exactly the program's debug console; everything
// dvdtest says itself goes to standard error.
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

#include "standin/core/kernel.h"
#include "standin/core/options.h"
#include "standin/host/host.h"

namespace {

void say(const std::string& line) {
  const std::string whole = "dvdtest: " + line + "\n";
  (void)!::write(STDERR_FILENO, whole.data(), whole.size());
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away must not kill the run: the console's writes
  // just fail.
  std::signal(SIGPIPE, SIG_IGN);

  standin::Options options;
  standin::parseOptions(argc, argv, &options);
  switch (options.command) {
    case standin::Command::Usage:
      say(std::string(options.error) + " (see dvdtest --help)");
      return standin::STATUS_USAGE;
    case standin::Command::Help: {
      const std::string text = standin::USAGE_TEXT;
      (void)!::write(STDERR_FILENO, text.data(), text.size());
      return 0;
    }
    case standin::Command::WriteDisc: {
      std::string error;
      if (!standin::host::writeBuiltinDisc(options.writeDiscPath, &error)) {
        say(error);
        return standin::STATUS_USAGE;
      }
      return 0;
    }
    case standin::Command::Run:
      break;
  }

  standin::host::RunConfig config;
  config.faults = options.faults;
  config.trace = options.trace;
  config.expectedMd5 = options.expectMd5 ? options.expectedMd5 : nullptr;
  std::unique_ptr<standin::host::DiscFile> disc;
  if (options.discPath != nullptr) {
    std::string error;
    disc = standin::host::DiscFile::open(options.discPath, &error);
    if (!disc) {
      say(error);
      return standin::STATUS_USAGE;
    }
    config.disc = disc.get();
  }
  return standin::host::runProgram(config).status;
}
