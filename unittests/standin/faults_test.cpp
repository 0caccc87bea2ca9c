#include "standin/core/faults/faults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace standin {
namespace {

struct GoodSpec {
  const char* spec;
  FaultKind kind;
  uint32_t call;
  uint32_t value;
};

void expectParses(const GoodSpec& c) {
  Fault fault{};
  char error[200] = "";
  ASSERT_TRUE(parseFault(c.spec, &fault, error, sizeof error))
      << c.spec << ": " << error;
  EXPECT_EQ(fault.kind, c.kind) << c.spec;
  // call 0: every call.
  EXPECT_EQ(fault.where, c.call == 0 ? FaultWhere::Every : FaultWhere::Calls)
      << c.spec;
  EXPECT_EQ(fault.first, c.call == 0 ? 1u : c.call) << c.spec;
  EXPECT_EQ(fault.last, c.call == 0 ? 0xFFFFFFFFu : c.call) << c.spec;
  EXPECT_EQ(fault.value, c.value) << c.spec;
}

struct BadSpec {
  const char* spec;
  const char* why;
};

void expectRejects(const BadSpec& c) {
  Fault fault{};
  char error[200] = "";
  EXPECT_FALSE(parseFault(c.spec, &fault, error, sizeof error)) << c.spec;
  const std::string expectedStart = std::string("bad fault '") + c.spec + "': ";
  EXPECT_EQ(std::string(error).rfind(expectedStart, 0), 0u) << error;
  EXPECT_NE(std::string(error).find(c.why), std::string::npos)
      << c.spec << ": " << error;
}

TEST(ParseFault, AcceptsEveryForm) {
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
  char error[16];
  EXPECT_FALSE(parseFault("frob=fail", &fault, error, sizeof error));
  EXPECT_EQ(std::string(error), "bad fault 'frob");
}

FaultPlan planOf(std::initializer_list<const char*> specs) {
  FaultPlan plan{};
  for (const char* spec : specs) {
    char error[200];
    EXPECT_TRUE(
        parseFault(spec, &plan.faults[plan.count++], error, sizeof error));
  }
  return plan;
}

TEST(FindFault, PicksTheCallNamedThenTheEveryCallSpec) {
  const FaultPlan plan =
      planOf({"read=error", "read@3=timeout", "read@3=7", "alloc@2=fail"});
  EXPECT_EQ(findFault(&plan, FaultKind::Read, 1)->value, 2u);
  EXPECT_EQ(findFault(&plan, FaultKind::Read, 3)->value, 0x10u);
  EXPECT_EQ(findFault(&plan, FaultKind::Read, 4)->value, 2u);
  EXPECT_EQ(findFault(&plan, FaultKind::Alloc, 1), nullptr);
  EXPECT_NE(findFault(&plan, FaultKind::Alloc, 2), nullptr);
  EXPECT_EQ(findFault(&plan, FaultKind::Alloc, 3), nullptr);
  EXPECT_EQ(findFault(&plan, FaultKind::Free, 1), nullptr);
  EXPECT_EQ(findFault(nullptr, FaultKind::Read, 1), nullptr);
}

TEST(FaultState, CountsEachKindOnItsOwnAndStartsAfresh) {
  const FaultPlan plan = planOf({"read@2=error", "alloc@1=fail"});
  FaultState state;
  faultStateStart(&state, &plan);
  EXPECT_EQ(nextFault(&state, FaultKind::Read), nullptr);
  EXPECT_NE(nextFault(&state, FaultKind::Alloc), nullptr)
      << "alloc counts apart from read";
  EXPECT_EQ(nextFault(&state, FaultKind::Read)->value, 2u);
  EXPECT_EQ(nextFault(&state, FaultKind::Read), nullptr);

  faultStateStart(&state, &plan);
  EXPECT_EQ(nextFault(&state, FaultKind::Read), nullptr);
  EXPECT_NE(nextFault(&state, FaultKind::Read), nullptr) << "counted afresh";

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
    FaultPlan plan{};
    char error[200] = "";
    Fault first{}, second{};
    ASSERT_TRUE(parseFault(c.first, &first, error, sizeof error));
    ASSERT_TRUE(parseFault(c.second, &second, error, sizeof error));
    ASSERT_TRUE(addFault(&plan, first, error, sizeof error)) << error;
    EXPECT_EQ(addFault(&plan, second, error, sizeof error), c.accepted)
        << c.first << " " << c.second;
    EXPECT_EQ(plan.count, c.accepted ? 2u : 1u) << c.first << " " << c.second;
    if (!c.accepted) {
      EXPECT_EQ(std::string(error), std::string("faults '") + c.first +
                                        "' and '" + c.second +
                                        "' disagree about the same call");
    }
  }
}

TEST(AddFault, HoldsAThousandAndTwentyFourFaults) {
  static FaultPlan plan;
  plan.count = 0;
  std::vector<std::string> specs;
  for (uint32_t k = 1; k <= MAX_FAULTS + 1; ++k) {
    specs.push_back("read@" + std::to_string(k) + "=error");
  }
  char error[200] = "";
  for (uint32_t i = 0; i < MAX_FAULTS; ++i) {
    Fault fault{};
    ASSERT_TRUE(parseFault(specs[i].c_str(), &fault, error, sizeof error));
    ASSERT_TRUE(addFault(&plan, fault, error, sizeof error)) << i;
  }
  EXPECT_EQ(MAX_FAULTS, 1024u);
  Fault fault{};
  ASSERT_TRUE(parseFault(specs.back().c_str(), &fault, error, sizeof error));
  EXPECT_FALSE(addFault(&plan, fault, error, sizeof error));
  EXPECT_EQ(std::string(error), "too many --fault options: at most 1024");
  EXPECT_EQ(plan.count, MAX_FAULTS);
  EXPECT_EQ(findFault(&plan, FaultKind::Read, 1024)->spec, specs[1023]);
}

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
  EXPECT_EQ(unfired(state), all);
  EXPECT_NE(nextFault(&state, FaultKind::Read), nullptr);  // read@2
  EXPECT_NE(nextFault(&state, FaultKind::Alloc), nullptr);
  EXPECT_EQ(nextFault(&state, FaultKind::Reset), nullptr);
  EXPECT_EQ(unfired(state),
            (std::vector<std::string>{"read=timeout", "free@1=fail",
                                      "reset@3=error"}));
  faultFired(&state, countFault(&state, FaultKind::Read));
  EXPECT_NE(countFault(&state, FaultKind::Free), nullptr);
  EXPECT_EQ(nextFault(&state, FaultKind::Free), nullptr) << "call 1 only";
  EXPECT_EQ(unfired(state),
            (std::vector<std::string>{"free@1=fail", "reset@3=error"}))
      << "free@1's call went by, unused";

  const Fault* two[2];
  EXPECT_EQ(unfiredFaults(&state, two, 1), 2u) << "the count, past `max`";
  EXPECT_EQ(two[0]->spec, std::string("free@1=fail"));

  faultStateStart(&state, &plan);
  EXPECT_EQ(unfired(state), all) << "a new run starts unfired";
  faultStateStart(&state, nullptr);
  EXPECT_TRUE(unfired(state).empty());
}

}  // namespace
}  // namespace standin
