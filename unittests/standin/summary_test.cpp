/*
 * Checks the text of two one-line reports, the summary of a run and the progress shown during one.
 * The summary tests take synthetic runs from the fixture, alter their blocks where needed, and
 * pass the record through summaryOf to compare the whole line. The progress test needs no run: it
 * hands plain counts and a time to the formatter. Both formatters write into the caller's buffer
 * and return the length of the text, which the tests check too.
 */
#include "standin/core/record/summary.h"

#include <gtest/gtest.h>

#include <string>

#include "unittests/standin/run_record_fixture.h"

namespace standin {
namespace {

using fixture::SyntheticRun;

// Checks on each call that the returned length is that of the text before the null, then drops the
// unused rest of the buffer.
std::string summaryOf(const SyntheticRun& plan, size_t capacity = 512) {
  std::string buffer(capacity, '\0');
  const size_t length =
      formatSummary(plan.record(), buffer.data(), buffer.size());
  EXPECT_EQ(length, std::string(buffer.c_str()).size());
  return buffer.c_str();
}

TEST(Summary, NamesCountsAndFailingOffsetsOfEveryPlan) {
  // One line per sample plan, in the order of samplePlans(). A range's end is exclusive, so 64
  // blocks of 0x400 bytes from 0x100000 end at 0x110000. At most four ranges are named and the
  // rest is counted in blocks: in the third line the four cover 1 + 2 + 1 + 1 of 7 failures,
  // leaving 2.
  const char* const expected[] = {
      "",  // clean
      "dvdtest: 2048 blocks read, 64 failed (64 error), 64 injected; failed "
      "at 0x100000-0x110000",
      "dvdtest: 2048 blocks read, 7 failed (2 error, 2 timeout, 3 other), 7 "
      "injected; failed at 0x40000, 0x80000-0x80800, 0x123400, 0x150000 and "
      "2 more blocks",
      "dvdtest: 2048 blocks read, 0 failed, 3 corrupt, 3 injected; corrupt at "
      "0x60000-0x60800, 0x200000",
      "dvdtest: 2048 blocks read, 3 failed (3 error), 3 real read errors; "
      "failed at 0x180000-0x180800, 0x23f800",
      "dvdtest: 1000 of 2048 blocks read, 1 failed (1 timeout), 1 injected; "
      "failed at 0x139c00",
      "dvdtest: 2048 blocks read, 1024 failed (342 error, 682 timeout), 1024 "
      "injected; failed at 0x40000, 0x40800, 0x41000, 0x41800 and 1020 more "
      "blocks",
  };
  const std::vector<SyntheticRun> plans = fixture::samplePlans();
  // Must stop the test on a mismatch, since the loop indexes both lists with the same i.
  ASSERT_EQ(plans.size(), std::size(expected));
  for (size_t i = 0; i < plans.size(); ++i)
    EXPECT_EQ(summaryOf(plans[i]), expected[i]) << plans[i].name;
}

TEST(Summary, SpeaksWhenARunIsShortOrInjectedEvenWithoutFailures) {
  SyntheticRun none = fixture::cleanRun();
  none.blocks.clear();
  EXPECT_EQ(summaryOf(none), "");  // no read sent

  SyntheticRun short_run = fixture::cleanRun();
  short_run.blocks.resize(1);
  EXPECT_EQ(summaryOf(short_run), "dvdtest: 1 of 2048 blocks read, 0 failed");

  SyntheticRun slow = fixture::cleanRun();
  slow.at(0x41000).origin = BlockOrigin::Injected;  // answered late, but ok
  slow.at(0x41000).driveMicros = 5000000;
  EXPECT_EQ(summaryOf(slow), "dvdtest: 2048 blocks read, 0 failed, 1 injected");

  // Block ranges end where the offsets stop following each other, even
  // with failures of different kinds.
  SyntheticRun mixed = fixture::cleanRun();
  mixed.fail(0x41000, DRIVE_RESULT_ERROR);
  mixed.fail(0x41400, DRIVE_RESULT_TIMEOUT);
  // A result that is neither error nor timeout counts as "other". The blocks at 0x41800 and
  // 0x41c00 did not fail, so this one stands apart from the range before it.
  mixed.fail(0x42000, 9);
  EXPECT_EQ(summaryOf(mixed),
            "dvdtest: 2048 blocks read, 3 failed (1 error, 1 timeout, 1 "
            "other), 3 injected; failed at 0x41000-0x41800, 0x42000");

  SyntheticRun lastOne = fixture::cleanRun();
  // Steps of 0x800 skip a block each time, so the five failures make five ranges, one beyond the
  // four that are named.
  for (uint32_t i = 0; i < 5; ++i)
    lastOne.fail(0x50000 + i * 0x800, DRIVE_RESULT_ERROR);
  EXPECT_EQ(summaryOf(lastOne),
            "dvdtest: 2048 blocks read, 5 failed (5 error), 5 injected; "
            "failed at 0x50000, 0x50800, 0x51000, 0x51800 and 1 more block");
}

TEST(Summary, ALineTooLongForTheBufferIsCutNotOverrun) {
  const SyntheticRun plan = fixture::samplePlans()[6];
  std::string buffer(41, '#');
  // The formatter is told of 40 bytes out of 41: 39 characters and the null fit, and the last '#'
  // shows that nothing is written past the end. The length returned is that of the cut text, not
  // of the full line.
  const size_t length =
      formatSummary(plan.record(), buffer.data(), buffer.size() - 1);
  EXPECT_EQ(length, 39u);
  EXPECT_EQ(buffer.substr(0, 39), "dvdtest: 2048 blocks read, 1024 failed ");
  EXPECT_EQ(buffer[39], '\0');
  EXPECT_EQ(buffer[40], '#');
}

TEST(Progress, ShowsBlocksFailuresAndRate) {
  // Blocks count as 1 KiB, failed ones included, so 5 in 2 seconds give 2.5 KiB/s. Figures are
  // cut, not rounded: 2047 of 2048 shows 99% and 1.9 MiB/s. A time of 0 leaves the rate out, and a
  // total of 0 gives 0%.
  const struct {
    uint32_t done, total, failed;
    uint64_t micros;
    const char* line;
  } cases[] = {
      {0, 2048, 0, 0, "dvdtest: 0 of 2048 blocks (0%), 0 failed"},
      {1024, 2048, 3, 1000000,
       "dvdtest: 1024 of 2048 blocks (50%), 3 failed, 1.0 MiB/s"},
      {1, 2048, 0, 1000000,
       "dvdtest: 1 of 2048 blocks (0%), 0 failed, 1.0 KiB/s"},
      {5, 2048, 1, 2000000,
       "dvdtest: 5 of 2048 blocks (0%), 1 failed, 2.5 KiB/s"},
      {2047, 2048, 0, 1000000,
       "dvdtest: 2047 of 2048 blocks (99%), 0 failed, 1.9 MiB/s"},
      {2048, 2048, 0, 16000,
       "dvdtest: 2048 of 2048 blocks (100%), 0 failed, 125.0 MiB/s"},
      {2048, 2048, 2048, 600000000,
       "dvdtest: 2048 of 2048 blocks (100%), 2048 failed, 3.4 KiB/s"},
      {10, 2048, 0, 0xFFFFFFFFFFFFull,
       "dvdtest: 10 of 2048 blocks (0%), 0 failed, 0.0 KiB/s"},
      {2048, 2048, 0, 1,
       "dvdtest: 2048 of 2048 blocks (100%), 0 failed, 2000000 MiB/s"},
      {0, 0, 0, 0, "dvdtest: 0 of 0 blocks (0%), 0 failed"},
  };
  for (const auto& c : cases) {
    char line[160];
    const size_t length = formatProgress("dvdtest", c.done, c.total, c.failed,
                                         c.micros, line, sizeof line);
    EXPECT_STREQ(line, c.line);
    EXPECT_EQ(length, std::string(c.line).size());
  }
}

}  // namespace
}  // namespace standin
