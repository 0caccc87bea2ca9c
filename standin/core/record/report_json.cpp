/*
 * Turns a finished run record into one JSON text, written in pieces to a buffered Out that drains
 * into the caller's sink. writeReportJson fixes the order of the members and leaves the capsule's
 * part to writeCapsule; strings that come from the run go through outJsonString, while constant
 * keys and result names are written unescaped. The counts are worked out from the block records at
 * the time of writing. No state is kept between calls, and the sink has the whole text once the
 * final outFlush has run.
 */
#include "standin/core/record/report_json.h"

#include "standin/core/base/text.h"
#include "standin/core/record/block_counts.h"
#include "standin/core/record/utf8.h"

namespace standin {
namespace {

// Folds ASCII letters alone, which is enough for hex digests and does not depend on a locale.
char lowerCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void outEscapedByte(Out* out, uint8_t c) {
  static const char hex[] = "0123456789abcdef";
  outString(out, "\\u00");
  outChar(out, hex[c >> 4]);
  outChar(out, hex[c & 0xF]);
}

// Always inlined, so that the constant keys take outString's fast path.
[[gnu::always_inline]] inline void outKey(Out* out, const char* key) {
  outChar(out, '"');
  outString(out, key);
  outString(out, "\":");
}

// The caller passes `last` for an object's final member, since JSON allows no comma before the
// closing brace.
[[gnu::always_inline]] inline void outMember(Out* out, const char* key,
                                             uint64_t value,
                                             bool last = false) {
  outKey(out, key);
  outDecimal(out, value);
  if (!last) outChar(out, ',');
}

}  // namespace

// The text ends in a comma, so the caller must write another member after it; writeReportJson goes
// on with "identity".
void writeCapsule(Out* out, const RunCapsule& capsule) {
  outString(out, "\"commandLine\":[");
  for (uint32_t i = 0; i < capsule.argumentCount; ++i) {
    if (i != 0) outChar(out, ',');
    outJsonString(out, capsule.arguments[i]);
  }
  outString(out, "],\n\"seed\":");
  outDecimal(out, capsule.seed);
  outString(out, ",\n\"plan\":[");
  // A missing plan gives an empty array, the same as a plan without faults.
  const uint32_t count = capsule.plan != nullptr ? capsule.plan->count : 0;
  for (uint32_t i = 0; i < count; ++i) {
    char text[MAX_FAULT_TEXT + 1];
    faultText(capsule.plan->faults[i], text, sizeof text);
    outString(out, i == 0 ? "\n{\"fault\":" : ",\n{\"fault\":");
    outJsonString(out, text);
    // The flags run parallel to the plan's faults; without them each fault is reported as not
    // fired.
    const bool fired = capsule.fired != nullptr && capsule.fired[i];
    outString(out, fired ? ",\"fired\":true}" : ",\"fired\":false}");
  }
  outString(out, "],\n");
}

void outJsonString(Out* out, const char* s) {
  if (s == nullptr) {
    outString(out, "null");
    return;
  }
  outChar(out, '"');
  // The length is taken once up front so that utf8SequenceLength can tell when a sequence is cut
  // off by the end of the string.
  size_t length = stringLength(s);
  while (length != 0) {
    const uint8_t c = static_cast<uint8_t>(*s);
    size_t n = 1;
    if (c == '"' || c == '\\') {
      outChar(out, '\\');
      outChar(out, static_cast<char>(c));
    } else if (c == '\n') {
      outString(out, "\\n");
    } else if (c == '\t') {
      outString(out, "\\t");
    } else if (c < 0x20 || c == 0x7F) {
      outEscapedByte(out, c);
    } else {
      n = utf8SequenceLength(s, length);
      if (n == 0) {
        outEscapedByte(out, c);
        // Step over the one bad byte alone, so that a well-formed sequence starting right after it
        // is still recognised.
        n = 1;
      } else {
        outBytes(out, s, n);
      }
    }
    s += n;
    length -= n;
  }
  outChar(out, '"');
}

const char* digestVerdict(const RunRecord& run) {
  if (run.expectedDigest == nullptr) return nullptr;
  if (run.digest == nullptr) return "missing";
  const char* a = run.digest;
  const char* b = run.expectedDigest;
  // A shorter `b` ends the loop too, because its terminator differs from the character in `a`. A
  // digest that is only a prefix of the other therefore comes out as "differs".
  while (*a != '\0' && lowerCase(*a) == lowerCase(*b)) {
    ++a;
    ++b;
  }
  return *a == '\0' && *b == '\0' ? "match" : "differs";
}

void writeReportJson(const RunRecord& run, OutputStream sink) {
  Out out;
  outBegin(&out, sink);
  outString(&out, "{\"format\":\"dvdtest-report\",\"formatVersion\":3,\n");
  outString(&out, "\"runner\":{\"name\":");
  outJsonString(&out, run.runner);
  outString(&out, ",\"version\":");
  outJsonString(&out, run.version);
  outString(&out, "},\n\"disc\":{\"builtIn\":");
  // The built-in disc is known by its null path, so "builtIn" true goes together with a null
  // "path".
  outString(&out, run.discPath == nullptr ? "true" : "false");
  outString(&out, ",\"path\":");
  outJsonString(&out, run.discPath);
  outString(&out, ",\"size\":");
  outDecimal(&out, run.discSize);
  outString(&out, ",\"sha256\":");
  outJsonString(&out, run.capsule.discSha256);
  outString(&out, "},\n");
  writeCapsule(&out, run.capsule);
  outString(&out, "\"identity\":{");
  static const char* const identityKeys[4] = {"diskIdAddress", "gameName",
                                              "company", "gameVersion"};
  for (uint32_t i = 0; i < 4; ++i) {
    outKey(&out, identityKeys[i]);
    outJsonString(&out, run.identityLines[i]);
    if (i != 3) outChar(&out, ',');
  }
  outString(&out, "},\n\"range\":{");
  outMember(&out, "start", RANGE_START);
  outMember(&out, "end", RANGE_END);
  outMember(&out, "blockSize", RANGE_BLOCK_SIZE, true);
  // The blocks as runs: commands sent one after the other, each at the
  // disc offset after the one before, with the same result word, origin and
  // corruption. A clean run is one row; the drive's times, which differ
  // from block to block, follow as one array in the order sent.
  outString(&out,
            "},\n\"blockColumns\":[\"offset\",\"count\",\"result\","
            "\"code\",\"origin\",\"corrupted\"],\n\"blocks\":[");
  for (uint32_t i = 0; i < run.blockCount;) {
    const BlockRecord& first = run.blocks[i];
    uint32_t end = i + 1;
    while (end < run.blockCount &&
           static_cast<uint64_t>(run.blocks[end - 1].discOffset) +
                   RANGE_BLOCK_SIZE ==
               run.blocks[end].discOffset &&
           run.blocks[end].result == first.result &&
           run.blocks[end].origin == first.origin &&
           run.blocks[end].corrupted == first.corrupted) {
      ++end;
    }
    outString(&out, i == 0 ? "\n[" : ",\n[");
    outDecimal(&out, first.discOffset);
    outChar(&out, ',');
    // Three ok blocks in a row followed by an error give a row with count 3, then a new row that
    // starts at the fourth block's offset.
    outDecimal(&out, end - i);
    outString(&out, ",\"");
    outString(&out, driveResultName(first.result));
    outString(&out, "\",");
    // The number is written beside the name because driveResultName gives "other" for any word it
    // does not know, and the word itself would be lost.
    outDecimal(&out, first.result);
    outString(&out, ",\"");
    outString(&out, blockOriginName(first.origin));
    outString(&out, first.corrupted ? "\",true]" : "\",false]");
    i = end;
  }
  outString(&out, "],\n\"driveMicros\":[");
  for (uint32_t i = 0; i < run.blockCount; ++i) {
    if (i != 0) {
      outChar(&out, ',');
      // A line break after each 32 values keeps the array readable; JSON ignores it.
      if (i % 32 == 0) outChar(&out, '\n');
    }
    outDecimal(&out, run.blocks[i].driveMicros);
  }
  const BlockCounts counts = countBlocks(run);
  uint32_t unread = 0;
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < RANGE_BLOCKS; ++i) {
    // The indexes ascend and share one cursor, so for reads in order the lookups make a single
    // pass over the records. This counts blocks of the range without a record, whereas "sent"
    // counts commands, repeats included.
    if (blockAt(run, i, &cursor) == nullptr) ++unread;
  }
  outString(&out, "],\n\"counts\":{");
  outMember(&out, "sent", counts.total);
  outMember(&out, "ok", counts.ok);
  outMember(&out, "error", counts.error);
  outMember(&out, "timeout", counts.timeout);
  outMember(&out, "other", counts.other);
  outMember(&out, "corrupt", counts.corrupt);
  outMember(&out, "injected", counts.injected);
  outMember(&out, "real", counts.real);
  outMember(&out, "slow", counts.slow);
  outMember(&out, "unread", unread, true);
  outString(&out, "},\n\"slowMs\":");
  if (run.slowGiven) {
    outDecimal(&out, run.slowMs);
  } else {
    // Null tells a run without a slow limit from one whose limit is 0.
    outString(&out, "null");
  }
  outString(&out, ",\"digest\":");
  outJsonString(&out, run.digest);
  outString(&out, ",\"expectedDigest\":");
  outJsonString(&out, run.expectedDigest);
  outString(&out, ",\"verdict\":");
  outJsonString(&out, digestVerdict(run));
  outString(&out, ",\n\"exit\":{\"status\":");
  if (run.exitStatus < 0) {
    outChar(&out, '-');
    outDecimal(&out,
               static_cast<uint64_t>(-static_cast<int64_t>(run.exitStatus)));
  } else {
    outDecimal(&out, static_cast<uint64_t>(run.exitStatus));
  }
  outString(&out, ",\"meaning\":");
  outJsonString(&out, run.statusMeaning);
  // "fault" is left out altogether, not written as null, when the program did not fault; "stack"
  // below is treated the same way when its size is 0.
  if (run.faultKind != nullptr) {
    outString(&out, ",\"fault\":{\"kind\":");
    outJsonString(&out, run.faultKind);
    outString(&out, ",\"pc\":");
    outJsonString(&out, run.faultPc);
    outChar(&out, '}');
  }
  outChar(&out, '}');
  if (run.stackSize != 0) {
    outString(&out, ",\n\"stack\":{");
    outMember(&out, "size", run.stackSize);
    outMember(&out, "used", run.stackUsed);
    outString(&out, run.stackExact ? "\"exact\":true}" : "\"exact\":false}");
  }
  outString(&out, "}\n");
  outFlush(&out);
}

}  // namespace standin
