// The plan of a run's files: which outputs it refuses, on a platform whose
// block devices are the tests' own (two nodes of one device, as a disc
// under /dev and under /dev/disk/by-id are), and what it says.
#include "standin/core/files/run_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "standin/core/session/runner_lines.h"
#include "standin/core/session/runner_state.h"
#include "standin/host/host.h"

namespace standin {
namespace {

using host::LINUX_PLATFORM;

struct FakeDevice {
  const char* path;
  uint64_t inode;
  uint64_t special;  // the device number both nodes of one device share
};

constexpr FakeDevice DEVICES[] = {
    {"/fake/sda", 100, 0x800},
    {"/fake/by-id/disc", 200, 0x800},
    {"/fake/sdb", 300, 0x810},
};

std::string said;

RunnerPlatform fakePlatform() {
  RunnerPlatform platform = LINUX_PLATFORM;
  platform.inspectPath = [](const char* path, FileInfo* info) {
    for (const FakeDevice& device : DEVICES) {
      if (std::strcmp(path, device.path) == 0) {
        *info =
            FileInfo{FileKind::BlockDevice, 0, 5, device.inode, device.special};
        return 0;
      }
    }
    return -ENOENT;
  };
  platform.readLink = [](const char*, char*, uint32_t) { return -EINVAL; };
  platform.write = [](int32_t fd, const void* src, uint32_t length) {
    if (fd != STANDARD_ERROR) return LINUX_PLATFORM.write(fd, src, length);
    said.append(static_cast<const char*>(src), length);
    return static_cast<int32_t>(length);
  };
  return platform;
}

Options options;
RunFiles plan;

TEST(RunFiles, RefusesAnOutputOnAnInputOrAnotherOutputByIdentity) {
  const RunnerPlatform platform = fakePlatform();
  runner::state.platform = &platform;
  runner::nameImageInLines(nullptr);  // a --check copy run before names one
  struct Case {
    std::vector<const char*> args;
    std::string said;  // empty: the plan is made
  };
  const std::vector<Case> cases = {
      {{"--disc", "/fake/sda", "--map", "/fake/by-id/disc"},
       "dvdtest: --map '/fake/by-id/disc' is the disc image (--disc "
       "'/fake/sda'); an output must not overwrite an input\n"},
      {{"--disc", "/fake/sda", "--trace-file", "/fake/sda"},
       "dvdtest: --trace-file '/fake/sda' is the disc image (--disc "
       "'/fake/sda'); an output must not overwrite an input\n"},
      {{"--disc", "/fake/sda", "--map", "/fake/sdb"}, ""},
      {{"--map", "/fake/sdb", "--report", "/fake/sda", "--picture",
        "/fake/by-id/disc"},
       "dvdtest: --picture '/fake/by-id/disc' is the same file as --report "
       "'/fake/sda'; each output needs a file of its own\n"},
      {{"--map", "-", "--report", "-", "--picture", "-"}, ""},
      {{"--map", "/fake/new", "--report", "/fake/other"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"dvdtest"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[1]);
    parseOptions(static_cast<int>(argv.size()), argv.data(), &options);
    ASSERT_EQ(options.command, Command::Run) << options.error;
    said.clear();
    EXPECT_EQ(runFilesPlan(&platform, options, &plan), c.said.empty());
    EXPECT_EQ(said, c.said);
  }
  // The plan holds what it looked at: the disc's identity, the outputs'
  // ways.
  const char* argv[] = {"dvdtest", "--disc", "/fake/sda", "--map", "-"};
  parseOptions(5, argv, &options);
  ASSERT_TRUE(runFilesPlan(&platform, options, &plan));
  const PlannedFile& disc = runFile(plan, RunFile::Disc);
  EXPECT_TRUE(disc.known);
  EXPECT_EQ(disc.info.special, 0x800u);
  EXPECT_EQ(runFile(plan, RunFile::Map).place.way, OutputWay::StandardOutput);
  EXPECT_EQ(runFile(plan, RunFile::Report).path, nullptr);
  runner::state.platform = &LINUX_PLATFORM;
}

}  // namespace
}  // namespace standin
