#include "standin/core/faults/faults.h"

#include "standin/core/base/text.h"

namespace standin {
namespace {

enum class ValueForm : uint8_t { Word, Signed, DriveResult };

struct KindEntry {
  const char* name;
  FaultKind kind;
  bool takesCall;  // accepts @K
  ValueForm form;
  const char* word;  // the only value of a Word form
};

constexpr KindEntry KINDS[] = {
    {"open", FaultKind::Open, false, ValueForm::Signed, nullptr},
    {"queue", FaultKind::Queue, false, ValueForm::Word, "fail"},
    {"heap", FaultKind::Heap, false, ValueForm::Word, "fail"},
    {"alloc", FaultKind::Alloc, true, ValueForm::Word, "fail"},
    {"free", FaultKind::Free, true, ValueForm::Word, "fail"},
    {"receive", FaultKind::Receive, true, ValueForm::Word, "fail"},
    {"submit", FaultKind::Submit, true, ValueForm::Word, "refuse"},
    {"reset", FaultKind::Reset, true, ValueForm::DriveResult, nullptr},
    {"cmd86", FaultKind::Cmd86, true, ValueForm::DriveResult, nullptr},
    {"diskid", FaultKind::DiskId, true, ValueForm::DriveResult, nullptr},
    {"read", FaultKind::Read, true, ValueForm::DriveResult, nullptr},
    {"partition", FaultKind::Partition, true, ValueForm::DriveResult, nullptr},
    {"destroy", FaultKind::Destroy, false, ValueForm::Word, "return"},
};

// [begin, end) equals the NUL-terminated word.
bool spanEquals(const char* begin, const char* end, const char* word) {
  for (; begin != end; ++begin, ++word) {
    if (*word == '\0' || *word != *begin) return false;
  }
  return *word == '\0';
}

// A whole unsigned number in [begin, end): decimal, or hex after 0x when
// `allowHex`. False when empty, not a number or above 2^32 - 1.
bool parseUnsigned(const char* begin, const char* end, bool allowHex,
                   uint32_t* value) {
  bool hex = false;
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
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

bool parseSigned(const char* begin, const char* end, int32_t* value) {
  const bool negative = begin != end && *begin == '-';
  uint32_t magnitude;
  if (!parseUnsigned(negative ? begin + 1 : begin, end, !negative,
                     &magnitude)) {
    return false;
  }
  if (negative) {
    if (magnitude > 0x80000000u) return false;
    *value = static_cast<int32_t>(0u - magnitude);
  } else {
    if (magnitude > 0x7FFFFFFFu) return false;
    *value = static_cast<int32_t>(magnitude);
  }
  return true;
}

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

// The two faults are for the same call (or the same every call).
bool sameCall(const Fault& a, const Fault& b) {
  return a.kind == b.kind && a.call == b.call;
}

// The quoted fault text of a fault, escaped to stay on the line.
void putSpec(Text* text, const Fault& fault) {
  textPutChar(text, '\'');
  textPutEscaped(text, faultSpec(fault), stringLength(faultSpec(fault)));
  textPutChar(text, '\'');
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
    case ValueForm::Word:
      if (!stringEqual(value, entry->word)) {
        reject(error, errorSize, spec, "the only value is ", entry->word);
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
  fault->spec = spec;
  fault->kind = entry->kind;
  fault->call = call;
  fault->value = result;
  return true;
}

bool addFault(FaultPlan* plan, const Fault& fault, char* error,
              size_t errorSize) {
  for (uint32_t i = 0; i < plan->count; ++i) {
    const Fault& earlier = plan->faults[i];
    if (!sameCall(earlier, fault) || earlier.value == fault.value) continue;
    Text text = textOver(error, errorSize);
    textPut(&text, "faults ");
    putSpec(&text, earlier);
    textPut(&text, " and ");
    putSpec(&text, fault);
    textPut(&text, " disagree about the same call");
    return false;
  }
  if (plan->count == MAX_FAULTS) {
    Text text = textOver(error, errorSize);
    textPut(&text, "too many --fault options: at most ");
    textPutDecimal(&text, MAX_FAULTS);
    return false;
  }
  plan->faults[plan->count++] = fault;
  return true;
}

const Fault* findFault(const FaultPlan* plan, FaultKind kind, uint32_t call) {
  if (plan == nullptr) return nullptr;
  const Fault* everyCall = nullptr;
  for (uint32_t i = 0; i < plan->count; ++i) {
    const Fault* f = &plan->faults[i];
    if (f->kind != kind) continue;
    if (f->call == call) return f;
    if (f->call == 0 && everyCall == nullptr) everyCall = f;
  }
  return everyCall;
}

void faultStateStart(FaultState* state, const FaultPlan* plan) {
  state->plan.count = 0;
  if (plan != nullptr) {
    for (uint32_t i = 0; i < plan->count && i < MAX_FAULTS; ++i) {
      state->plan.faults[i] = plan->faults[i];
      state->plan.count = i + 1;
    }
  }
  for (uint32_t& c : state->calls) c = 0;
  for (bool& f : state->fired) f = false;
}

const Fault* countFault(FaultState* state, FaultKind kind) {
  if (state->plan.count == 0) return nullptr;
  const uint32_t call = ++state->calls[static_cast<uint32_t>(kind)];
  return findFault(&state->plan, kind, call);
}

void faultFired(FaultState* state, const Fault* fault) {
  if (fault == nullptr) return;
  state->fired[fault - state->plan.faults] = true;
}

const Fault* nextFault(FaultState* state, FaultKind kind) {
  const Fault* fault = countFault(state, kind);
  faultFired(state, fault);
  return fault;
}

uint32_t unfiredFaults(const FaultState* state, const Fault** out,
                       uint32_t max) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < state->plan.count; ++i) {
    const Fault& fault = state->plan.faults[i];
    // An identical fault given again takes no call of its own: the first
    // one answers for both.
    bool repeated = false;
    for (uint32_t j = 0; j < i && !repeated; ++j) {
      const Fault& earlier = state->plan.faults[j];
      repeated = sameCall(earlier, fault) && earlier.value == fault.value;
    }
    if (repeated || state->fired[i]) continue;
    if (count < max) out[count] = &fault;
    ++count;
  }
  return count;
}

}  // namespace standin
