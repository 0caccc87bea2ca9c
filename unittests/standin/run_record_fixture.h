// Synthetic runs for the tests of the run's output files, and the means to
// check those files with the real tools: a temporary folder, a tool runner
// and the writers' output as strings.
#ifndef UNITTESTS_STANDIN_RUN_RECORD_FIXTURE_H
#define UNITTESTS_STANDIN_RUN_RECORD_FIXTURE_H

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "standin/core/base/out.h"
#include "standin/core/record/run_record.h"
#include "unittests/support/subprocess.h"

namespace standin::fixture {

// A run as the runner would record it, owning its storage.
struct SyntheticRun {
  std::string name;  // of the plan, for messages
  std::vector<BlockRecord> blocks;
  std::string discPath;  // empty: built-in
  std::string digest = "c0af631cb2efb1c47e7beeeb8d7a5b39";
  std::string expected;  // empty: none
  int exitStatus = 0;

  RunRecord record() const {
    RunRecord run{};
    run.runner = "dvdtest";
    run.version = "0.9";
    run.discPath = discPath.empty() ? nullptr : discPath.c_str();
    run.discSize = RANGE_END;
    run.identityLines[0] = "Disk ID address: 0x17418020";
    run.identityLines[1] = "Game name: (0x17418020) 'DTST'";
    run.identityLines[2] = "Company: '(0x17418024) SI'";
    run.identityLines[3] = "Game version: 3";
    run.blocks = blocks.data();
    run.blockCount = static_cast<uint32_t>(blocks.size());
    run.digest = digest.empty() ? nullptr : digest.c_str();
    run.expectedDigest = expected.empty() ? nullptr : expected.c_str();
    run.exitStatus = exitStatus;
    run.statusMeaning = "the program's thread ended";
    return run;
  }

  // Block number within the range of a disc offset.
  static uint32_t indexOf(uint32_t offset) {
    return (offset - RANGE_START) / RANGE_BLOCK_SIZE;
  }
  BlockRecord& at(uint32_t offset) { return blocks[indexOf(offset)]; }
  void fail(uint32_t offset, uint32_t result,
            BlockOrigin origin = BlockOrigin::Injected) {
    at(offset).result = result;
    at(offset).origin = origin;
  }
  void failRange(uint32_t start, uint32_t end, uint32_t result) {
    for (uint32_t o = start; o < end; o += RANGE_BLOCK_SIZE) fail(o, result);
  }

  // Offsets of the blocks the drive did not answer with success.
  std::set<uint32_t> failedOffsets() const {
    std::set<uint32_t> out;
    for (const BlockRecord& b : blocks)
      if (b.result != DRIVE_RESULT_OK) out.insert(b.discOffset);
    return out;
  }
};

// Every block read once, in order, answered ok by the drive, with times
// that vary a little.
inline SyntheticRun cleanRun(const char* name = "clean") {
  SyntheticRun run;
  run.name = name;
  for (uint32_t i = 0; i < RANGE_BLOCKS; ++i) {
    run.blocks.push_back(BlockRecord{RANGE_START + i * RANGE_BLOCK_SIZE,
                                     DRIVE_RESULT_OK, BlockOrigin::Drive, false,
                                     90 + (i * 37) % 40});
  }
  return run;
}

// The plans every writer is checked against.
inline std::vector<SyntheticRun> samplePlans() {
  std::vector<SyntheticRun> plans;
  plans.push_back(cleanRun());

  SyntheticRun range = cleanRun("range 0x100000-0x110000");
  range.failRange(0x100000, 0x110000, DRIVE_RESULT_ERROR);
  range.digest = "0123456789abcdef0123456789abcdef";
  plans.push_back(range);

  SyntheticRun scattered = cleanRun("scattered");
  scattered.fail(RANGE_START, DRIVE_RESULT_ERROR);
  scattered.fail(0x80000, DRIVE_RESULT_TIMEOUT);
  scattered.fail(0x80400, DRIVE_RESULT_TIMEOUT);
  scattered.fail(0x123400, 7);
  scattered.fail(0x150000, 0);
  scattered.fail(0x1ffc00, DRIVE_RESULT_ERROR);
  scattered.fail(RANGE_END - RANGE_BLOCK_SIZE, 0xFFFFFFFF);
  scattered.at(0x80000).driveMicros = 2000000;
  scattered.at(0x80400).driveMicros = 2000000;
  plans.push_back(scattered);

  SyntheticRun corrupt = cleanRun("corrupt");
  for (uint32_t o : {0x60000u, 0x60400u, 0x200000u}) {
    corrupt.at(o).corrupted = true;
    corrupt.at(o).origin = BlockOrigin::Injected;
  }
  corrupt.expected = "C0AF631CB2EFB1C47E7BEEEB8D7A5B39";
  corrupt.digest = "ffffffffffffffffffffffffffffffff";
  corrupt.exitStatus = 1;
  plans.push_back(corrupt);

  SyntheticRun real = cleanRun("real");
  real.discPath = "/dev/loop7";
  real.fail(0x180000, DRIVE_RESULT_ERROR, BlockOrigin::Real);
  real.fail(0x180400, DRIVE_RESULT_ERROR, BlockOrigin::Real);
  real.fail(0x23f800, DRIVE_RESULT_ERROR, BlockOrigin::Real);
  plans.push_back(real);

  SyntheticRun stopped = cleanRun("stopped after 1000 blocks");
  stopped.blocks.resize(1000);
  stopped.fail(RANGE_START + 999 * RANGE_BLOCK_SIZE, DRIVE_RESULT_TIMEOUT);
  stopped.digest.clear();
  stopped.expected = "c0af631cb2efb1c47e7beeeb8d7a5b39";
  stopped.exitStatus = 4;
  plans.push_back(stopped);

  // The picture's and the map's worst case: the answer changes every block.
  SyntheticRun alternating = cleanRun("alternating");
  for (uint32_t i = 0; i < RANGE_BLOCKS; i += 2)
    alternating.fail(RANGE_START + i * RANGE_BLOCK_SIZE,
                     i % 6 == 0 ? DRIVE_RESULT_ERROR : DRIVE_RESULT_TIMEOUT);
  plans.push_back(alternating);
  return plans;
}

// What a writer wrote.
inline std::string written(void (*writer)(const RunRecord&, OutputStream),
                           const RunRecord& run) {
  std::string out;
  OutputStream sink{[](void* context, const char* bytes, size_t length) {
                      static_cast<std::string*>(context)->append(bytes, length);
                    },
                    &out};
  writer(run, sink);
  return out;
}

// A folder of the test's own, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "discver.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name, const std::string& contents) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << contents;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline bool haveTool(const char* path) { return access(path, X_OK) == 0; }

inline testsupport::ProcessOutcome runTool(
    const std::vector<std::string>& command) {
  return testsupport::runProcess(command, std::chrono::seconds(60));
}

// Runs a short Python program under Debian's own interpreter, which has
// python3-jsonschema; the program's arguments follow.
inline testsupport::ProcessOutcome runPython(
    const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"/usr/bin/python3", "-c", program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runTool(command);
}

inline std::string sourceFile(const std::string& relative) {
  return std::string(STANDIN_SOURCE_DIR) + "/" + relative;
}

}  // namespace standin::fixture

#endif
