// printf's console sink, seen as the list of SYS_WRITE0 requests it makes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "libc/host/hooks.h"
#include "libc/stdio.h"
#include "libc/stdio/vio.h"

namespace {

using namespace std::string_literals;

// One SYS_WRITE0 request: what the console shows (the bytes up to the first
// NUL) and the whole 16-byte chunk it was handed.
struct Request {
  std::string shown;
  std::array<unsigned char, 16> chunk;
};

std::vector<Request> requests;
int otherRequests = 0;

uintptr_t captureRequest(uint32_t operation, uintptr_t word) {
  if (operation != iop::SYS_WRITE0) {
    ++otherRequests;
    return static_cast<uintptr_t>(-1);
  }
  // SYS_WRITE0's word is the chunk's address.
  const char* text =
      reinterpret_cast<const char*>(word);  // NOLINT(performance-no-int-to-ptr)
  Request request;
  request.shown = text;
  // The console sink's chunk is 16 bytes; bytes after its terminator may be
  // stale, so only the held characters and the terminator are compared.
  std::memcpy(request.chunk.data(), text, request.chunk.size());
  requests.push_back(request);
  return 0;
}

class ConsoleOutput : public testing::Test {
 protected:
  void SetUp() override {
    requests.clear();
    otherRequests = 0;
    iop::host::setSemihostingHandler(captureRequest);
  }
  void TearDown() override { iop::host::setSemihostingHandler(nullptr); }
};

struct ConsoleCase {
  const char* name;
  int (*print)();
  int result;
  // The characters each request's chunk holds, before its terminator.
  std::vector<std::string> held;
  // What each request shows on the console.
  std::vector<std::string> shown;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"

const ConsoleCase CONSOLE_CASES[] = {
    {"closing line in three chunks",
     [] { return iop::printf("(dvd_main) Exiting normally (PASSED)\n"); },
     37,
     {"(dvd_main) Exit", "ing normally (P", "ASSED)\n"},
     {"(dvd_main) Exit", "ing normally (P", "ASSED)\n"}},
    {"exactly one full chunk",
     [] { return iop::printf("0123456789abcde"); },
     15,
     {"0123456789abcde"},
     {"0123456789abcde"}},
    {"short text",
     [] { return iop::printf("MD5 Sum: "); },
     9,
     {"MD5 Sum: "},
     {"MD5 Sum: "}},
    {"empty format", [] { return iop::printf(""); }, 0, {}, {}},
    {"NUL at the end of a chunk",
     [] { return iop::printf("%c%c", 'A', 0); },
     2,
     {"A\0"s},
     {"A"}},
    {"NUL inside a full chunk",
     [] { return iop::printf("a%cbcdefghijklmnopq", 0); },
     18,
     {"a\0bcdefghijklmn"s, "opq"},
     {"a", "opq"}},
    {"formatted line of exactly 15",
     [] { return iop::printf("exit(%d) called\n", 1); },
     15,
     {"exit(1) called\n"},
     {"exit(1) called\n"}},
};

#pragma GCC diagnostic pop

TEST_F(ConsoleOutput, EachCallMakesItsChunkRequestsBeforeReturning) {
  for (const ConsoleCase& c : CONSOLE_CASES) {
    SCOPED_TRACE(c.name);
    requests.clear();
    EXPECT_EQ(c.print(), c.result);
    ASSERT_EQ(requests.size(), c.held.size());
    std::vector<std::string> shown;
    for (size_t i = 0; i < requests.size(); ++i) {
      const std::string expected = c.held[i] + '\0';
      const std::string chunk(
          requests[i].chunk.begin(),
          requests[i].chunk.begin() + static_cast<ptrdiff_t>(expected.size()));
      EXPECT_EQ(chunk, expected) << "request " << i;
      shown.push_back(requests[i].shown);
    }
    EXPECT_EQ(shown, c.shown);
  }
  EXPECT_EQ(otherRequests, 0);
}

TEST_F(ConsoleOutput, NothingCarriesOverToTheNextCall) {
  iop::printf("abc");
  iop::printf("%d", 42);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].shown, "abc");
  EXPECT_EQ(requests[1].shown, "42");
}

TEST_F(ConsoleOutput, LongOutputGoesOutInFullChunksAndOneRemainder) {
  const std::string text(100, 'z');
  EXPECT_EQ(iop::printf("%s", text.c_str()), 100);
  ASSERT_EQ(requests.size(), 7u);  // 6 * 15 + 10
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(requests[i].shown.size(), 15u);
  EXPECT_EQ(requests[6].shown, std::string(10, 'z'));
}

}  // namespace
