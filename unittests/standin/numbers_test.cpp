// Numbers in the runner's texts, each compared with what the host C
// library's printf makes of it: decimal values of every width up to 64
// bits (10^10 and more), hex values of one to eight digits and zero, in
// the line builder, the trace and the report.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "standin/core/base/text.h"
#include "standin/core/record/report_json.h"
#include "unittests/standin/core_harness.h"
#include "unittests/standin/run_record_fixture.h"

namespace standin::testing {
namespace {

template <typename... Args>
std::string printed(const char* format, Args... args) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// Through a Text as large as the runner's lines.
template <typename Put>
std::string built(Put put) {
  char buffer[512];
  Text text = textOver(buffer, sizeof buffer);
  put(&text);
  return std::string(buffer, text.length);
}

constexpr int64_t DECIMALS[] = {0,
                                1,
                                9,
                                10,
                                99,
                                100,
                                999999999,
                                1000000000,
                                4294967295,
                                4294967296,
                                9999999999,
                                10000000000,
                                10000000001,
                                19999999999,
                                100000000000,
                                12345678901234,
                                999999999999999999,
                                1000000000000000000,
                                INT64_MAX,
                                -1,
                                -10,
                                -9999999999,
                                -10000000000,
                                INT64_MIN + 1,
                                INT64_MIN};

constexpr uint32_t HEXES[] = {0,          1,          0xf,        0x10,
                              0xff,       0x100,      0xabcdef,   0xfffffff,
                              0x10000000, 0x12345678, 0x7fffffff, 0x80000000,
                              0xdeadbeef, 0xffffffff};

TEST(Numbers, DecimalAsPrintfWritesIt) {
  for (const int64_t value : DECIMALS) {
    EXPECT_EQ(built([&](Text* t) { textPutDecimal(t, value); }),
              printed("%" PRId64, value));
  }
}

TEST(Numbers, HexAsPrintfWritesIt) {
  for (const uint32_t value : HEXES) {
    // As many digits as the value takes, however few are asked for.
    EXPECT_EQ(built([&](Text* t) { textPutHex(t, value, 0); }),
              printed("0x%" PRIx32, value));
    EXPECT_EQ(built([&](Text* t) { textPutHex(t, value, 1); }),
              printed("0x%" PRIx32, value));
    EXPECT_EQ(built([&](Text* t) { textPutHex(t, value, 2); }),
              printed("0x%02" PRIx32, value));
    EXPECT_EQ(built([&](Text* t) { textPutHex(t, value, 8); }),
              printed("0x%08" PRIx32, value));
    EXPECT_EQ(built([&](Text* t) { textPutHexDigits(t, value, 8); }),
              printed("%08" PRIx32, value));
    EXPECT_EQ(built([&](Text* t) { textPutHexDigits(t, value, 2); }),
              printed("%02" PRIx32, value & 0xff));
  }
}

// The trace's hex arguments, the command numbers and the decimal counts,
// down to 0 and up to eight digits.
TEST(Numbers, InTheTrace) {
  for (const uint32_t value : HEXES) {
    startKernel();
    call(iop::KRN_OP_CREATE_HEAP, {0, value});
    call(0x40 + (value & 0x3f), {});
    call(iop::KRN_OP_ALLOC, {word(-1), value});
    ASSERT_EQ(recorded.trace.size(), 3u);
    EXPECT_EQ(recorded.trace[0],
              printed("create-heap base=0x0 size=0x%" PRIx32 " -> -2", value));
    EXPECT_EQ(recorded.trace[1], printed("kernel-call 0x%02" PRIx32 " -> -2",
                                         0x40 + (value & 0x3f)));
    EXPECT_EQ(recorded.trace[2],
              printed("alloc heap=-1 size=%" PRIu32 " -> 0x0", value));
  }
  startKernel();
  call(0, {});
  EXPECT_EQ(recorded.trace.back(), "kernel-call 0x00 -> -2");
}

// A disc's size in the report, past 32 bits and past 10^10.
TEST(Numbers, InTheReport) {
  for (const int64_t value : DECIMALS) {
    if (value < 0) continue;
    fixture::SyntheticRun run = fixture::cleanRun();
    RunRecord record = run.record();
    record.discSize = static_cast<uint64_t>(value);
    const std::string report = fixture::written(writeReportJson, record);
    EXPECT_NE(report.find(printed("\"size\":%" PRIu64 ",",
                                  static_cast<uint64_t>(value))),
              std::string::npos)
        << value;
  }
}

}  // namespace
}  // namespace standin::testing
