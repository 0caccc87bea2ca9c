// strnlen: the length or the limit, whichever is smaller, reading no byte at
// or past s[max].
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "libc/string.h"

namespace {

struct StrnlenCase {
  const char* s;
  size_t max;
  size_t length;
};

TEST(Strnlen, IsTheLengthOrTheLimit) {
  const StrnlenCase cases[] = {
      {"abc", 0, 0}, {"abc", 2, 2}, {"abc", 3, 3}, {"abc", 10, 3},
      {"", 0, 0},    {"", 1, 0},    {"", 1024, 0}, {"a\0bc", 4, 1},
  };
  for (const StrnlenCase& c : cases) {
    EXPECT_EQ(iop::strnlen(c.s, c.max), c.length)
        << '"' << c.s << "\" max " << c.max;
  }
}

// Characters with no NUL that end right before an inaccessible page: any
// read past s[max - 1] faults.
TEST(Strnlen, ReadsNothingPastTheLimit) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* mapping = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  char* const guard = static_cast<char*>(mapping) + page;
  ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
  std::memset(guard - 16, 'x', 16);

  EXPECT_EQ(iop::strnlen(guard - 16, 16), 16u);
  EXPECT_EQ(iop::strnlen(guard - 1, 1), 1u);
  EXPECT_EQ(iop::strnlen(guard, 0), 0u);

  munmap(mapping, 2 * page);
}

}  // namespace
