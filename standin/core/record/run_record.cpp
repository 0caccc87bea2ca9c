/*
 * Classes and counts a run's block records, finds the record that answers for a block of the
 * range, and supplies the buffered output, the UTF-8 check and the scaling. Output gathers in
 * Out's buffer: outBegin must come first, the other functions hand a full buffer to the sink as
 * they go, and a last outFlush delivers the rest. The records are read and not changed; the only
 * state carried from one lookup to the next is the cursor the caller holds.
 */
#include "standin/core/record/run_record.h"

#include "standin/core/base/text.h"

namespace standin {

const char* driveResultName(uint32_t result) {
  switch (result) {
    case DRIVE_RESULT_OK:
      return "ok";
    case DRIVE_RESULT_ERROR:
      return "error";
    case DRIVE_RESULT_TIMEOUT:
      return "timeout";
    default:
      return "other";
  }
}

// The corrupted flag matters only under an ok result; a block that failed is classed by its
// failure whatever the flag says.
BlockClass blockClass(const BlockRecord& block) {
  switch (block.result) {
    case DRIVE_RESULT_OK:
      return block.corrupted ? BlockClass::Corrupt : BlockClass::Ok;
    case DRIVE_RESULT_ERROR:
      return BlockClass::Error;
    case DRIVE_RESULT_TIMEOUT:
      return BlockClass::Timeout;
    default:
      return BlockClass::Other;
  }
}

BlockCounts countBlocks(const RunRecord& run) {
  BlockCounts counts{};
  counts.total = run.blockCount;
  for (uint32_t i = 0; i < run.blockCount; ++i) {
    const BlockRecord& block = run.blocks[i];
    switch (blockClass(block)) {
      case BlockClass::Corrupt:
        // A corrupt block was still answered ok, so it counts in both. This keeps total minus ok
        // equal to the failures, which formatSummary relies on.
        ++counts.corrupt;
        ++counts.ok;
        break;
      case BlockClass::Ok:
        ++counts.ok;
        break;
      case BlockClass::Error:
        ++counts.error;
        break;
      case BlockClass::Timeout:
        ++counts.timeout;
        break;
      case BlockClass::Other:
      case BlockClass::Unread:
        ++counts.other;
        break;
    }
    // The origin is counted apart from the class: an injected corrupt block adds one each to ok,
    // corrupt and injected.
    if (block.origin == BlockOrigin::Injected) ++counts.injected;
    if (block.origin == BlockOrigin::Real) ++counts.real;
  }
  return counts;
}

// The caller starts the cursor at 0 and asks for ascending indexes. The cursor moves only when the
// quick lookup succeeds; the full scan leaves it where it was.
const BlockRecord* blockAt(const RunRecord& run, uint32_t index,
                           uint32_t* cursor) {
  const uint32_t offset = RANGE_START + index * RANGE_BLOCK_SIZE;
  // The program reads each block once, in ascending order: the record is
  // the one at the cursor unless the same offset comes again later.
  uint32_t i = *cursor;
  // A record below RANGE_START stops the walk, and the lookup then falls through to the full scan.
  while (i < run.blockCount && run.blocks[i].discOffset < offset &&
         run.blocks[i].discOffset >= RANGE_START)
    ++i;
  if (i < run.blockCount && run.blocks[i].discOffset == offset &&
      (i + 1 == run.blockCount || run.blocks[i + 1].discOffset > offset)) {
    *cursor = i + 1;
    return &run.blocks[i];
  }
  // Anything else (repeats, reads out of order): the last read, found the
  // slow way.
  const BlockRecord* found = nullptr;
  for (uint32_t j = 0; j < run.blockCount; ++j) {
    if (run.blocks[j].discOffset == offset) found = &run.blocks[j];
  }
  return found;
}

void outBegin(Out* out, OutputStream sink) {
  out->sink = sink;
  out->used = 0;
}

void outFlush(Out* out) {
  if (out->used != 0)
    out->sink.write(out->sink.context, out->buffer, out->used);
  out->used = 0;
}

void outBytes(Out* out, const char* s, size_t length) {
  while (length != 0) {
    // The buffer may be left exactly full by an earlier call, so room is made here before copying;
    // n is then at least 1 and the loop advances.
    if (out->used == sizeof out->buffer) outFlush(out);
    size_t n = sizeof out->buffer - out->used;
    if (n > length) n = length;
    char* to = out->buffer + out->used;
    for (size_t i = 0; i < n; ++i) to[i] = s[i];
    out->used += n;
    s += n;
    length -= n;
  }
}

void outStringSlow(Out* out, const char* s) {
  // A stretch at a time, as far as the buffer has room: one test of the
  // room per stretch, not one a character.
  for (;;) {
    char* to = out->buffer + out->used;
    const size_t room = sizeof out->buffer - out->used;
    size_t n = 0;
    while (n < room && s[n] != '\0') {
      to[n] = s[n];
      ++n;
    }
    out->used += n;
    // Either the string ended inside the room or it filled the room exactly; in the second case
    // the full buffer waits for the next write to flush it.
    if (n < room || s[n] == '\0') return;
    s += n;
    outFlush(out);
  }
}

void outDecimal(Out* out, uint64_t value) {
  if ((value >> 32) != 0) {
    // Rare (a disc size past 4 GiB): the line builder's way, which needs
    // no 64-bit division.
    char digits[24];
    Text text = textOver(digits, sizeof digits);
    textPutDecimal(&text, static_cast<int64_t>(value & 0x7FFFFFFFFFFFFFFFull));
    outBytes(out, text.buffer, text.length);
    return;
  }
  // Ten digits hold the largest 32-bit value, 4294967295. They are produced lowest first and
  // written out backwards; the do loop makes 0 come out as "0".
  char digits[10];
  size_t n = 0;
  uint32_t v = static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n != 0) outChar(out, digits[--n]);
}

// `digits` is a minimum width, capped at 8: 0x1F with 4 gives 0x001f, while a value that needs
// more digits is not cut.
void outHex(Out* out, uint32_t value, uint32_t digits, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  uint32_t needed = 1;
  while (needed < 8 && (value >> (needed * 4)) != 0) ++needed;
  if (digits > 8) digits = 8;
  if (needed < digits) needed = digits;
  outString(out, "0x");
  for (uint32_t i = needed; i > 0; --i)
    outChar(out, hex[(value >> ((i - 1) * 4)) & 0xF]);
}

// Needs at least one byte, as the lead is read before the length is checked. Returns 0 for
// anything malformed.
size_t utf8SequenceLength(const char* s, size_t length) {
  const auto byte = [s](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  size_t n = 0;
  uint32_t low = 0;  // the least value the length may carry
  uint32_t value = 0;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    low = 0x80;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    low = 0x800;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    low = 0x10000;
    value = lead & 0x07u;
  } else {
    return 0;
  }
  if (length < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3Fu);
  }
  // E0 80 80 decodes to 0, below the 0x800 a three-byte form must reach, and is refused; F4 90 80
  // 80 decodes to 0x110000, past the last code point.
  if (value < low || value > 0x10FFFF) return 0;
  // Surrogates are not characters of their own in UTF-8.
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  return n;
}

// Maps value, from 0 to limit, onto 0 to span. With 100000 of 200000 and a span of 64, two shifts
// give 25000 of 50000, and the result is 32.
uint32_t scaleDown(uint32_t value, uint32_t limit, uint32_t span) {
  // Shift both down until the product fits in 32 bits; the ratio stays.
  while (limit > 0xFFFF) {
    limit >>= 1;
    value >>= 1;
  }
  if (limit == 0) return 0;
  // With both factors now at most 0xFFFF, the product below fits in 32 bits.
  if (value > limit) value = limit;
  return value * (span & 0xFFFF) / limit;
}

}  // namespace standin
