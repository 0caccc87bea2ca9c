// The stand-in takes the program's facts from the program's headers, through
// one header: the values it derives are the documented ones, and no other
// file of the stand-in reaches into test/ for them.
#include "standin/core/base/program_facts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "standin/core/disc/disc.h"
#include "standin/core/disc/stdin_disc.h"

namespace standin {
namespace {

// The documented values, written here again on purpose: an independent
// list the program's headers and the gate are checked against.
TEST(ProgramFacts, AreTheDocumentedValues) {
  EXPECT_EQ(RANGE_START, 0x40000u);
  EXPECT_EQ(RANGE_END, 0x240000u);
  EXPECT_EQ(RANGE_BLOCK_SIZE, 1024u);
  EXPECT_EQ(RANGE_BLOCKS, 2048u);
  EXPECT_EQ(DRIVE_RESULT_OK, 1u);
  EXPECT_EQ(DRIVE_RESULT_ERROR, 2u);
  EXPECT_EQ(DRIVE_RESULT_TIMEOUT, 0x10u);
  EXPECT_EQ(KERNEL_OPERATION_COUNT, 0x4Cu);
  EXPECT_EQ(SEMIHOSTING_SYS_WRITE0, 4u);
  EXPECT_STREQ(DIGEST_PREFIX, "MD5 Sum: ");
  EXPECT_EQ(DIGEST_PREFIX_LENGTH, 9u);
  EXPECT_EQ(DIGEST_DIGITS, 32u);
  // What the stand-in sizes from them: the built-in disc and a piped image
  // both end with the range.
  EXPECT_EQ(BUILTIN_DISC_SIZE, 0x240000u);
  EXPECT_EQ(STDIN_DISC_CAPACITY, 0x240000u);
}

// Every #include of a test/ header in the stand-in's sources, as
// "file: header".
std::vector<std::string> testHeaderIncludes() {
  namespace fs = std::filesystem;
  const fs::path root = STANDIN_SOURCE_DIR;
  const std::regex include(R"(^\s*#\s*include\s*"(test/[^"]+)\")");
  std::vector<std::string> found;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(root / "standin")) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() ||
        (extension != ".h" && extension != ".cpp" && extension != ".S"))
      continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (std::regex_search(line, match, include)) {
        found.push_back(fs::relative(entry.path(), root).generic_string() +
                        ": " + match[1].str());
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(ProgramFacts, OnlyTheGateIncludesTheProgramsHeaders) {
  const std::vector<std::string> expected = {
      "standin/core/base/program_facts.h: test/dvd_command.h",
      "standin/core/base/program_facts.h: test/dvd_hw.h",
      "standin/core/base/program_facts.h: test/test_read_iop.h",
  };
  EXPECT_EQ(testHeaderIncludes(), expected);
}

}  // namespace
}  // namespace standin
