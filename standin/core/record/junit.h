// JUnit XML, the results format CI dashboards read (--junit FILE), in the
// common Ant/Jenkins form that docs/junit.xsd describes:
//
//   <testsuites>
//     <testsuite name=... tests=... failures=... errors=... skipped=...>
//       <properties><property name=... value=.../>...</properties>
//       <testcase name=... classname=...>
//         <failure type=... message=...>text</failure>   or <error ...>,
//         <skipped .../>, or nothing for a case that passed
//         <system-err>text</system-err>
//       </testcase>...
//     </testsuite>
//   </testsuites>
//
// A small writer that a run of one disc (one suite, one case), --check (a
// case per image) and a sweep (a case per point) share: begin a suite with
// its properties, add cases, end. The counts of a suite are written on
// its element, before its cases: a caller that knows them first passes
// them, one that does not passes none and readers count the cases.
//
// Text and attribute values are escaped for XML: markup characters as
// entities, well-formed UTF-8 as it is, any other byte as the character of
// its number (as Latin-1 reads it), and the control bytes XML cannot hold
// as "\xNN" text.
#ifndef STANDIN_CORE_RECORD_JUNIT_H
#define STANDIN_CORE_RECORD_JUNIT_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/out.h"
#include "standin/core/record/run_record.h"

namespace standin {

enum class JunitOutcome : uint8_t {
  Passed,
  Failure,  // the run was judged and failed: a digest, errors, an exit
  Error,    // the run could not be judged: a hang, a fault, the runner
  Skipped,
};

struct JunitCounts {
  uint32_t tests;
  uint32_t failures;
  uint32_t errors;
  uint32_t skipped;
};

struct JunitCase {
  const char* name;       // the disc, the image, the point
  const char* classname;  // what kind of case: "dvdtest.run"
  JunitOutcome outcome;
  const char* type;       // the failure's or error's type ("exit status 5")
  const char* message;    // its message, one line
  const char* text;       // its text, lines; null: none
  const char* systemErr;  // the case's own lines of stderr; null: none
};

struct JunitWriter {
  Out out;
  bool inSuite;
  bool inProperties;
};

// The XML declaration and <testsuites>.
void junitBegin(JunitWriter* writer, OutputStream sink);

// <testsuite name=...>, with its counts when `counts` is not null.
void junitBeginSuite(JunitWriter* writer, const char* name,
                     const JunitCounts* counts);

// One property of the suite, before its first case.
void junitProperty(JunitWriter* writer, const char* name, const char* value);

void junitCase(JunitWriter* writer, const JunitCase& testCase);

void junitEndSuite(JunitWriter* writer);

// </testsuites>, and every byte to the sink.
void junitEnd(JunitWriter* writer);

// How a run that ended with `status` counts: 0 passed; a judgement that
// failed (1, 5) or a program that stopped in exit (3) a failure; anything
// else (a usage or file error 2, a hang 4, a lost standard output 6 and
// 141, a runner failure 7, a narrow store 8, a fault 9) an error.
JunitOutcome junitOutcomeOf(int status);

// The run as one suite of one case (--junit FILE): the runner's name and
// version, the disc, the seed and the faults as given in its properties;
// its case named for the disc, failed or in error with the words of its
// exit status and, as text, the summary of its reads.
void writeJunit(const RunRecord& run, OutputStream sink);

}  // namespace standin

#endif
