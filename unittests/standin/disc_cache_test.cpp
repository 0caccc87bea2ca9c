// The drive's read-ahead over a disc image: whole runs of the program
// through the runner core, on a platform whose image file lives in memory,
// can shrink while it is read, can fail to read one block, or can refuse
// long reads. Whatever happens, each block gets its own bytes or its own
// line, as when every block was read alone.
#include "standin/core/disc/disc_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "standin/core/disc/disc.h"
#include "standin/core/session/runner.h"
#include "standin/host/host.h"
#include "unittests/support/md5_hex.h"

namespace standin::host {
namespace {

constexpr uint64_t NONE = std::numeric_limits<uint64_t>::max();
constexpr uint32_t BLOCK = 1024;
constexpr uint64_t RANGE_START = 0x40000;
constexpr uint32_t BLOCKS = 2048;
constexpr int32_t IMAGE_FD = 1000;
const std::string PATH = "mem.img";

// The image file and what happens to it.
struct Image {
  std::vector<uint8_t> bytes;  // as the file is now
  // The first read that reaches past this offset finds the file cut there.
  uint64_t cutAt = NONE;
  // Reading the block at this offset fails with EIO; a read from before it
  // stops short of it, as a read from a bad sector does.
  uint64_t badBlock = NONE;
  // Reads longer than this fail with EINVAL.
  uint32_t longestRead = std::numeric_limits<uint32_t>::max();
  uint32_t reads = 0;
};

Image image;
std::string out;
std::string err;

int32_t readImage(int32_t fd, uint64_t offset, void* dst, uint32_t length) {
  EXPECT_EQ(fd, IMAGE_FD);
  ++image.reads;
  if (offset + length > image.cutAt) {
    image.bytes.resize(std::min<uint64_t>(image.bytes.size(), image.cutAt));
    image.cutAt = NONE;
  }
  if (length > image.longestRead) return -EINVAL;
  if (image.badBlock != NONE && offset + length > image.badBlock &&
      offset < image.badBlock + BLOCK) {
    if (offset >= image.badBlock) return -EIO;
    length = static_cast<uint32_t>(image.badBlock - offset);
  }
  if (offset >= image.bytes.size()) return 0;
  const uint64_t n = std::min<uint64_t>(length, image.bytes.size() - offset);
  std::memcpy(dst, image.bytes.data() + offset, n);
  return static_cast<int32_t>(n);
}

RunnerPlatform imagePlatform() {
  RunnerPlatform platform = LINUX_PLATFORM;
  platform.openForReading = [](const char* path) {
    return PATH == path ? IMAGE_FD : -ENOENT;
  };
  platform.inspect = [](int32_t, FileInfo* info) {
    *info = FileInfo{FileKind::Regular, image.bytes.size(), 0, 0, 0};
    return 0;
  };
  platform.readAt = readImage;
  platform.close = [](int32_t) { return 0; };
  platform.write = [](int32_t fd, const void* src, uint32_t length) {
    (fd == STANDARD_OUTPUT ? out : err)
        .append(static_cast<const char*>(src), length);
    return static_cast<int32_t>(length);
  };
  return platform;
}

std::vector<uint8_t> builtinImage() {
  std::vector<uint8_t> bytes(BUILTIN_DISC_SIZE);
  readBuiltinDisc(0, bytes.data(), BUILTIN_DISC_SIZE);
  return bytes;
}

// Runs the program on `image`: the runner's status.
int runOnImage() {
  static const RunnerPlatform platform = imagePlatform();
  out.clear();
  err.clear();
  const char* argv[] = {"dvdtest", "--disc", PATH.c_str()};
  return host::runCommandLine(&platform, 3, argv);
}

// The digest when the blocks in `failed` are not read: a failed read
// leaves the program's buffer as it was, zeros before the first block.
std::string digestWithout(const std::vector<uint8_t>& bytes,
                          const std::vector<uint32_t>& failed) {
  std::vector<uint8_t> digested;
  std::vector<uint8_t> buffer(BLOCK, 0);
  for (uint32_t b = 0; b < BLOCKS; ++b) {
    if (std::find(failed.begin(), failed.end(), b) == failed.end()) {
      const uint8_t* block = bytes.data() + RANGE_START + b * BLOCK;
      buffer.assign(block, block + BLOCK);
    }
    digested.insert(digested.end(), buffer.begin(), buffer.end());
  }
  return testsupport::md5Hex(digested.data(), digested.size());
}

std::string digestLine(const std::string& console) {
  const size_t at = console.find("MD5 Sum: ");
  return at == std::string::npos ? "" : console.substr(at + 9, 32);
}

// The runner's lines about reading the image (a run with failed reads
// ends with a summary line besides).
std::string readLines(const std::string& lines) {
  std::string kept;
  for (size_t start = 0; start < lines.size();) {
    size_t end = lines.find('\n', start);
    end = end == std::string::npos ? lines.size() : end + 1;
    const std::string line = lines.substr(start, end - start);
    if (line.starts_with("dvdtest: cannot read disc image ")) kept += line;
    start = end;
  }
  return kept;
}

std::string cannotRead(uint64_t offset, const char* why) {
  return "dvdtest: cannot read disc image '" + PATH + "' at offset " +
         std::to_string(offset) + ": " + why + "\n";
}

uint32_t blockOf(uint64_t offset) {
  return static_cast<uint32_t>((offset - RANGE_START) / BLOCK);
}

TEST(DiscReadAhead, ServesTheImageInWindowsWithItsDigest) {
  image = Image{builtinImage()};
  EXPECT_EQ(runOnImage(), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(digestLine(out), digestWithout(image.bytes, {}));
  // The check read at opening, the identity's window, the range's windows.
  EXPECT_LE(image.reads, 2 + 0x200000 / DISC_CACHE_WINDOW + 1);
}

TEST(DiscReadAhead, ImageThatShrinksIsReportedAtEachBlockPastItsEnd) {
  // Cut within a block, at a window's edge and within a window: the block
  // holding the new end reports where the file ends, and every later
  // block its own offset.
  const uint64_t cuts[] = {0x100200, RANGE_START + DISC_CACHE_WINDOW, 0x23FC00,
                           0x180000 + 5 * BLOCK + 1};
  for (const uint64_t cut : cuts) {
    image = Image{builtinImage()};
    image.cutAt = cut;
    EXPECT_EQ(runOnImage(), 0) << cut;
    const uint64_t first = cut - (cut - RANGE_START) % BLOCK;
    std::string expected = cannotRead(cut, "it has shrunk");
    std::vector<uint32_t> failed = {blockOf(first)};
    for (uint64_t b = first + BLOCK; b < RANGE_START + BLOCKS * BLOCK;
         b += BLOCK) {
      expected += cannotRead(b, "it has shrunk");
      failed.push_back(blockOf(b));
    }
    EXPECT_EQ(readLines(err), expected) << cut;
    image.bytes = builtinImage();
    EXPECT_EQ(digestLine(out), digestWithout(image.bytes, failed)) << cut;
  }
}

TEST(DiscReadAhead, ReadErrorLandsOnItsBlockAlone) {
  // In the middle of a window, on its first block, and on the last block.
  const uint64_t bad[] = {RANGE_START + 700 * BLOCK,
                          RANGE_START + 2 * DISC_CACHE_WINDOW,
                          RANGE_START + (BLOCKS - 1) * BLOCK};
  for (const uint64_t block : bad) {
    image = Image{builtinImage()};
    image.badBlock = block;
    EXPECT_EQ(runOnImage(), 0) << block;
    EXPECT_EQ(readLines(err), cannotRead(block, "Input/output error")) << block;
    EXPECT_EQ(digestLine(out), digestWithout(image.bytes, {blockOf(block)}))
        << block;
  }
}

TEST(DiscReadAhead, FileThatRefusesLongReadsIsReadBlockByBlock) {
  image = Image{builtinImage()};
  image.longestRead = BLOCK;
  EXPECT_EQ(runOnImage(), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(digestLine(out), digestWithout(image.bytes, {}));
}

TEST(DiscReadAhead, ImageShorterThanTheRangeFailsOnlyPastItsEnd) {
  // The windows stop at the end of the image; the blocks after it fail in
  // the drive, which knows the image's size, without a read.
  image = Image{builtinImage()};
  const uint64_t end = RANGE_START + 1000 * BLOCK + 100;
  image.bytes.resize(end);
  EXPECT_EQ(runOnImage(), 0);
  EXPECT_EQ(readLines(err), "");
  std::vector<uint32_t> failed;
  for (uint32_t b = 1000; b < BLOCKS; ++b) failed.push_back(b);
  std::vector<uint8_t> full = builtinImage();
  EXPECT_EQ(digestLine(out), digestWithout(full, failed));
}

struct CopyCase {
  size_t dstAt;
  size_t srcAt;
  uint32_t length;
};

TEST(DiscCopy, CopiesEveryByteAndNothingAroundThem) {
  const CopyCase cases[] = {
      {0, 0, 1024}, {0, 0, 33}, {4, 8, 31}, {1, 0, 1024},
      {0, 3, 100},  {2, 2, 0},  {8, 4, 64}, {5, 7, 1},
  };
  for (const CopyCase& c : cases) {
    alignas(32) uint8_t src[1100];
    alignas(32) uint8_t dst[1100];
    for (size_t i = 0; i < sizeof src; ++i) {
      src[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    std::memset(dst, 0xEE, sizeof dst);
    discCopy(dst + c.dstAt, src + c.srcAt, c.length);
    for (size_t i = 0; i < sizeof dst; ++i) {
      const bool inside = i >= c.dstAt && i < c.dstAt + c.length;
      const uint8_t expected =
          inside ? src[c.srcAt + (i - c.dstAt)] : uint8_t{0xEE};
      ASSERT_EQ(dst[i], expected) << "dst+" << c.dstAt << " src+" << c.srcAt
                                  << " length " << c.length << " at " << i;
    }
  }
}

}  // namespace
}  // namespace standin::host
