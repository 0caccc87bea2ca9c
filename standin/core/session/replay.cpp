/*
 * Turns a recorded run's JSON report into a command line that repeats it, then holds the new run
 * against what was recorded. replayPrepare comes first: it reads the report, builds the argument
 * list and fills `recorded`, which the later checks share. replayDiscAgrees compares the disc's
 * digest, and replayJudge compares the finished run, stopping at the first difference. Both let
 * everything pass unless preparation succeeded. The report's text, the decoded strings and the
 * argument list are static, so they outlive replayPrepare; another call to it overwrites them.
 */
#include "standin/core/session/replay.h"

#include "standin/core/base/protocol.h"
#include "standin/core/base/text.h"
#include "standin/core/faults/faults.h"
#include "standin/core/options/option_table.h"
#include "standin/core/options/options.h"
#include "standin/core/record/block_counts.h"
#include "standin/core/record/json_reader.h"
#include "standin/core/session/runner.h"
#include "standin/core/session/runner_lines.h"

namespace standin {
namespace {

// A report of the largest run the block log holds is some 250 KiB.
constexpr uint32_t MAX_REPORT_BYTES = 1024 * 1024;
// Room for one --fault= argument for each fault of a full plan, and 512 others.
constexpr uint32_t MAX_ARGUMENTS = MAX_PLAN_FAULTS + 512;
constexpr uint32_t POOL_BYTES = 256 * 1024;

char reportText[MAX_REPORT_BYTES];
char pool[POOL_BYTES];
uint32_t poolUsed = 0;
// The extra slot is for the null that ends the list.
const char* arguments[MAX_ARGUMENTS + 1];

// What the report recorded, for the judgement at the end.
struct Recorded {
  // Set as the last step of replayPrepare, so a preparation that failed part way leaves it false.
  bool active;
  // The caller's pointer, not a copy: it must stay valid until the judgement, where
  // startDifference quotes it.
  const char* path;
  JsonValue blocks;
  JsonValue plan;
  int32_t status;
  // False when the report's digest is null; the replay must then have none either.
  bool hasDigest;
  char digest[33];
  bool hasSha256;
  char sha256[65];
};

Recorded recorded;

// A JSON string decoded into the pool, or null.
char* poolString(JsonValue value) {
  // Decodes straight into the pool's unused end. poolUsed moves only on success, so the next
  // string overwrites what a failed one left. After a 5-character string at 0 the next starts at
  // 6, past the NUL.
  char* at = pool + poolUsed;
  if (!jsonString(value, at, POOL_BYTES - poolUsed)) return nullptr;
  poolUsed += static_cast<uint32_t>(stringLength(at) + 1);
  return at;
}

// "PREFIX" + text into the pool.
const char* poolJoin(const char* prefix, const char* text) {
  Text joined = textOver(pool + poolUsed, POOL_BYTES - poolUsed);
  textPut(&joined, prefix);
  textPut(&joined, text);
  // A join that reaches the pool's end is refused, as it may have been cut short. The null
  // returned makes addArgument fail, so callers need no test of their own.
  if (joined.length + 1 >= POOL_BYTES - poolUsed) return nullptr;
  const char* at = pool + poolUsed;
  poolUsed += static_cast<uint32_t>(joined.length + 1);
  return at;
}

// The result is always false, so a caller can say the reason and fail in one return statement.
bool cannotUse(const char* path, const char* why, int32_t error = 0) {
  runnerSayAboutFile("cannot replay the report", path, why, error);
  return false;
}

// Reads the whole report into reportText.
bool readReport(const RunnerPlatform* platform, const char* path,
                size_t* length) {
  const int32_t fd = platform->openForReading(path);
  if (fd < 0) return cannotUse(path, nullptr, -fd);
  FileInfo info{};
  const int32_t inspected = platform->inspect(fd, &info);
  const char* why = nullptr;
  // The platform's calls give negated errors; `error` holds the positive number, with 0 for none.
  int32_t error = inspected < 0 ? -inspected : 0;
  if (error == 0 && info.kind != FileKind::Regular) {
    why = "it is not a regular file";
  } else if (error == 0 && info.size > MAX_REPORT_BYTES) {
    why = "it is larger than 1 MiB";
  }
  size_t got = 0;
  // readAt may return less than asked, so reading goes on from `got`. A file that became shorter
  // gives 0, which ends the loop without an error and leaves the shorter length. The size test
  // above keeps every read inside reportText.
  while (why == nullptr && error == 0 && got < info.size) {
    const int32_t n = platform->readAt(fd, got, reportText + got,
                                       static_cast<uint32_t>(info.size - got));
    if (n < 0) error = -n;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Closed before any reason is returned, so no path past the open leaves the descriptor behind.
  platform->close(fd);
  if (why != nullptr || error != 0) return cannotUse(path, why, error);
  *length = got;
  return true;
}

// The arguments the replay takes from its own command line: its outputs.
bool replaysOwn(OptionName name) {
  switch (name) {
    case OptionName::Map:
    case OptionName::Report:
    case OptionName::Picture:
    case OptionName::Junit:
    case OptionName::Trace:
    case OptionName::TraceFile:
    case OptionName::StackFill:
    // This and the next three are not outputs. They are listed so that the report's own copies are
    // dropped: the disc, seed and faults are added again from the capsule by replayPrepare.
    case OptionName::Disc:
    case OptionName::Replay:
    case OptionName::Seed:
    case OptionName::Fault:
      return true;
    // Any other option comes from the report alone; keptFromReplay drops it from the replay's own
    // command line.
    default:
      return false;
  }
}

bool keptFromReport(uint8_t name) {
  return !replaysOwn(static_cast<OptionName>(name));
}

// Of --replay, --map and --seed on the replay's command line, only --map is kept. The seed and
// faults must be the recorded ones, and the command line made must not ask for a replay itself.
bool keptFromReplay(uint8_t name) {
  const OptionName option = static_cast<OptionName>(name);
  return replaysOwn(option) && option != OptionName::Replay &&
         option != OptionName::Seed && option != OptionName::Fault;
}

uint32_t argumentsMade = 0;

bool addArgument(const char* argument, void*) {
  // A null argument is how a failed poolJoin arrives here. Stopping at MAX_ARGUMENTS keeps the
  // last slot free for the ending null.
  if (argument == nullptr || argumentsMade == MAX_ARGUMENTS) return false;
  arguments[argumentsMade++] = argument;
  return true;
}

// blocksAgree compares these words as text with blockOriginName's, so the two must match. Any
// value other than the first two counts as "drive".
const char* describeOrigin(JsonValue origin) {
  if (jsonStringIs(origin, "injected")) return "injected";
  if (jsonStringIs(origin, "real")) return "real";
  return "drive";
}

// Leaves the line open: the caller adds what differs and must close it with runner::endLine.
void startDifference(runner::Line* line) {
  runner::startSaying(line);
  runner::linePut(line, "the replay differs from the report ");
  runner::linePutQuoted(line, recorded.path);
  runner::linePut(line, ": ");
}

// Gives the result's name followed by, for example, "(17, injected, corrupted)".
void putAnswer(runner::Line* line, uint32_t code, const char* origin,
               bool corrupted) {
  runner::linePut(line, driveResultName(code));
  runner::linePut(line, " (");
  runner::linePutDecimal(line, code);
  runner::linePut(line, ", ");
  runner::linePut(line, origin);
  runner::linePut(line, corrupted ? ", corrupted)" : ")");
}

// The first read command whose answer differs; false after saying it.
bool blocksAgree(const RunRecord& run) {
  // Each row of the report stands for a stretch of commands with the same answer, while the run
  // holds one record per command; `sent` walks the run's records as the rows are unfolded.
  const char* at = nullptr;
  JsonValue row;
  uint32_t sent = 0;
  while (jsonNextItem(recorded.blocks, &at, &row)) {
    // In order: offset, count, a cell that is not compared, result word, origin and whether it was
    // corrupted. A row with fewer cells is malformed.
    JsonValue cell[6];
    const char* c = nullptr;
    uint32_t cells = 0;
    while (cells < 6 && jsonNextItem(row, &c, &cell[cells])) ++cells;
    uint64_t offset = 0;
    uint64_t count = 0;
    uint64_t code = 0;
    bool corrupted = false;
    if (cells != 6 || !jsonUnsigned(cell[0], &offset) ||
        !jsonUnsigned(cell[1], &count) || !jsonUnsigned(cell[3], &code) ||
        !jsonBool(cell[5], &corrupted)) {
      runner::Line line;
      startDifference(&line);
      runner::linePut(&line, "its blocks are malformed");
      runner::endLine(&line);
      return false;
    }
    const char* origin = describeOrigin(cell[4]);
    for (uint64_t k = 0; k < count; ++k, ++sent) {
      // A row with count 3 expects its offset, then one and two block sizes further on.
      const uint64_t expected = offset + k * RANGE_BLOCK_SIZE;
      // The replay sent fewer commands than recorded. Nothing is said yet; the comparison of
      // counts below reports it. Leaving here also spares unfolding the rest of a large count.
      if (sent >= run.blockCount) break;
      const BlockRecord& block = run.blocks[sent];
      if (block.discOffset == expected && block.result == code &&
          stringEqual(blockOriginName(block.origin), origin) &&
          block.corrupted == corrupted) {
        continue;
      }
      runner::Line line;
      startDifference(&line);
      runner::linePut(&line, "read command ");
      // `sent` starts at 0, but the line counts commands from 1.
      runner::linePutDecimal(&line, sent + 1);
      runner::linePut(&line, " at ");
      runner::linePutAddress(&line, block.discOffset);
      runner::linePut(&line, ": ");
      putAnswer(&line, block.result, blockOriginName(block.origin),
                block.corrupted);
      runner::linePut(&line, ", the report's ");
      // The report's offset is said only when it differs, since the line has already given the
      // replay's.
      if (expected != block.discOffset) {
        runner::linePut(&line, "at ");
        runner::linePutAddress(&line, expected);
        runner::linePut(&line, " ");
      }
      putAnswer(&line, static_cast<uint32_t>(code), origin, corrupted);
      runner::endLine(&line);
      return false;
    }
  }
  // The counts: fewer or more commands than the report's.
  uint32_t recordedSent = 0;
  // The loop above compares only commands that both runs have. With 5 recorded and 7 sent, the
  // first five may all agree, and only this sum shows the two extra.
  at = nullptr;
  while (jsonNextItem(recorded.blocks, &at, &row)) {
    const char* c = nullptr;
    JsonValue first;
    JsonValue second;
    uint64_t count = 0;
    if (jsonNextItem(row, &c, &first) && jsonNextItem(row, &c, &second) &&
        jsonUnsigned(second, &count)) {
      recordedSent += static_cast<uint32_t>(count);
    }
  }
  if (recordedSent == run.blockCount) return true;
  runner::Line line;
  startDifference(&line);
  runner::linePut(&line, "it sent ");
  runner::linePutDecimal(&line, run.blockCount);
  runner::linePut(&line, " read commands, the report ");
  runner::linePutDecimal(&line, recordedSent);
  runner::endLine(&line);
  return false;
}

bool firedAgree(const RunRecord& run) {
  const char* at = nullptr;
  JsonValue item;
  uint32_t i = 0;
  // Without a plan the count is 0, and the loop's bound test then ends the comparison as agreeing.
  const uint32_t count =
      run.capsule.plan != nullptr ? run.capsule.plan->count : 0;
  for (; jsonNextItem(recorded.plan, &at, &item); ++i) {
    JsonValue firedValue;
    bool fired = false;
    if (!jsonMember(item, "fired", &firedValue) ||
        !jsonBool(firedValue, &fired) || i >= count) {
      return true;  // replayPrepare made the plan from these
    }
    // A missing `fired` array means that no fault fired. Faults are paired by index, which holds
    // because replayPrepare adds them in the report's order.
    const bool firedNow = run.capsule.fired != nullptr && run.capsule.fired[i];
    if (fired == firedNow) continue;
    char text[MAX_FAULT_TEXT + 1];
    faultText(run.capsule.plan->faults[i], text, sizeof text);
    runner::Line line;
    startDifference(&line);
    runner::linePut(&line, "fault ");
    runner::linePutQuoted(&line, text);
    runner::linePut(&line, firedNow ? " fired, in the report it did not"
                                    : " did not fire, in the report it did");
    runner::endLine(&line);
    return false;
  }
  return true;
}

}  // namespace

// True only once replayPrepare has succeeded, not while it is still reading the report.
bool replaying() { return recorded.active; }

bool replayPrepare(const RunnerPlatform* platform, const char* path, int argc,
                   const char* const* argv, int* replayArgc,
                   const char* const** replayArgv) {
  // Clears `active` as well, so a failure further down cannot leave an earlier replay under way.
  recorded = Recorded{};
  recorded.path = path;
  poolUsed = 0;
  size_t length = 0;
  if (!readReport(platform, path, &length)) return false;
  JsonValue report;
  JsonValue value;
  // formatVersion need only be present here; its value is judged next, so that another version
  // gets a message of its own.
  if (!jsonDocument(reportText, length, &report) ||
      !jsonMember(report, "format", &value) ||
      !jsonStringIs(value, "dvdtest-report") ||
      !jsonMember(report, "formatVersion", &value)) {
    return cannotUse(path, "it is not a dvdtest report");
  }
  uint64_t version = 0;
  if (!jsonUnsigned(value, &version) || version != 3) {
    return cannotUse(path,
                     "it is a report of an older runner, with no capsule");
  }
  JsonValue commandLine;
  JsonValue seed;
  JsonValue disc;
  JsonValue exit;
  JsonValue status;
  JsonValue digest;
  uint64_t seedValue = 0;
  // The tests run left to right, so each value is found before it is read. plan, blocks and status
  // go straight into `recorded` for the judgement. The digest must be present but may be null.
  if (!jsonMember(report, "commandLine", &commandLine) ||
      !jsonMember(report, "seed", &seed) || !jsonUnsigned(seed, &seedValue) ||
      !jsonMember(report, "plan", &recorded.plan) ||
      !jsonMember(report, "disc", &disc) ||
      !jsonMember(report, "blocks", &recorded.blocks) ||
      !jsonMember(report, "digest", &digest) ||
      !jsonMember(report, "exit", &exit) ||
      !jsonMember(exit, "status", &status) ||
      !jsonSigned32(status, &recorded.status)) {
    return cannotUse(path, "its capsule or outcome is malformed");
  }
  recorded.hasDigest = !jsonIsNull(digest);
  if (recorded.hasDigest &&
      !jsonString(digest, recorded.digest, sizeof recorded.digest)) {
    return cannotUse(path, "its digest is malformed");
  }
  JsonValue builtIn;
  JsonValue discPath;
  JsonValue sha256;
  bool isBuiltIn = false;
  if (!jsonMember(disc, "builtIn", &builtIn) ||
      !jsonBool(builtIn, &isBuiltIn) || !jsonMember(disc, "path", &discPath) ||
      !jsonMember(disc, "sha256", &sha256)) {
    return cannotUse(path, "its disc is malformed");
  }
  // With a null here replayDiscAgrees accepts whatever disc is used.
  recorded.hasSha256 = !jsonIsNull(sha256);
  if (recorded.hasSha256 &&
      !jsonString(sha256, recorded.sha256, sizeof recorded.sha256)) {
    return cannotUse(path, "its disc's SHA-256 is malformed");
  }

  // The report's arguments, decoded.
  static const char* given[MAX_ARGUMENTS];
  uint32_t givenCount = 0;
  const char* at = nullptr;
  JsonValue item;
  while (jsonNextItem(commandLine, &at, &item)) {
    // Tested before decoding, so `given` is never written past its end.
    if (givenCount == MAX_ARGUMENTS) {
      return cannotUse(path, "its command line is too long");
    }
    given[givenCount] = poolString(item);
    if (given[givenCount] == nullptr) {
      return cannotUse(path, "its command line is malformed");
    }
    ++givenCount;
  }

  argumentsMade = 0;
  auto add = [](const char* argument) {
    return addArgument(argument, nullptr);
  };
  // The program's name comes first, then the report's options, then the replay's own outputs. argv
  // is passed from its second entry to skip that name, while the report's list is used from its
  // first item. The first argument that fails stops the rest, and the failure is reported once,
  // below.
  bool fits =
      add(argv[0]) &&
      keepOptions(given, givenCount, keptFromReport, addArgument, nullptr) &&
      keepOptions(argv + 1, static_cast<uint32_t>(argc - 1), keptFromReplay,
                  addArgument, nullptr);
  // The seed and the plan as the capsule holds them.
  char seedText[24];
  Text text = textOver(seedText, sizeof seedText);
  // Below 2^63 in one go; above, the top digit apart.
  if (seedValue >> 63 == 0) {
    textPutDecimal(&text, static_cast<int64_t>(seedValue));
  } else {
    uint64_t rest = seedValue;
    char digit = '0';
    while (rest >= 10000000000000000000ull) {
      rest -= 10000000000000000000ull;
      ++digit;
    }
    textPutChar(&text, digit);
    char low[20];
    Text lowText = textOver(low, sizeof low);
    textPutDecimal(&lowText, static_cast<int64_t>(rest));
    for (size_t i = lowText.length; i < 19; ++i) textPutChar(&text, '0');
    textPut(&text, low);
  }
  // seedText ends with this function, so the argument must be a copy in the pool.
  fits = fits && add(poolJoin("--seed=", seedText));
  at = nullptr;
  while (fits && jsonNextItem(recorded.plan, &at, &item)) {
    JsonValue fault;
    if (!jsonMember(item, "fault", &fault)) {
      return cannotUse(path, "its plan is malformed");
    }
    // The decoded text and the joined argument each take pool space. The plan is passed on as
    // ordinary --fault options, one per entry.
    const char* spec = poolString(fault);
    if (spec == nullptr) return cannotUse(path, "its plan is malformed");
    fits = add(poolJoin("--fault=", spec));
  }
  // The report's disc, unless --disc names another.
  bool discGiven = false;
  // Only the replay's own command line is searched, since keptFromReport has already dropped the
  // report's --disc.
  for (int i = 1; i < argc; ++i) {
    bool inside = false;
    const OptionRow* row = optionRowOf(argv[i], &inside);
    if (row != nullptr && row->name == OptionName::Disc) discGiven = true;
  }
  // A run on the built-in disc needs no --disc argument, so its recorded path is not decoded.
  if (fits && !discGiven && !isBuiltIn) {
    const char* recordedPath = poolString(discPath);
    fits = recordedPath != nullptr && add(poolJoin("--disc=", recordedPath));
  }
  if (!fits) return cannotUse(path, "its command line is too long");
  // Fits even when the list is full, as the array has one slot more than MAX_ARGUMENTS.
  arguments[argumentsMade] = nullptr;
  *replayArgc = static_cast<int>(argumentsMade);
  *replayArgv = arguments;
  recorded.active = true;
  return true;
}

bool replayDiscAgrees(const char* discPath, const char* sha256) {
  // Outside a replay every disc agrees, so a caller need not ask replaying() first.
  if (!recorded.active || !recorded.hasSha256) return true;
  // A null sha256 cannot show that the disc is the recorded one, so it is refused once the report
  // has a digest.
  if (sha256 != nullptr && stringEqual(sha256, recorded.sha256)) return true;
  const char* why = sha256 == nullptr ? "it cannot be read whole"
                                      : "its SHA-256 is not the report's";
  // A null path stands for the built-in disc, which has no file name to quote.
  if (discPath == nullptr) {
    runner::Line line;
    runner::startSaying(&line);
    runner::linePut(&line, "cannot replay the report on the built-in disc: ");
    runner::linePut(&line, why);
    runner::endLine(&line);
  } else {
    runnerSayAboutFile("cannot replay the report on disc image", discPath, why);
  }
  return false;
}

int replayJudge(const RunRecord& run, int status) {
  // An ordinary run keeps its status unchanged.
  if (!recorded.active) return status;
  // Each check says its own line before returning false, and the short circuit keeps it to one
  // line. Answers come before the digest and status, so the difference said is nearer to where the
  // runs parted.
  if (!blocksAgree(run) || !firedAgree(run)) return STATUS_REPLAY_DIFFERS;
  const bool hasDigest = run.digest != nullptr;
  // The texts are compared only when both sides have a digest; one side alone having it is already
  // a difference.
  if (hasDigest != recorded.hasDigest ||
      (hasDigest && !stringEqual(run.digest, recorded.digest))) {
    runner::Line line;
    startDifference(&line);
    runner::linePut(&line, "digest ");
    runner::linePut(&line, hasDigest ? run.digest : "none");
    runner::linePut(&line, ", the report's ");
    runner::linePut(&line, recorded.hasDigest ? recorded.digest : "none");
    runner::endLine(&line);
    return STATUS_REPLAY_DIFFERS;
  }
  // Compared last, so this line appears only when the commands, faults and digest all agreed.
  if (status != recorded.status) {
    runner::Line line;
    startDifference(&line);
    runner::linePut(&line, "status ");
    runner::linePutDecimal(&line, status);
    runner::linePut(&line, ", the report's ");
    runner::linePutDecimal(&line, recorded.status);
    runner::endLine(&line);
    return STATUS_REPLAY_DIFFERS;
  }
  return status;
}

}  // namespace standin
