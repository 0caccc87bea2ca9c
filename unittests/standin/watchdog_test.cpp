// The watchdog's rule and the ranking of exit statuses, which both runners
// share.
#include "standin/core/session/watchdog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "standin/core/base/protocol.h"

namespace standin {
namespace {

struct Look {
  uint64_t progress;
  uint64_t ranMicros;
  bool expired;
};

struct WatchdogCase {
  const char* name;
  uint64_t limitMicros;
  std::vector<Look> looks;
};

TEST(Watchdog, CountsOnlyRunningTimeWithoutProgress) {
  const WatchdogCase cases[] = {
      {"running time adds up to the limit",
       1000,
       {{0, 400, false}, {0, 400, false}, {0, 200, true}}},
      {"progress starts it afresh, whatever ran before the look",
       1000,
       {{0, 900, false}, {1, 5000, false}, {1, 900, false}, {1, 100, true}}},
      {"time in which the program did not run does not count",
       1000,
       {{0, 0, false}, {0, 0, false}, {0, 999, false}, {0, 1, true}}},
      {"a look far past the limit does not wrap around",
       1000,
       {{0, UINT64_MAX, true}, {0, UINT64_MAX, true}}},
      {"a limit of 0 never expires", 0, {{0, UINT64_MAX, false}}},
      {"the largest --timeout",
       4294967295ull * 1000000,
       {{0, 4294967294ull * 1000000, false}, {0, 1000000, true}}},
  };
  for (const WatchdogCase& c : cases) {
    Watchdog dog;
    watchdogStart(&dog, c.limitMicros);
    for (size_t i = 0; i < c.looks.size(); ++i) {
      const Look& look = c.looks[i];
      EXPECT_EQ(watchdogLook(&dog, look.progress, look.ranMicros), look.expired)
          << c.name << ", look " << i;
    }
  }
}

TEST(ExitStatus, WhichOutranksWhich) {
  // From the highest: a runner failure, a lost standard output, the
  // program's end when the runner stopped it, an output file not written,
  // the judgements of a run that ended.
  const int order[] = {STATUS_RUNNER_FAILED, STATUS_READER_GONE,
                       STATUS_OUTPUT_FAILED, STATUS_WORD_ONLY_STORE,
                       STATUS_HUNG,          STATUS_STOPPED_IN_EXIT,
                       STATUS_USAGE,         STATUS_ERRORS_SHOWN,
                       STATUS_MD5_MISMATCH,  STATUS_THREAD_ENDED};
  const size_t count = sizeof order / sizeof order[0];
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = 0; j < count; ++j) {
      const int expected = order[i < j ? i : j];
      EXPECT_EQ(outrankingStatus(order[i], order[j]), expected)
          << order[i] << " and " << order[j];
    }
  }
  EXPECT_EQ(STATUS_OUTPUT_FAILED, 6);
  EXPECT_EQ(STATUS_RUNNER_FAILED, 7);
  EXPECT_EQ(STATUS_READER_GONE, 128 + 13);  // as for a filter's SIGPIPE
}

}  // namespace
}  // namespace standin
