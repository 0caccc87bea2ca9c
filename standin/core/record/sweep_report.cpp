/*
 * Writes the results of a sweep in three forms: a tab-separated line per point, a JSON document
 * and a JUnit suite. The JSON functions must run in order, sweepReportBegin, sweepReportPoint for
 * each point, then sweepReportEnd, since each leaves the document open where the next one goes on.
 * They share pointWritten, so one JSON report can be under way at a time. The JUnit functions
 * follow the same order on the caller's JunitWriter. Points are written as they arrive, which is
 * why the totals stand at the end.
 */
#include "standin/core/record/sweep_report.h"

#include "standin/core/base/statuses.h"
#include "standin/core/base/text.h"
#include "standin/core/faults/faults.h"
#include "standin/core/record/report_json.h"

namespace standin {
namespace {

bool pointWritten = false;  // the report's "points" has one already

void outSigned(Out* out, int64_t value) {
  if (value < 0) {
    outChar(out, '-');
    outDecimal(out, static_cast<uint64_t>(-value));
  } else {
    outDecimal(out, static_cast<uint64_t>(value));
  }
}

// The kind a fault text names: its letters and digits before '@' or '='.
size_t kindLength(const char* fault) {
  size_t n = 0;
  while (fault[n] != '\0' && fault[n] != '@' && fault[n] != '=') ++n;
  return n;
}

// The words of a point's status; -1: its copy could not be run or waited
// for.
const char* pointWords(int status) {
  // A negative status is not looked up at all, and a status without words of its own gets the same
  // fallback, so the result is not null.
  const char* words = status >= 0 ? statusWords(status) : nullptr;
  return words != nullptr ? words : "the runner could not run the point";
}

}  // namespace

void sweepPointsLine(Out* out, const SweepPoint& point) {
  outString(out, point.fault);
  outChar(out, '\t');
  outSigned(out, point.status);
  outChar(out, '\t');
  outString(out, point.verdict);
  outChar(out, '\t');
  // A dash stands in for a missing digest, so that the line keeps four fields for whoever splits
  // it at the tabs.
  outString(out, point.digest != nullptr ? point.digest : "-");
  outChar(out, '\n');
}

// The Out must have been set up by outBegin already; nothing here resets or flushes it.
void sweepReportBegin(Out* out, const SweepHeader& header) {
  // Reset for each report, or a second one in the same process would open its array with a comma.
  pointWritten = false;
  outString(out, "{\"format\":\"dvdtest-sweep\",\"formatVersion\":1,\n");
  outString(out, "\"runner\":{\"name\":");
  outJsonString(out, header.runner);
  outString(out, ",\"version\":");
  outJsonString(out, header.version);
  outString(out, "},\n\"disc\":{\"builtIn\":");
  outString(out, header.discPath == nullptr ? "true" : "false");
  outString(out, ",\"path\":");
  outJsonString(out, header.discPath);
  outString(out, ",\"size\":");
  outDecimal(out, header.discSize);
  outString(out, ",\"sha256\":");
  outJsonString(out, header.discSha256);
  outString(out, "},\n\"commandLine\":[");
  for (uint32_t i = 0; i < header.argumentCount; ++i) {
    if (i != 0) outChar(out, ',');
    outJsonString(out, header.arguments[i]);
  }
  outString(out, "],\n\"points\":[");
}

void sweepReportPoint(Out* out, const SweepPoint& point) {
  // The separator goes before a point and not after it, because no call knows whether another
  // point will follow.
  outString(out, pointWritten ? ",\n{\"fault\":" : "\n{\"fault\":");
  pointWritten = true;
  outJsonString(out, point.fault);
  outString(out, ",\"status\":");
  outSigned(out, point.status);
  outString(out, ",\"verdict\":");
  outJsonString(out, point.verdict);
  outString(out, ",\"digest\":");
  outJsonString(out, point.digest);
  outChar(out, '}');
}

// `status` is the sweep's own exit status, while end.cleanStatus belongs to the clean run. Flushes
// the Out, which completes the document.
void sweepReportEnd(Out* out, const SweepEnd& end, int status) {
  outString(out, "],\n\"kinds\":[");
  bool first = true;
  for (uint32_t k = 0; k < FAULT_KIND_COUNT; ++k) {
    if (!end.swept[k]) continue;
    if (!first) outChar(out, ',');
    first = false;
    outJsonString(out, FAULT_KINDS[k].name);
  }
  outString(out, "],\n\"clean\":{\"status\":");
  outSigned(out, end.cleanStatus);
  outString(out, ",\"digest\":");
  outJsonString(out, end.cleanDigest);
  outString(out, ",\"calls\":");
  // Without call counts the member is null, which keeps it apart from an object whose counts are
  // all 0.
  if (end.calls == nullptr) {
    outString(out, "null");
  } else {
    for (uint32_t k = 0; k < FAULT_KIND_COUNT; ++k) {
      outString(out, k == 0 ? "{" : ",");
      outJsonString(out, FAULT_KINDS[k].name);
      outChar(out, ':');
      outDecimal(out, end.calls[k]);
    }
    outChar(out, '}');
  }
  // Each swept kind's row of the table on standard error, then all.
  outString(out, "},\n\"counts\":{\"kinds\":{");
  // Sums each verdict over the swept kinds; it has room for 8 verdicts, hence the cap on the next
  // line.
  uint32_t all[8] = {};
  const uint32_t verdicts = end.verdicts < 8 ? end.verdicts : 8;
  first = true;
  // One turn more than there are kinds: the last writes the sum, and must come last because `all`
  // is filled while the kinds' rows are written.
  for (uint32_t k = 0; k <= FAULT_KIND_COUNT; ++k) {
    const bool sum = k == FAULT_KIND_COUNT;
    // `sum` is tested first, so that the extra turn does not read past the end of `swept`.
    if (!sum && !end.swept[k]) continue;
    // The tally is one flat array with a row per kind. The row length is the uncapped
    // end.verdicts; the capped count only limits how many columns are read.
    const uint32_t* row = sum ? all : end.tally + k * end.verdicts;
    if (sum) {
      outString(out, "},\n\"all\":");
    } else {
      outString(out, first ? "\n" : ",\n");
      first = false;
      outJsonString(out, FAULT_KINDS[k].name);
      outChar(out, ':');
    }
    // A row's points are the sum of its verdicts: 3, 0 and 2 give 5.
    uint32_t points = 0;
    for (uint32_t v = 0; v < verdicts; ++v) points += row[v];
    outString(out, "{\"points\":");
    outDecimal(out, points);
    for (uint32_t v = 0; v < verdicts; ++v) {
      outChar(out, ',');
      outJsonString(out, end.verdictNames[v]);
      outChar(out, ':');
      outDecimal(out, row[v]);
      // The sum row must not be added to itself while it is being written.
      if (!sum) all[v] += row[v];
    }
    outChar(out, '}');
  }
  outString(out, "},\n\"exit\":{\"status\":");
  outSigned(out, status);
  outString(out, ",\"meaning\":");
  outJsonString(out, statusWords(status));
  outString(out, "}}\n");
  outFlush(out);
}

void sweepJunitBegin(JunitWriter* writer, OutputStream sink,
                     const SweepHeader& header) {
  junitBegin(writer, sink);
  // The counts are not known before the cases: readers count them.
  junitBeginSuite(writer, "dvdtest --sweep", nullptr);
  junitProperty(writer, "runner", header.runner);
  junitProperty(writer, "version", header.version);
  junitProperty(writer, "disc",
                header.discPath != nullptr ? header.discPath : "built-in");
  junitProperty(writer, "kinds", header.kinds);
}

void sweepJunitPoint(JunitWriter* writer, const SweepPoint& point) {
  // The prefix takes 14 characters, which leaves space for the longest fault text and a
  // terminator.
  char classname[24 + MAX_FAULT_TEXT];
  Text text = textOver(classname, sizeof classname);
  textPut(&text, "dvdtest.sweep.");
  // Only the kind goes into the class name, so that points of one kind are grouped together:
  // "corrupt@3" gives dvdtest.sweep.corrupt, and the full text stays as the case's name.
  textPutBytes(&text, point.fault, kindLength(point.fault));
  char said[120];
  text = textOver(said, sizeof said);
  textPut(&text, "verdict ");
  textPut(&text, point.verdict);
  textPut(&text, ", exit status ");
  textPutDecimal(&text, point.status);
  textPut(&text, ", digest ");
  textPut(&text, point.digest != nullptr ? point.digest : "none");
  // These two verdicts pass; any other makes the case an error, with the verdict as its type and
  // the status in words as its message.
  const bool passed = stringEqual(point.verdict, "reported") ||
                      stringEqual(point.verdict, "silent");
  JunitCase testCase{};
  testCase.name = point.fault;
  testCase.classname = classname;
  testCase.outcome = passed ? JunitOutcome::Passed : JunitOutcome::Error;
  testCase.type = passed ? nullptr : point.verdict;
  testCase.message = passed ? nullptr : pointWords(point.status);
  // Both buffers are locals that the case merely points to, so junitCase has to be called before
  // this function returns.
  testCase.systemErr = said;
  junitCase(writer, testCase);
}

void sweepJunitEnd(JunitWriter* writer, const SweepEnd& end) {
  // Null call counts mark a clean run that left nothing to sweep. One error case is added for it,
  // so that the suite shows the failure instead of ending without a trace of it.
  if (end.calls == nullptr) {
    char type[32];
    Text text = textOver(type, sizeof type);
    textPut(&text, "exit status ");
    textPutDecimal(&text, end.cleanStatus);
    char message[80];
    text = textOver(message, sizeof message);
    textPut(&text, "the clean run ended with status ");
    textPutDecimal(&text, end.cleanStatus);
    textPut(&text, "; nothing to sweep");
    JunitCase testCase{};
    testCase.name = "clean run";
    testCase.classname = "dvdtest.sweep";
    testCase.outcome = JunitOutcome::Error;
    testCase.type = type;
    testCase.message = message;
    junitCase(writer, testCase);
  }
  junitEnd(writer);
}

}  // namespace standin
