/*
 * Writes a JUnit XML report straight to an output stream, one element after another. JunitWriter
 * holds the buffered output and two flags that tell which elements are open, so that the closing
 * tags come out in the right place. The order of calls is junitBegin, then for each suite
 * junitBeginSuite, its properties, its cases and junitEndSuite, and at last junitEnd. writeJunit
 * goes through that sequence for a single run, reported as a suite with one case.
 */
#include "standin/core/record/junit.h"

#include "standin/core/base/protocol.h"
#include "standin/core/base/text.h"
#include "standin/core/record/summary.h"
#include "standin/core/record/xml_text.h"

namespace standin {
namespace {

void outAttribute(Out* out, const char* name, const char* value) {
  outChar(out, ' ');
  outString(out, name);
  outString(out, "=\"");
  outXmlText(out, value, XmlControls::Shown, true);
  outChar(out, '"');
}

void outCount(Out* out, const char* name, uint32_t value) {
  outChar(out, ' ');
  outString(out, name);
  outString(out, "=\"");
  outDecimal(out, value);
  outChar(out, '"');
}

// Does nothing when no list is open, so both junitCase and junitEndSuite can call it.
void closeProperties(JunitWriter* writer) {
  if (!writer->inProperties) return;
  outString(&writer->out, "    </properties>\n");
  writer->inProperties = false;
}

// The digits of a 64-bit number, by shifts and subtractions: the target
// has no 64-bit division.
void putUnsigned64(Text* text, uint64_t value) {
  // The largest 64-bit value has 20 digits.
  char digits[21];
  size_t count = 0;
  do {
    uint64_t quotient = 0;
    uint64_t remainder = 0;
    // Long division by 10, one bit at a time. The remainder is below 10 before each doubling, so
    // it is at most 19 after it and one subtraction is enough. For 42 the first pass leaves
    // remainder 2 and quotient 4, the second remainder 4 and quotient 0; the digits come out last
    // first and are put in reverse.
    for (int bit = 63; bit >= 0; --bit) {
      remainder = (remainder << 1) | ((value >> bit) & 1);
      if (remainder >= 10) {
        remainder -= 10;
        quotient |= 1ull << bit;
      }
    }
    digits[count++] = static_cast<char>('0' + remainder);
    value = quotient;
  } while (value != 0);
  while (count > 0) textPutChar(text, digits[--count]);
}

// Meant for Failure and Error only; junitCase deals with Passed and Skipped before it gets here.
const char* outcomeElement(JunitOutcome outcome) {
  return outcome == JunitOutcome::Failure ? "failure" : "error";
}

}  // namespace

void junitBegin(JunitWriter* writer, OutputStream sink) {
  outBegin(&writer->out, sink);
  writer->inSuite = false;
  writer->inProperties = false;
  outString(&writer->out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n");
}

// The counts are attributes of the opening tag, so they must be known before the first case is
// written. With null the suite carries no counts.
void junitBeginSuite(JunitWriter* writer, const char* name,
                     const JunitCounts* counts) {
  Out* out = &writer->out;
  outString(out, "  <testsuite");
  outAttribute(out, "name", name);
  if (counts != nullptr) {
    outCount(out, "tests", counts->tests);
    outCount(out, "failures", counts->failures);
    outCount(out, "errors", counts->errors);
    outCount(out, "skipped", counts->skipped);
  }
  outString(out, ">\n");
  writer->inSuite = true;
  writer->inProperties = false;
}

void junitProperty(JunitWriter* writer, const char* name, const char* value) {
  Out* out = &writer->out;
  // The list opens with its first property, so a suite without properties gets no empty element.
  // Put all properties before the suite's first case, since junitCase closes the list and a later
  // property would open a second one.
  if (!writer->inProperties) {
    outString(out, "    <properties>\n");
    writer->inProperties = true;
  }
  outString(out, "      <property");
  outAttribute(out, "name", name);
  outAttribute(out, "value", value);
  outString(out, "/>\n");
}

void junitCase(JunitWriter* writer, const JunitCase& testCase) {
  closeProperties(writer);
  Out* out = &writer->out;
  outString(out, "    <testcase");
  outAttribute(out, "name", testCase.name);
  outAttribute(out, "classname", testCase.classname);
  // A passed case needs a body only when there is standard error text to carry.
  if (testCase.outcome == JunitOutcome::Passed &&
      testCase.systemErr == nullptr) {
    outString(out, "/>\n");
    return;
  }
  outString(out, ">\n");
  // A skipped case shows its message; its type and text are not written.
  if (testCase.outcome == JunitOutcome::Skipped) {
    outString(out, "      <skipped");
    if (testCase.message != nullptr) {
      outAttribute(out, "message", testCase.message);
    }
    outString(out, "/>\n");
  } else if (testCase.outcome != JunitOutcome::Passed) {
    const char* element = outcomeElement(testCase.outcome);
    outString(out, "      <");
    outString(out, element);
    if (testCase.type != nullptr) outAttribute(out, "type", testCase.type);
    if (testCase.message != nullptr) {
      outAttribute(out, "message", testCase.message);
    }
    if (testCase.text == nullptr) {
      outString(out, "/>\n");
    } else {
      outChar(out, '>');
      outXmlText(out, testCase.text, XmlControls::Shown, false);
      outString(out, "</");
      outString(out, element);
      outString(out, ">\n");
    }
  }
  if (testCase.systemErr != nullptr) {
    outString(out, "      <system-err>");
    outXmlText(out, testCase.systemErr, XmlControls::Shown, false);
    outString(out, "</system-err>\n");
  }
  outString(out, "    </testcase>\n");
}

void junitEndSuite(JunitWriter* writer) {
  closeProperties(writer);
  // The flag keeps the closing tag from being written twice when junitEnd follows an explicit
  // junitEndSuite.
  if (writer->inSuite) outString(&writer->out, "  </testsuite>\n");
  writer->inSuite = false;
}

void junitEnd(JunitWriter* writer) {
  junitEndSuite(writer);
  outString(&writer->out, "</testsuites>\n");
  // The output is buffered, so the report is complete only after this flush.
  outFlush(&writer->out);
}

// A failure means the run came to a verdict against the program; a status not listed here,
// including a new one, is reported as an error.
JunitOutcome junitOutcomeOf(int status) {
  switch (status) {
    case STATUS_THREAD_ENDED:
      return JunitOutcome::Passed;
    case STATUS_MD5_MISMATCH:
    case STATUS_ERRORS_SHOWN:
    case STATUS_STOPPED_IN_EXIT:
      return JunitOutcome::Failure;
    default:
      return JunitOutcome::Error;
  }
}

void writeJunit(const RunRecord& run, OutputStream sink) {
  JunitWriter writer;
  junitBegin(&writer, sink);
  const JunitOutcome outcome = junitOutcomeOf(run.exitStatus);
  // The one test is counted as a failure, an error or neither, in step with the element junitCase
  // writes.
  const JunitCounts counts{1, outcome == JunitOutcome::Failure ? 1u : 0u,
                           outcome == JunitOutcome::Error ? 1u : 0u, 0};
  junitBeginSuite(&writer, run.runner, &counts);
  junitProperty(&writer, "runner", run.runner);
  junitProperty(&writer, "version", run.version);
  junitProperty(&writer, "disc",
                run.discPath != nullptr ? run.discPath : "built-in");
  if (run.seedUsed) {
    char seed[24];
    Text text = textOver(seed, sizeof seed);
    putUnsigned64(&text, run.seed);
    junitProperty(&writer, "seed", seed);
  }
  const uint32_t faults = run.faults != nullptr ? run.faults->count : 0;
  // Each fault becomes its own property, so the name "fault" can repeat. A run without a fault
  // plan writes none.
  for (uint32_t i = 0; i < faults; ++i) {
    junitProperty(&writer, "fault", faultSpec(run.faults->faults[i]));
  }
  char status[24];
  Text statusText = textOver(status, sizeof status);
  textPutDecimal(&statusText, run.exitStatus);
  junitProperty(&writer, "exit status", status);

  // The summary as standard error shows it.
  RunRecord said = run;
  // Changed in a copy, so the runner property above keeps the real name while the summary says
  // "dvdtest".
  said.runner = "dvdtest";
  char summary[400];
  const size_t length = formatSummary(said, summary, sizeof summary);
  // The returned length may reach the buffer size or more, so the NUL is clamped to the last byte:
  // a length of 450 puts it at index 399.
  summary[length < sizeof summary ? length : sizeof summary - 1] = '\0';

  char type[24];
  Text typeText = textOver(type, sizeof type);
  textPut(&typeText, "exit status ");
  textPutDecimal(&typeText, run.exitStatus);
  JunitCase testCase{};
  testCase.name = run.discPath != nullptr ? run.discPath : "built-in disc";
  testCase.classname = "dvdtest.run";
  testCase.outcome = outcome;
  testCase.type = type;
  // Without a stated meaning the message repeats the type, such as "exit status 4".
  testCase.message = run.statusMeaning != nullptr ? run.statusMeaning : type;
  if (outcome == JunitOutcome::Passed) {
    // The summary of a passed run goes to system-err, that of any other inside the failure or
    // error element. An empty summary leaves the element out or without text.
    testCase.systemErr = length != 0 ? summary : nullptr;
  } else {
    testCase.text = length != 0 ? summary : nullptr;
  }
  // testCase points into the local buffers above, so the case is written before they go out of
  // scope.
  junitCase(&writer, testCase);
  junitEnd(&writer);
}

}  // namespace standin
