/*
 * Turns a fault text of the form KIND[@K]=VALUE into a Fault, and looks up which fault of a plan
 * applies to a given call. parseFault splits the text at the first '=' and at the first '@' before
 * it, finds the kind in a table, and lets that row decide whether @K is accepted and how the value
 * is read. The Fault is written only once the whole text has passed; a failure leaves it alone and
 * puts a one-line reason in the error buffer. Call number 0 stands for every call, so the parser
 * refuses @0 and findFault uses such a fault as its fallback.
 */
#include "standin/core/faults.h"

#include "standin/core/text.h"

namespace standin {
namespace {

// How the text after '=' is read. Fail, Refuse and Return each take one fixed word and leave the
// stored value 0; Signed takes a number that may be negative; DriveResult takes a name or an
// unsigned number.
enum class ValueForm : uint8_t { Fail, Refuse, Return, Signed, DriveResult };

struct KindEntry {
  const char* name;
  FaultKind kind;
  bool takesCall;  // accepts @K
  ValueForm form;
};

constexpr KindEntry KINDS[] = {
    {"open", FaultKind::Open, false, ValueForm::Signed},
    {"queue", FaultKind::Queue, false, ValueForm::Fail},
    {"heap", FaultKind::Heap, false, ValueForm::Fail},
    {"alloc", FaultKind::Alloc, true, ValueForm::Fail},
    {"free", FaultKind::Free, true, ValueForm::Fail},
    {"receive", FaultKind::Receive, true, ValueForm::Fail},
    {"submit", FaultKind::Submit, true, ValueForm::Refuse},
    {"reset", FaultKind::Reset, true, ValueForm::DriveResult},
    {"cmd86", FaultKind::Cmd86, true, ValueForm::DriveResult},
    {"diskid", FaultKind::DiskId, true, ValueForm::DriveResult},
    {"read", FaultKind::Read, true, ValueForm::DriveResult},
    {"partition", FaultKind::Partition, true, ValueForm::DriveResult},
    {"destroy", FaultKind::Destroy, false, ValueForm::Return},
};

// [begin, end) equals the NUL-terminated word.
bool spanEquals(const char* begin, const char* end, const char* word) {
  for (; begin != end; ++begin, ++word) {
    if (*word == '\0' || *word != *begin) return false;
  }
  // A span that is only the start of the word must not match: "re" ends while "read" still has
  // letters left.
  return *word == '\0';
}

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A whole unsigned number in [begin, end): decimal, or hex after 0x when
// `allowHex`. False when empty, not a number or above 2^32 - 1.
bool parseUnsigned(const char* begin, const char* end, bool allowHex,
                   uint32_t* value) {
  bool hex = false;
  // A bare "0x" is too short for this test, so it is read as decimal and fails at the x.
  if (allowHex && end - begin > 2 && begin[0] == '0' &&
      (begin[1] == 'x' || begin[1] == 'X')) {
    hex = true;
    begin += 2;
  }
  if (begin == end) return false;
  uint64_t v = 0;
  for (const char* p = begin; p != end; ++p) {
    const int d = digitValue(*p, hex);
    if (d < 0) return false;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    // Tested after each digit, so v stays below 2^36 and cannot wrap however long the text is.
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

bool parseSigned(const char* begin, const char* end, int32_t* value) {
  const bool negative = begin != end && *begin == '-';
  uint32_t magnitude;
  // The minus sign is skipped and hex is then refused: -16 parses, -0x10 does not.
  if (!parseUnsigned(negative ? begin + 1 : begin, end, !negative,
                     &magnitude)) {
    return false;
  }
  if (negative) {
    // The negative side reaches one further. For -2147483648 the magnitude is 0x80000000, and 0u
    // minus it gives the same bits, which are the lowest int32_t.
    if (magnitude > 0x80000000u) return false;
    *value = static_cast<int32_t>(0u - magnitude);
  } else {
    if (magnitude > 0x7FFFFFFFu) return false;
    *value = static_cast<int32_t>(magnitude);
  }
  return true;
}

void reject(char* error, size_t errorSize, const char* spec, const char* why) {
  Text text = textOver(error, errorSize);
  textPut(&text, "bad fault '");
  // Escaped: the reason stays one line whatever the fault text holds.
  textPutEscaped(&text, spec, stringLength(spec));
  textPut(&text, "': ");
  textPut(&text, why);
}

}  // namespace

bool parseFault(const char* spec, Fault* fault, char* error, size_t errorSize) {
  const char* equals = spec;
  while (*equals != '\0' && *equals != '=') ++equals;
  if (*equals != '=') {
    reject(error, errorSize, spec, "expected KIND[@K]=VALUE");
    return false;
  }
  const char* at = spec;
  while (at != equals && *at != '@') ++at;

  const KindEntry* entry = nullptr;
  for (const KindEntry& candidate : KINDS) {
    if (spanEquals(spec, at, candidate.name)) entry = &candidate;
  }
  if (entry == nullptr) {
    reject(error, errorSize, spec, "unknown kind");
    return false;
  }

  uint32_t call = 0;
  if (at != equals) {
    if (!entry->takesCall) {
      reject(error, errorSize, spec, "this kind takes no @K");
      return false;
    }
    // An empty K, as in "read@=error", fails here too, because the number parser refuses an empty
    // span.
    if (!parseUnsigned(at + 1, equals, false, &call) || call == 0) {
      reject(error, errorSize, spec,
             "K must be a whole number from 1 to 4294967295");
      return false;
    }
  }

  const char* value = equals + 1;
  const char* valueEnd = value + stringLength(value);
  uint32_t result = 0;
  switch (entry->form) {
    case ValueForm::Fail:
      if (!stringEqual(value, "fail")) {
        reject(error, errorSize, spec, "the only value is 'fail'");
        return false;
      }
      break;
    case ValueForm::Refuse:
      if (!stringEqual(value, "refuse")) {
        reject(error, errorSize, spec, "the only value is 'refuse'");
        return false;
      }
      break;
    case ValueForm::Return:
      if (!stringEqual(value, "return")) {
        reject(error, errorSize, spec, "the only value is 'return'");
        return false;
      }
      break;
    case ValueForm::Signed: {
      int32_t n;
      if (!parseSigned(value, valueEnd, &n)) {
        reject(error, errorSize, spec,
               "N must be a number from -2147483648 to 2147483647");
        return false;
      }
      result = static_cast<uint32_t>(n);
      break;
    }
    case ValueForm::DriveResult:
      if (stringEqual(value, "timeout")) {
        result = FAULT_RESULT_TIMEOUT;
      } else if (stringEqual(value, "error")) {
        result = FAULT_RESULT_ERROR;
      } else if (!parseUnsigned(value, valueEnd, true, &result)) {
        reject(error, errorSize, spec,
               "R must be timeout, error or a number from 0 to 4294967295");
        return false;
      }
      break;
  }
  fault->kind = entry->kind;
  fault->call = call;
  fault->value = result;
  return true;
}

const Fault* findFault(const FaultPlan* plan, FaultKind kind, uint32_t call) {
  if (plan == nullptr) return nullptr;
  const Fault* everyCall = nullptr;
  for (uint32_t i = 0; i < plan->count; ++i) {
    const Fault* f = &plan->faults[i];
    if (f->kind != kind) continue;
    // An exact call number wins at once, wherever it stands in the plan; among faults for every
    // call the first is kept.
    if (f->call == call) return f;
    if (f->call == 0 && everyCall == nullptr) everyCall = f;
  }
  return everyCall;
}

}  // namespace standin
