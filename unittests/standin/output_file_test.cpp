// Output files written whole: through the host's platform on real files in
// a directory of the test's own, and with a platform whose writes fail
// part-way, as on a full file system.
#include "standin/core/files/output_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "standin/host/host.h"
#include "unittests/support/files.h"

namespace standin {
namespace {

namespace fs = std::filesystem;
using host::LINUX_PLATFORM;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::scratchDir("output");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  static void put(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The names in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  std::string dir;
  OutputFile file{};
  char error[256] = {};
};

TEST_F(OutputFileTest, ReplacesTheTargetOnlyWhenCommitted) {
  const std::string target = path("disc.img");
  put(target, "old image");
  ASSERT_TRUE(outputFileOpen(&file, &LINUX_PLATFORM, target.c_str(), error,
                             sizeof error))
      << error;
  EXPECT_EQ(file.target, OutputTarget::Temporary);
  EXPECT_EQ(std::string(file.temporaryPath), path(".disc.img.0.tmp"));
  ASSERT_TRUE(outputFileWrite(&file, "new ", 4));
  ASSERT_TRUE(outputFileWrite(&file, "image", 5));
  // Until the commit the old file is whole where it was.
  EXPECT_EQ(contents(target), "old image");
  ASSERT_TRUE(outputFileCommit(&file, error, sizeof error)) << error;
  EXPECT_EQ(contents(target), "new image");
  EXPECT_EQ(names(), std::vector<std::string>{"disc.img"});
}

TEST_F(OutputFileTest, CreatesAMissingTargetAndSkipsTakenTemporaryNames) {
  const std::string target = path("new.img");
  put(path(".new.img.0.tmp"), "someone else's");
  ASSERT_TRUE(outputFileOpen(&file, &LINUX_PLATFORM, target.c_str(), error,
                             sizeof error))
      << error;
  EXPECT_EQ(std::string(file.temporaryPath), path(".new.img.1.tmp"));
  ASSERT_TRUE(outputFileWrite(&file, "bytes", 5));
  ASSERT_TRUE(outputFileCommit(&file, error, sizeof error)) << error;
  EXPECT_EQ(contents(target), "bytes");
  EXPECT_EQ(contents(path(".new.img.0.tmp")), "someone else's");
}

TEST_F(OutputFileTest, AbortLeavesTheOldFileAndNoTemporaryFile) {
  const std::string target = path("disc.img");
  put(target, "old image");
  ASSERT_TRUE(outputFileOpen(&file, &LINUX_PLATFORM, target.c_str(), error,
                             sizeof error));
  ASSERT_TRUE(outputFileWrite(&file, "partial", 7));
  outputFileAbort(&file);
  outputFileAbort(&file);  // a second time does nothing
  EXPECT_EQ(contents(target), "old image");
  EXPECT_EQ(names(), std::vector<std::string>{"disc.img"});
}

// Writes fail with EFBIG once `room` bytes went through, as under a
// file-size limit; standard output is captured.
int32_t room = 0;
std::string captured;

RunnerPlatform limitedPlatform() {
  RunnerPlatform platform = LINUX_PLATFORM;
  platform.write = [](int32_t fd, const void* src, uint32_t length) {
    if (fd == STANDARD_OUTPUT) {
      captured.append(static_cast<const char*>(src), length);
      return static_cast<int32_t>(length);
    }
    if (room <= 0) return -EFBIG;
    const uint32_t n = length < static_cast<uint32_t>(room)
                           ? length
                           : static_cast<uint32_t>(room);
    room -= static_cast<int32_t>(n);
    return LINUX_PLATFORM.write(fd, src, n);
  };
  return platform;
}

TEST_F(OutputFileTest, AFailedWriteKeepsTheOldFileAndSaysWhy) {
  const RunnerPlatform platform = limitedPlatform();
  const std::string target = path("disc.img");
  put(target, "old image");
  room = 3;
  ASSERT_TRUE(
      outputFileOpen(&file, &platform, target.c_str(), error, sizeof error));
  EXPECT_FALSE(outputFileWrite(&file, "new image", 9));
  EXPECT_FALSE(outputFileWrite(&file, "more", 4));  // the error is kept
  EXPECT_FALSE(outputFileCommit(&file, error, sizeof error));
  EXPECT_STREQ(error, "File too large");
  EXPECT_EQ(contents(target), "old image");
  EXPECT_EQ(names(), std::vector<std::string>{"disc.img"});
}

// A regular file that the platform calls a block device: written in place,
// as a device must be, with no temporary file and no rename; a failed
// write is still reported.
RunnerPlatform blockDevicePlatform() {
  RunnerPlatform platform = limitedPlatform();
  platform.inspect = [](int32_t fd, FileInfo* info) {
    const int32_t result = LINUX_PLATFORM.inspect(fd, info);
    if (result == 0 && info->kind == FileKind::Regular) {
      info->kind = FileKind::BlockDevice;
    }
    return result;
  };
  platform.rename = [](const char*, const char*) { return -EXDEV; };
  return platform;
}

TEST_F(OutputFileTest, ABlockDeviceIsWrittenInPlaceAndItsErrorsReported) {
  const RunnerPlatform platform = blockDevicePlatform();
  const std::string device = path("device");
  put(device, "0123456789");
  room = 100;
  ASSERT_TRUE(
      outputFileOpen(&file, &platform, device.c_str(), error, sizeof error))
      << error;
  EXPECT_EQ(file.target, OutputTarget::InPlace);
  ASSERT_TRUE(outputFileWrite(&file, "abc", 3));
  ASSERT_TRUE(outputFileCommit(&file, error, sizeof error)) << error;
  EXPECT_EQ(names(), std::vector<std::string>{"device"});
  EXPECT_EQ(contents(device), "abc");  // (a real device keeps its size)

  room = 2;
  ASSERT_TRUE(
      outputFileOpen(&file, &platform, device.c_str(), error, sizeof error));
  EXPECT_FALSE(outputFileWrite(&file, "xyz", 3));
  EXPECT_FALSE(outputFileCommit(&file, error, sizeof error));
  EXPECT_STREQ(error, "File too large");
  EXPECT_EQ(names(), std::vector<std::string>{"device"});
}

TEST_F(OutputFileTest, DashIsStandardOutput) {
  const RunnerPlatform platform = limitedPlatform();
  captured.clear();
  ASSERT_TRUE(outputFileOpen(&file, &platform, "-", error, sizeof error));
  EXPECT_EQ(file.target, OutputTarget::StandardOutput);
  ASSERT_TRUE(outputFileWrite(&file, "to stdout", 9));
  ASSERT_TRUE(outputFileCommit(&file, error, sizeof error)) << error;
  EXPECT_EQ(captured, "to stdout");
  EXPECT_TRUE(names().empty());
}

TEST_F(OutputFileTest, RefusesWhatCannotBeWrittenWhole) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(path("subdir"));
  const std::string socketPath = path("socket");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(
      ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address),
      0);
  const std::string tooLong = path(std::string(5000, 'x'));

  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {path("fifo"), "it is neither a regular file nor a block device"},
      {"/dev/null", "it is neither a regular file nor a block device"},
      {path("subdir"), "it is a directory"},
      {socketPath, "No such device or address"},
      {path("missing/disc.img"), "No such file or directory"},
      {"", "the name is empty"},
      {tooLong, "File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 100));
    EXPECT_FALSE(outputFileOpen(&file, &LINUX_PLATFORM, c.path.c_str(), error,
                                sizeof error));
    EXPECT_EQ(std::string(error), c.reason);
  }
  ::close(sock);
  // Nothing was made beside any of them.
  EXPECT_EQ(names(), (std::vector<std::string>{"fifo", "socket", "subdir"}));
}

}  // namespace
}  // namespace standin
