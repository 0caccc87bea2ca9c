// The one fault grammar (faults.h): the parser, the plan's rules and the
// lookups of both drives.
#include "standin/core/faults/faults.h"

#include "standin/core/base/program_facts.h"
#include "standin/core/base/text.h"

namespace standin {
namespace {

// The highest call number. It is also the open end of a schedule without a last call, and the
// bound for drive results given as numbers.
constexpr uint32_t CALL_LIMIT = 0xFFFFFFFFu;
// How many disc bytes one read spans when it is tested against a START-END range.
constexpr uint32_t BLOCK = RANGE_BLOCK_SIZE;

// The kind's one way to fail, for the answers fail, refuse and return.
const char* answerWord(uint8_t answers) {
  // Kinds with a fixed word take no other answer, so null tells the caller to go on to numbers,
  // results and the rest.
  if ((answers & TAKES_FAIL) != 0) return "fail";
  if ((answers & TAKES_REFUSE) != 0) return "refuse";
  if ((answers & TAKES_RETURN) != 0) return "return";
  return nullptr;
}

// [begin, end) equals the NUL-terminated word.
bool spanEquals(const char* begin, const char* end, const char* word) {
  for (; begin != end; ++begin, ++word) {
    if (*word == '\0' || *word != *begin) return false;
  }
  // The word must end together with the span, or "re" would match "read".
  return *word == '\0';
}

// The first `c` in [s, end), or end.
const char* findChar(const char* s, const char* end, char c) {
  while (s != end && *s != c) ++s;
  return s;
}

// The characters that can end a kind's name and open its placement; parseWhere has one case for
// each.
bool startsWhere(char c) {
  return c == '@' || c == '/' || c == ':' || c == '%';
}

// *value is written only on success, so a caller's earlier value survives a failure.
bool readUnsigned32(const char* begin, const char* end, NumberForm form,
                    uint32_t* value) {
  uint64_t v;
  if (!readNumber(begin, end, form, CALL_LIMIT, &v)) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// A call number: decimal, 1 to 4294967295.
bool readCall(const char* begin, const char* end, uint32_t* call) {
  // The order matters: *call is looked at only after the number has been read. Zero is refused
  // because calls are counted from 1.
  return readUnsigned32(begin, end, NumberForm::Decimal, call) && *call != 0;
}

// open's N: decimal with an optional '-', or hex when not negative.
bool readSigned(const char* begin, const char* end, uint32_t* value) {
  // The result is kept as the unsigned bit pattern: "-1" has magnitude 1 and is stored as
  // 0xFFFFFFFF. faultText casts it back to print the sign.
  const bool negative = begin != end && *begin == '-';
  uint64_t magnitude;
  // The limits differ by one because the lowest int32_t has no positive counterpart: 2147483648 is
  // accepted only after a minus sign.
  if (!readNumber(negative ? begin + 1 : begin, end,
                  negative ? NumberForm::Decimal : NumberForm::DecimalOrHex,
                  negative ? 0x80000000u : 0x7FFFFFFFu, &magnitude)) {
    return false;
  }
  const uint32_t m = static_cast<uint32_t>(magnitude);
  *value = negative ? 0u - m : m;
  return true;
}

// A percentage with at most two decimals, in hundredths of a percent.
bool readChance(const char* begin, const char* end, uint32_t* chance) {
  // Without a point this is end, so the whole span is read as the whole part and the hundredths
  // stay 0.
  const char* point = findChar(begin, end, '.');
  uint64_t whole;
  if (!readNumber(begin, point, NumberForm::Decimal, 100, &whole)) {
    return false;
  }
  uint64_t hundredths = 0;
  if (point != end) {
    const char* fraction = point + 1;
    const long digits = end - fraction;
    // The length is tested first, so "5." and "5.125" fail before the digits are read.
    if (digits < 1 || digits > 2 ||
        !readNumber(fraction, end, NumberForm::Decimal, 99, &hundredths)) {
      return false;
    }
    // "12.5" means 50 hundredths and makes 1250 in total, while "12.05" is already in hundredths
    // and makes 1205.
    if (digits == 1) hundredths *= 10;
  }
  const uint64_t total = whole * 100 + hundredths;
  // Both parts can be within their own limits and still exceed 100%, as in "100.01".
  if (total > 10000) return false;
  *chance = static_cast<uint32_t>(total);
  return true;
}

// --- Arithmetic without a divide instruction (the target has none) -------

// n divided by d (d > 0): the quotient, and the remainder in *rest.
uint32_t divide(uint32_t n, uint32_t d, uint32_t* rest) {
  // Long division in binary, from the top bit down. For 7 / 2 the low three bits give remainders
  // 1, 3 and 3; the last two are reduced by 2 and set quotient bits 1 and 0, so the result is 3
  // with rest 1. The remainder has 64 bits because shifting it can pass 32 bits when d is large.
  uint32_t quotient = 0;
  uint64_t remainder = 0;
  for (int bit = 31; bit >= 0; --bit) {
    remainder = (remainder << 1) | ((n >> bit) & 1u);
    if (remainder >= d) {
      remainder -= d;
      quotient |= 1u << bit;
    }
  }
  *rest = static_cast<uint32_t>(remainder);
  return quotient;
}

// Euclid's method, with each remainder taken by divide. For 12 and 18 the pairs are (18, 12), (12,
// 6) and (6, 0), so the result is 6. The order of the arguments does not matter.
uint32_t greatestCommonDivisor(uint32_t a, uint32_t b) {
  while (b != 0) {
    uint32_t rest;
    divide(a, b, &rest);
    a = b;
    b = rest;
  }
  return a;
}

// --- Reasons ----------------------------------------------------------------

// The reason, `why` then `quoted` in quotes when given.
void reject(char* error, size_t errorSize, const char* spec, const char* why,
            const char* quoted = nullptr) {
  Text text = textOver(error, errorSize);
  textPut(&text, "bad fault '");
  // Escaped: the reason stays one line whatever the fault text holds.
  textPutEscaped(&text, spec, stringLength(spec));
  textPut(&text, "': ");
  textPut(&text, why);
  if (quoted != nullptr) {
    textPutChar(&text, '\'');
    textPut(&text, quoted);
    textPutChar(&text, '\'');
  }
}

constexpr char K_WORDS[] = "K must be a whole number from 1 to 4294967295";
constexpr char R_WORDS[] =
    "R must be timeout, error or a number from 0 to 4294967295";
constexpr char ANSWER_WORDS[] =
    "the answer must be timeout, error, a number from 0 to 4294967295, "
    "corrupt or slow:MS";
constexpr char SLOW_WORDS[] =
    "slow:MS takes a whole number of milliseconds from 0 to 60000";

// --- The where --------------------------------------------------------------

// Parses [at, equals), which starts with one of @ / : %, into the fault;
// null on success, else the reason.
const char* parseWhere(const FaultKindInfo& kind, const char* at,
                       const char* equals, Fault* fault) {
  // Each case first checks that the kind allows this placement, then fills only the fields it
  // needs and sets `where` last. A failure can leave some fields written, which is harmless
  // because parseFault works on a local copy.
  const char* begin = at + 1;
  switch (*at) {
    case '@': {
      if ((kind.wheres & PLACED_BY_CALL) == 0) return "this kind takes no @K";
      // Without a dash the first number runs up to '=' and the schedule covers one call. "@3-5"
      // covers 3, 4 and 5; "@3-" fails on the empty L.
      const char* dash = findChar(begin, equals, '-');
      if (!readCall(begin, dash, &fault->first)) return K_WORDS;
      fault->last = fault->first;
      if (dash != equals) {
        if (!readCall(dash + 1, equals, &fault->last)) {
          return "L must be a whole number from 1 to 4294967295";
        }
        if (fault->last < fault->first) return "L must not be below K";
      }
      fault->where = FaultWhere::Calls;
      return nullptr;
    }
    case '/':
      if ((kind.wheres & PLACED_BY_CALL) == 0) return "this kind takes no /N";
      if (!readCall(begin, equals, &fault->every)) {
        return "N of /N must be a whole number from 1 to 4294967295";
      }
      // The first multiple of N is N itself. `last` keeps the open end set by parseFault, so "/4"
      // covers 4, 8, 12 and so on.
      fault->first = fault->every;
      fault->where = FaultWhere::Calls;
      return nullptr;
    case ':': {
      if ((kind.wheres & PLACED_ON_DISC) == 0) {
        return "this kind takes no :START-END";
      }
      const char* dash = findChar(begin, equals, '-');
      if (dash == equals) return "expected read:START-END=ANSWER";
      // Any 64-bit offset is accepted here; nothing compares it with the size of a disc.
      if (!readNumber(begin, dash, NumberForm::DecimalOrHex, ~0ull,
                      &fault->start)) {
        return "START must be a disc offset, decimal or hex after 0x";
      }
      if (!readNumber(dash + 1, equals, NumberForm::DecimalOrHex, ~0ull,
                      &fault->end)) {
        return "END must be a disc offset, decimal or hex after 0x";
      }
      // END is exclusive, so a range with both ends equal would be empty.
      if (fault->end <= fault->start) return "END must be above START";
      fault->where = FaultWhere::Disc;
      return nullptr;
    }
    // '%' can be the default because parseFault calls this only when startsWhere has matched the
    // character.
    default:  // '%'
      if ((kind.wheres & PLACED_BY_CHANCE) == 0) return "this kind takes no %P";
      if (!readChance(begin, equals, &fault->chance)) {
        return "P must be a percentage from 0 to 100, with at most two "
               "decimals";
      }
      fault->where = FaultWhere::Chance;
      return nullptr;
  }
}

// --- The answer
// ---------------------------------------------------------------

// Parses the answer after '=' into the fault; null on success, else the
// reason, with the quoted word for a kind of one answer in *quoted.
const char* parseAnswer(const FaultKindInfo& kind, const char* value,
                        Fault* fault, const char** quoted) {
  const char* end = value + stringLength(value);
  // A kind with a fixed word is finished here. The value stays 0, so two such faults always count
  // as the same answer.
  if (const char* word = answerWord(kind.answers)) {
    if (!stringEqual(value, word)) {
      *quoted = word;
      return "the only value is ";
    }
    fault->answer = FaultAnswer::Word;
    return nullptr;
  }
  if ((kind.answers & TAKES_NUMBER) != 0) {
    if (!readSigned(value, end, &fault->value)) {
      return "N must be a number from -2147483648 to 2147483647";
    }
    fault->answer = FaultAnswer::Number;
    return nullptr;
  }
  // Result is the starting assumption, and the corrupt and slow branches replace it. Both are
  // guarded by the kind's flags: for a kind without them the word falls through to the number
  // parser and is refused there.
  fault->answer = FaultAnswer::Result;
  uint64_t number;
  if (stringEqual(value, "timeout")) {
    fault->value = FAULT_RESULT_TIMEOUT;
  } else if (stringEqual(value, "error")) {
    fault->value = FAULT_RESULT_ERROR;
  } else if ((kind.answers & TAKES_CORRUPT) != 0 &&
             stringEqual(value, "corrupt")) {
    // The value is left at 0, so all corrupt faults compare as the same answer.
    fault->answer = FaultAnswer::Corrupt;
  } else if ((kind.answers & TAKES_SLOW) != 0 && startsWith(value, "slow")) {
    // The prefix match guarantees four characters, so value[4] is at worst the NUL, as for a bare
    // "slow".
    if (value[4] != ':' || !readNumber(value + 5, end, NumberForm::Decimal,
                                       MAX_SLOW_MILLISECONDS, &number)) {
      return SLOW_WORDS;
    }
    fault->answer = FaultAnswer::Slow;
    fault->value = static_cast<uint32_t>(number);
  } else if (!readUnsigned32(value, end, NumberForm::DecimalOrHex,
                             &fault->value)) {
    // Faults by disc position and by chance name every answer they take.
    const bool positional =
        fault->where == FaultWhere::Disc || fault->where == FaultWhere::Chance;
    return positional ? ANSWER_WORDS : R_WORDS;
  }
  return nullptr;
}

// --- The plan's rules -------------------------------------------------------

bool placedByCall(const Fault& f) {
  // True for a plain kind and for @ and / placements, the ones whose cover depends on the call
  // number and not on the disc offset or a draw.
  return f.where == FaultWhere::Every || f.where == FaultWhere::Calls;
}

bool sameAnswer(const Fault& a, const Fault& b) {
  return a.answer == b.answer && a.value == b.value;
}

// Some call is covered by both schedules: a multiple of both `every`s
// between the larger first and the smaller last.
bool schedulesMeet(const Fault& a, const Fault& b) {
  // Takes "/4" and "/6" as follows: low is 6, the least common multiple is 4 / 2 * 6 = 12, and the
  // first multiple of 12 from 6 on is 12, within both schedules. For "@5-7" and "/4" the step is 4
  // and the first multiple from 5 on is 8, past 7, so they do not meet.
  const uint32_t low = a.first > b.first ? a.first : b.first;
  const uint32_t high = a.last < b.last ? a.last : b.last;
  if (low > high) return false;
  uint32_t rest;
  // Dividing by the common divisor before multiplying gives the least common multiple. It can
  // still pass 32 bits, hence the 64-bit type.
  const uint64_t step =
      static_cast<uint64_t>(
          divide(a.every, greatestCommonDivisor(a.every, b.every), &rest)) *
      b.every;
  // A step above high has no multiple in range, since call numbers start at 1. The test also makes
  // the narrowing to 32 bits below lossless.
  if (step > high) return false;
  const uint32_t step32 = static_cast<uint32_t>(step);
  divide(low, step32, &rest);
  // Rounds low up to a multiple of the step; the sum is taken in 64 bits because it can pass 2^32
  // when low is near the top.
  const uint64_t met =
      rest == 0 ? low : static_cast<uint64_t>(low) + (step32 - rest);
  return met <= high;
}

// The two faults can answer one call of their kind: both for every call,
// or both with schedules that meet.
bool meet(const Fault& a, const Fault& b) {
  if (a.kind != b.kind || !placedByCall(a) || !placedByCall(b)) return false;
  // A fault for every call and one with a schedule may disagree freely: findFault prefers the
  // scheduled one, so the answer is never in doubt.
  if (a.where != b.where) return false;
  return a.where == FaultWhere::Every || schedulesMeet(a, b);
}

// Identical but for how they are written: one answers for both.
bool identical(const Fault& a, const Fault& b) {
  // Compares the placement and the answer but not the text, so "read@3=error" and "read@3-3=error"
  // are identical.
  return a.kind == b.kind && a.where == b.where && a.first == b.first &&
         a.last == b.last && a.every == b.every && a.start == b.start &&
         a.end == b.end && a.chance == b.chance && sameAnswer(a, b);
}

// The quoted fault text of a fault, escaped to stay on the line.
void putSpec(Text* text, const Fault& fault) {
  textPutChar(text, '\'');
  textPutEscaped(text, faultSpec(fault), stringLength(faultSpec(fault)));
  textPutChar(text, '\'');
}

// An earlier fault that disagrees with `fault`, or null: those the kernel's
// model drive answers first, then those of the run's drive.
const Fault* disagreeing(const FaultPlan* plan, const Fault& fault) {
  // The first pass looks only at faults that are not disc faults, the second only at disc faults.
  // Within a pass the plan's order decides, so the fault named in the reason is predictable.
  for (int pass = 0; pass < 2; ++pass) {
    const bool disc = pass == 1;
    for (uint32_t i = 0; i < plan->count; ++i) {
      const Fault& earlier = plan->faults[i];
      if (isDiscFault(earlier) == disc && meet(earlier, fault) &&
          !sameAnswer(earlier, fault)) {
        return &earlier;
      }
    }
  }
  return nullptr;
}

// Writes the reason and returns true only on a disagreement; otherwise the error buffer is left as
// it was.
bool saidDisagreement(const FaultPlan* plan, const Fault& fault, char* error,
                      size_t errorSize) {
  const Fault* other = disagreeing(plan, fault);
  if (other == nullptr) return false;
  // The kernel's fault is named first, then the run's drive's; of two of one
  // drive, the earlier.
  const bool swap = isDiscFault(*other) && !isDiscFault(fault);
  Text text = textOver(error, errorSize);
  textPut(&text, "faults ");
  putSpec(&text, swap ? fault : *other);
  textPut(&text, " and ");
  putSpec(&text, swap ? *other : fault);
  textPut(&text, " disagree about the same call");
  return true;
}

}  // namespace

namespace {

// "0x" and the lower-case hex digits of `value`, without leading zeros.
void putHex64(Text* text, uint64_t value) {
  textPut(text, "0x");
  // Counts the hex digits, with at least one so that zero prints as 0x0. The bound of 16 comes
  // first because a shift by 64 would be undefined.
  uint32_t digits = 1;
  while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
  const uint32_t high = static_cast<uint32_t>(value >> 32);
  // For 0x123456789 there are nine digits: one from the high half, then all eight of the low half,
  // whose leading zeros must be kept.
  if (digits > 8) textPutHexDigits(text, high, digits - 8);
  textPutHexDigits(text, static_cast<uint32_t>(value), digits > 8 ? 8 : digits);
}

}  // namespace

// Rebuilds a text from the parsed fields and not from the original spelling, so different ways of
// writing a fault can come out alike. The table is indexed by the kind's number, so its rows must
// stay in the order of the enum.
void faultText(const Fault& fault, char* out, size_t size) {
  Text text = textOver(out, size);
  const FaultKindInfo& kind = FAULT_KINDS[static_cast<uint32_t>(fault.kind)];
  textPut(&text, kind.name);
  switch (fault.where) {
    case FaultWhere::Every:
      break;
    case FaultWhere::Calls:
      // "/1" has the same fields as an open range from call 1, so it is written as
      // "@1-4294967295", which covers the same calls.
      if (fault.every != 1) {
        textPutChar(&text, '/');
        textPutDecimal(&text, fault.every);
      } else {
        textPutChar(&text, '@');
        textPutDecimal(&text, fault.first);
        if (fault.last != fault.first) {
          textPutChar(&text, '-');
          textPutDecimal(&text, fault.last);
        }
      }
      break;
    case FaultWhere::Disc:
      textPutChar(&text, ':');
      putHex64(&text, fault.start);
      textPutChar(&text, '-');
      putHex64(&text, fault.end);
      break;
    case FaultWhere::Chance: {
      textPutChar(&text, '%');
      uint32_t rest;
      // For 1205 the whole part is 12 and the rest 5; the tenths digit is then 0 and the last
      // digit 5, which gives 12.05. For 1250 the last rest is 0 and the text stops at 12.5.
      const uint32_t whole = divide(fault.chance, 100, &rest);
      textPutDecimal(&text, whole);
      if (rest != 0) {
        textPutChar(&text, '.');
        textPutChar(&text, static_cast<char>('0' + divide(rest, 10, &rest)));
        if (rest != 0) textPutChar(&text, static_cast<char>('0' + rest));
      }
      break;
    }
  }
  textPutChar(&text, '=');
  switch (fault.answer) {
    case FaultAnswer::Word:
      textPut(&text, answerWord(kind.answers));
      break;
    case FaultAnswer::Number:
      // The cast brings the sign back: the stored 0xFFFFFFFF is printed as -1.
      textPutDecimal(&text, static_cast<int32_t>(fault.value));
      break;
    case FaultAnswer::Result:
      // Only the number is stored, so a result typed as a number that equals a named one is
      // printed by its name.
      if (fault.value == FAULT_RESULT_TIMEOUT) {
        textPut(&text, "timeout");
      } else if (fault.value == FAULT_RESULT_ERROR) {
        textPut(&text, "error");
      } else {
        textPutDecimal(&text, fault.value);
      }
      break;
    case FaultAnswer::Corrupt:
      textPut(&text, "corrupt");
      break;
    case FaultAnswer::Slow:
      textPut(&text, "slow:");
      textPutDecimal(&text, fault.value);
      break;
  }
}

// Splits the text into kind, placement and answer and builds the fault in a local. *fault is
// assigned only when all three are accepted, so a failure leaves the caller's fault as it was.
bool parseFault(const char* spec, Fault* fault, char* error, size_t errorSize) {
  const char* equals = spec;
  while (*equals != '\0' && *equals != '=') ++equals;
  const char* where = spec;
  while (where != equals && !startsWhere(*where)) ++where;
  if (*equals != '=') {
    // A text without '=' gets the longer hint only if it already looks like a read placed on the
    // disc or by chance.
    const bool positional =
        spanEquals(spec, where, "read") && (*where == ':' || *where == '%');
    reject(error, errorSize, spec,
           positional ? "expected read:START-END=ANSWER, read%P=ANSWER or "
                        "read[@K]=ANSWER"
                      : "expected KIND[@K]=VALUE");
    return false;
  }
  const FaultKindInfo* kind = nullptr;
  for (const FaultKindInfo& candidate : FAULT_KINDS) {
    if (spanEquals(spec, where, candidate.name)) kind = &candidate;
  }
  if (kind == nullptr) {
    reject(error, errorSize, spec, "unknown kind");
    return false;
  }
  // Fields that a placement does not use stay at these starting values, which lets identical()
  // compare them all. Together first, last and every cover each call from 1 up, so faultCoversCall
  // needs no special case for a fault without a placement.
  Fault parsed{};
  // The pointer is kept and not the characters, so the text has to live as long as the fault.
  parsed.spec = spec;
  parsed.kind = kind->kind;
  parsed.where = FaultWhere::Every;
  parsed.first = 1;
  parsed.last = CALL_LIMIT;
  parsed.every = 1;
  if (where != equals) {
    if (const char* why = parseWhere(*kind, where, equals, &parsed)) {
      reject(error, errorSize, spec, why);
      return false;
    }
  }
  const char* quoted = nullptr;
  // The placement has to be parsed first, because parseAnswer looks at it to choose the reason for
  // a bad answer.
  if (const char* why = parseAnswer(*kind, equals + 1, &parsed, &quoted)) {
    reject(error, errorSize, spec, why, quoted);
    return false;
  }
  *fault = parsed;
  return true;
}

// Splits the faults between the two drives. The answer counts as well as the placement:
// "read@3=corrupt" names a call but still belongs to the run's drive, since corrupt and slow are
// answered there.
bool isDiscFault(const Fault& fault) {
  return !placedByCall(fault) || fault.answer == FaultAnswer::Corrupt ||
         fault.answer == FaultAnswer::Slow;
}

bool faultCoversCall(const Fault& fault, uint32_t call) {
  if (!placedByCall(fault) || call < fault.first || call > fault.last) {
    return false;
  }
  // Saves the 32-step division for plain ranges. Otherwise "/4" covers call 8, with rest 0, but
  // not call 6, with rest 2.
  if (fault.every == 1) return true;
  uint32_t rest;
  divide(call, fault.every, &rest);
  return rest == 0;
}

// Two half-open ranges overlap when each starts before the other ends. A 1 KiB block at 1024 is
// hit by a range starting at 2047 but not by one starting at 2048.
bool faultCoversBlock(const Fault& fault, uint64_t offset) {
  return fault.where == FaultWhere::Disc && offset < fault.end &&
         offset + BLOCK > fault.start;
}

// Appends the fault only when no rule is broken; a refusal writes the reason and leaves the plan
// unchanged.
bool addFault(FaultPlan* plan, const Fault& fault, char* error,
              size_t errorSize) {
  const bool disc = isDiscFault(fault);
  // The two drives have separate limits, so only earlier faults of the same drive count towards
  // this one.
  uint32_t sameDrive = 0;
  uint32_t chanceTotal = fault.where == FaultWhere::Chance ? fault.chance : 0;
  for (uint32_t i = 0; i < plan->count; ++i) {
    const Fault& earlier = plan->faults[i];
    if (isDiscFault(earlier) == disc) ++sameDrive;
    if (earlier.where == FaultWhere::Chance) chanceTotal += earlier.chance;
  }
  // The order of the checks decides which reason the user sees. A fault of the kernel's drive is
  // checked for disagreement before the limit, one of the run's drive after the limit and the
  // chance total.
  if (!disc && saidDisagreement(plan, fault, error, errorSize)) return false;
  Text text = textOver(error, errorSize);
  if (sameDrive == (disc ? MAX_DISC_FAULTS : MAX_FAULTS)) {
    textPut(&text, disc ? "too many --fault options by disc position: at most "
                        : "too many --fault options: at most ");
    textPutDecimal(&text, disc ? MAX_DISC_FAULTS : MAX_FAULTS);
    return false;
  }
  // One draw from 0 to 9999 serves all chance faults of a read, each owning its own stretch: 30%
  // and 20% take 0 to 2999 and 3000 to 4999. Above 10000 the last stretch could not be reached in
  // full.
  if (fault.where == FaultWhere::Chance && chanceTotal > 10000) {
    textPut(&text, "bad fault '");
    textPutEscaped(&text, faultSpec(fault), stringLength(faultSpec(fault)));
    textPut(&text, "': the read%P faults add up to more than 100%");
    return false;
  }
  if (disc && saidDisagreement(plan, fault, error, errorSize)) return false;
  plan->faults[plan->count++] = fault;
  return true;
}

// Serves the kernel's drive only, so disc faults are passed over even when they cover the call.
// Null means that the call gets no fault.
const Fault* findFault(const FaultPlan* plan, FaultKind kind, uint32_t call) {
  if (plan == nullptr) return nullptr;
  const Fault* everyCall = nullptr;
  for (uint32_t i = 0; i < plan->count; ++i) {
    const Fault* f = &plan->faults[i];
    if (f->kind != kind || isDiscFault(*f) || !faultCoversCall(*f, call)) {
      continue;
    }
    // A scheduled fault wins at once, even over an earlier one for every call; that one is
    // returned only if the loop finds no schedule.
    if (f->where == FaultWhere::Calls) return f;
    if (everyCall == nullptr) everyCall = f;
  }
  return everyCall;
}

namespace {

// One log for the whole program: both drives write to it through markFired, so it holds their
// answers in the order they were made.
FiredLog answersMade;

}  // namespace

// Copies the plan, so the faults handed out later point into the state and not into the caller's
// plan. A null plan gives an empty one. The shared log is cleared too, including what the run's
// drive has put there.
void faultStateStart(FaultState* state, const FaultPlan* plan) {
  state->plan.count = 0;
  if (plan != nullptr) {
    for (uint32_t i = 0; i < plan->count && i < MAX_PLAN_FAULTS; ++i) {
      state->plan.faults[i] = plan->faults[i];
      state->plan.count = i + 1;
    }
  }
  for (uint32_t& c : state->calls) c = 0;
  for (bool& f : state->fired) f = false;
  firedLogStart();
}

const Fault* countFault(FaultState* state, FaultKind kind) {
  // Counted without a plan too: the trace numbers the reads.
  const uint32_t call = ++state->calls[static_cast<uint32_t>(kind)];
  if (state->plan.count == 0) return nullptr;
  // The counter was raised first, so the first call of a kind is looked up as number 1.
  return findFault(&state->plan, kind, call);
}

void markFired(const FaultPlan* plan, bool* fired, const Fault* fault,
               uint32_t call, uint64_t offset) {
  // The fault must be an element of this very plan, since its index is the distance from the start
  // of the array. Null or a fault from elsewhere is ignored.
  if (fault == nullptr || fault < plan->faults ||
      fault >= plan->faults + plan->count) {
    return;
  }
  fired[fault - plan->faults] = true;
  // Only the fault that was chosen goes into the log; the loop below marks its equals as fired
  // without logging them.
  firedLogAdd(static_cast<uint32_t>(fault - plan->faults), call);
  for (uint32_t i = 0; i < plan->count; ++i) {
    const Fault& other = plan->faults[i];
    // With "read@3=error" and "read@1-5=error", call 3 is answered by the first, yet the second
    // would have given the same answer, so it is not reported as unfired. A chance fault matches
    // neither test below and marks only itself.
    if (other.kind != fault->kind ||
        isDiscFault(other) != isDiscFault(*fault) ||
        !sameAnswer(other, *fault)) {
      continue;
    }
    if ((placedByCall(*fault) && faultCoversCall(other, call)) ||
        (fault->where == FaultWhere::Disc && faultCoversBlock(other, offset))) {
      fired[i] = true;
    }
  }
}

// Uses the kind's current count as the call number, so it must run before the next countFault of
// that kind. The offset can be 0 because findFault returns only faults placed by call.
void faultFired(FaultState* state, const Fault* fault) {
  if (fault == nullptr) return;
  markFired(&state->plan, state->fired, fault,
            state->calls[static_cast<uint32_t>(fault->kind)], 0);
}

// Counts the call and marks its fault in one step, for a fault that is sure to be used; otherwise
// countFault and a later faultFired keep the two apart.
const Fault* nextFault(FaultState* state, FaultKind kind) {
  const Fault* fault = countFault(state, kind);
  faultFired(state, fault);
  return fault;
}

void firedLogStart() {
  answersMade.count = 0;
  for (bool& lost : answersMade.lost) lost = false;
}

void firedLogAdd(uint32_t fault, uint32_t call) {
  if (fault >= MAX_PLAN_FAULTS) return;
  // When the log is full the answer is dropped, but the flag records that this fault's entries are
  // incomplete.
  if (answersMade.count == MAX_FIRED_LOG) {
    answersMade.lost[fault] = true;
    return;
  }
  answersMade.answers[answersMade.count++] = FiredAnswer{fault, call};
}

const FiredLog* firedLog() { return &answersMade; }

// Returns the full number even when it is above max, so a caller can tell that the list was cut.
// The pointers lead into the state's own plan and are valid only until it is started again.
uint32_t unfiredFaults(const FaultState* state, const Fault** out,
                       uint32_t max) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < state->plan.count; ++i) {
    const Fault& fault = state->plan.faults[i];
    // Disc faults are left out because the run's drive keeps its own fired flags for them.
    if (isDiscFault(fault) || state->fired[i]) continue;
    // An identical fault given again takes no call of its own: the first
    // one answers for both.
    bool repeated = false;
    for (uint32_t j = 0; j < i && !repeated; ++j) {
      // Only earlier faults are compared, so of two identical unfired ones the first is listed and
      // the second is not.
      repeated = identical(state->plan.faults[j], fault);
    }
    if (repeated) continue;
    if (count < max) out[count] = &fault;
    ++count;
  }
  return count;
}

}  // namespace standin
