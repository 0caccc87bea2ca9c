/*
 * Feeds hand-made sweep results through three writers, a JSON report, a JUnit file and
 * tab-separated point lines, and checks the text each gives. write() opens the writers, passes
 * every point to all three and closes them, while gather() collects their output in the strings of
 * a Sweep. The tests then look for exact fragments in those strings and hand them to
 * expectValid(), which holds the JSON and the XML against the schemas under docs/.
 */
#include "standin/core/record/sweep_report.h"

#include <gtest/gtest.h>

#include <string>

#include "standin/core/base/protocol.h"
#include "standin/core/faults/faults.h"
#include "unittests/standin/run_record_fixture.h"

namespace standin {
namespace {

using fixture::TempDir;

constexpr const char* XMLLINT = "/usr/bin/xmllint";

// The context is the std::string to append to. The length is given, so the bytes need no NUL at
// their end.
void gather(void* context, const char* bytes, size_t length) {
  static_cast<std::string*>(context)->append(bytes, length);
}

// The order is the column order of a tally: for the kind k, the count of VERDICTS[v] stands at k *
// 5 + v.
constexpr const char* VERDICTS[5] = {"reported", "silent", "hung", "faulted",
                                     "runner-failed"};

// The ends the sweeps of the end-to-end tests do not reach: a clean run
// that failed (no calls, no point), and a point whose copy could not be
// run (status -1), with a disc path a report must escape.
struct Sweep {
  std::string report, junit, points;
};

// The streams hold pointers into `sweep`, so every writer has to finish before it is returned.
// With a count of 0, `points` is not read and may be null.
Sweep write(const SweepPoint* points, uint32_t count, const SweepEnd& end) {
  Sweep sweep;
  const char* const arguments[] = {"--sweep", "read", "--disc", "d\"\xff.img"};
  SweepHeader header{"dvdtest",     "0.1", arguments, 4,
                     "d\"\xff.img", 1024,  nullptr,   "read"};
  Out report;
  outBegin(&report, OutputStream{gather, &sweep.report});
  Out lines;
  outBegin(&lines, OutputStream{gather, &sweep.points});
  JunitWriter junit;
  sweepReportBegin(&report, header);
  sweepJunitBegin(&junit, OutputStream{gather, &sweep.junit}, header);
  for (uint32_t i = 0; i < count; ++i) {
    sweepPointsLine(&lines, points[i]);
    sweepReportPoint(&report, points[i]);
    sweepJunitPoint(&junit, points[i]);
  }
  // The point lines have no end call of their own, so this flush brings out what `lines` may still
  // hold.
  outFlush(&lines);
  sweepJunitEnd(&junit, end);
  sweepReportEnd(&report, end, end.status);
  return sweep;
}

// A check whose tool is missing on the host is left out without a failure.
void expectValid(const Sweep& sweep) {
  TempDir dir;
  if (fixture::haveTool(XMLLINT)) {
    const auto lint = fixture::runTool({XMLLINT, "--noout", "--schema",
                                        fixture::sourceFile("docs/junit.xsd"),
                                        dir.file("j.xml", sweep.junit)});
    EXPECT_EQ(lint.status, 0) << lint.err << sweep.junit;
  }
  if (fixture::runPython("import jsonschema", {}).status == 0) {
    // validate() raises on a mismatch, which ends Python with a status other than 0.
    const auto valid = fixture::runPython(
        "import json, sys, jsonschema\n"
        "jsonschema.Draft202012Validator(json.load(open(sys.argv[1])))"
        ".validate(json.load(open(sys.argv[2])))\n",
        {fixture::sourceFile("docs/sweep.schema.json"),
         dir.file("r.json", sweep.report)});
    EXPECT_EQ(valid.status, 0) << valid.err << sweep.report;
  }
}

TEST(SweepReport, ACleanRunThatFailedIsOneErrorCaseAndNoPoint) {
  bool swept[FAULT_KIND_COUNT] = {};
  swept[static_cast<uint32_t>(FaultKind::Read)] = true;
  uint32_t tally[FAULT_KIND_COUNT * 5] = {};
  const SweepEnd end{4,     nullptr,  nullptr, swept,
                     tally, VERDICTS, 5,       STATUS_SWEEP_FOUND};
  const Sweep sweep = write(nullptr, 0, end);
  EXPECT_NE(sweep.report.find("\"points\":[],"), std::string::npos)
      << sweep.report;
  EXPECT_NE(sweep.report.find("\"clean\":{\"status\":4,\"digest\":null,"
                              "\"calls\":null}"),
            std::string::npos)
      << sweep.report;
  EXPECT_NE(sweep.report.find("\"path\":\"d\\\"\\u00ff.img\""),
            std::string::npos)
      << sweep.report;
  EXPECT_NE(sweep.junit.find("<testcase name=\"clean run\" "
                             "classname=\"dvdtest.sweep\">\n      <error "
                             "type=\"exit status 4\" message=\"the clean run "
                             "ended with status 4; nothing to sweep\"/>"),
            std::string::npos)
      << sweep.junit;
  EXPECT_EQ(sweep.points, "");
  expectValid(sweep);
}

TEST(SweepReport, APointThatCouldNotRunIsAnErrorOfStatusMinusOne) {
  bool swept[FAULT_KIND_COUNT] = {};
  swept[static_cast<uint32_t>(FaultKind::Read)] = true;
  uint32_t tally[FAULT_KIND_COUNT * 5] = {};
  // Set by hand to agree with `points` below: column 4 is runner-failed and column 1 silent, one
  // point each, which makes the 2 expected under "all".
  tally[static_cast<uint32_t>(FaultKind::Read) * 5 + 4] = 1;
  tally[static_cast<uint32_t>(FaultKind::Read) * 5 + 1] = 1;
  uint32_t calls[FAULT_KIND_COUNT] = {};
  calls[static_cast<uint32_t>(FaultKind::Read)] = 1;
  const char digest[] = "c0af631cb2efb1c47e7beeeb8d7a5b39";
  // A null digest becomes a dash in the point lines and null in the JSON.
  const SweepPoint points[2] = {
      {"read@1=timeout", -1, "runner-failed", nullptr},
      {"read@1=error", 0, "silent", digest}};
  const SweepEnd end{0,     digest,   calls, swept,
                     tally, VERDICTS, 5,     STATUS_SWEEP_FOUND};
  const Sweep sweep = write(points, 2, end);
  EXPECT_EQ(sweep.points,
            "read@1=timeout\t-1\trunner-failed\t-\n"
            "read@1=error\t0\tsilent\tc0af631cb2efb1c47e7beeeb8d7a5b39\n");
  EXPECT_NE(sweep.report.find("{\"fault\":\"read@1=timeout\",\"status\":-1,"
                              "\"verdict\":\"runner-failed\",\"digest\":null}"),
            std::string::npos)
      << sweep.report;
  EXPECT_NE(sweep.report.find("\"all\":{\"points\":2,\"reported\":0,"
                              "\"silent\":1,\"hung\":0,\"faulted\":0,"
                              "\"runner-failed\":1}"),
            std::string::npos)
      << sweep.report;
  EXPECT_NE(sweep.junit.find("<error type=\"runner-failed\" message=\"the "
                             "runner could not run the point\"/>"),
            std::string::npos)
      << sweep.junit;
  expectValid(sweep);
}

}  // namespace
}  // namespace standin
