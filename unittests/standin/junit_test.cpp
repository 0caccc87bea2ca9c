/*
 * Checks how a run's result becomes a JUnit record and how console output is compared with an
 * expected text. The JUnit writer streams its bytes through a callback into a string, in the order
 * begin, suite, property, cases, end; that string is searched for escapes and then validated
 * against the schema. The console comparison is started with the expected text, fed the output in
 * two pieces and ended, which yields either a match or a sentence about the first differing line.
 */
#include "standin/core/record/junit.h"

#include <gtest/gtest.h>

#include <string>

#include "standin/core/base/protocol.h"
#include "standin/core/record/expected_console.h"
#include "unittests/standin/run_record_fixture.h"

namespace standin {
namespace {

using fixture::TempDir;

constexpr const char* XMLLINT = "/usr/bin/xmllint";
constexpr const char* SCHEMA = STANDIN_SOURCE_DIR "/docs/junit.xsd";

// The writer's output callback: context is the string that collects the pieces in the order they
// come.
void gather(void* context, const char* bytes, size_t length) {
  static_cast<std::string*>(context)->append(bytes, length);
}

// Every status the runners give, as the JUnit file counts it.
TEST(Junit, EachStatusIsAPassAFailureOrAnError) {
  // Failure stands for a program that ran and gave a wrong result, Error for a run that gave no
  // verdict, such as a hang or a usage mistake.
  const struct {
    int status;
    JunitOutcome outcome;
  } cases[] = {
      {STATUS_THREAD_ENDED, JunitOutcome::Passed},
      {STATUS_MD5_MISMATCH, JunitOutcome::Failure},
      {STATUS_USAGE, JunitOutcome::Error},
      {STATUS_STOPPED_IN_EXIT, JunitOutcome::Failure},
      {STATUS_HUNG, JunitOutcome::Error},
      {STATUS_ERRORS_SHOWN, JunitOutcome::Failure},
      {STATUS_OUTPUT_FAILED, JunitOutcome::Error},
      {STATUS_RUNNER_FAILED, JunitOutcome::Error},
      {STATUS_WORD_ONLY_STORE, JunitOutcome::Error},
      {STATUS_PROGRAM_FAULTED, JunitOutcome::Error},
      {STATUS_READER_GONE, JunitOutcome::Error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(junitOutcomeOf(c.status), c.outcome) << c.status;
  }
}

// A suite of many cases, as --check or a sweep writes one, without its
// counts: valid under the schema, every kind of case, text that XML could
// not hold as it is made safe.
TEST(Junit, ManyCasesWithoutCountsAreValidAndEscaped) {
  std::string xml;
  JunitWriter writer;
  junitBegin(&writer, OutputStream{gather, &xml});
  // The null pointer leaves out the counts, so the suite's tag below carries a name and nothing
  // else.
  junitBeginSuite(&writer, "images & <discs>", nullptr);
  junitProperty(&writer, "fault", "read@5=error\nread@6=\"timeout\"");
  const char* const names[] = {"a.iso", "b\x01.iso", "c\xff.iso", "d.iso"};
  const JunitOutcome outcomes[] = {JunitOutcome::Passed, JunitOutcome::Failure,
                                   JunitOutcome::Error, JunitOutcome::Skipped};
  for (size_t i = 0; i < 4; ++i) {
    JunitCase c{};
    c.name = names[i];
    c.classname = "dvdtest.check";
    c.outcome = outcomes[i];
    c.type = "exit status 5";
    c.message = "digest <differs>";
    // The text holds "]]>", which XML forbids in character data, and an escape byte, which XML 1.0
    // cannot hold even as a character reference.
    c.text = "line one\nline ]]> two & \x1b";
    junitCase(&writer, c);
  }
  junitEnd(&writer);
  EXPECT_EQ(xml.find('\x01'), std::string::npos);
  EXPECT_EQ(xml.find('\x1b'), std::string::npos);
  // Byte 0x01 has no XML form, so it is spelled out as text, while 0xff becomes a reference to the
  // character of that number.
  EXPECT_NE(xml.find("b\\x01.iso"), std::string::npos) << xml;
  EXPECT_NE(xml.find("c&#xff;.iso"), std::string::npos) << xml;
  // A raw line break in an attribute would be read back as a space; the reference &#10; keeps it.
  EXPECT_NE(xml.find("read@5=error&#10;read@6=&quot;timeout&quot;"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testsuite name=\"images &amp; &lt;discs&gt;\">"),
            std::string::npos)
      << xml;
  // The string checks above come first so that they count even where the schema check is skipped.
  if (!fixture::haveTool(XMLLINT)) GTEST_SKIP() << "no xmllint";
  TempDir dir;
  const std::string path = dir.file("cases.xml", xml);
  const auto lint =
      fixture::runTool({XMLLINT, "--noout", "--schema", SCHEMA, path});
  EXPECT_EQ(lint.status, 0) << lint.err << xml;
}

// Feeds the console in two pieces, cut at split, which must not exceed its size. Gives "same" or
// the reason for the difference.
std::string compare(const std::string& expected, const std::string& console,
                    size_t split) {
  ExpectedConsole e;
  expectedConsoleStart(&e, expected.data(), expected.size());
  expectedConsoleFeed(&e, console.data(), split);
  expectedConsoleFeed(&e, console.data() + split, console.size() - split);
  char buffer[512];
  Text why = textOver(buffer, sizeof buffer);
  return expectedConsoleEnd(&e, &why) ? "same" : buffer;
}

// The first line that differs, however the console arrives in pieces.
TEST(ExpectedConsole, NamesTheFirstLineThatDiffers) {
  const struct {
    std::string expected, console, said;
  } cases[] = {
      {"a\nb\n", "a\nb\n", "same"},
      {"", "", "same"},
      {"a\nb\n", "a\nc\n",
       "console line 2 is \"c\\n\" where it expects \"b\\n\""},
      {"a\nb\n", "a\n", "console line 2 is missing where it expects \"b\\n\""},
      {"a\nb\n", "a\nb", "console line 2 is \"b\" where it expects \"b\\n\""},
      {"a\n", "a\nmore\n",
       "console line 2 is \"more\\n\" where it expects the end"},
      {"a\nbc\n", "a\nbd and more\nnext\n",
       "console line 2 is \"bd and more\\n\" where it expects \"bc\\n\""},
      {"x\ty\n", "x\x01y\n",
       "console line 1 is \"x\\x01y\\n\" where it expects \"x\\ty\\n\""},
  };
  for (const auto& c : cases) {
    // The cuts at 0 and at the full size make one piece empty. In the "bd and more" case the
    // difference shows at the second character, yet the message needs the line to its end, and a
    // cut may fall between the two.
    for (size_t split = 0; split <= c.console.size(); ++split) {
      EXPECT_EQ(compare(c.expected, c.console, split), c.said)
          << c.console << " split at " << split;
    }
  }
}

}  // namespace
}  // namespace standin
