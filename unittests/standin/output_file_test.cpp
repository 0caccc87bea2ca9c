// Output files written whole: through the host's platform on real files in
// a directory of the test's own, through links, into streams, and with
// platforms whose writes fail part-way (as on a full file system) or that
// have no files without names.
#include "standin/core/files/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

// Every test gets a new object, and with it an empty directory, a zeroed OutputFile and an empty
// error text. The helpers use the standard library and not the code under test, so that what they
// find on disk is an independent witness.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::scratchDir("output");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  // The stream is a temporary that ends with the statement, so the bytes are flushed and the file
  // closed before the test goes on. An existing file is emptied first.
  static void put(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // A file that does not exist reads as an empty string, so tests that care about its absence ask
  // names() as well.
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The names in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    // The iterator's order is unspecified, hence the sort. Names with a leading dot are included,
    // which is what lets a leftover temporary such as ".new.img.0.tmp" show up.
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

TEST_F(OutputFileTest, ReplacesTheTargetOnlyWhenCommittedAndNamesNothingElse) {
  const std::string target = path("disc.img");
  put(target, "old image");
  ASSERT_TRUE(outputFileOpen(&file, &LINUX_PLATFORM, target.c_str(), error,
                             sizeof error))
      << error;
  // Holds only if the scratch directory is on a file system that supports O_TMPFILE; elsewhere the
  // file would get a temporary name.
  EXPECT_EQ(file.target, OutputTarget::Unnamed);
  ASSERT_TRUE(outputFileWrite(&file, "new ", 4));
  ASSERT_TRUE(outputFileWrite(&file, "image", 5));
  // Until the commit the old file is whole where it was, and the new one
  // has no name at all.
  EXPECT_EQ(contents(target), "old image");
  EXPECT_EQ(names(), std::vector<std::string>{"disc.img"});
  ASSERT_TRUE(outputFileCommit(&file, error, sizeof error)) << error;
  EXPECT_EQ(contents(target), "new image");
  EXPECT_EQ(names(), std::vector<std::string>{"disc.img"});
}

// Each name gets its own first three letters as contents. link.map puts "lin" into old.map, then
// chain.map, which leads there by way of link.map, replaces that with "cha". The dangling link
// makes the file it points to, new.map, with "dan". All three must still be links afterwards.
TEST_F(OutputFileTest, WritesThroughALinkToTheFileItLeadsTo) {
  put(path("old.map"), "old");
  fs::create_symlink("old.map", path("link.map"));
  fs::create_symlink("link.map", path("chain.map"));
  fs::create_symlink("new.map", path("dangling.map"));
  for (const char* name : {"link.map", "chain.map", "dangling.map"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(outputFileOpen(&file, &LINUX_PLATFORM, path(name).c_str(),
                               error, sizeof error))
        << error;
    ASSERT_TRUE(outputFileWrite(&file, name, 3));
    ASSERT_TRUE(outputFileCommit(&file, error, sizeof error)) << error;
  }
  EXPECT_TRUE(fs::is_symlink(path("link.map")));
  EXPECT_TRUE(fs::is_symlink(path("chain.map")));
  EXPECT_TRUE(fs::is_symlink(path("dangling.map")));
  EXPECT_EQ(contents(path("old.map")), "cha");
  EXPECT_EQ(contents(path("new.map")), "dan");
  EXPECT_EQ(names(),
            (std::vector<std::string>{"chain.map", "dangling.map", "link.map",
                                      "new.map", "old.map"}));
}

// A system without files that have no name (createUnnamed fails as on a
// file system without O_TMPFILE), or one that cannot give them a name (no
// /proc, no permission to link by descriptor).
RunnerPlatform withoutUnnamedFiles() {
  // Works on a copy, so LINUX_PLATFORM stays whole for the other tests. Failures are returned as
  // negative errno values.
  RunnerPlatform platform = LINUX_PLATFORM;
  platform.createUnnamed = [](const char*) { return -EOPNOTSUPP; };
  return platform;
}

// Here the unnamed file can be created and written, and the trouble comes only when it is to be
// given its name.
RunnerPlatform withoutNamingUnnamedFiles() {
  RunnerPlatform platform = LINUX_PLATFORM;
  platform.linkUnnamed = [](int32_t, const char*) { return -EXDEV; };
  return platform;
}

TEST_F(OutputFileTest, WithoutUnnamedFilesANamedTemporarySkipsTakenNames) {
  const RunnerPlatform platform = withoutUnnamedFiles();
  const std::string target = path("new.img");
  // The first name the temporary would take is occupied, so the number goes up from 0 to 1. The
  // file found there belongs to someone else and must keep its contents.
  put(path(".new.img.0.tmp"), "someone else's");
  ASSERT_TRUE(
      outputFileOpen(&file, &platform, target.c_str(), error, sizeof error))
      << error;
  EXPECT_EQ(file.target, OutputTarget::Temporary);
  EXPECT_EQ(std::string(file.temporaryPath), path(".new.img.1.tmp"));
  ASSERT_TRUE(outputFileWrite(&file, "bytes", 5));
  ASSERT_TRUE(outputFileCommit(&file, error, sizeof error)) << error;
  EXPECT_EQ(contents(target), "bytes");
  EXPECT_EQ(contents(path(".new.img.0.tmp")), "someone else's");
}

// Opening and writing succeed, so it is the commit that has to find another way when linking
// fails. All 100000 bytes must arrive, and no temporary may be left beside the target.
TEST_F(OutputFileTest, AnUnnamedFileThatCannotBeNamedIsCopiedIntoPlace) {
  const RunnerPlatform platform = withoutNamingUnnamedFiles();
  const std::string target = path("disc.img");
  put(target, "old image");
  ASSERT_TRUE(
      outputFileOpen(&file, &platform, target.c_str(), error, sizeof error))
      << error;
  const std::string bytes(100000, 'x');
  ASSERT_TRUE(outputFileWrite(&file, bytes.data(),
                              static_cast<uint32_t>(bytes.size())));
  ASSERT_TRUE(outputFileCommit(&file, error, sizeof error)) << error;
  EXPECT_EQ(contents(target), bytes);
  EXPECT_EQ(names(), std::vector<std::string>{"disc.img"});
}

// Three files are open at once: one over an old file, one new, and one without a name.
// outputFileAbandonAll() takes no argument, so it must know by itself which files are open.
TEST_F(OutputFileTest, AbandonAllLeavesNothingBehind) {
  const RunnerPlatform named = withoutUnnamedFiles();
  OutputFile files[3]{};
  put(path("a.map"), "old");
  ASSERT_TRUE(outputFileOpen(&files[0], &named, path("a.map").c_str(), error,
                             sizeof error));
  ASSERT_TRUE(outputFileOpen(&files[1], &named, path("b.map").c_str(), error,
                             sizeof error));
  ASSERT_TRUE(outputFileOpen(&files[2], &LINUX_PLATFORM, path("c.map").c_str(),
                             error, sizeof error));
  std::vector<int> fds;
  for (OutputFile& f : files) {
    ASSERT_TRUE(outputFileWrite(&f, "new", 3));
    // Noted before the files are abandoned, while the field still holds the open descriptor.
    fds.push_back(f.fd);
  }
  EXPECT_EQ(names().size(), 3u);  // a.map and two named temporaries
  outputFileAbandonAll();
  EXPECT_EQ(names(), std::vector<std::string>{"a.map"});
  EXPECT_EQ(contents(path("a.map")), "old");
  // fcntl fails on a descriptor that is closed, so this shows that none leaked. Nothing that stays
  // open may be opened in between, as it could be given one of these numbers again.
  for (const int fd : fds) EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;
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
// This and room are globals because the replacement write captures nothing and can only reach such
// variables. They carry over from one test to the next, so a test sets what it needs first.
std::string captured;

// Standard output is handled before room is looked at and so is never limited. Other writes are
// cut down to what is left: with room 3, a write of 9 bytes takes 3, and the next one gets -EFBIG.
// That also makes the caller cope with a short write.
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

// Three of the nine bytes go through, and the attempt to write the other six fails. The text is
// the system's for EFBIG, and it must still be there at the commit, although another write was
// tried in between.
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
  // Both ways of asking, by descriptor and by path, have to give the same answer, or the file
  // would be a device to one step and a regular file to another.
  platform.inspect = [](int32_t fd, FileInfo* info) {
    const int32_t result = LINUX_PLATFORM.inspect(fd, info);
    if (result == 0 && info->kind == FileKind::Regular) {
      info->kind = FileKind::BlockDevice;
    }
    return result;
  };
  platform.inspectPath = [](const char* path, FileInfo* info) {
    const int32_t result = LINUX_PLATFORM.inspectPath(path, info);
    if (result == 0 && info->kind == FileKind::Regular) {
      info->kind = FileKind::BlockDevice;
    }
    return result;
  };
  // Renaming and linking fail, so an attempt to put a new file in the device's place would make
  // the commit fail instead of passing unnoticed.
  platform.rename = [](const char*, const char*) { return -EXDEV; };
  platform.linkUnnamed = [](int32_t, const char*) { return -EXDEV; };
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

  // The same OutputFile is opened again after its commit. Two of three bytes fit, and since they
  // go straight into the device, its old contents are not expected to survive; only the error and
  // the absence of other files are checked.
  room = 2;
  ASSERT_TRUE(
      outputFileOpen(&file, &platform, device.c_str(), error, sizeof error));
  EXPECT_FALSE(outputFileWrite(&file, "xyz", 3));
  EXPECT_FALSE(outputFileCommit(&file, error, sizeof error));
  EXPECT_STREQ(error, "File too large");
  EXPECT_EQ(names(), std::vector<std::string>{"device"});
}

// room is not set here, as it does not apply to standard output. The directory must stay empty:
// "-" is not a file name.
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

TEST_F(OutputFileTest, WhatIsNotAFileIsAStreamAndItsReaderGoneIsSaid) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Opening this path gives the OutputFile a descriptor of its own on the pipe. The test's two
  // ends stay open until it closes them.
  const std::string pipePath = "/proc/self/fd/" + std::to_string(ends[1]);
  ASSERT_TRUE(outputFileOpen(&file, &LINUX_PLATFORM, pipePath.c_str(), error,
                             sizeof error))
      << error;
  EXPECT_EQ(file.target, OutputTarget::Stream);
  ASSERT_TRUE(outputFileWrite(&file, "map", 3));
  char got[4] = {};
  // Read before any commit, so the bytes must not be held back until then. The fourth byte of got
  // stays zero and ends the string.
  EXPECT_EQ(::read(ends[0], got, 3), 3);  // written as it comes
  EXPECT_STREQ(got, "map");
  ::close(ends[0]);
  // As the runners do: the write fails with EPIPE instead of a signal.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(outputFileWrite(&file, "more", 4));
  // The handling of a signal belongs to the whole process, so it is put back for the tests that
  // follow.
  std::signal(SIGPIPE, previous);
  // Asked before the file is abandoned, while it still holds the error of the failed write.
  EXPECT_TRUE(outputFileReaderGone(&file));
  outputFileAbandon(&file);
  ::close(ends[1]);

  ASSERT_TRUE(
      outputFileOpen(&file, &LINUX_PLATFORM, "/dev/null", error, sizeof error));
  EXPECT_TRUE(outputFileIsStream(&file));
  ASSERT_TRUE(outputFileWrite(&file, "x", 1));
  ASSERT_TRUE(outputFileCommit(&file, error, sizeof error)) << error;
  // Guards against a commit that replaces the device with a regular file of the same name.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(names().empty());
}

TEST_F(OutputFileTest, RefusesWhatCannotBeWrittenWhole) {
  // A plain open of a FIFO for writing waits until someone reads it. The call below must come back
  // with the reason instead, or this test would hang.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directory(path("subdir"));
  const std::string socketPath = path("socket");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array. Being strictly shorter leaves room for the terminating zero,
  // which the zeroed address already holds, so a long scratch path stops the test here.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  // Binding is what creates the name in the directory. Closing the socket does not remove it, so
  // it is still expected in the list at the end.
  ASSERT_EQ(
      ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address),
      0);
  // Too long both for one file name, 255 bytes on common Linux file systems, and for a whole path,
  // 4096.
  const std::string tooLong = path(std::string(5000, 'x'));

  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {path("fifo"), "it is a FIFO that no one reads, or a socket"},
      {path("subdir"), "it is a directory"},
      {socketPath, "it is a FIFO that no one reads, or a socket"},
      {path("missing/disc.img"), "No such file or directory"},
      {"", "the name is empty"},
      {tooLong, "File name too long"},
  };
  // The same file and buffer serve all cases, so a refused open must leave them fit for the next
  // one and write its own reason each time.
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
