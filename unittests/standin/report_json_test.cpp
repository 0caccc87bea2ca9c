/*
 * Has Python judge the JSON that writeReportJson makes from synthetic runs, and checks
 * digestVerdict directly in C++. A SyntheticRun gives a RunRecord, the writer's output goes to a
 * file in a TempDir, and a script run by runPython reads it back and prints a verdict that the
 * test compares. One script compares the report with expectations that planJson derives from the
 * same plan; another alters a report and asks whether the schema still accepts it. The record
 * points into its SyntheticRun, so the run has to outlive it. Tests that need Python or its
 * jsonschema module skip themselves where these are absent.
 */
#include "standin/core/record/report_json.h"

#include <gtest/gtest.h>

#include <string>

#include "unittests/standin/run_record_fixture.h"

namespace standin {
namespace {

using fixture::SyntheticRun;
using fixture::TempDir;

// runPython starts this same path, so a check made on it holds for the interpreter that runs the
// scripts.
constexpr const char* PYTHON = "/usr/bin/python3";

// An interpreter may be there without the module, so the import is tried in a process of its own
// and judged by its exit status.
bool haveJsonschema() {
  if (!fixture::haveTool(PYTHON)) return false;
  return fixture::runPython("import jsonschema", {}).status == 0;
}

// Validates the report (argv[2]) against the schema (argv[1]), then checks
// it against what the plan says (argv[3], JSON) and against itself: the
// blocks its rows and drive times stand for must be the plan's, block for
// block, the rows as long as they can be, and the counts those of its
// blocks. Prints "ok" or what is wrong.
const char* const CHECK_REPORT = R"(
import collections, json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
with open(sys.argv[2], 'rb') as f:
    report = json.loads(f.read().decode('utf-8'))
plan = json.loads(sys.argv[3])
jsonschema.Draft202012Validator(schema).validate(report)
blocks = []
for offset, count, result, code, origin, corrupted in report['blocks']:
    for k in range(count):
        blocks.append({'offset': offset + 1024 * k, 'result': result,
                       'code': code, 'origin': origin,
                       'corrupted': corrupted})
times = report['driveMicros']
problems = []
def expect(what, got, want):
    if got != want:
        problems.append('%s: %r, expected %r' % (what, got, want))
expect('drive times', len(times), len(blocks))
for block, micros in zip(blocks, times):
    block['driveMicros'] = micros
expect('blocks', [[b['offset'], b['code'], b['origin'], b['corrupted'],
                   b['driveMicros']] for b in blocks], plan['blocks'])
rows = report['blocks']
for a, b in zip(rows, rows[1:]):
    if a[0] + 1024 * a[1] == b[0] and a[2:] == b[2:]:
        problems.append('rows %r and %r could be one' % (a, b))
results = collections.Counter(b['result'] for b in blocks)
origins = collections.Counter(b['origin'] for b in blocks)
counts = report['counts']
expect('sent', counts['sent'], len(blocks))
for name in ('ok', 'error', 'timeout', 'other'):
    expect(name, counts[name], results[name])
    expect('plan ' + name, counts[name], plan[name])
expect('corrupt', counts['corrupt'], sum(b['corrupted'] for b in blocks))
expect('injected', counts['injected'], origins['injected'])
expect('real', counts['real'], origins['real'])
expect('plan real', counts['real'], plan['real'])
expect('unread', counts['unread'], 2048 - len({b['offset'] for b in blocks}))
expect('failed offsets', [b['offset'] for b in blocks if b['result'] != 'ok'],
       plan['failed'])
expect('verdict', report['verdict'], plan['verdict'])
expect('digest', report['digest'], plan['digest'])
expect('path', report['disc']['path'], plan['path'])
print('ok' if not problems else '\n'.join(problems))
)";

// An empty string stands for an absent value, just as SyntheticRun::record() turns it into a null
// pointer. Nothing is escaped, so `s` must not hold quotes, backslashes or control characters.
std::string quoted(const std::string& s) {
  return s.empty() ? "null" : "\"" + s + "\"";
}

// Works out from the plan alone what the report must say, without calling the writer, so that a
// mistake there is not repeated in the expectation. CHECK_REPORT reads the result as its third
// argument.
std::string planJson(const SyntheticRun& plan) {
  uint32_t ok = 0, error = 0, timeout = 0, other = 0, real = 0;
  std::string failed;
  std::string blocks;
  for (const BlockRecord& b : plan.blocks) {
    // Indexed by the numeric value of BlockOrigin, so the order of these names has to follow the
    // enum.
    static const char* const origins[] = {"drive", "injected", "real"};
    // One array per block, in the order the script compares: offset, code, origin, corrupted,
    // micros. The outer brackets are added in the return statement, so a run without blocks still
    // gives a valid empty list.
    blocks += blocks.empty() ? "[" : ",[";
    blocks += std::to_string(b.discOffset);
    blocks += ',';
    blocks += std::to_string(b.result);
    blocks += ",\"";
    blocks += origins[static_cast<int>(b.origin)];
    blocks += b.corrupted ? "\",true," : "\",false,";
    blocks += std::to_string(b.driveMicros);
    blocks += ']';
    if (b.origin == BlockOrigin::Real) ++real;
    // The codes are written as numbers here; whatever is not 1, 2 or 0x10 counts as other, as the
    // 7, 0 and 0xFFFFFFFF of the scattered plan do.
    switch (b.result) {
      case 1:
        ++ok;
        // Goes on with the next block and so skips the failed list below; the other cases break
        // out of the switch and reach it.
        continue;
      case 2:
        ++error;
        break;
      case 0x10:
        ++timeout;
        break;
      default:
        ++other;
    }
    if (!failed.empty()) failed += ',';
    failed += std::to_string(b.discOffset);
  }
  // Without an expected digest the verdict stays null, even if the run has a digest of its own.
  std::string verdict = "null";
  if (!plan.expected.empty()) {
    std::string lower = plan.expected;
    // Only the expected digest is lowered, so the plan's own digest must already be in lower case
    // for a match.
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    // The empty digest is tested first: a run that produced none is "missing", not "differs".
    verdict = plan.digest.empty()    ? "\"missing\""
              : lower == plan.digest ? "\"match\""
                                     : "\"differs\"";
  }
  return "{\"ok\":" + std::to_string(ok) +
         ",\"error\":" + std::to_string(error) +
         ",\"timeout\":" + std::to_string(timeout) +
         ",\"other\":" + std::to_string(other) +
         ",\"real\":" + std::to_string(real) + ",\"failed\":[" + failed +
         "],\"verdict\":" + verdict + ",\"digest\":" + quoted(plan.digest) +
         ",\"path\":" + quoted(plan.discPath) + ",\"blocks\":[" + blocks + "]}";
}

TEST(ReportJson, ReportsOfEveryPlanFitTheSchemaAndThePlan) {
  if (!haveJsonschema()) GTEST_SKIP() << "no python3-jsonschema";
  TempDir dir;
  std::vector<SyntheticRun> plans = fixture::samplePlans();
  SyntheticRun matching = fixture::cleanRun("expected digest, other case");
  // The digest that cleanRun gives, in upper case, so this plan must come out as "match".
  matching.expected = "C0AF631CB2EFB1C47E7BEEEB8D7A5B39";
  plans.push_back(matching);
  SyntheticRun none = fixture::cleanRun("no reads");
  // With no blocks the report must have no rows and no drive times, and the script expects 2048 -
  // 0 = 2048 unread.
  none.blocks.clear();
  plans.push_back(none);
  for (const SyntheticRun& plan : plans) {
    SCOPED_TRACE(plan.name);
    const std::string report = dir.file(
        "report.json", fixture::written(writeReportJson, plan.record()));
    const auto outcome = fixture::runPython(
        CHECK_REPORT, {fixture::sourceFile("docs/report.schema.json"), report,
                       planJson(plan)});
    // The status catches a script that raised, for instance on a schema violation. Differences
    // from the plan are printed with status 0, so only the output shows them.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "ok\n");
  }
}

// Reads the report (argv[2]), changes it with the Python statement argv[3]
// (`r` is the report) and says whether the schema (argv[1]) still takes it.
const char* const MUTATE = R"(
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
r = json.load(open(sys.argv[2]))
exec(sys.argv[3])
try:
    jsonschema.Draft202012Validator(schema).validate(r)
    print('valid')
except jsonschema.ValidationError:
    print('invalid')
)";

TEST(ReportJson, SchemaRejectsReportsThatBreakItsRules) {
  if (!haveJsonschema()) GTEST_SKIP() << "no python3-jsonschema";
  TempDir dir;
  // The index depends on the order in samplePlans(). This plan's first block fails and the next
  // ones are ok, which gives rows 0 and 1 the contents the cases rely on; its disc is the built-in
  // one.
  SyntheticRun plan = fixture::samplePlans()[2];  // scattered faults
  const std::string report =
      dir.file("report.json", fixture::written(writeReportJson, plan.record()));
  // A row holds offset, count, result, code, origin and corrupted at indexes 0 to 5, so [1][1] = 0
  // makes a row of no blocks. The unchanged report comes first, to show that a later "invalid" is
  // due to the change.
  const struct {
    const char* change;
    const char* verdict;
  } cases[] = {
      {"pass", "valid"},
      {"del r['digest']", "invalid"},
      {"r['extra'] = 1", "invalid"},
      // Row 0 is the first block's error, row 1 the ok blocks after it.
      {"r['blocks'][0][2] = 'bad'", "invalid"},
      {"r['blocks'][0][3] = 1", "invalid"},        // named error, code 1
      {"r['blocks'][1][3] = 2", "invalid"},        // named ok, code 2
      {"r['blocks'][0][2] = 'other'", "invalid"},  // code 2 is error
      {"r['blocks'][0][2] = 'other'; r['blocks'][0][3] = 9", "valid"},
      {"r['blocks'][1][4] = 'elsewhere'", "invalid"},
      {"r['blocks'][1][4] = 'injected'", "valid"},
      {"r['blocks'][1][4] = 'real'", "invalid"},  // a real ok
      {"r['blocks'][1][5] = 'no'", "invalid"},
      {"r['blocks'][1][5] = True", "valid"},    // ok, corrupted
      {"r['blocks'][0][5] = True", "invalid"},  // error, corrupted
      {"r['blocks'][1][1] = 0", "invalid"},
      {"r['blocks'][1][0] = -1024", "invalid"},
      {"r['blocks'][1].append(0)", "invalid"},
      {"r['blocks'][1].pop()", "invalid"},
      {"r['blocks'][1] = dict(zip(r['blockColumns'], r['blocks'][1]))",
       "invalid"},
      {"r['blockColumns'].reverse()", "invalid"},
      {"del r['blockColumns']", "invalid"},
      {"r['driveMicros'][0] = -1", "invalid"},
      {"r['driveMicros'][0] = 'fast'", "invalid"},
      {"del r['driveMicros']", "invalid"},
      {"r['formatVersion'] = 1", "invalid"},
      {"r['digest'] = 'xyz'", "invalid"},
      {"r['verdict'] = 'maybe'", "invalid"},
      {"r['counts']['ok'] = -1", "invalid"},
      {"del r['identity']['company']", "invalid"},
      {"r['range']['start'] = 0", "invalid"},
      {"r['disc']['path'] = '/dev/sr0'", "invalid"},  // and built in
      {"r['disc']['builtIn'] = False", "invalid"},    // without a path
  };
  for (const auto& c : cases) {
    // Each case is a new process that loads the file again and alters only its own copy, so no
    // change carries over to the next.
    const auto outcome = fixture::runPython(
        MUTATE,
        {fixture::sourceFile("docs/report.schema.json"), report, c.change});
    // A change that raises an error of its own prints neither word and so fails under both
    // verdicts; the error output then tells why.
    EXPECT_EQ(outcome.out, std::string(c.verdict) + "\n") << c.change << "\n"
                                                          << outcome.err;
  }
}

// A run that measured its stack says so; the schema takes the figure and
// nothing but whole numbers and a flag in it.
TEST(ReportJson, StackFigureWhenMeasured) {
  if (!haveJsonschema()) GTEST_SKIP() << "no python3-jsonschema";
  TempDir dir;
  const SyntheticRun plan = fixture::cleanRun("stack");
  RunRecord run = plan.record();
  // Written before the stack fields are set, so this report stands for a run that measured
  // nothing.
  const std::string without =
      dir.file("plain.json", fixture::written(writeReportJson, run));
  run.stackSize = 131072;
  run.stackUsed = 1456;
  run.stackExact = true;
  const std::string with =
      dir.file("stack.json", fixture::written(writeReportJson, run));
  // A failed assert in a change is not a ValidationError, so the script stops without printing and
  // the case fails. That is how the first two cases check the report's contents as well as the
  // schema.
  const struct {
    const std::string* report;
    const char* change;
    const char* verdict;
  } cases[] = {
      {&without, "assert 'stack' not in r", "valid"},
      {&with,
       "assert r['stack'] == {'size': 131072, 'used': 1456, 'exact': True}",
       "valid"},
      {&with, "r['stack']['used'] = -1", "invalid"},
      {&with, "r['stack']['exact'] = 'yes'", "invalid"},
      {&with, "del r['stack']['size']", "invalid"},
  };
  for (const auto& c : cases) {
    const auto outcome = fixture::runPython(
        MUTATE,
        {fixture::sourceFile("docs/report.schema.json"), *c.report, c.change});
    EXPECT_EQ(outcome.out, std::string(c.verdict) + "\n") << c.change << "\n"
                                                          << outcome.err;
  }
}

TEST(ReportJson, StringsReachAJsonParserAsWritten) {
  // Only the interpreter is needed here, as this test does not use the schema.
  if (!fixture::haveTool(PYTHON)) GTEST_SKIP() << "no /usr/bin/python3";
  TempDir dir;
  SyntheticRun plan = fixture::cleanRun();
  // A quote, a backslash, control bytes, DEL, well-formed UTF-8 (two, three
  // and four bytes), a stray continuation byte, a cut-off sequence, an
  // overlong form and an encoded surrogate.
  plan.discPath =
      "a\"b\\c\nd\te\x01\x1f\x7f"
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x92\xbf"
      "\x80\xc3(\xc0\xaf\xed\xa0\x80z";
  const std::string report =
      dir.file("report.json", fixture::written(writeReportJson, plan.record()));
  // The strict UTF-8 decoding raises if the writer let a malformed byte through, and ascii() turns
  // the characters into escapes that can be compared whatever the locale.
  const auto outcome = fixture::runPython(
      "import json, sys\n"
      "r = json.loads(open(sys.argv[1], 'rb').read().decode('utf-8'))\n"
      "print(ascii(r['disc']['path']))\n"
      "print(ascii(r['identity']['gameName']))\n",
      {report});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // A malformed byte comes back as the character of the same number, while a well-formed sequence
  // comes back as one character: the bytes c3 a9 give \xe9, but the c3 before the parenthesis
  // stays \xc3. ascii() puts the game name in double quotes because it contains single ones.
  EXPECT_EQ(outcome.out,
            "'a\"b\\\\c\\nd\\te\\x01\\x1f\\x7f\\xe9\\u20ac\\U0001f4bf"
            "\\x80\\xc3(\\xc0\\xaf\\xed\\xa0\\x80z'\n"
            "\"Game name: (0x17418020) 'DTST'\"\n");
}

TEST(ReportJson, VerdictComparesDigestsIgnoringCase) {
  SyntheticRun plan = fixture::cleanRun();
  // A null digest means the run has none, a null expected digest that none was asked for. The two
  // "differs" cases change the last digit and leave it out, so comparing just a common prefix
  // would not pass.
  const struct {
    const char* digest;
    const char* expected;
    const char* verdict;
  } cases[] = {
      {"c0af631cb2efb1c47e7beeeb8d7a5b39", nullptr, nullptr},
      {"c0af631cb2efb1c47e7beeeb8d7a5b39", "C0AF631CB2EFB1C47E7BEEEB8D7A5B39",
       "match"},
      {"c0af631cb2efb1c47e7beeeb8d7a5b39", "c0af631cb2efb1c47e7beeeb8d7a5b3a",
       "differs"},
      {"c0af631cb2efb1c47e7beeeb8d7a5b39", "c0af631cb2efb1c47e7beeeb8d7a5b3",
       "differs"},
      {nullptr, "c0af631cb2efb1c47e7beeeb8d7a5b39", "missing"},
  };
  for (const auto& c : cases) {
    RunRecord run = plan.record();
    run.digest = c.digest;
    run.expectedDigest = c.expected;
    const char* verdict = digestVerdict(run);
    // EXPECT_STREQ takes two null pointers as equal, which the first case needs, and a null
    // against a string as a failure. The message replaces a null expected digest, which must not
    // be streamed.
    EXPECT_STREQ(verdict, c.verdict) << (c.expected ? c.expected : "none");
  }
}

}  // namespace
}  // namespace standin
