// The range read beside the test flow's own range: empty and ragged
// ranges, offsets off the word, and ends near the top of the address space.
// Expected digests are OpenSSL's over the disc's bytes.
#include <gtest/gtest.h>

#include "program_harness.h"
#include "standin/core/disc/disc.h"
#include "test/test_read_iop.h"
#include "unittests/support/md5_hex.h"

namespace iop::testing {
namespace {

std::string discBytes(u32 offset, u32 length) {
  std::string bytes(length, '\0');
  standin::readBuiltinDisc(offset, reinterpret_cast<uint8_t*>(bytes.data()),
                           length);
  return bytes;
}

std::string hex(const u8 digest[16]) { return testsupport::hexOf(digest, 16); }

struct RangeCase {
  const char* what;
  u32 start, end;
  std::vector<u32> wordOffsets;  // of the read commands, in order
  std::string printed;
  std::string digested;  // the bytes the digest must cover
};

TEST(DoMd5Sum, RangesAtTheEdges) {
  const std::string misaligned = "Error: disk offset is not word aligned\n";
  const std::string readError = "ERROR - Read command had an error\n";
  const std::vector<RangeCase> cases = {
      {"empty", 0x40000, 0x40000, {}, "", ""},
      {"start above end", 0x50000, 0x40000, {}, "", ""},
      {"ragged end",
       0x40000,
       0x40000 + 1500,
       {0x10000, 0x10100},
       "",
       discBytes(0x40000, 2048)},
      {"off the word",
       0x40002,
       0x40002 + 2048,
       {0x10000, 0x10100},
       misaligned + misaligned,
       discBytes(0x40000, 2048)},
      // Every start off the word is reported, 1 and 3 above as 2 above.
      {"one past the word",
       0x40001,
       0x40001 + 2048,
       {0x10000, 0x10100},
       misaligned + misaligned,
       discBytes(0x40000, 2048)},
      {"three past the word",
       0x40003,
       0x40003 + 1024,
       {0x10000},
       misaligned,
       discBytes(0x40000, 1024)},
      {"last byte of a word, then whole blocks",
       0x40007,
       0x40007 + 1025,
       {0x10001, 0x10101},
       misaligned + misaligned,
       discBytes(0x40004, 2048)},
      // Past the image: the drive fails, the cleared buffer is digested.
      {"top of the address space",
       0xFFFFFC00,
       0xFFFFFFFF,
       {0x3FFFFF00},
       readError,
       std::string(1024, '\0')},
      {"two blocks below the top",
       0xFFFFF800,
       0xFFFFFFFF,
       {0x3FFFFE00, 0x3FFFFF00},
       readError + readError,
       std::string(2048, '\0')},
  };
  for (const RangeCase& c : cases) {
    u8 digest[16] = {};
    std::string printed;
    const ProgramRun run = runProgramCode([&] {
      s32 handle;
      ASSERT_EQ(initTest(&handle), 1);
      const size_t mark = consoleSoFar();
      do_MD5_sum(handle, c.start, c.end, digest);
      printed = consoleSince(mark);
    });
    std::vector<u32> offsets;
    for (const std::string& line : run.traced("ioctl-async 0xa8 ")) {
      // in= then 32 bytes: the word offset is the fourth word.
      offsets.push_back(static_cast<u32>(
          std::stoul(line.substr(line.find("in=") + 3 + 24, 8), nullptr, 16)));
    }
    EXPECT_EQ(offsets, c.wordOffsets) << c.what;
    EXPECT_EQ(printed, c.printed) << c.what;
    EXPECT_EQ(hex(digest), testsupport::md5Hex(c.digested)) << c.what;
  }
}

}  // namespace
}  // namespace iop::testing
