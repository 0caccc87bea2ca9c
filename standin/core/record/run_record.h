// What a run did, as the runner saw it, and the plumbing its output files
// share: a sink that takes bytes, and a small buffered writer over it.
// Freestanding: the writers (mapfile, JSON report, SVG picture, summary)
// build on this and run in the emulator image too.
#ifndef STANDIN_CORE_RECORD_RUN_RECORD_H
#define STANDIN_CORE_RECORD_RUN_RECORD_H

#include <stddef.h>
#include <stdint.h>

namespace standin {

// The range the program reads and digests, in 1 KiB blocks.
inline constexpr uint32_t RANGE_START = 0x40000;
inline constexpr uint32_t RANGE_END = 0x240000;
inline constexpr uint32_t RANGE_BLOCK_SIZE = 1024;
inline constexpr uint32_t RANGE_BLOCKS =
    (RANGE_END - RANGE_START) / RANGE_BLOCK_SIZE;

// Drive result words as the program tests them.
inline constexpr uint32_t DRIVE_RESULT_OK = 1;
inline constexpr uint32_t DRIVE_RESULT_ERROR = 2;
inline constexpr uint32_t DRIVE_RESULT_TIMEOUT = 0x10;

// Who gave a block its answer.
enum class BlockOrigin : uint8_t {
  Drive,     // the drive model's own answer
  Injected,  // a fault plan (error, timeout, number, corrupt or slow)
  Real,      // a read error of the disc source (EIO from the image)
};

// One read command the program sent, in the order sent.
struct BlockRecord {
  uint32_t discOffset;
  uint32_t result;  // the drive result word
  BlockOrigin origin;
  bool corrupted;        // answered ok, with one bit of the data flipped
  uint32_t driveMicros;  // the drive's time for the command
};

struct RunRecord {
  const char* runner;    // "dvdtest", "dvdtest-emu"
  const char* version;   // the runner's version text
  const char* discPath;  // null: the built-in disc
  uint64_t discSize;
  // The identity lines as the console printed them, without the newline:
  // "Disk ID address: ...", "Game name: ...", "Company: ...",
  // "Game version: ...". Null where the program printed none.
  const char* identityLines[4];
  const BlockRecord* blocks;
  uint32_t blockCount;
  const char* digest;          // the "MD5 Sum: " digest, or null
  const char* expectedDigest;  // --expect-md5, or null
  int exitStatus;
  const char* statusMeaning;  // one phrase, e.g. "the program ended"
  // The program's stack (stack_use.h): its size (0: not measured), the
  // bytes the run used from its end down, and whether that is exact
  // (--stack-fill) or the deepest non-zero byte, a lower bound.
  uint32_t stackSize;
  uint32_t stackUsed;
  bool stackExact;
};

// How a block's answer is classed everywhere: by the drive's result word,
// a success with a flipped bit apart, and never-read blocks of the range.
enum class BlockClass : uint8_t { Ok, Corrupt, Error, Timeout, Other, Unread };

// The result word's name: "ok", "error", "timeout" or "other".
const char* driveResultName(uint32_t result);
BlockClass blockClass(const BlockRecord& block);

struct BlockCounts {
  uint32_t total;  // reads sent
  uint32_t ok;     // result 1, corrupted ones included
  uint32_t error;
  uint32_t timeout;
  uint32_t other;
  uint32_t corrupt;
  uint32_t injected;  // blocks whose answer came from the fault plan
  uint32_t real;      // read errors of the disc source
};
BlockCounts countBlocks(const RunRecord& run);

// The record of block `index` of the range (0 to RANGE_BLOCKS - 1), or
// null if the program never read it; of a block read more than once, the
// last read. `cursor` speeds up a walk in ascending order (the program's
// own order); start it at 0.
const BlockRecord* blockAt(const RunRecord& run, uint32_t index,
                           uint32_t* cursor);

// Where the writers' bytes go. A sink cannot fail: the platform notes a
// write error itself and drops the file afterwards.
struct OutputStream {
  void (*write)(void* context, const char* bytes, size_t length);
  void* context;
};

// A buffered writer over an OutputStream; flush it before it goes away.
struct Out {
  OutputStream sink;
  size_t used;
  char buffer[512];
};
void outBegin(Out* out, OutputStream sink);
void outFlush(Out* out);
inline void outChar(Out* out, char c) {
  if (out->used == sizeof out->buffer) outFlush(out);
  out->buffer[out->used++] = c;
}
void outBytes(Out* out, const char* s, size_t length);
void outStringSlow(Out* out, const char* s);
// Bytes that fit the buffer go straight in; the writers put mostly short
// constant strings, whose length the compiler knows, so that those cost a
// few stores each (the report and the picture are mostly such strings).
inline void outFew(Out* out, const char* s, size_t length) {
  if (length <= sizeof out->buffer - out->used) {
    char* to = out->buffer + out->used;
    for (size_t i = 0; i < length; ++i) to[i] = s[i];
    out->used += length;
  } else {
    outBytes(out, s, length);
  }
}
inline void outString(Out* out, const char* s) {
  if (__builtin_constant_p(__builtin_strlen(s))) {
    outFew(out, s, __builtin_strlen(s));
  } else {
    outStringSlow(out, s);
  }
}
void outDecimal(Out* out, uint64_t value);  // below 2^63
// "0x" and `digits` hex digits at least (lower case unless `upper`).
void outHex(Out* out, uint32_t value, uint32_t digits, bool upper = false);

// Length of the well-formed UTF-8 sequence at s (at most `length` bytes
// looked at), or 0 for a byte that does not start one: overlong forms,
// surrogates and values above U+10FFFF are not well-formed.
size_t utf8SequenceLength(const char* s, size_t length);

// value * span / limit, rounded down (value above limit counts as limit;
// span at most 65535), without a 64-bit division: the target's runtime has
// none. 0 when limit is 0.
uint32_t scaleDown(uint32_t value, uint32_t limit, uint32_t span);

}  // namespace standin

#endif
