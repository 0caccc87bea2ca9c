// Check lists for --check, in the format `md5sum -c` reads: one disc image
// a line, "DIGEST  PATH" (32 hex digits of either case, two spaces, the
// path to the end of the line). Also taken, as md5sum takes them:
//   DIGEST *PATH        md5sum's binary marker (no difference here)
//   DIGEST PATH         one space or tab: BSD's md5 -r. The first line
//                       of either form decides the list's: in this one,
//                       every path starts right after the separator; in
//                       md5sum's, a line in this form is refused
//   MD5 (PATH) = DIGEST the tagged form of md5sum --tag
//   \DIGEST  PATH       a path escaped by md5sum: "\\" a backslash, "\n" a
//                       newline, "\r" a carriage return
// Spaces and tabs before the digest are skipped, as are lines starting
// with '#' and empty lines; a carriage return at a line's end is dropped.
// Spaces after the path belong to it.
#ifndef STANDIN_CORE_OPTIONS_CHECK_LIST_H
#define STANDIN_CORE_OPTIONS_CHECK_LIST_H

#include <stddef.h>
#include <stdint.h>

namespace standin {

struct CheckEntry {
  char digest[33];   // lower case, NUL-terminated
  const char* path;  // NUL-terminated, inside the reader's buffer
  size_t pathLength;
  uint32_t line;  // from 1
};

// Which of "DIGEST  PATH" and "DIGEST PATH" the list uses, once a line
// has shown it.
enum class CheckListForm : uint8_t { Unknown, Md5sum, Reversed };

struct CheckListReader {
  char* p;
  char* end;
  uint32_t line;
  CheckListForm form;
};

enum class CheckLine : uint8_t { Entry, Malformed, End, Blank };

// The longest line an entry may be (its path at most 8192 - 34 bytes);
// a longer one is malformed.
inline constexpr size_t MAX_CHECK_LINE = 8192;

// Reads the list held in text[0, length). The reader rewrites the buffer
// in place (paths are unescaped and NUL-terminated), so text[length] must
// be writable too.
void checkListBegin(CheckListReader* reader, char* text, size_t length);

// One line of a list read line by line, without its newline, rewritten in
// place as checkListNext rewrites its buffer (line[length] must be
// writable): an Entry, Malformed (as for checkListNext), or Blank for an
// empty line or a comment. The reader counts the line and keeps the
// list's form; checkListBegin with any text starts it.
CheckLine checkListLine(CheckListReader* reader, char* line, size_t length,
                        CheckEntry* entry, char* error, size_t errorSize);

// A line too long to be held, counted and judged Malformed without its
// bytes.
CheckLine checkListTooLong(CheckListReader* reader, char* error,
                           size_t errorSize);

// The next line: an entry, or Malformed with "line N: why" (no newline) in
// `error`, after which the reader goes on with the next line; End after
// the last.
CheckLine checkListNext(CheckListReader* reader, CheckEntry* entry, char* error,
                        size_t errorSize);

}  // namespace standin

#endif
