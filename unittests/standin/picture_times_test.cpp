// The read map's strip of drive times where no runner run can take it: every
// time 0 (a clock too coarse for a block), and times past 16 bits.
#include <gtest/gtest.h>

#include <string>

#include "standin/core/record/picture_svg.h"
#include "unittests/standin/run_record_fixture.h"

namespace standin {
namespace {

using fixture::SyntheticRun;

// The strip's outline and its label, as written.
std::string strip(const std::string& svg) {
  const size_t label = svg.find("drive time per block");
  const size_t path = svg.find(" d=\"M0 0");
  if (label == std::string::npos || path == std::string::npos) return svg;
  const size_t labelEnd = svg.find("</text>", label);
  const size_t pathEnd = svg.find('"', path + 4);
  return svg.substr(label, labelEnd - label) + " | " +
         svg.substr(path + 4, pathEnd - path - 4);
}

TEST(PictureTimes, StripOfTimesAllZeroIsFlat) {
  SyntheticRun plan = fixture::cleanRun("every time 0");
  for (BlockRecord& block : plan.blocks) block.driveMicros = 0;
  plan.failRange(0x100000, 0x100800, DRIVE_RESULT_ERROR);
  EXPECT_EQ(strip(fixture::written(writePictureSvg, plan.record())),
            "drive time per block, 0 to 0 \xC2\xB5s | M0 0H0V0H2048V0Z");
}

TEST(PictureTimes, StripScalesTimesPastSixteenBitsToTheSlowest) {
  SyntheticRun plan = fixture::cleanRun("slow");
  for (BlockRecord& block : plan.blocks) block.driveMicros = 1000;
  plan.blocks[5].driveMicros = 0x4000000;  // the slowest: full height
  plan.blocks[6].driveMicros = 0x2000000;  // half of it
  plan.blocks.resize(2000);                // the rest never read: 0
  // 1000 of 67108864 is 0.001 of 80 pixels: 0. 67108864 * 80 is past 32
  // bits.
  EXPECT_EQ(strip(fixture::written(writePictureSvg, plan.record())),
            "drive time per block, 0 to 67108864 \xC2\xB5s | "
            "M0 0H0V0H5V80H6V40H7V0H2048V0Z");
}

}  // namespace
}  // namespace standin
