#include "standin/core/options/check_list.h"

#include "standin/core/base/text.h"

namespace standin {
namespace {

constexpr size_t DIGEST_LENGTH = 32;

CheckLine malformed(const CheckListReader* reader, char* error,
                    size_t errorSize, const char* why) {
  Text text = textOver(error, errorSize);
  textPut(&text, "line ");
  textPutDecimal(&text, reader->line);
  textPut(&text, ": ");
  textPut(&text, why);
  return CheckLine::Malformed;
}

// Undoes md5sum's escapes in [s, s + *length) in place; false for an
// escape it does not write.
bool unescape(char* s, size_t* length) {
  size_t out = 0;
  for (size_t i = 0; i < *length; ++i) {
    char c = s[i];
    if (c == '\\') {
      if (++i == *length) return false;
      if (s[i] == '\\') {
        c = '\\';
      } else if (s[i] == 'n') {
        c = '\n';
      } else if (s[i] == 'r') {
        c = '\r';
      } else {
        return false;
      }
    }
    s[out++] = c;
  }
  *length = out;
  return true;
}

}  // namespace

void checkListBegin(CheckListReader* reader, char* text, size_t length) {
  reader->p = text;
  reader->end = text + length;
  reader->line = 0;
  reader->form = CheckListForm::Unknown;
}

CheckLine checkListNext(CheckListReader* reader, CheckEntry* entry, char* error,
                        size_t errorSize) {
  for (;;) {
    if (reader->p >= reader->end) return CheckLine::End;
    char* line = reader->p;
    char* lineEnd = line;
    while (lineEnd < reader->end && *lineEnd != '\n') ++lineEnd;
    reader->p = lineEnd < reader->end ? lineEnd + 1 : reader->end;
    const CheckLine read =
        checkListLine(reader, line, static_cast<size_t>(lineEnd - line), entry,
                      error, errorSize);
    if (read != CheckLine::Blank) return read;
  }
}

CheckLine checkListTooLong(CheckListReader* reader, char* error,
                           size_t errorSize) {
  ++reader->line;
  return malformed(reader, error, errorSize, "longer than 8192 bytes");
}

CheckLine checkListLine(CheckListReader* reader, char* line, size_t length,
                        CheckEntry* entry, char* error, size_t errorSize) {
  ++reader->line;
  if (length != 0 && line[length - 1] == '\r') --length;
  if (length == 0 || line[0] == '#') return CheckLine::Blank;
  for (size_t i = 0; i < length; ++i) {
    if (line[i] == '\0')
      return malformed(reader, error, errorSize, "a NUL byte in the line");
  }
  if (length > MAX_CHECK_LINE)
    return malformed(reader, error, errorSize, "longer than 8192 bytes");

  while (length != 0 && (line[0] == ' ' || line[0] == '\t')) {
    ++line;
    --length;
  }
  const bool escaped = length != 0 && line[0] == '\\';
  if (escaped) {
    ++line;
    --length;
  }
  char* path = nullptr;
  size_t pathLength = 0;
  static const char TAG[] = "MD5 (";
  static const char TAG_END[] = ") = ";
  constexpr size_t TAG_LENGTH = sizeof TAG - 1;
  constexpr size_t TAG_END_LENGTH = sizeof TAG_END - 1;
  if (length > TAG_LENGTH && startsWith(line, TAG)) {
    // MD5 (PATH) = DIGEST: the digest ends the line.
    if (length < TAG_LENGTH + TAG_END_LENGTH + DIGEST_LENGTH ||
        !readDigest(line + length - DIGEST_LENGTH, DIGEST_LENGTH,
                    entry->digest))
      return malformed(reader, error, errorSize,
                       "not a checksum line (MD5 (PATH) = DIGEST)");
    const size_t end = length - DIGEST_LENGTH - TAG_END_LENGTH;
    bool tagged = true;
    for (size_t i = 0; i < TAG_END_LENGTH; ++i)
      tagged = tagged && line[end + i] == TAG_END[i];
    if (!tagged)
      return malformed(reader, error, errorSize,
                       "not a checksum line (MD5 (PATH) = DIGEST)");
    path = line + TAG_LENGTH;
    pathLength = end - TAG_LENGTH;
  } else {
    // DIGEST, a space or tab, a space or '*' or neither, PATH.
    if (!readDigest(line, length, entry->digest) ||
        length < DIGEST_LENGTH + 2 ||
        (line[DIGEST_LENGTH] != ' ' && line[DIGEST_LENGTH] != '\t'))
      return malformed(reader, error, errorSize,
                       "not a checksum line (DIGEST  PATH)");
    // After the separator a space or '*' marks md5sum's own form; a
    // path right away is the "reversed" form of BSD's md5 -r. The first
    // such line decides: in a reversed list every path starts right
    // after the separator; in md5sum's, a line in the reversed form is
    // refused, as md5sum refuses it, lest a path starting with a space or
    // '*' be read as another.
    size_t start = DIGEST_LENGTH + 1;
    const bool reversed = reader->form == CheckListForm::Reversed ||
                          length - start == 1 ||
                          (line[start] != ' ' && line[start] != '*');
    if (reversed && reader->form == CheckListForm::Md5sum)
      return malformed(reader, error, errorSize,
                       "one space after the digest, where the list's "
                       "first line has two");
    reader->form = reversed ? CheckListForm::Reversed : CheckListForm::Md5sum;
    if (!reversed) ++start;
    path = line + start;
    pathLength = length - start;
  }
  if (escaped && !unescape(path, &pathLength))
    return malformed(reader, error, errorSize,
                     "a backslash in the path that is not \\\\, \\n or \\r");
  if (pathLength == 0)
    return malformed(reader, error, errorSize, "no path after the digest");
  path[pathLength] = '\0';
  entry->path = path;
  entry->pathLength = pathLength;
  entry->line = reader->line;
  return CheckLine::Entry;
}

}  // namespace standin
