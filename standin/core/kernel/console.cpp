/*
 * Passes on what the program writes to its debug console, looks for the digest line in it and
 * turns the way the run ended into an exit status. The state sits in the one `console` object, and
 * consoleStart must fill it before a request or finishRun, since both call through the platform
 * pointer stored there. Text given to semihostingCall goes to the trace, then to the watcher, then
 * out to the platform. At the end finishRun judges the digest that the watcher kept, or reports
 * the stop or hang, and then warns of faults that never fired.
 */
#include "standin/core/kernel/console.h"

#include "standin/core/base/protocol.h"
#include "standin/core/kernel/trace.h"

namespace standin {
namespace {

// Watches the console for the program's "MD5 Sum: " line.
struct Watcher {
  // Holds at most 95 characters and the terminator. The partial line is kept between writes, so a
  // line that arrives in several pieces is still matched whole.
  char line[96];
  uint32_t length;
  bool overflow;  // the current line is longer than `line`
  bool found;
  // As large as `line`, so whatever follows the prefix in a stored line fits with its terminator.
  char digest[sizeof line];
};

// The most faults of the drive's own the warning names (a plan holds no
// more of them).
constexpr uint32_t MAX_EXTRA_UNFIRED = 64;

struct Console {
  const Platform* platform;
  const FaultState* faults;
  uint32_t (*alsoUnfired)(const char** out, uint32_t max);
  bool expectMd5;
  char expectedMd5[DIGEST_DIGITS + 1];
  Watcher watcher;
  char hangReason[200];
};

Console console;

constexpr TraceShape WRITE0 = {
    "write0", {{"", 0, ArgKind::Text}}, nullptr, ResultKind::None};
constexpr TraceShape OTHER_REQUEST = {
    "semihosting",
    {{"", 0, ArgKind::Code}, {"word", 1, ArgKind::Address}},
    nullptr,
    ResultKind::Status};
constexpr TraceShape EXIT = {
    "exit", {{"status", 0, ArgKind::Int}}, nullptr, ResultKind::None};

// Runs at each newline, and from judgeDigest for a last line without one. A later digest line
// replaces an earlier one. A line that overflowed is passed over even if it starts with the
// prefix, because its tail was dropped.
void watcherEndLine() {
  Watcher& w = console.watcher;
  w.line[w.length] = '\0';
  if (!w.overflow && startsWith(w.line, DIGEST_PREFIX)) {
    const char* digest = w.line + DIGEST_PREFIX_LENGTH;
    uint32_t i = 0;
    for (; digest[i] != '\0'; ++i) w.digest[i] = digest[i];
    w.digest[i] = '\0';
    w.found = true;
  }
  w.length = 0;
  w.overflow = false;
}

void watcherFeed(const char* text, size_t length) {
  Watcher& w = console.watcher;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') {
      watcherEndLine();
    } else if (w.length + 1 < sizeof w.line) {
      w.line[w.length++] = text[i];
    } else {
      // The excess character is dropped; the last byte of `line` stays free for the terminator
      // that watcherEndLine writes.
      w.overflow = true;
    }
  }
}

// Sends a diagnostic line of the given parts.
void diagnostic(const char* const* parts, size_t count) {
  char bytes[LINE_BYTES];
  Text line = textOver(bytes, sizeof bytes);
  for (size_t i = 0; i < count; ++i) textPut(&line, parts[i]);
  console.platform->diagnostic(line.buffer);
}

// The digest judgement of a run whose thread ended.
int judgeDigest() {
  // The thread may end with no newline after its last line; without this step a digest on that
  // line would go unseen.
  if (console.watcher.length > 0) watcherEndLine();
  if (!console.expectMd5) return STATUS_THREAD_ENDED;
  const char* expected = console.expectedMd5;
  if (!console.watcher.found) {
    const char* parts[] = {"no \"", DIGEST_PREFIX,
                           "\" line on the console; expected ", expected};
    diagnostic(parts, 4);
    return STATUS_MD5_MISMATCH;
  }
  if (!stringEqual(console.watcher.digest, expected)) {
    const char* parts[] = {"MD5 Sum ", console.watcher.digest,
                           " differs from the expected ", expected};
    diagnostic(parts, 4);
    return STATUS_MD5_MISMATCH;
  }
  return STATUS_THREAD_ENDED;
}

// How long the bytes are once textPutEscaped has written them.
size_t escapedLength(const char* s, size_t length) {
  // The cases must agree with what textPutEscaped writes, or the fit test in warnUnfiredFaults
  // goes wrong. A newline counts two, the byte 0x80 four, a letter one.
  size_t escaped = 0;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (c == '\n' || c == '\t' || c == '\\' || c == '"') {
      escaped += 2;
    } else if (c < 0x20 || c > 0x7e) {
      escaped += 4;
    } else {
      escaped += 1;
    }
  }
  return escaped;
}

size_t decimalLength(uint32_t value) {
  // Starts at one so that 0 still has a digit; 10 goes round the loop once and gives 2.
  size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

}  // namespace

void warnUnfiredFaults() {
  // Both arrays keep old entries from an earlier call, so only the first `count` specs may be
  // read.
  static const Fault* unfired[MAX_FAULTS];
  static const char* specs[MAX_FAULTS + MAX_EXTRA_UNFIRED];
  uint32_t count = 0;
  if (console.faults != nullptr) {
    const uint32_t found = unfiredFaults(console.faults, unfired, MAX_FAULTS);
    for (uint32_t i = 0; i < found && i < MAX_FAULTS; ++i) {
      specs[count++] = faultSpec(*unfired[i]);
    }
  }
  if (console.alsoUnfired != nullptr) {
    const uint32_t found =
        console.alsoUnfired(specs + count, MAX_EXTRA_UNFIRED);
    // The callback may report more faults than it had room to write, so the count is cut to the
    // entries it could fill.
    count += found < MAX_EXTRA_UNFIRED ? found : MAX_EXTRA_UNFIRED;
  }
  if (count == 0) return;
  char bytes[LINE_BYTES];
  Text line = textOver(bytes, sizeof bytes);
  Text* text = &line;
  textPut(text, count == 1 ? "warning: fault " : "warning: faults ");
  uint32_t shown = 0;
  for (; shown < count; ++shown) {
    const char* spec = specs[shown];
    // The fault quoted and escaped, then what must still end the line:
    // the count of the faults after it, if any, and " never fired".
    const uint32_t after = count - shown - 1;
    // Example: a first spec of three plain characters with two faults after it needs 2 + 3 for
    // itself, 10 + 1 for " and 2 more" and 12 for the ending, 28 in all.
    const size_t need =
        (shown > 0 ? 2 : 0) + 2 + escapedLength(spec, stringLength(spec)) +
        (after > 0 ? sizeof " and  more" - 1 + decimalLength(after) : 0) +
        sizeof " never fired" - 1;
    // The comparison leaves a byte for the terminator. Each fault was accepted only with room for
    // the ending that counts the ones after it, so once one is shown, stopping here still leaves
    // space for that ending.
    if (text->length + need >= text->capacity) break;
    if (shown > 0) textPut(text, ", ");
    textPutChar(text, '\'');
    textPutEscaped(text, spec, stringLength(spec));
    textPutChar(text, '\'');
  }
  if (shown == 0) {
    // Not even the first fault fits: the count alone.
    lineRestart(&line);
    textPut(text, "warning: ");
    textPutDecimal(text, count);
    textPut(text, count == 1 ? " fault, too long to name here,"
                             : " faults, too long to name here,");
  } else if (shown < count) {
    textPut(text, " and ");
    textPutDecimal(text, count - shown);
    textPut(text, " more");
  }
  textPut(text, " never fired");
  console.platform->diagnostic(line.buffer);
}

void consoleStart(const Platform* platform, const char* expectedMd5,
                  const FaultState* faults) {
  console.platform = platform;
  console.faults = faults;
  console.alsoUnfired = nullptr;
  console.expectMd5 = expectedMd5 != nullptr;
  for (uint32_t i = 0; i < DIGEST_DIGITS; ++i) {
    console.expectedMd5[i] = console.expectMd5 ? expectedMd5[i] : '\0';
  }
  console.expectedMd5[DIGEST_DIGITS] = '\0';
  console.watcher.length = 0;
  console.watcher.overflow = false;
  // The old digest may stay in place, since it is read only when `found` is set.
  console.watcher.found = false;
  console.hangReason[0] = '\0';
}

void consoleAlsoUnfired(uint32_t (*list)(const char** out, uint32_t max)) {
  console.alsoUnfired = list;
}

Text hangReason() {
  return textOver(console.hangReason, sizeof console.hangReason);
}

uintptr_t semihostingCall(uint32_t operation, uintptr_t word) {
  // A null text is refused like an unknown request, before stringLength could read from address 0.
  if (operation != SEMIHOSTING_SYS_WRITE0 || word == 0) {
    const uintptr_t args[] = {operation, word};
    const uintptr_t refused = static_cast<uintptr_t>(-1);
    traceCall(OTHER_REQUEST, args, plainResult(refused));
    return refused;
  }
  const char* text = reinterpret_cast<const char*>(word);
  const size_t length = stringLength(text);
  traceCall(WRITE0, &word, plainResult(0));
  watcherFeed(text, length);
  console.platform->console(text, length);
  return 0;
}

void programExited(int32_t status) {
  // Narrowed to 32 bits first, so that a status of -1 is passed on as 0xffffffff and not
  // sign-extended to a 64-bit word.
  const uintptr_t args[] = {static_cast<uint32_t>(status)};
  traceCall(EXIT, args, plainResult(0));
}

int finishRun(RunEnd end, int32_t exitStatus, const char* reason) {
  char bytes[LINE_BYTES];
  Text line = textOver(bytes, sizeof bytes);
  int status = STATUS_THREAD_ENDED;
  // The digest is judged only for a thread that ended; a matching one does not turn a stop in exit
  // or a hang into success.
  switch (end) {
    case RunEnd::StoppedInExit:
      textPut(&line, "the program stopped in exit(");
      textPutDecimal(&line, exitStatus);
      textPut(&line, "); the runner ended its endless loop");
      console.platform->diagnostic(line.buffer);
      status = STATUS_STOPPED_IN_EXIT;
      break;
    case RunEnd::Hung:
      textPut(&line, "the program hung: ");
      textPut(&line, reason != nullptr ? reason : console.hangReason);
      textPut(&line, "; the runner stopped it");
      console.platform->diagnostic(line.buffer);
      status = STATUS_HUNG;
      break;
    case RunEnd::ThreadEnded:
      status = judgeDigest();
      break;
  }
  warnUnfiredFaults();
  return status;
}

}  // namespace standin
