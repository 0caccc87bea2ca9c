/*
 * Writes a run's blocks as a ddrescue mapfile, and reads such a file back as a bitmap of bad
 * blocks or as one expected status per block. The writer looks blocks up in ascending order and
 * joins neighbours of equal status into one area line. Both parsers go through parseAreas, which
 * checks the text line by line and hands each area to a callback (badArea or expectedArea) that
 * clips it to the range. Areas reach the callback before the rest of the file is checked, so a map
 * is complete only when its parser returned true. badMapHits and expectedMapDiffers then query the
 * filled maps.
 */
#include "standin/core/record/mapfile.h"

#include "standin/core/base/text.h"
#include "standin/core/record/block_counts.h"

namespace standin {
namespace {

// A null record is a block the program never read. writeMapfile and expectedMapDiffers both
// classify through here, so a map written by one run compares equal to the same run later.
char statusOf(const BlockRecord* block) {
  if (block == nullptr) return '?';
  return block->result == DRIVE_RESULT_OK ? '+' : '-';
}

// ddrescue's own layout: eight upper-case hex digits, columns of two spaces.
void putArea(Out* out, uint32_t pos, uint32_t size, char status) {
  outHex(out, pos, 8, true);
  outString(out, "  ");
  outHex(out, size, 8, true);
  outString(out, "  ");
  outChar(out, status);
  outChar(out, '\n');
}

// A comment stays one line: control bytes and backslashes as \xNN.
void putCommentText(Out* out, const char* s) {
  static const char hex[] = "0123456789abcdef";
  for (; *s != '\0'; ++s) {
    // Where char is signed, a byte from 0x80 up would be negative: it would pass for a control
    // byte and index hex[] out of bounds. As unsigned it is written unchanged, while a newline
    // becomes \x0a.
    const uint8_t c = static_cast<uint8_t>(*s);
    if (c < 0x20 || c == 0x7F || c == '\\') {
      outString(out, "\\x");
      outChar(out, hex[c >> 4]);
      outChar(out, hex[c & 0xF]);
    } else {
      outChar(out, static_cast<char>(c));
    }
  }
}

// Whether an argument reads back from a shell line as it is.
bool plainArgument(const char* s) {
  // An empty argument has to be quoted as '', or it would vanish from the command line.
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    const char c = *s;
    // A list of what is harmless to a shell, not of what is special: a space, $, *, ~ or a byte
    // above ASCII makes the argument quoted.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                       c == '.' || c == '/' || c == '=' || c == '@' ||
                       c == '%' || c == ':' || c == ',' || c == '+';
    if (!plain) return false;
  }
  return true;
}

// "# Command line: RUNNER ARGS", each argument as a shell reads it back
// (in single quotes where it needs them), as ddrescue heads its mapfiles.
void putCommandLine(Out* out, const RunRecord& run) {
  outString(out, "# Command line: ");
  putCommentText(out, run.runner);
  for (uint32_t i = 0; i < run.capsule.argumentCount; ++i) {
    const char* argument = run.capsule.arguments[i];
    outChar(out, ' ');
    if (plainArgument(argument)) {
      putCommentText(out, argument);
      continue;
    }
    outChar(out, '\'');
    for (const char* c = argument; *c != '\0'; ++c) {
      if (*c == '\'') {
        // Nothing can escape a quote inside single quotes, so the string is closed, an escaped
        // quote added and the string reopened: it's becomes 'it'\''s'. This goes out directly
        // because putCommentText would turn the backslash into \x5c.
        outString(out, "'\\''");
      } else {
        const char one[2] = {*c, '\0'};
        putCommentText(out, one);
      }
    }
    outChar(out, '\'');
  }
  outString(out, "\n# Seed: ");
  outDecimal(out, run.capsule.seed);
  outChar(out, '\n');
}

}  // namespace

void writeMapfile(const RunRecord& run, OutputStream sink) {
  Out out;
  outBegin(&out, sink);
  outString(&out, "# Mapfile. Written by ");
  putCommentText(&out, run.runner);
  outChar(&out, ' ');
  putCommentText(&out, run.version);
  outChar(&out, '\n');
  putCommandLine(&out, run);
  outString(&out, "# Disc: ");
  if (run.discPath == nullptr) {
    outString(&out, "built-in");
  } else {
    putCommentText(&out, run.discPath);
  }
  static_assert(RANGE_BLOCK_SIZE % 1024 == 0, "blocks of whole KiB");
  outString(&out, "\n# The range read, ");
  outHex(&out, RANGE_START, 1);
  outString(&out, " up to ");
  outHex(&out, RANGE_END, 1);
  outString(&out, " in ");
  outDecimal(&out, RANGE_BLOCK_SIZE / 1024);
  outString(&out, " KiB blocks: + read, - failed, ? not read\n");

  uint32_t cursor = 0;
  // RANGE_BLOCKS, one past the last index, stands for "no unread block"; the loop stops at the
  // first one it finds.
  uint32_t firstUnread = RANGE_BLOCKS;
  for (uint32_t i = 0; i < RANGE_BLOCKS && firstUnread == RANGE_BLOCKS; ++i) {
    if (blockAt(run, i, &cursor) == nullptr) firstUnread = i;
  }
  outString(&out, "# current_pos  current_status  current_pass\n");
  if (firstUnread == RANGE_BLOCKS) {
    outHex(&out, RANGE_END, 8, true);
    outString(&out, "     +               1\n");
  } else {
    outHex(&out, RANGE_START + firstUnread * RANGE_BLOCK_SIZE, 8, true);
    outString(&out, "     ?               1\n");
  }

  outString(&out, "#      pos        size  status\n");
  // The second pass starts at block 0 again, so the cursor goes back with it.
  cursor = 0;
  uint32_t runStart = 0;
  char runStatus = statusOf(blockAt(run, 0, &cursor));
  // Runs one step past the last block: the '\0' there equals no status, so the final run is
  // written too. With blocks 0 to 2 '+' and block 3 '-', i = 3 writes an area at RANGE_START of
  // size 0xC00. The areas adjoin and cover the whole range, as parseAreas demands on reading.
  for (uint32_t i = 1; i <= RANGE_BLOCKS; ++i) {
    const char status =
        i == RANGE_BLOCKS ? '\0' : statusOf(blockAt(run, i, &cursor));
    if (status == runStatus) continue;
    putArea(&out, RANGE_START + runStart * RANGE_BLOCK_SIZE,
            (i - runStart) * RANGE_BLOCK_SIZE, runStatus);
    runStart = i;
    runStatus = status;
  }
  outFlush(&out);
}

namespace {

struct Line {
  const char* p;    // next unread byte of the line
  const char* end;  // its end (the comment, if any, cut off)
};

// '\n' is absent because parseAreas has already split the lines there; '\r' counts as space, so
// lines ending in CR LF parse as well.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The next token of the line: [*start, *start + *length), or false at its
// end.
bool nextToken(Line* line, const char** start, size_t* length) {
  while (line->p < line->end && isSpace(*line->p)) ++line->p;
  if (line->p == line->end) return false;
  *start = line->p;
  while (line->p < line->end && !isSpace(*line->p)) ++line->p;
  *length = static_cast<size_t>(line->p - *start);
  return true;
}

// A C++ integer literal, no sign, below 2^63.
bool parseNumber(const char* s, size_t length, uint64_t* value) {
  // The upper bound matters to parseAreas, whose overflow test subtracts a position from this same
  // limit.
  return readNumber(s, s + length, NumberForm::CLiteral, 0x7FFFFFFFFFFFFFFFull,
                    value);
}

bool isOneOf(char c, const char* set) {
  for (; *set != '\0'; ++set)
    if (*set == c) return true;
  return false;
}

bool fail(char* error, size_t errorSize, uint32_t lineNumber, const char* why) {
  Text text = textOver(error, errorSize);
  textPut(&text, "line ");
  textPutDecimal(&text, lineNumber);
  textPut(&text, ": ");
  textPut(&text, why);
  return false;
}

// Takes the half-open area [pos, end). The 64-bit bounds are compared and clipped before they are
// narrowed, since an area may lie far beyond 32 bits.
void markBad(BadMap* map, uint64_t pos, uint64_t end) {
  if (end <= RANGE_START || pos >= RANGE_END) return;
  const uint32_t from =
      pos < RANGE_START ? RANGE_START : static_cast<uint32_t>(pos);
  const uint32_t to = end > RANGE_END ? RANGE_END : static_cast<uint32_t>(end);
  // to - 1 is the last byte inside the area, so an area that ends on a block boundary does not
  // mark the next block. Bytes 1000 up to 1030 of the range mark blocks 0 and 1, whole.
  for (uint32_t i = (from - RANGE_START) / RANGE_BLOCK_SIZE;
       i <= (to - 1 - RANGE_START) / RANGE_BLOCK_SIZE; ++i) {
    const uint32_t bit = 1u << (i & 31);
    // Two areas can meet within one block; testing the bit first counts that block once.
    if ((map->bad[i >> 5] & bit) == 0) ++map->badBlocks;
    map->bad[i >> 5] |= bit;
  }
}

}  // namespace

namespace {

// Every area of a whole mapfile in memory, in order, to `area`; false after
// the first fault of the file (parseBadMap's), said in `error`.
bool parseAreas(const char* text, size_t length,
                void (*area)(void* context, uint64_t pos, uint64_t end,
                             char status),
                void* context, char* error, size_t errorSize) {
  const char* p = text;
  const char* const end = text + length;
  uint32_t lineNumber = 0;
  bool haveStatus = false;
  bool haveArea = false;
  uint64_t areaEnd = 0;
  while (p < end) {
    ++lineNumber;
    Line line{p, p};
    while (line.end < end && *line.end != '\n') ++line.end;
    // The last line may lack its newline.
    p = line.end < end ? line.end + 1 : end;
    // A comment starts at '#' at the start of the line or after whitespace.
    for (const char* c = line.p; c < line.end; ++c) {
      // A '#' inside a token starts no comment and stays part of the token.
      if (*c == '#' && (c == line.p || isSpace(c[-1]))) {
        line.end = c;
        break;
      }
      if (*c == '\0') return fail(error, errorSize, lineNumber, "a NUL byte");
    }
    const char* token[4];
    size_t tokenLength[4];
    uint32_t tokens = 0;
    // Four is one more than a valid line holds, enough for the checks below to see that there are
    // too many.
    while (tokens < 4 && nextToken(&line, &token[tokens], &tokenLength[tokens]))
      ++tokens;
    // Blank and comment lines are skipped but have been counted, so error messages give the line
    // of the file itself.
    if (tokens == 0) continue;
    uint64_t pos = 0;
    if (!haveStatus) {
      // current_pos current_status [current_pass]
      uint64_t pass = 1;
      // The token count is tested first: the later operands read token[1], which is unset when the
      // line has a single token.
      if (tokens > 3 || tokens < 2 ||
          !parseNumber(token[0], tokenLength[0], &pos) || tokenLength[1] != 1 ||
          !isOneOf(token[1][0], "?*/-FG+"))
        return fail(error, errorSize, lineNumber,
                    "not a status line (position, status, pass)");
      if (tokens == 3) {
        // parseNumber would also take a literal such as 0x1, so the digits are checked here. The
        // pass is validated and then dropped.
        bool decimal = tokenLength[2] <= 10;
        for (size_t i = 0; i < tokenLength[2]; ++i)
          if (token[2][i] < '0' || token[2][i] > '9') decimal = false;
        if (!decimal || !parseNumber(token[2], tokenLength[2], &pass) ||
            pass == 0)
          return fail(error, errorSize, lineNumber,
                      "the pass is not a positive decimal number");
      }
      haveStatus = true;
      continue;
    }
    uint64_t size = 0;
    // 'F' and 'G' are accepted in the status line above but not as the status of an area.
    if (tokens != 3 || !parseNumber(token[0], tokenLength[0], &pos) ||
        !parseNumber(token[1], tokenLength[1], &size) || tokenLength[2] != 1 ||
        !isOneOf(token[2][0], "?*/-+"))
      return fail(error, errorSize, lineNumber,
                  "not an area line (position, size, status)");
    if (size == 0) return fail(error, errorSize, lineNumber, "an empty area");
    // Written as a subtraction so that nothing wraps: pos is at most 2^63 - 1. Past this test pos
    // + size is exact.
    if (size > 0x7FFFFFFFFFFFFFFFull - pos)
      return fail(error, errorSize, lineNumber, "the area ends past 2^63");
    // The first area may start at any position; each later one must start exactly at areaEnd.
    // Areas out of order are reported here or as a gap.
    if (haveArea && pos < areaEnd)
      return fail(error, errorSize, lineNumber,
                  "the area overlaps the one before");
    if (haveArea && pos > areaEnd)
      return fail(error, errorSize, lineNumber,
                  "a gap between this area and the one before");
    haveArea = true;
    areaEnd = pos + size;
    area(context, pos, areaEnd, token[2][0]);
  }
  if (!haveStatus)
    return fail(error, errorSize, lineNumber + 1, "no status line");
  return true;
}

// '?' counts as bad here, like the failed statuses. Areas are counted before clipping, so areas
// can grow while badBlocks stays the same.
void badArea(void* context, uint64_t pos, uint64_t end, char status) {
  BadMap* map = static_cast<BadMap*>(context);
  if (status == '+') return;
  ++map->areas;
  markBad(map, pos, end);
}

// How bad each class is, for a block that areas of several cover.
uint8_t rankOf(char status) {
  return status == '+' ? 0 : status == '?' ? 1 : 2;
}

// What expectedArea gathers during the parse. parseAreas allows no gaps, so the two ends describe
// the whole stretch covered.
struct ExpectedAreas {
  ExpectedMap* map;
  bool any;
  uint64_t first;  // where the areas start and end: outside them, '?'
  uint64_t last;
};

void expectedArea(void* context, uint64_t pos, uint64_t end, char status) {
  ExpectedAreas* areas = static_cast<ExpectedAreas*>(context);
  // The ends are noted before the range test, so that areas outside the range still count towards
  // coverage.
  if (!areas->any) areas->first = pos;
  areas->any = true;
  areas->last = end;
  if (end <= RANGE_START || pos >= RANGE_END) return;
  const uint64_t from = pos < RANGE_START ? RANGE_START : pos;
  const uint64_t to = end > RANGE_END ? RANGE_END : end;
  const char kind = status == '+' ? '+' : status == '?' ? '?' : '-';
  for (uint32_t i = static_cast<uint32_t>((from - RANGE_START) >> 10);
       i <= static_cast<uint32_t>((to - 1 - RANGE_START) >> 10); ++i) {
    char& mine = areas->map->status[i];
    // 0 means no area has touched the block yet. After '+' and then '-' it holds '-', and a later
    // '?' leaves it so.
    if (mine == 0 || rankOf(kind) > rankOf(mine)) mine = kind;
  }
}

}  // namespace

bool parseBadMap(const char* text, size_t length, BadMap* map, char* error,
                 size_t errorSize) {
  *map = BadMap{};
  return parseAreas(text, length, badArea, map, error, errorSize);
}

bool parseExpectedMap(const char* text, size_t length, ExpectedMap* map,
                      char* error, size_t errorSize) {
  static_assert(RANGE_BLOCK_SIZE == 1024, "blocks of 1 KiB");
  for (char& status : map->status) status = 0;
  ExpectedAreas areas{map, false, 0, 0};
  if (!parseAreas(text, length, expectedArea, &areas, error, errorSize)) {
    return false;
  }
  // What no area covers whole is not tried, as ddrescue reads it.
  for (uint32_t i = 0; i < RANGE_BLOCKS; ++i) {
    const uint64_t start = RANGE_START + static_cast<uint64_t>(i) * 1024;
    const bool covered =
        areas.any && areas.first <= start && areas.last >= start + 1024;
    // If the areas start 512 bytes into a block, a '+' there becomes '?', since half of it is
    // unknown; a '-' stays, being worse.
    if (map->status[i] == 0 || (!covered && map->status[i] == '+')) {
      map->status[i] = '?';
    }
  }
  return true;
}

// Leaves *difference untouched when it returns false. If blocks 5 to 7 failed where '+' was
// expected, start is RANGE_START + 0x1400 and end RANGE_START + 0x2000.
bool expectedMapDiffers(const RunRecord& run, const ExpectedMap& map,
                        MapDifference* difference) {
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < RANGE_BLOCKS; ++i) {
    const char got = statusOf(blockAt(run, i, &cursor));
    if (got == map.status[i]) continue;
    uint32_t end = i + 1;
    while (end < RANGE_BLOCKS && map.status[end] == map.status[i] &&
           statusOf(blockAt(run, end, &cursor)) == got) {
      ++end;
    }
    difference->start = RANGE_START + i * RANGE_BLOCK_SIZE;
    difference->end = RANGE_START + end * RANGE_BLOCK_SIZE;
    difference->expected = map.status[i];
    difference->got = got;
    return true;
  }
  return false;
}

bool badMapHits(const BadMap& map, uint32_t offset) {
  if (offset >= RANGE_END || offset + RANGE_BLOCK_SIZE <= RANGE_START ||
      offset + RANGE_BLOCK_SIZE < offset)
    return false;
  const uint32_t from = offset < RANGE_START ? RANGE_START : offset;
  uint32_t to = offset + RANGE_BLOCK_SIZE;
  if (to > RANGE_END) to = RANGE_END;
  for (uint32_t i = (from - RANGE_START) / RANGE_BLOCK_SIZE;
       i <= (to - 1 - RANGE_START) / RANGE_BLOCK_SIZE; ++i) {
    // The same layout as markBad: block 37 is bit 5 of word 1.
    if ((map.bad[i >> 5] >> (i & 31)) & 1) return true;
  }
  return false;
}

}  // namespace standin
