/*
 * Compares the console with the expected text as the bytes arrive and words the first difference
 * at the end. While the two agree, expectedConsoleFeed advances through the expected text and
 * remembers where the current line began. After a difference it only collects the rest of that
 * console line, which expectedConsoleEnd then quotes beside the expected line.
 */
#include "standin/core/record/expected_console.h"

namespace standin {
namespace {

void keep(ExpectedConsole* e, char c) {
  if (c == '\n') {
    e->gotNewline = true;
    return;
  }
  // Only the copy for the message is cut; the comparison still covers the whole line.
  if (e->gotLength < EXPECTED_LINE_SHOWN) e->got[e->gotLength++] = c;
}

void putQuoted(Text* why, const char* s, size_t length, bool newline) {
  textPutChar(why, '"');
  textPutEscaped(why, s, length);
  if (newline) textPut(why, "\\n");
  textPutChar(why, '"');
}

}  // namespace

void expectedConsoleStart(ExpectedConsole* expected, const char* text,
                          size_t length) {
  *expected = ExpectedConsole{};
  expected->text = text;
  expected->length = length;
  expected->line = 1;
}

void expectedConsoleFeed(ExpectedConsole* e, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const char c = bytes[i];
    if (e->differs) {
      if (!e->gotDone) {
        keep(e, c);
        e->gotDone = c == '\n';
      }
      continue;
    }
    // Kept before the comparison, so that the differing byte itself appears in the message.
    keep(e, c);
    if (e->at < e->length && e->text[e->at] == c) {
      ++e->at;
      if (c == '\n') {
        ++e->line;
        e->lineStart = e->at;
        e->gotLength = 0;
        e->gotNewline = false;
      }
      continue;
    }
    e->differs = true;
    e->gotDone = c == '\n';
  }
}

bool expectedConsoleEnd(ExpectedConsole* e, Text* why) {
  if (!e->differs && e->at == e->length) return true;
  textPut(why, "console line ");
  textPutDecimal(why, e->line);
  if (e->gotLength == 0 && !e->gotNewline) {
    textPut(why, " is missing");
  } else {
    textPut(why, " is ");
    putQuoted(why, e->got, e->gotLength, e->gotNewline);
  }
  textPut(why, " where it expects ");
  if (e->lineStart == e->length) {
    textPut(why, "the end");
    return false;
  }
  size_t end = e->lineStart;
  while (end < e->length && e->text[end] != '\n') ++end;
  const size_t shown = end - e->lineStart < EXPECTED_LINE_SHOWN
                           ? end - e->lineStart
                           : EXPECTED_LINE_SHOWN;
  putQuoted(why, e->text + e->lineStart, shown, end < e->length);
  return false;
}

}  // namespace standin
