/*
 * Gathers the paths a run's options name, looks at what each one is now, and refuses combinations
 * in which one file would spoil another. The table of options and the path lookup are both keyed
 * by the RunFile value, so a single loop can fill the plan. The checks then read only that filled
 * plan: first the trace against standard output, then each output against the inputs and the
 * outputs before it. The first clash prints one line and ends the planning.
 */
#include "standin/core/files/run_files.h"

#include "standin/core/base/text.h"
#include "standin/core/session/runner_lines.h"

namespace standin {
namespace {

struct FileRole {
  const char* option;
  const char* input;  // an input's name in the refusal; null: an output
};

// Indexed by the RunFile value, so the rows must stand in the order of that enum: Map is 4 and
// finds "--map" here. The null in the second column also sorts outputs from inputs in the loops of
// runFilesPlan.
constexpr FileRole ROLES[RUN_FILE_KINDS] = {
    {"--disc", "the disc image"},
    {"--bad-map", "the bad map"},
    {"--check", "the check list"},
    {"--replay", "the replayed report"},
    {"--map", nullptr},
    {"--report", nullptr},
    {"--picture", nullptr},
    {"--trace-file", nullptr},
    {"--write-disc", nullptr},
    {"--junit", nullptr},
    {"--expect-map", "the expected map"},
    {"--expect-console", "the expected console"},
    {"--points", nullptr},
};

const char* pathOf(const Options& options, RunFile which) {
  switch (which) {
    case RunFile::Disc:
      return options.discPath;
    case RunFile::BadMap:
      return options.badMapPath;
    case RunFile::CheckList:
      return options.checkPath;
    case RunFile::Replayed:
      return options.replayPath;
    case RunFile::Map:
      return options.mapPath;
    case RunFile::Report:
      return options.reportPath;
    case RunFile::Picture:
      return options.picturePath;
    case RunFile::TraceFile:
      return options.traceFilePath;
    case RunFile::Points:
      // Without a sweep the points path counts as not asked for, so it is neither placed nor
      // compared; --write-disc depends on its command in the same way.
      return options.sweepKinds != nullptr ? options.pointsPath : nullptr;
    case RunFile::WriteDisc:
      return options.command == Command::WriteDisc ? options.writeDiscPath
                                                   : nullptr;
    case RunFile::Junit:
      return options.junitPath;
    case RunFile::ExpectMap:
      return options.expectMapPath;
    case RunFile::ExpectConsole:
      return options.expectConsolePath;
  }
  return nullptr;
}

// An input that the run reads in place: a file an output could overwrite.
bool readsInPlace(const PlannedFile& input) {
  // A pipe or a terminal holds no stored bytes that an output could replace, so it never causes a
  // refusal.
  return input.known && (input.info.kind == FileKind::Regular ||
                         input.info.kind == FileKind::BlockDevice);
}

bool overwrites(const PlannedFile& output, const PlannedFile& input) {
  const OutputPlace& place = output.place;
  // The order matters: the place is filled only when placed is true, and its info describes a file
  // only when exists is true. An output not made yet cannot be one of the inputs.
  return output.placed && place.exists &&
         (place.way == OutputWay::Whole || place.way == OutputWay::InPlace) &&
         sameFile(place.info, input.info);
}

// "dvdtest: --map 'X' <middle> --disc 'Y'<end>"
void refuse(RunFile output, const char* outputPath, const char* middle,
            RunFile other, const char* otherPath, const char* end) {
  runner::Line line;
  runner::startSaying(&line);
  runner::linePut(&line, runFileOption(output));
  runner::linePut(&line, " ");
  runner::linePutQuoted(&line, outputPath);
  runner::linePut(&line, middle);
  runner::linePut(&line, runFileOption(other));
  runner::linePut(&line, " ");
  runner::linePutQuoted(&line, otherPath);
  runner::linePut(&line, end);
  runner::endLine(&line);
}

}  // namespace

const char* runFileOption(RunFile which) {
  return ROLES[static_cast<uint32_t>(which)].option;
}

// An input that cannot be inspected or an output that cannot be placed does not make this false;
// known or placed stays false, and the clash checks pass over that file.
bool runFilesPlan(const RunnerPlatform* platform, const Options& options,
                  RunFiles* plan) {
  for (uint32_t i = 0; i < RUN_FILE_KINDS; ++i) {
    const RunFile which = static_cast<RunFile>(i);
    PlannedFile& file = plan->files[i];
    file.path = pathOf(options, which);
    file.known = false;
    file.info = FileInfo{};
    file.placed = false;
    file.reason[0] = '\0';
    if (file.path == nullptr) continue;
    // Only the disc takes "-" as standard input, inspected through its descriptor; for the other
    // inputs "-" is looked up as a path.
    if (ROLES[i].input != nullptr) {
      // One that cannot be looked at is said when the run opens it.
      file.known = which == RunFile::Disc && stringEqual(file.path, "-")
                       ? platform->inspect(STANDARD_INPUT, &file.info) == 0
                       : platform->inspectPath(file.path, &file.info) == 0;
    } else {
      file.placed = placeOutput(platform, file.path, &file.place, file.reason,
                                sizeof file.reason);
    }
  }
  // The trace is written line by line as the run goes, the console too:
  // on one stream they would run into each other.
  const PlannedFile& trace = runFile(*plan, RunFile::TraceFile);
  // The way is tested, not the spelling, so a path that leads to standard output's own file is
  // caught as "-" is.
  if (trace.path != nullptr && trace.placed &&
      trace.place.way == OutputWay::StandardOutput) {
    runner::Line line;
    runner::startSaying(&line);
    runner::linePut(&line, "--trace-file ");
    runner::linePutQuoted(&line, trace.path);
    runner::linePut(&line,
                    " is standard output, which carries the program's "
                    "console; give a file, or --trace for standard error");
    runner::endLine(&line);
    return false;
  }
  for (uint32_t i = 0; i < RUN_FILE_KINDS; ++i) {
    const PlannedFile& output = plan->files[i];
    if (ROLES[i].input != nullptr || output.path == nullptr) continue;
    for (uint32_t j = 0; j < RUN_FILE_KINDS; ++j) {
      const PlannedFile& input = plan->files[j];
      if (ROLES[j].input == nullptr || input.path == nullptr) continue;
      if (readsInPlace(input) && overwrites(output, input)) {
        // The longest name, "the expected console", makes 26 characters with the words around it,
        // well within the 80.
        Text middle{};
        char words[80];
        middle = textOver(words, sizeof words);
        textPut(&middle, " is ");
        textPut(&middle, ROLES[j].input);
        textPut(&middle, " (");
        refuse(static_cast<RunFile>(i), output.path, words,
               static_cast<RunFile>(j), input.path,
               "); an output must not overwrite an input");
        return false;
      }
    }
    // Looking only at earlier outputs meets each pair once. With --map and --report both
    // 'out.txt', i is 5 and j is 4, so the line names --report first.
    for (uint32_t j = 0; j < i; ++j) {
      const PlannedFile& earlier = plan->files[j];
      if (ROLES[j].input != nullptr || earlier.path == nullptr) continue;
      if (output.placed && earlier.placed &&
          samePlace(output.place, earlier.place)) {
        refuse(static_cast<RunFile>(i), output.path, " is the same file as ",
               static_cast<RunFile>(j), earlier.path,
               "; each output needs a file of its own");
        return false;
      }
    }
  }
  return true;
}

}  // namespace standin
