#include "standin/core/files/runner_disc.h"

#include "standin/core/base/sha256.h"
#include "standin/core/base/text.h"
#include "standin/core/disc/disc.h"
#include "standin/core/disc/disc_cache.h"
#include "standin/core/disc/stdin_disc.h"
#include "standin/core/session/runner_lines.h"
#include "standin/core/session/runner_state.h"
#include "standin/core/session/say.h"

namespace standin::runner {
namespace {

int32_t discFd = -1;
const char* discPath = nullptr;
bool discBuffered = false;  // a --disc - image read whole from a pipe

// Where the image starts in its file: for a --disc - file, where standard
// input stood when the runner started, as a filter reads from there on.
// The disc cache reads through a copy of the platform that adds it.
uint64_t discStart = 0;
RunnerPlatform discPlatform;

int32_t readImageAt(int32_t fd, uint64_t offset, void* dst, uint32_t length) {
  return state.platform->readAt(fd, discStart + offset, dst, length);
}

}  // namespace

bool openDiscImage(const char* path, uint64_t* size) {
  const RunnerPlatform* platform = state.platform;
  const bool standardInput = stringEqual(path, "-");
  discBuffered = false;
  const int32_t fd =
      standardInput ? STANDARD_INPUT : platform->openForReading(path);
  if (fd < 0) {
    sayAboutFile("cannot open disc image", path, nullptr, -fd);
    return false;
  }
  // Where standard input stands, before inspect seeks a block device's
  // end to learn its size (a pipe has no position: ESPIPE).
  uint64_t at = 0;
  if (!standardInput || platform->position(fd, &at) != 0) at = 0;
  FileInfo info{};
  const char* why = nullptr;
  int32_t error = -platform->inspect(fd, &info);
  discStart = 0;
  if (error == 0 &&
      (info.kind == FileKind::Regular || info.kind == FileKind::BlockDevice)) {
    discStart = at < info.size ? at : info.size;
    info.size -= discStart;
  }
  if (error != 0) {
    // the words for the error say why
  } else if (info.kind == FileKind::Directory) {
    why = "it is a directory";
  } else if (standardInput && info.kind == FileKind::Other) {
    // A pipe: read whole now, served from memory.
    if (platform->isTerminal(fd)) {
      why = "standard input is a terminal";
    } else {
      const int32_t n = stdinDiscLoad(platform, fd);
      if (n < 0) error = -n;
      if (n == 0) why = "it is empty";
      info.size = n > 0 ? static_cast<uint64_t>(n) : 0;
      discBuffered = n > 0;
    }
  } else if (info.kind == FileKind::Other) {
    why = "it is neither a regular file nor a block device";
  } else if (info.size == 0) {
    why = "it is empty";
  } else {
    // Opening succeeds on some unreadable things; read one byte to be sure.
    uint8_t first;
    const int32_t n = platform->readAt(fd, discStart, &first, 1);
    if (n < 0) error = -n;
    if (n == 0) why = "it is empty";
  }
  if (why != nullptr || error != 0) {
    if (!standardInput) platform->close(fd);
    sayAboutFile("cannot use disc image", path, why, error);
    return false;
  }
  discFd = fd;
  discPath = path;
  *size = info.size;
  discPlatform = *platform;
  discPlatform.readAt = readImageAt;
  discCacheStart(&discPlatform, fd, info.size);
  return true;
}

void closeDiscImage() {
  if (discFd >= 0) state.platform->close(discFd);
}

void forgetStandardInputDisc() { discBuffered = false; }

bool discSha256(bool builtIn, uint64_t size, char hex[65]) {
  if (builtIn && size == BUILTIN_DISC_SIZE) {
    for (uint32_t i = 0; i < 65; ++i) hex[i] = BUILTIN_DISC_SHA256[i];
    return true;
  }
  alignas(8) static uint8_t buffer[64 * 1024];
  Sha256 sha;
  sha256Start(&sha);
  for (uint64_t at = 0; at < size;) {
    const uint32_t want = size - at < sizeof buffer
                              ? static_cast<uint32_t>(size - at)
                              : static_cast<uint32_t>(sizeof buffer);
    uint32_t got = want;
    if (builtIn) {
      readBuiltinDisc(static_cast<uint32_t>(at), buffer, want);
    } else if (discBuffered) {
      if (!stdinDiscRead(at, buffer, want)) return false;
    } else {
      const int32_t n = readImageAt(discFd, at, buffer, want);
      if (n <= 0) return false;
      got = static_cast<uint32_t>(n);
    }
    sha256Feed(&sha, buffer, got);
    at += got;
  }
  sha256End(&sha, hex);
  return true;
}

bool readDiscImage(uint64_t offset, uint8_t* dst, uint32_t length) {
  if (discBuffered) {
    if (stdinDiscRead(offset, dst, length)) return true;
    runnerSay("cannot read the disc image from standard input past its end");
    return false;
  }
  // Mostly from the drive's read-ahead window; the block alone when that
  // fails, so that what went wrong is said about this block.
  if (discCacheRead(offset, dst, length)) return true;
  // Into a buffer of our own first, so that a failed read writes nothing.
  static uint8_t buffer[4096];
  if (length > sizeof buffer) {
    runnerSay("cannot read more than 4096 bytes of the disc image at once");
    return false;
  }
  uint32_t got = 0;
  while (got < length) {
    const int32_t n =
        readImageAt(discFd, offset + got, buffer + got, length - got);
    if (n <= 0) {
      Line line;
      startSaying(&line);
      linePut(&line, "cannot read disc image ");
      linePutQuoted(&line, discPath);
      linePut(&line, " at offset ");
      linePutDecimal(&line, static_cast<int64_t>(offset + got));
      linePut(&line, ": ");
      if (n == 0) {
        linePut(&line, "it has shrunk");
      } else {
        linePutError(&line, -n);
      }
      endLine(&line);
      return false;
    }
    got += static_cast<uint32_t>(n);
  }
  discCopy(dst, buffer, length);
  return true;
}

namespace {

// "cannot VERB WHAT 'PATH': ..." for readWholeFile.
void sayCannot(const char* verb, const char* what, const char* path,
               const char* why, int32_t error) {
  char words[80];
  Text text = textOver(words, sizeof words);
  textPut(&text, "cannot ");
  textPut(&text, verb);
  textPutChar(&text, ' ');
  textPut(&text, what);
  sayAboutFile(words, path, why, error);
}

}  // namespace

bool readWholeFile(const char* path, const char* what, char* text,
                   uint32_t size, uint32_t* length) {
  static char tooLarge[48];
  const RunnerPlatform* platform = state.platform;
  const int32_t fd = platform->openForReading(path);
  if (fd < 0) {
    sayCannot("open", what, path, nullptr, -fd);
    return false;
  }
  FileInfo info{};
  int32_t error = -platform->inspect(fd, &info);
  const char* why = nullptr;
  *length = 0;
  if (error == 0 && info.kind == FileKind::Directory) {
    why = "it is a directory";
  } else if (error == 0 && info.kind != FileKind::Regular) {
    why = "it is not a regular file";
  }
  while (error == 0 && why == nullptr) {
    const uint32_t room = size - *length;
    if (room == 0) {
      uint8_t more;
      if (platform->readAt(fd, *length, &more, 1) > 0) {
        Text words = textOver(tooLarge, sizeof tooLarge);
        textPut(&words, "it is larger than ");
        textPutDecimal(&words, size);
        textPut(&words, " bytes");
        why = tooLarge;
      }
      break;
    }
    const int32_t n = platform->readAt(fd, *length, text + *length, room);
    if (n < 0) error = -n;
    if (n <= 0) break;
    *length += static_cast<uint32_t>(n);
  }
  platform->close(fd);
  if (why != nullptr || error != 0) {
    sayCannot("use", what, path, why, error);
    return false;
  }
  return true;
}

namespace {

// The mapfiles' text, read whole before the run and parsed at once.
char mapText[512 * 1024];

}  // namespace

bool loadBadMap(const char* path, BadMap* map) {
  uint32_t length = 0;
  if (!readWholeFile(path, "bad map", mapText, sizeof mapText, &length)) {
    return false;
  }
  char reason[120];
  if (!parseBadMap(mapText, length, map, reason, sizeof reason)) {
    sayAboutFile("bad --bad-map", path, reason, 0);
    return false;
  }
  return true;
}

bool loadExpectedMap(const char* path, ExpectedMap* map) {
  uint32_t length = 0;
  if (!readWholeFile(path, "expected map", mapText, sizeof mapText, &length)) {
    return false;
  }
  char reason[120];
  if (!parseExpectedMap(mapText, length, map, reason, sizeof reason)) {
    sayAboutFile("bad --expect-map", path, reason, 0);
    return false;
  }
  return true;
}

// An image shorter than what the program reads is served as it is, and
// said: the reads past its end fail.
void warnShortDisc(const char* path, uint64_t size) {
  const bool noIdentity = size < iop::DI_DISK_ID_LENGTH;
  if (size >= PROGRAM_DISC_REACH) return;
  Line line;
  startSaying(&line);
  linePut(&line, "warning: disc image ");
  linePutQuoted(&line, path);
  linePut(&line, " holds ");
  linePutDecimal(&line, static_cast<int64_t>(size));
  linePut(&line, size == 1 ? " byte" : " bytes");
  if (noIdentity) {
    linePut(&line, ", less than the disc identity (");
    linePutDecimal(&line, iop::DI_DISK_ID_LENGTH);
    linePut(&line, " bytes) and the range the program reads (up to ");
  } else {
    linePut(&line, ", less than the range the program reads (up to ");
  }
  linePutAddress(&line, PROGRAM_DISC_REACH);
  linePut(&line, "); the reads past its end fail");
  endLine(&line);
}

}  // namespace standin::runner
