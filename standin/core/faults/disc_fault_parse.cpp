// The faults by disc position that --fault takes (disc_faults.h):
// telling them from the call-number ones, parsing them and gathering them
// into a plan.
#include "standin/core/base/program_facts.h"
#include "standin/core/base/text.h"
#include "standin/core/faults/disc_faults.h"

namespace standin {
namespace {

constexpr char KIND[] = "read";
// sizeof counts the terminating NUL, so one is taken off to get the index of the character after
// the word.
constexpr size_t KIND_LENGTH = sizeof KIND - 1;

// When c does not occur, the result points at the terminating NUL, so callers test the character
// there and not for null.
const char* findChar(const char* s, char c) {
  while (*s != '\0' && *s != c) ++s;
  return s;
}

// A whole number in [begin, end), decimal or hex after 0x, up to `limit`.
bool parseNumber(const char* begin, const char* end, bool allowHex,
                 uint64_t limit, uint64_t* value) {
  bool hex = false;
  // At least one digit must follow the prefix; a bare "0x" stays decimal and fails at the x.
  if (allowHex && end - begin > 2 && begin[0] == '0' &&
      (begin[1] == 'x' || begin[1] == 'X')) {
    hex = true;
    begin += 2;
  }
  if (begin == end) return false;
  const uint64_t base = hex ? 16 : 10;
  uint64_t v = 0;
  // Disc offsets pass ~0ull as the limit, which no uint64_t exceeds, so for them only the overflow
  // checks catch a number of 2^64 or more.
  for (const char* p = begin; p != end; ++p) {
    const int d = digitValue(*p, hex);
    if (d < 0) return false;
    // No 64-bit division: the target's runtime has none.
    if (__builtin_mul_overflow(v, base, &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(d), &v) || v > limit) {
      return false;
    }
  }
  *value = v;
  return true;
}

// A percentage with at most two decimals, in hundredths of a percent.
bool parseChance(const char* begin, const char* end, uint32_t* chance) {
  // Works in whole numbers: "12.5" gives whole 12 and hundredths 50, so 1250, while "12.05" gives
  // 1205. Without a point the span before it is the whole text.
  const char* point = begin;
  while (point != end && *point != '.') ++point;
  uint64_t whole;
  if (!parseNumber(begin, point, false, 100, &whole)) return false;
  uint64_t hundredths = 0;
  if (point != end) {
    const char* fraction = point + 1;
    const long digits = end - fraction;
    // A point needs digits after it, so "5." is refused, and a third decimal is refused rather
    // than rounded.
    if (digits < 1 || digits > 2) return false;
    if (!parseNumber(fraction, end, false, 99, &hundredths)) return false;
    // A single decimal counts tenths, so the 5 of "12.5" becomes 50 hundredths.
    if (digits == 1) hundredths *= 10;
  }
  const uint64_t total = whole * 100 + hundredths;
  // The whole part alone may be 100, so this is what refuses "100.01", which comes to 10001.
  if (total > 10000) return false;
  *chance = static_cast<uint32_t>(total);
  return true;
}

// Writes the one-line reason; the fault text is escaped because it may hold line breaks or other
// control characters.
void reject(char* error, size_t errorSize, const char* spec, const char* why) {
  Text text = textOver(error, errorSize);
  textPut(&text, "bad fault '");
  textPutEscaped(&text, spec, stringLength(spec));
  textPut(&text, "': ");
  textPut(&text, why);
}

constexpr char ANSWER_WORDS[] =
    "the answer must be timeout, error, a number from 0 to 4294967295, "
    "corrupt or slow:MS";

// The answer after '=': fills the fault's answer and value.
bool parseAnswer(const char* value, DiscFault* fault, const char** why) {
  // The named answers are tried before the number, and only the last branch reports the general
  // reason. The fault may already be partly filled when this fails, so it is usable only on true.
  const char* end = value + stringLength(value);
  uint64_t number = 0;
  if (stringEqual(value, "timeout")) {
    fault->answer = DiscFaultAnswer::Result;
    fault->value = iop::DI_RES_TIMEOUT;
  } else if (stringEqual(value, "error")) {
    fault->answer = DiscFaultAnswer::Result;
    fault->value = iop::DI_RES_ERROR;
  } else if (stringEqual(value, "corrupt")) {
    fault->answer = DiscFaultAnswer::Corrupt;
    fault->value = 0;
  } else if (startsWith(value, "slow")) {
    // The prefix match proves that four characters are present, so value[4] is at worst the NUL.
    // "slow" and "slow5" both end here with the reason for slow, not the general one.
    if (value[4] != ':' ||
        !parseNumber(value + 5, end, false, MAX_SLOW_MILLISECONDS, &number)) {
      *why = "slow:MS takes a whole number of milliseconds from 0 to 60000";
      return false;
    }
    fault->answer = DiscFaultAnswer::Slow;
    fault->value = static_cast<uint32_t>(number);
  } else if (parseNumber(value, end, true, 0xFFFFFFFFull, &number)) {
    fault->answer = DiscFaultAnswer::Result;
    fault->value = static_cast<uint32_t>(number);
  } else {
    *why = ANSWER_WORDS;
    return false;
  }
  return true;
}

}  // namespace

// Decides by the shortest look at the text, without checking that it is well formed. "read:" and
// "read%" are enough; "read@3=corrupt" needs its answer looked at and counts, while
// "read@3=timeout" does not.
bool isDiscFaultSpec(const char* spec) {
  if (!startsWith(spec, KIND)) return false;
  const char next = spec[KIND_LENGTH];
  if (next == ':' || next == '%') return true;
  if (next != '@' && next != '=') return false;
  const char* value = findChar(spec, '=');
  if (*value == '\0') return false;
  ++value;
  // Only the start of slow is compared, so that a malformed wait still comes to parseDiscFault and
  // gets its precise reason.
  return stringEqual(value, "corrupt") || startsWith(value, "slow");
}

// Parses the placement first and the answer second, writing straight into *fault. It is reset at
// the start and may be half filled on failure, so use it only when the result is true.
bool parseDiscFault(const char* spec, DiscFault* fault, char* error,
                    size_t errorSize) {
  *fault = DiscFault{};
  // Only the pointer is kept, so the text must outlive the fault; addDiscFault reads it again for
  // its reason.
  fault->spec = spec;
  const char* equals = findChar(spec, '=');
  const char* where = spec + KIND_LENGTH;
  if (!startsWith(spec, KIND) || *equals == '\0') {
    reject(error, errorSize, spec,
           "expected read:START-END=ANSWER, read%P=ANSWER or "
           "read[@K]=ANSWER");
    return false;
  }
  if (*where == ':') {
    // The search stops at '=', so a dash in the answer is not taken for the one between START and
    // END.
    const char* dash = where + 1;
    while (dash != equals && *dash != '-') ++dash;
    uint64_t start;
    uint64_t end;
    if (dash == equals) {
      reject(error, errorSize, spec, "expected read:START-END=ANSWER");
      return false;
    }
    if (!parseNumber(where + 1, dash, true, ~0ull, &start)) {
      reject(error, errorSize, spec,
             "START must be a disc offset, decimal or hex after 0x");
      return false;
    }
    if (!parseNumber(dash + 1, equals, true, ~0ull, &end)) {
      reject(error, errorSize, spec,
             "END must be a disc offset, decimal or hex after 0x");
      return false;
    }
    // END is exclusive, so an equal pair would cover no bytes at all.
    if (end <= start) {
      reject(error, errorSize, spec, "END must be above START");
      return false;
    }
    fault->where = DiscFaultWhere::Range;
    fault->start = start;
    fault->end = end;
  } else if (*where == '%') {
    if (!parseChance(where + 1, equals, &fault->chance)) {
      reject(error, errorSize, spec,
             "P must be a percentage from 0 to 100, with at most two "
             "decimals");
      return false;
    }
    fault->where = DiscFaultWhere::Chance;
  } else if (*where == '@' || where == equals) {
    // Plain "read=" leaves call at 0, meaning every call, which is why a written @0 is refused.
    uint64_t call = 0;
    if (*where == '@' &&
        (!parseNumber(where + 1, equals, false, 0xFFFFFFFFull, &call) ||
         call == 0)) {
      reject(error, errorSize, spec,
             "K must be a whole number from 1 to 4294967295");
      return false;
    }
    fault->where = DiscFaultWhere::Call;
    fault->call = static_cast<uint32_t>(call);
  } else {
    reject(error, errorSize, spec, "unknown kind");
    return false;
  }
  const char* why = nullptr;
  if (!parseAnswer(equals + 1, fault, &why)) {
    reject(error, errorSize, spec, why);
    return false;
  }
  return true;
}

bool addDiscFault(DiscFaultPlan* plan, const DiscFault& fault, char* error,
                  size_t errorSize) {
  // The new fault is checked against what the plan already holds and is appended only when both
  // checks pass, so a refusal leaves the plan unchanged.
  Text text = textOver(error, errorSize);
  if (plan->count == MAX_DISC_FAULTS) {
    textPut(&text, "too many --fault options by disc position: at most ");
    textPutDecimal(&text, MAX_DISC_FAULTS);
    return false;
  }
  if (fault.where == DiscFaultWhere::Chance) {
    uint32_t total = fault.chance;
    for (uint32_t i = 0; i < plan->count; ++i) {
      if (plan->faults[i].where == DiscFaultWhere::Chance) {
        total += plan->faults[i].chance;
      }
    }
    // The new chance is part of the total. Exactly 10000 is allowed: 60% and 40% fit together, 60%
    // and 40.01% do not.
    if (total > 10000) {
      textPut(&text, "bad fault '");
      textPutEscaped(&text, fault.spec, stringLength(fault.spec));
      textPut(&text, "': the read%P faults add up to more than 100%");
      return false;
    }
  }
  plan->faults[plan->count++] = fault;
  return true;
}

// A chance fault needs the seed for its placement and a corrupt one for its answer, so one of
// either is enough.
bool discFaultsUseSeed(const DiscFaultPlan* plan) {
  if (plan == nullptr) return false;
  for (uint32_t i = 0; i < plan->count; ++i) {
    const DiscFault& f = plan->faults[i];
    if (f.where == DiscFaultWhere::Chance ||
        f.answer == DiscFaultAnswer::Corrupt) {
      return true;
    }
  }
  return false;
}

}  // namespace standin
