/*
 * Exercises the fault grammar and the bookkeeping that decides which numbered call of a kind gets
 * an injected answer. A text goes through parseFault into a Fault, and addFault puts that in a
 * FaultPlan unless it contradicts one already there or a cap is reached. faultStateStart ties a
 * plan to a FaultState and must run before the state is used; nextFault then counts a call and
 * hands out its fault, and unfiredFaults lists what never produced a result. faultText closes the
 * circle by writing a Fault back as text. Most tests are tables of rows run through one loop, so
 * new cases are usually new rows.
 */
#include "standin/core/faults/faults.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace standin {
namespace {

// The single `call` stands for the whole expected schedule: 0 means a spec without @K, another
// number means exactly that call. Ranges and /N steps cannot be expressed here; WhereRow covers
// those.
struct GoodSpec {
  const char* spec;
  FaultKind kind;
  uint32_t call;
  uint32_t value;
};

// Returns void because ASSERT_TRUE needs it. The assertion leaves only this helper, so after a
// spec fails to parse the caller's loop still goes on to its next row.
void expectParses(const GoodSpec& c) {
  Fault fault{};
  // Starts as an empty string so that the failure message below can print it whatever the parser
  // did.
  char error[200] = "";
  ASSERT_TRUE(parseFault(c.spec, &fault, error, sizeof error))
      << c.spec << ": " << error;
  EXPECT_EQ(fault.kind, c.kind) << c.spec;
  // call 0: every call.
  EXPECT_EQ(fault.where, c.call == 0 ? FaultWhere::Every : FaultWhere::Calls)
      << c.spec;
  // Without @K the bounds span the whole 32-bit range, counting from 1: "read=error" expects 1 to
  // 0xFFFFFFFF, while "alloc@3=fail" expects first and last both 3.
  EXPECT_EQ(fault.first, c.call == 0 ? 1u : c.call) << c.spec;
  EXPECT_EQ(fault.last, c.call == 0 ? 0xFFFFFFFFu : c.call) << c.spec;
  EXPECT_EQ(fault.value, c.value) << c.spec;
}

// `why` may be just the start of the reason, since expectRejects looks for it anywhere in the
// line. RefusedTextsSayExactlyWhy holds the full wording.
struct BadSpec {
  const char* spec;
  const char* why;
};

void expectRejects(const BadSpec& c) {
  Fault fault{};
  char error[200] = "";
  EXPECT_FALSE(parseFault(c.spec, &fault, error, sizeof error)) << c.spec;
  const std::string expectedStart = std::string("bad fault '") + c.spec + "': ";
  // rfind with position 0 can match only at the very start, so this is a starts-with test; any
  // other outcome gives npos. It pins the spec being quoted exactly as it was typed, even when it
  // is empty.
  EXPECT_EQ(std::string(error).rfind(expectedStart, 0), 0u) << error;
  EXPECT_NE(std::string(error).find(c.why), std::string::npos)
      << c.spec << ": " << error;
}

TEST(ParseFault, AcceptsEveryForm) {
  // Values are kept as 32 unsigned bits, so a negative open value is expected in two's complement:
  // -6 becomes 0xFFFFFFFA. The words have numbers too: timeout is 0x10 and error is 2. The rows
  // also sit on the limits, the signed range for open and the unsigned one for read, and "read@01"
  // shows that a leading zero in K is still decimal.
  const GoodSpec cases[] = {
      {"open=-6", FaultKind::Open, 0, static_cast<uint32_t>(-6)},
      {"open=0", FaultKind::Open, 0, 0},
      {"open=2147483647", FaultKind::Open, 0, 0x7FFFFFFF},
      {"open=-2147483648", FaultKind::Open, 0, 0x80000000},
      {"open=0x10", FaultKind::Open, 0, 16},
      {"queue=fail", FaultKind::Queue, 0, 0},
      {"heap=fail", FaultKind::Heap, 0, 0},
      {"alloc=fail", FaultKind::Alloc, 0, 0},
      {"alloc@3=fail", FaultKind::Alloc, 3, 0},
      {"free@1=fail", FaultKind::Free, 1, 0},
      {"receive@2=fail", FaultKind::Receive, 2, 0},
      {"submit=refuse", FaultKind::Submit, 0, 0},
      {"submit@4=refuse", FaultKind::Submit, 4, 0},
      {"reset=timeout", FaultKind::Reset, 0, 0x10},
      {"reset@1=error", FaultKind::Reset, 1, 2},
      {"cmd86=7", FaultKind::Cmd86, 0, 7},
      {"diskid@2=0x20", FaultKind::DiskId, 2, 0x20},
      {"read=4294967295", FaultKind::Read, 0, 0xFFFFFFFF},
      {"read@2048=error", FaultKind::Read, 2048, 2},
      {"read@01=0", FaultKind::Read, 1, 0},
      {"read@4294967295=1", FaultKind::Read, 0xFFFFFFFF, 1},
      {"partition=timeout", FaultKind::Partition, 0, 0x10},
      {"destroy=return", FaultKind::Destroy, 0, 0},
  };
  for (const GoodSpec& c : cases) expectParses(c);
}

TEST(ParseFault, RejectsMalformedSpecsSayingWhy) {
  // The numeric rows step just outside each limit: 4294967296 is one past 32 bits, and 2147483648
  // and -2147483649 are one past either end of open's signed range. The twenty-digit K would also
  // overflow 64 bits, so a parser that let the number wrap could be caught here. Kind names are
  // case-sensitive, as "Read" shows.
  const BadSpec cases[] = {
      {"frob=fail", "unknown kind"},
      {"Read=error", "unknown kind"},
      {"=fail", "unknown kind"},
      {"read", "expected KIND[@K]=VALUE"},
      {"", "expected KIND[@K]=VALUE"},
      {"read@0=error", "K must be a whole number from 1"},
      {"read@-1=error", "K must be a whole number from 1"},
      {"read@4294967296=error", "K must be a whole number from 1"},
      {"read@99999999999999999999=error", "K must be a whole number from 1"},
      {"read@=error", "K must be a whole number from 1"},
      {"read@x=error", "K must be a whole number from 1"},
      {"read@0x2=error", "K must be a whole number from 1"},
      {"read@1@2=error", "K must be a whole number from 1"},
      {"read=banana", "R must be timeout, error or a number"},
      {"read=", "R must be timeout, error or a number"},
      {"read=-1", "R must be timeout, error or a number"},
      {"read=4294967296", "R must be timeout, error or a number"},
      {"read=0x", "R must be timeout, error or a number"},
      {"read=1x", "R must be timeout, error or a number"},
      {"open=abc", "N must be a number"},
      {"open=", "N must be a number"},
      {"open=2147483648", "N must be a number"},
      {"open=-2147483649", "N must be a number"},
      {"open=-0x1", "N must be a number"},
      {"open@1=-6", "this kind takes no @K"},
      {"queue@1=fail", "this kind takes no @K"},
      {"destroy@1=return", "this kind takes no @K"},
      {"queue=ok", "the only value is 'fail'"},
      {"alloc=refuse", "the only value is 'fail'"},
      {"submit=fail", "the only value is 'refuse'"},
      {"destroy=yes", "the only value is 'return'"},
  };
  for (const BadSpec& c : cases) expectRejects(c);
}

// Hex values after 0x or 0X, with digits of either case; K stays decimal.
TEST(ParseFault, HexValuesTakeDigitsOfEitherCase) {
  const GoodSpec good[] = {
      {"read=0x1f", FaultKind::Read, 0, 0x1F},
      {"read=0x1F", FaultKind::Read, 0, 0x1F},
      {"read=0X1F", FaultKind::Read, 0, 0x1F},
      {"read=0X1f", FaultKind::Read, 0, 0x1F},
      {"diskid=0xaBcDeF09", FaultKind::DiskId, 0, 0xABCDEF09},
      {"partition@2=0XFFFFFFFF", FaultKind::Partition, 2, 0xFFFFFFFF},
      {"open=0X7FFFFFFF", FaultKind::Open, 0, 0x7FFFFFFF},
      {"open=0x7fffffff", FaultKind::Open, 0, 0x7FFFFFFF},
  };
  for (const GoodSpec& c : good) expectParses(c);
  // "1F" fails because without a prefix F is no decimal digit, and 0X100000000 needs 33 bits. For
  // open, 0X80000000 means 2147483648, one above the signed maximum; it is not read as the bit
  // pattern of the lowest negative number, which has to be written in decimal because a sign and a
  // hex prefix do not mix.
  const BadSpec bad[] = {
      {"read=0x1G", "R must be timeout, error or a number"},
      {"read=0X", "R must be timeout, error or a number"},
      {"read=1F", "R must be timeout, error or a number"},
      {"read=0X100000000", "R must be timeout, error or a number"},
      {"read@0X2=error", "K must be a whole number from 1"},
      {"open=0X80000000", "N must be a number"},
      {"open=-0X1", "N must be a number"},
  };
  for (const BadSpec& c : bad) expectRejects(c);
}

TEST(ParseFault, CutsALongReasonToTheBuffer) {
  Fault fault{};
  // Left uninitialised on purpose of the check: the comparison below holds only if parseFault
  // writes the terminator itself. Sixteen bytes leave room for 15 characters, which is exactly the
  // length of "bad fault 'frob".
  char error[16];
  EXPECT_FALSE(parseFault("frob=fail", &fault, error, sizeof error));
  EXPECT_EQ(std::string(error), "bad fault 'frob");
}

// Parses straight into the plan's slots and never calls addFault, so the plan may hold faults that
// contradict each other. The lookup tests need that to show which one wins. The caller must pass
// no more specs than the plan has slots, as nothing here checks the cap.
FaultPlan planOf(std::initializer_list<const char*> specs) {
  FaultPlan plan{};
  for (const char* spec : specs) {
    char error[200];
    // The count moves on even when a parse fails, because EXPECT_TRUE records the failure and
    // continues; gtest evaluates the argument once, so each spec takes one slot.
    EXPECT_TRUE(
        parseFault(spec, &plan.faults[plan.count++], error, sizeof error));
  }
  return plan;
}

TEST(FindFault, PicksTheCallNamedThenTheEveryCallSpec) {
  // Two specs name read call 3 with different values, 0x10 and 7. The lookup must take the earlier
  // one, and must prefer both to "read=error" although that was given first.
  const FaultPlan plan =
      planOf({"read=error", "read@3=timeout", "read@3=7", "alloc@2=fail"});
  EXPECT_EQ(findFault(&plan, FaultKind::Read, 1)->value, 2u);
  EXPECT_EQ(findFault(&plan, FaultKind::Read, 3)->value, 0x10u);
  EXPECT_EQ(findFault(&plan, FaultKind::Read, 4)->value, 2u);
  // alloc has no spec for every call to fall back on, so the calls on either side of call 2 get
  // null rather than a neighbouring fault.
  EXPECT_EQ(findFault(&plan, FaultKind::Alloc, 1), nullptr);
  EXPECT_NE(findFault(&plan, FaultKind::Alloc, 2), nullptr);
  EXPECT_EQ(findFault(&plan, FaultKind::Alloc, 3), nullptr);
  EXPECT_EQ(findFault(&plan, FaultKind::Free, 1), nullptr);
  // A null plan is a valid argument and means that no faults were asked for.
  EXPECT_EQ(findFault(nullptr, FaultKind::Read, 1), nullptr);
}

TEST(FaultState, CountsEachKindOnItsOwnAndStartsAfresh) {
  const FaultPlan plan = planOf({"read@2=error", "alloc@1=fail"});
  // Has no contents to rely on until faultStateStart fills it in, which is why that call comes
  // before the first nextFault.
  FaultState state;
  faultStateStart(&state, &plan);
  // Read call 1 has no fault but is counted all the same; without that, the later read would not
  // be call 2 and would miss "read@2=error".
  EXPECT_EQ(nextFault(&state, FaultKind::Read), nullptr);
  EXPECT_NE(nextFault(&state, FaultKind::Alloc), nullptr)
      << "alloc counts apart from read";
  EXPECT_EQ(nextFault(&state, FaultKind::Read)->value, 2u);
  EXPECT_EQ(nextFault(&state, FaultKind::Read), nullptr);

  // Starting again on the same state puts the counters back to zero, so "read@2=error" answers the
  // second read of the new run as well.
  faultStateStart(&state, &plan);
  EXPECT_EQ(nextFault(&state, FaultKind::Read), nullptr);
  EXPECT_NE(nextFault(&state, FaultKind::Read), nullptr) << "counted afresh";

  // With the plan the first alloc would fail, so null here shows that the earlier plan is no
  // longer consulted.
  faultStateStart(&state, nullptr);
  EXPECT_EQ(nextFault(&state, FaultKind::Alloc), nullptr);
}

// Two faults for the same call must agree; the reason names both as given.
TEST(AddFault, FaultsForTheSameCallMustAgree) {
  struct Case {
    const char* first;
    const char* second;
    bool accepted;
  };
  // Agreement is judged on the parsed value, not the text: "error" and "2" are equal, "error" and
  // "timeout" (0x10) are not. Two faults without @K cover the same calls and so must agree, but
  // "read=error" beside "read@5=timeout" is no conflict, because the named call overrides the
  // general one.
  const Case cases[] = {
      {"read@5=error", "read@5=timeout", false},
      {"open=3", "open=-1", false},
      {"read=error", "read=0x10", false},
      {"cmd86@1=0", "cmd86@1=1", false},
      {"partition=error", "partition=4294967295", false},
      // The same value however written, other calls, other kinds.
      {"read@5=error", "read@5=error", true},
      {"read@5=error", "read@5=2", true},
      {"diskid=timeout", "diskid=0X10", true},
      {"open=16", "open=0x10", true},
      {"read=error", "read@5=timeout", true},
      {"read@5=error", "read@6=timeout", true},
      {"reset@1=error", "cmd86@1=timeout", true},
      {"alloc=fail", "alloc=fail", true},
      {"destroy=return", "destroy=return", true},
  };
  for (const Case& c : cases) {
    // Each row gets a new plan, so a fault from an earlier row cannot cause or hide a
    // disagreement.
    FaultPlan plan{};
    char error[200] = "";
    Fault first{}, second{};
    ASSERT_TRUE(parseFault(c.first, &first, error, sizeof error));
    ASSERT_TRUE(parseFault(c.second, &second, error, sizeof error));
    ASSERT_TRUE(addFault(&plan, first, error, sizeof error)) << error;
    EXPECT_EQ(addFault(&plan, second, error, sizeof error), c.accepted)
        << c.first << " " << c.second;
    // A refused fault must leave the plan as it was, with only the first fault counted.
    EXPECT_EQ(plan.count, c.accepted ? 2u : 1u) << c.first << " " << c.second;
    if (!c.accepted) {
      EXPECT_EQ(std::string(error), std::string("faults '") + c.first +
                                        "' and '" + c.second +
                                        "' disagree about the same call");
    }
  }
}

TEST(AddFault, HoldsAThousandAndTwentyFourFaults) {
  // Static storage keeps this large object off the stack. It also outlives the test body, so the
  // count is reset by hand in case the test runs more than once in one process.
  static FaultPlan plan;
  plan.count = 0;
  std::vector<std::string> specs;
  // Makes one spec more than fits. Each names its own call, so the last can be refused only for
  // want of room and never for a disagreement.
  for (uint32_t k = 1; k <= MAX_FAULTS + 1; ++k) {
    specs.push_back("read@" + std::to_string(k) + "=error");
  }
  char error[200] = "";
  for (uint32_t i = 0; i < MAX_FAULTS; ++i) {
    Fault fault{};
    ASSERT_TRUE(parseFault(specs[i].c_str(), &fault, error, sizeof error));
    ASSERT_TRUE(addFault(&plan, fault, error, sizeof error)) << i;
  }
  // The error text below spells out 1024, so a change of the constant should fail here first,
  // where the cause is plain.
  EXPECT_EQ(MAX_FAULTS, 1024u);
  Fault fault{};
  ASSERT_TRUE(parseFault(specs.back().c_str(), &fault, error, sizeof error));
  EXPECT_FALSE(addFault(&plan, fault, error, sizeof error));
  EXPECT_EQ(std::string(error), "too many --fault options: at most 1024");
  EXPECT_EQ(plan.count, MAX_FAULTS);
  // The last slot is usable: call 1024 finds specs[1023], and the refused fault has not
  // overwritten it.
  EXPECT_EQ(findFault(&plan, FaultKind::Read, 1024)->spec, specs[1023]);
}

// Copies the texts into strings so that whole lists can be compared in one expectation. The loop
// trusts the returned count as an index bound, yet that count is the full total even when it
// exceeds the limit passed in. It therefore relies on the total staying within MAX_FAULTS, which
// the small plans used with it do.
std::vector<std::string> unfired(const FaultState& state) {
  const Fault* out[MAX_FAULTS];
  const uint32_t count = unfiredFaults(&state, out, MAX_FAULTS);
  std::vector<std::string> specs;
  for (uint32_t i = 0; i < count; ++i) specs.emplace_back(out[i]->spec);
  return specs;
}

TEST(UnfiredFaults, ThoseThatMadeNoResultInTheOrderGiven) {
  static FaultPlan plan;
  plan.count = 0;
  // "read@2=2" repeats "read@2=error" in other words, since error is 2. addFault accepts it as
  // agreeing, so the plan holds six faults while the expected list has five.
  for (const char* spec : {"read@2=error", "alloc=fail", "read@2=2",
                           "read=timeout", "free@1=fail", "reset@3=error"}) {
    Fault fault{};
    char error[200];
    ASSERT_TRUE(parseFault(spec, &fault, error, sizeof error));
    ASSERT_TRUE(addFault(&plan, fault, error, sizeof error)) << error;
  }
  FaultState state;
  faultStateStart(&state, &plan);
  const std::vector<std::string> all = {"read@2=error", "alloc=fail",
                                        "read=timeout", "free@1=fail",
                                        "reset@3=error"};
  EXPECT_EQ(unfired(state), all) << "the repeated read@2 is named once";

  // Counted but not used: the call could not take it.
  EXPECT_EQ(countFault(&state, FaultKind::Read)->spec,
            std::string("read=timeout"));
  // countFault advanced the read counter to 1 and found a fault, but did not mark it. Marking is a
  // separate step so that a caller can look a fault up and still decline it.
  EXPECT_EQ(unfired(state), all);
  EXPECT_NE(nextFault(&state, FaultKind::Read), nullptr);  // read@2
  EXPECT_NE(nextFault(&state, FaultKind::Alloc), nullptr);
  // This is reset call 1, so "reset@3=error" does not apply and stays in the list.
  EXPECT_EQ(nextFault(&state, FaultKind::Reset), nullptr);
  EXPECT_EQ(unfired(state),
            (std::vector<std::string>{"read=timeout", "free@1=fail",
                                      "reset@3=error"}));
  // Read call 3 falls back to "read=timeout". Passing the result to faultFired does in two steps
  // what nextFault does in one, and only now does that fault leave the list.
  faultFired(&state, countFault(&state, FaultKind::Read));
  EXPECT_NE(countFault(&state, FaultKind::Free), nullptr);
  EXPECT_EQ(nextFault(&state, FaultKind::Free), nullptr) << "call 1 only";
  EXPECT_EQ(unfired(state),
            (std::vector<std::string>{"free@1=fail", "reset@3=error"}))
      << "free@1's call went by, unused";

  // The array has two places but the limit passed is 1, so only the first entry may be read
  // afterwards. The return value still reports both unfired faults, which lets a caller tell that
  // its list was cut short.
  const Fault* two[2];
  EXPECT_EQ(unfiredFaults(&state, two, 1), 2u) << "the count, past `max`";
  EXPECT_EQ(two[0]->spec, std::string("free@1=fail"));

  // Restarting clears the fired marks as well as the counters, so the full list returns.
  faultStateStart(&state, &plan);
  EXPECT_EQ(unfired(state), all) << "a new run starts unfired";
  faultStateStart(&state, nullptr);
  EXPECT_TRUE(unfired(state).empty());
}

// --- The one grammar, kind by kind and where by where -----------------------

// The kinds as the documentation tells them, written out apart from the
// parser's table: an answer each takes, whether it takes a schedule (@K,
// @K-L, /N), and whether it takes a disc range and a chance.
struct KindRow {
  const char* name;
  FaultKind kind;
  const char* answer;
  bool scheduled;
  bool positional;
};

// Rows must stand in the same order as FAULT_KINDS, because TheKindCountIsTheTables compares the
// two index by index. Each answer is one its kind accepts, so that in the cross product below only
// the place part can cause a refusal.
constexpr KindRow KIND_ROWS[] = {
    {"open", FaultKind::Open, "-6", false, false},
    {"queue", FaultKind::Queue, "fail", false, false},
    {"heap", FaultKind::Heap, "fail", false, false},
    {"alloc", FaultKind::Alloc, "fail", true, false},
    {"free", FaultKind::Free, "fail", true, false},
    {"receive", FaultKind::Receive, "fail", true, false},
    {"submit", FaultKind::Submit, "refuse", true, false},
    {"reset", FaultKind::Reset, "timeout", true, false},
    {"cmd86", FaultKind::Cmd86, "error", true, false},
    {"diskid", FaultKind::DiskId, "7", true, false},
    {"read", FaultKind::Read, "error", true, true},
    {"partition", FaultKind::Partition, "0x10", true, false},
    {"destroy", FaultKind::Destroy, "return", false, false},
};

// `text` is put between the kind's name and the equals sign. The numbers are what the parsed fault
// must hold: the calls from `first` to `last`, in steps of `every`.
struct WhereRow {
  const char* text;
  FaultWhere where;
  uint32_t first, last, every;
  const char* refusal;  // when the kind does not take it
};

constexpr uint32_t ALL = 0xFFFFFFFF;

// "/4" begins at 4 and steps by 4, giving calls 4, 8, 12 and so on, while "@3-5" steps by 1. The
// disc and chance forms keep the full 1 to ALL range as a filler, so a reader of a Fault must look
// at `where` before trusting its call bounds. The empty text needs no refusal, as each kind takes
// it.
constexpr WhereRow WHERE_ROWS[] = {
    {"", FaultWhere::Every, 1, ALL, 1, nullptr},
    {"@3", FaultWhere::Calls, 3, 3, 1, "this kind takes no @K"},
    {"@3-5", FaultWhere::Calls, 3, 5, 1, "this kind takes no @K"},
    {"@7-7", FaultWhere::Calls, 7, 7, 1, "this kind takes no @K"},
    {"/4", FaultWhere::Calls, 4, ALL, 4, "this kind takes no /N"},
    {":0-0x400", FaultWhere::Disc, 1, ALL, 1, "this kind takes no :START-END"},
    {"%5", FaultWhere::Chance, 1, ALL, 1, "this kind takes no %P"},
};

// Gives back the whole error line for an exact comparison. A spec that parses when it should not
// yields "accepted", which matches no expected line and so shows up plainly in the failure.
std::string refusal(const std::string& spec) {
  Fault fault{};
  char error[300] = "";
  if (parseFault(spec.c_str(), &fault, error, sizeof error)) return "accepted";
  return error;
}

// Guards the cross product below: a kind added to the parser's table but not to KIND_ROWS would
// otherwise go untested without notice.
TEST(FaultGrammar, TheKindCountIsTheTables) {
  EXPECT_EQ(FAULT_KIND_COUNT, std::size(KIND_ROWS));
  for (uint32_t i = 0; i < FAULT_KIND_COUNT; ++i) {
    EXPECT_STREQ(FAULT_KINDS[i].name, KIND_ROWS[i].name);
    EXPECT_EQ(FAULT_KINDS[i].kind, KIND_ROWS[i].kind);
  }
}

TEST(FaultGrammar, EveryKindWithEveryWhere) {
  for (const KindRow& k : KIND_ROWS) {
    for (const WhereRow& w : WHERE_ROWS) {
      const bool positional =
          w.where == FaultWhere::Disc || w.where == FaultWhere::Chance;
      // Picks the permission that belongs to the form. "alloc/4=fail" asks `scheduled` and is
      // taken; "alloc%5=fail" asks `positional` and is refused with "this kind takes no %P". Only
      // read has both.
      const bool taken = w.where == FaultWhere::Every ||
                         (positional ? k.positional : k.scheduled);
      const std::string spec = std::string(k.name) + w.text + "=" + k.answer;
      Fault fault{};
      char error[300] = "";
      const bool parsed = parseFault(spec.c_str(), &fault, error, sizeof error);
      // Fatal, because the checks that follow make sense only once the outcome is the expected
      // one: either the error line or the fault's fields are read, never both.
      ASSERT_EQ(parsed, taken) << spec << ": " << error;
      if (!taken) {
        EXPECT_EQ(std::string(error), "bad fault '" + spec + "': " + w.refusal);
        continue;
      }
      EXPECT_EQ(fault.kind, k.kind) << spec;
      EXPECT_EQ(fault.where, w.where) << spec;
      EXPECT_EQ(fault.first, w.first) << spec;
      EXPECT_EQ(fault.last, w.last) << spec;
      EXPECT_EQ(fault.every, w.every) << spec;
      EXPECT_EQ(isDiscFault(fault), positional) << spec;
      EXPECT_STREQ(fault.spec, spec.c_str());
    }
  }
}

// Accepted answers with what they mean, kind by kind.
TEST(FaultGrammar, EveryAnswerOfEveryKind) {
  struct Case {
    const char* spec;
    FaultAnswer answer;
    uint32_t value;
  };
  // What `value` means depends on `answer`: a signed number's bits for Number, a result code for
  // Result, milliseconds for Slow. Word and Corrupt carry nothing and leave it 0. "slow:60000" and
  // "slow:0" are the two ends of the accepted delay.
  const Case cases[] = {
      {"open=-2147483648", FaultAnswer::Number, 0x80000000},
      {"open=0x7fffffff", FaultAnswer::Number, 0x7FFFFFFF},
      {"queue=fail", FaultAnswer::Word, 0},
      {"heap=fail", FaultAnswer::Word, 0},
      {"alloc@1-2=fail", FaultAnswer::Word, 0},
      {"free/2=fail", FaultAnswer::Word, 0},
      {"receive@9-10=fail", FaultAnswer::Word, 0},
      {"submit/3=refuse", FaultAnswer::Word, 0},
      {"reset/1=timeout", FaultAnswer::Result, 0x10},
      {"cmd86@1-1=error", FaultAnswer::Result, 2},
      {"diskid/5=4294967295", FaultAnswer::Result, 0xFFFFFFFF},
      {"read@3-5=0X20", FaultAnswer::Result, 0x20},
      {"read/1000=corrupt", FaultAnswer::Corrupt, 0},
      {"read@2-3=slow:60000", FaultAnswer::Slow, 60000},
      {"read:0-1=slow:0", FaultAnswer::Slow, 0},
      {"read%0.5=corrupt", FaultAnswer::Corrupt, 0},
      {"partition@4294967295=error", FaultAnswer::Result, 2},
      {"destroy=return", FaultAnswer::Word, 0},
  };
  for (const Case& c : cases) {
    Fault fault{};
    char error[300] = "";
    ASSERT_TRUE(parseFault(c.spec, &fault, error, sizeof error))
        << c.spec << ": " << error;
    EXPECT_EQ(fault.answer, c.answer) << c.spec;
    EXPECT_EQ(fault.value, c.value) << c.spec;
  }
}

// Refused texts, with their whole lines.
TEST(FaultGrammar, RefusedTextsSayExactlyWhy) {
  const std::string k = "K must be a whole number from 1 to 4294967295";
  const std::string l = "L must be a whole number from 1 to 4294967295";
  const std::string n = "N of /N must be a whole number from 1 to 4294967295";
  const std::string r =
      "R must be timeout, error or a number from 0 to 4294967295";
  const std::string answer =
      "the answer must be timeout, error, a number from 0 to 4294967295, "
      "corrupt or slow:MS";
  const std::string slow =
      "slow:MS takes a whole number of milliseconds from 0 to 60000";
  const std::string positional =
      "expected read:START-END=ANSWER, read%P=ANSWER or read[@K]=ANSWER";
  // The first hyphen after @ parts K from L, which decides who is blamed: "@-5" has an empty K,
  // "@3-" an empty L, and "@3-5-7" an L of "5-7". For read, a bad answer after a schedule gets the
  // shorter R text although corrupt and slow are accepted there; the longer list of answers
  // appears only for the position and chance forms. A lone "slow" is refused with the milliseconds
  // text, not as an unknown answer.
  const std::pair<const char*, std::string> cases[] = {
      // Schedules.
      {"read@3-=error", l},
      {"read@3-2=error", "L must not be below K"},
      {"read@3-5-7=error", l},
      {"read@1-4294967296=error", l},
      {"read@1-0x10=error", l},
      {"read@-5=error", k},
      {"read@0-5=error", k},
      {"read@3/2=error", k},
      {"read/0=error", n},
      {"read/=error", n},
      {"read/x=error", n},
      {"read/-2=error", n},
      {"read/0x10=error", n},
      {"read/2/3=error", n},
      {"read/2@3=error", n},
      {"read/4294967296=error", n},
      {"alloc@2-1=fail", "L must not be below K"},
      {"open/2=3", "this kind takes no /N"},
      {"destroy@1-2=return", "this kind takes no @K"},
      {"heap:0-1=fail", "this kind takes no :START-END"},
      {"queue%5=fail", "this kind takes no %P"},
      // The texts before the schedules, as they were.
      {"read@5", "expected KIND[@K]=VALUE"},
      {"read/5", "expected KIND[@K]=VALUE"},
      {"read:0-5", positional},
      {"read%5", positional},
      {"reads/2=error", "unknown kind"},
      {"/2=error", "unknown kind"},
      {"read@0=error", k},
      {"read@5-9=banana", r},
      {"read/2=banana", r},
      {"read/2=corruptx", r},
      {"read:0-1=banana", answer},
      {"read%1=banana", answer},
      {"read@3-4=slow", slow},
      {"read/3=slow:60001", slow},
      {"reset@1-2=corrupt", r},
      {"cmd86/2=slow:1", r},
      {"submit@1-3=fail", "the only value is 'refuse'"},
      {"alloc/7=refuse", "the only value is 'fail'"},
      {"open=fail", "N must be a number from -2147483648 to 2147483647"},
  };
  for (const auto& [spec, why] : cases) {
    EXPECT_EQ(refusal(spec), std::string("bad fault '") + spec + "': " + why);
  }
}

TEST(FaultGrammar, SchedulesCoverTheirCalls) {
  struct Case {
    const char* spec;
    std::vector<uint32_t> covered;
    std::vector<uint32_t> notCovered;
  };
  // Calls are picked at the edges of each schedule. 4294967000 is the largest multiple of 1000
  // that fits in 32 bits, and "/4294967295" covers a single call, the last possible one. The disc
  // range covers no call by number, as it depends on where a read lands and not on when.
  const Case cases[] = {
      {"read@3-5=error", {3, 4, 5}, {1, 2, 6, ALL}},
      {"read/1000=error", {1000, 2000, 3000, 4294967000u}, {1, 999, 1001}},
      {"read/1=error", {1, 2, ALL}, {}},
      {"read/4294967295=error", {ALL}, {1, 4294967294u}},
      {"read@4294967295-4294967295=error", {ALL}, {1, 4294967294u}},
      {"read=error", {1, 2, ALL}, {}},
      {"read:0-1024=error", {}, {1, 2}},
  };
  for (const Case& c : cases) {
    Fault fault{};
    char error[300] = "";
    ASSERT_TRUE(parseFault(c.spec, &fault, error, sizeof error)) << error;
    for (const uint32_t call : c.covered) {
      EXPECT_TRUE(faultCoversCall(fault, call)) << c.spec << " " << call;
    }
    for (const uint32_t call : c.notCovered) {
      EXPECT_FALSE(faultCoversCall(fault, call)) << c.spec << " " << call;
    }
  }
}

// Two faults that can answer one call differently are a usage error; the
// line names the kernel's fault first, then the run's drive's.
TEST(AddFault, SchedulesThatMeetMustAgree) {
  // `named` and `then` hold the order in the message, which can differ from the order in which the
  // faults were added.
  struct Case {
    const char* first;
    const char* second;
    const char* named;  // the line names these two, in this order; null: ok
    const char* then;
  };
  // Steps clash when a common multiple is in range: "/2" and "/3" meet at call 6. "/65536" and
  // "/65537" share no factor, so they first meet at 65536 * 65537 = 4295032832, beyond the last
  // 32-bit call, and are accepted. "/4" starts at call 4 and so misses "@1-3". Position and chance
  // faults are not compared with schedules.
  const Case cases[] = {
      {"read@3-5=error", "read@4=timeout", "read@3-5=error", "read@4=timeout"},
      {"read@4=timeout", "read@3-5=error", "read@4=timeout", "read@3-5=error"},
      {"read@3-5=error", "read@5-9=7", "read@3-5=error", "read@5-9=7"},
      {"read/2=error", "read@6=timeout", "read/2=error", "read@6=timeout"},
      {"read@5-7=error", "read/6=timeout", "read@5-7=error", "read/6=timeout"},
      {"read/2=error", "read/3=timeout", "read/2=error", "read/3=timeout"},
      {"read/4294967295=error", "read@4294967295=1", "read/4294967295=error",
       "read@4294967295=1"},
      {"alloc@1-2=fail", "alloc/2=fail", nullptr, nullptr},
      {"submit/3=refuse", "submit@1-9=refuse", nullptr, nullptr},
      // A corrupt or slow one against the kernel's: the kernel's first.
      {"read@3-5=corrupt", "read@4=error", "read@4=error", "read@3-5=corrupt"},
      {"read/2=slow:5", "read@4=slow:6", "read/2=slow:5", "read@4=slow:6"},
      {"read/2=slow:5", "read@1-8=error", "read@1-8=error", "read/2=slow:5"},
      // Schedules that never meet, the same answer however written, every
      // call beside a schedule, other kinds, positions.
      {"read@3-5=error", "read@6-9=timeout", nullptr, nullptr},
      {"read/2=error", "read@7=timeout", nullptr, nullptr},
      {"read/4=error", "read@1-3=timeout", nullptr, nullptr},
      {"read/65536=error", "read/65537=timeout", nullptr, nullptr},
      {"read@3-5=error", "read@4=2", nullptr, nullptr},
      {"read=error", "read@3-5=timeout", nullptr, nullptr},
      {"read=error", "read/2=timeout", nullptr, nullptr},
      {"read/2=slow:5", "read@4=slow:5", nullptr, nullptr},
      {"reset/3=error", "cmd86@3=timeout", nullptr, nullptr},
      {"read:0-1024=error", "read@1-5=timeout", nullptr, nullptr},
      {"read%5=error", "read/2=timeout", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // One static object serves all the rows; resetting the count is enough to empty it, as later
    // faults overwrite the old slots.
    static FaultPlan plan;
    plan.count = 0;
    char error[300] = "";
    Fault first{}, second{};
    ASSERT_TRUE(parseFault(c.first, &first, error, sizeof error));
    ASSERT_TRUE(parseFault(c.second, &second, error, sizeof error));
    ASSERT_TRUE(addFault(&plan, first, error, sizeof error)) << error;
    const bool accepted = c.named == nullptr;
    EXPECT_EQ(addFault(&plan, second, error, sizeof error), accepted)
        << c.first << " " << c.second << ": " << error;
    if (!accepted) {
      EXPECT_EQ(std::string(error), std::string("faults '") + c.named +
                                        "' and '" + c.then +
                                        "' disagree about the same call");
    }
  }
}

TEST(AddFault, ARangeIsOneFaultAndThePlanHoldsBothCaps) {
  static FaultPlan plan;
  plan.count = 0;
  std::vector<std::string> specs;
  // The ranges are neighbouring pairs, 1-2, 3-4 and so on, so none overlap and only the cap can
  // refuse one. Each takes a single slot however many calls it spans.
  for (uint32_t i = 0; i < MAX_FAULTS + 1; ++i) {
    specs.push_back("read@" + std::to_string(2 * i + 1) + "-" +
                    std::to_string(2 * i + 2) + "=error");
  }
  // These ranges overlap heavily, 0-1000 then 1-1001, but share the answer slow:1. They follow the
  // 1025 schedules in `specs`, so the first one is at index MAX_FAULTS + 1.
  for (uint32_t i = 0; i < MAX_DISC_FAULTS + 1; ++i) {
    specs.push_back("read:" + std::to_string(i) + "-" +
                    std::to_string(i + 1000) + "=slow:1");
  }
  char error[300] = "";
  Fault fault{};
  for (uint32_t i = 0; i < MAX_FAULTS; ++i) {
    ASSERT_TRUE(parseFault(specs[i].c_str(), &fault, error, sizeof error));
    ASSERT_TRUE(addFault(&plan, fault, error, sizeof error)) << i << error;
  }
  ASSERT_TRUE(
      parseFault(specs[MAX_FAULTS].c_str(), &fault, error, sizeof error));
  EXPECT_FALSE(addFault(&plan, fault, error, sizeof error));
  EXPECT_EQ(std::string(error), "too many --fault options: at most 1024");
  // The schedules have just hit their cap, yet disc faults still go in: the two groups are counted
  // apart, 1024 and 64, giving 1088 faults in the full plan.
  for (uint32_t i = 0; i < MAX_DISC_FAULTS; ++i) {
    ASSERT_TRUE(parseFault(specs[MAX_FAULTS + 1 + i].c_str(), &fault, error,
                           sizeof error));
    ASSERT_TRUE(addFault(&plan, fault, error, sizeof error)) << i << error;
  }
  ASSERT_TRUE(parseFault(specs.back().c_str(), &fault, error, sizeof error));
  EXPECT_FALSE(addFault(&plan, fault, error, sizeof error));
  EXPECT_EQ(std::string(error),
            "too many --fault options by disc position: at most 64");
  EXPECT_EQ(plan.count, MAX_FAULTS + MAX_DISC_FAULTS);
  // specs[1023] is "read@2047-2048=error", so this finds the last schedule by the upper end of its
  // range.
  EXPECT_EQ(findFault(&plan, FaultKind::Read, 2048)->spec, specs[1023]);
}

TEST(FindFault, ASchedulesCallsWinOverEveryCall) {
  // "read@3-5=timeout" and "read@3=9" contradict each other, so this plan can be built only
  // through planOf. Being narrower gives "read@3" no advantage; the order given decides.
  const FaultPlan plan = planOf({"read=error", "read@3-5=timeout", "read/10=7",
                                 "read@3=9", "read/3=slow:1", "alloc/2=fail"});
  EXPECT_EQ(findFault(&plan, FaultKind::Read, 1)->value, 2u);
  EXPECT_EQ(findFault(&plan, FaultKind::Read, 3)->value, 0x10u)
      << "the first schedule given";
  // Call 6 is also a multiple of 3, but its match "read/3=slow:1" is passed over here and the
  // lookup falls back to "read=error". Call 20 is a multiple of 10 and gets 7.
  EXPECT_EQ(findFault(&plan, FaultKind::Read, 5)->value, 0x10u);
  EXPECT_EQ(findFault(&plan, FaultKind::Read, 6)->value, 2u)
      << "slow is the run's drive's";
  EXPECT_EQ(findFault(&plan, FaultKind::Read, 20)->value, 7u);
  EXPECT_EQ(findFault(&plan, FaultKind::Alloc, 3), nullptr);
  EXPECT_NE(findFault(&plan, FaultKind::Alloc, 4), nullptr);
}

// A fault fires with every call it covers that took its answer, whichever
// of the agreeing faults the lookup picked; the kernel's list leaves the
// run's drive's faults to it.
TEST(UnfiredFaults, SchedulesFireWithTheCallsTheyCover) {
  static FaultPlan plan;
  plan.count = 0;
  // "read@4=2" lies inside "read@3-5=error" and agrees with it, so a lookup for call 4 returns
  // only the earlier of the two. That is the pair which shows whether marking reaches faults the
  // lookup did not pick.
  for (const char* spec :
       {"read@3-5=error", "read@4=2", "read/1000=error", "alloc@2-3=fail",
        "read:0-0x240000=corrupt", "submit/2=refuse"}) {
    Fault fault{};
    char error[300];
    ASSERT_TRUE(parseFault(spec, &fault, error, sizeof error));
    ASSERT_TRUE(addFault(&plan, fault, error, sizeof error)) << error;
  }
  FaultState state;
  faultStateStart(&state, &plan);
  // Three submits, of which only the second is a multiple of 2.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(nextFault(&state, FaultKind::Submit) != nullptr, i == 1);
  // The corrupt disc fault is missing although nothing has triggered it, because this list does
  // not report that sort.
  EXPECT_EQ(unfired(state),
            (std::vector<std::string>{"read@3-5=error", "read@4=2",
                                      "read/1000=error", "alloc@2-3=fail"}));
  // Calls 1 and 2 pass without a fault, call 3 fires "read@3-5=error", and call 4 fires it again
  // together with "read@4=2". Call 5 is never made, so one covered call is enough for a range to
  // count as fired.
  for (uint32_t call = 1; call <= 4; ++call) {
    const Fault* fault = nextFault(&state, FaultKind::Read);
    EXPECT_EQ(fault != nullptr, call >= 3) << call;
  }
  EXPECT_EQ(unfired(state),
            (std::vector<std::string>{"read/1000=error", "alloc@2-3=fail"}))
      << "read@4 fired with read@3-5's answer of call 4";
  EXPECT_EQ(nextFault(&state, FaultKind::Alloc), nullptr);
  EXPECT_NE(nextFault(&state, FaultKind::Alloc), nullptr);
  // Only four reads were made, so "read/1000=error" never came due and is rightly still listed.
  EXPECT_EQ(unfired(state), (std::vector<std::string>{"read/1000=error"}));
}

}  // namespace
}  // namespace standin

namespace standin {
namespace {

// Every form of the grammar, however written, and its normalised text,
// which parses back to the same fault.
TEST(FaultText, NormalisedTextsParseBackToTheSameFault) {
  // Each meaning has one spelling: a one-call range becomes @K, disc bounds become hex, and
  // trailing zeros of a chance and leading zeros of a delay are dropped. Result codes 2 and 0x10
  // turn into error and timeout, but "open=0x10" becomes 16, since open takes a plain number.
  const std::pair<const char*, const char*> cases[] = {
      {"open=0x10", "open=16"},
      {"open=-2147483648", "open=-2147483648"},
      {"queue=fail", "queue=fail"},
      {"destroy=return", "destroy=return"},
      {"submit@3=refuse", "submit@3=refuse"},
      {"alloc@2-2=fail", "alloc@2=fail"},
      {"free@2-9=fail", "free@2-9=fail"},
      {"receive/4=fail", "receive/4=fail"},
      {"reset=2", "reset=error"},
      {"cmd86@1=0x10", "cmd86@1=timeout"},
      {"diskid@1=4294967295", "diskid@1=4294967295"},
      {"read@7=0", "read@7=0"},
      {"read:262144-0x40400=error", "read:0x40000-0x40400=error"},
      {"read:0-0x123456789abcdef0=7", "read:0x0-0x123456789abcdef0=7"},
      {"read%5.50=timeout", "read%5.5=timeout"},
      {"read%0.05=corrupt", "read%0.05=corrupt"},
      {"read%100=error", "read%100=error"},
      {"read%0=error", "read%0=error"},
      {"read/3=slow:060", "read/3=slow:60"},
      {"partition=corrupt", nullptr},  // refused: not this kind's
  };
  for (const auto& [spec, normal] : cases) {
    Fault fault{};
    char error[200] = "";
    const bool parsed = parseFault(spec, &fault, error, sizeof error);
    if (normal == nullptr) {
      EXPECT_FALSE(parsed) << spec;
      continue;
    }
    ASSERT_TRUE(parsed) << spec << ": " << error;
    // MAX_FAULT_TEXT leaves out the terminator, hence the extra byte.
    char text[MAX_FAULT_TEXT + 1];
    faultText(fault, text, sizeof text);
    EXPECT_STREQ(text, normal) << spec;
    Fault again{};
    ASSERT_TRUE(parseFault(text, &again, error, sizeof error)) << text;
    // `spec` is left out of the comparison because it keeps the text as given, and that differs
    // between, say, "open=0x10" and "open=16". A field added to Fault that carries meaning needs
    // adding here too.
    EXPECT_TRUE(again.kind == fault.kind && again.where == fault.where &&
                again.answer == fault.answer && again.value == fault.value &&
                again.first == fault.first && again.last == fault.last &&
                again.every == fault.every && again.start == fault.start &&
                again.end == fault.end && again.chance == fault.chance)
        << spec << " -> " << text;
  }
}

}  // namespace
}  // namespace standin
