// The program at its edges: the range read near the top of the offset
// space, where an offset off the word must not wrap past zero, and the
// digest's last bytes written into a buffer of exactly 16 bytes. The
// sanitizer builds run these too, and see any byte written past a buffer.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "program_harness.h"
#include "test/md5.h"
#include "test/test_read_iop.h"
#include "unittests/support/md5_hex.h"

namespace iop::testing {
namespace {

// Ranges that end at the top of the 32-bit offsets, starting mostly off
// the word and at each side of the last block boundary: the loop reads every
// block that starts below the end, once, and stops without wrapping past zero.
// Past the disc image every read fails and the cleared buffer is digested.
TEST(ProgramEdges, ARangeOffTheWordEndsAtTheTopWithoutWrapping) {
  const std::string misaligned = "Error: disk offset is not word aligned\n";
  const std::string readError = "ERROR - Read command had an error\n";
  const struct {
    u32 start, end;
    std::vector<u32> wordOffsets;
  } cases[] = {
      {0xFFFFFC01, 0xFFFFFFFF, {0x3FFFFF00}},
      {0xFFFFFC02, 0xFFFFFFFF, {0x3FFFFF00}},
      {0xFFFFFC03, 0xFFFFFFFF, {0x3FFFFF00}},
      {0xFFFFFBFF, 0xFFFFFFFF, {0x3FFFFEFF}},
      // The last start with a second block before the end.
      {0xFFFFFBFE, 0xFFFFFFFF, {0x3FFFFEFF, 0x3FFFFFFF}},
      {0xFFFFFBFC, 0xFFFFFFFF, {0x3FFFFEFF, 0x3FFFFFFF}},  // on the word
      {0xFFFFFFFE, 0xFFFFFFFF, {0x3FFFFFFF}},
      {0xFFFFF801, 0xFFFFFFFF, {0x3FFFFE00, 0x3FFFFF00}},
      {0xFFFFF7FF, 0xFFFFFFFF, {0x3FFFFDFF, 0x3FFFFEFF}},
      {0xFFFFFC01, 0xFFFFFC02, {0x3FFFFF00}},
  };
  for (const auto& c : cases) {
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
      offsets.push_back(static_cast<u32>(
          std::stoul(line.substr(line.find("in=") + 3 + 24, 8), nullptr, 16)));
    }
    SCOPED_TRACE(hexAddress(c.start));
    EXPECT_EQ(offsets, c.wordOffsets);
    std::string expected;
    for (size_t i = 0; i < c.wordOffsets.size(); ++i) {
      expected += ((c.start & 3) != 0 ? misaligned : "") + readError;
    }
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(testsupport::hexOf(digest, 16),
              testsupport::md5Hex(std::string(1024 * offsets.size(), '\0')));
  }
}

// The digest goes into exactly 16 bytes, never a 17th, for messages on
// every side of the padding's block boundary, in both ways of forming the
// words; OpenSSL gives the digests.
TEST(ProgramEdges, TheDigestFillsSixteenBytesAndNoMore) {
  using Finish = void (*)(Md5State*, u8*);
  using Append = void (*)(Md5State*, const u8*, s32);
  const struct {
    Append append;
    Finish finish;
  } ways[] = {{md5_append, md5_finish},
              {md5_append_from_bytes, md5_finish_from_bytes}};
  std::string message;
  for (int i = 0; i < 200; ++i) message += static_cast<char>(i * 7 + 1);
  for (const auto& way : ways) {
    for (size_t length = 0; length <= 130; ++length) {
      Md5State state;
      md5_init(&state);
      way.append(&state, reinterpret_cast<const u8*>(message.data()),
                 static_cast<s32>(length));
      // A heap block of exactly 16 bytes, which the sanitizers bound.
      const std::unique_ptr<u8[]> exact(new u8[16]);
      Md5State copy = state;
      way.finish(&state, exact.get());
      // And one with a byte beyond it that must stay as it was.
      std::array<u8, 17> guarded;
      guarded.fill(0xA5);
      way.finish(&copy, guarded.data());
      const std::string expected =
          testsupport::md5Hex(message.substr(0, length));
      EXPECT_EQ(testsupport::hexOf(exact.get(), 16), expected) << length;
      EXPECT_EQ(testsupport::hexOf(guarded.data(), 16), expected) << length;
      EXPECT_EQ(guarded[16], 0xA5) << length;
    }
  }
}

}  // namespace
}  // namespace iop::testing
