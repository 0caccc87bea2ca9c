#include "standin/core/files/output_file.h"

#include "standin/core/base/text.h"

namespace standin {
namespace {

// Error numbers of Linux, the same on every architecture the runners build
// for.
constexpr int32_t ERROR_NO_ENTRY = 2;        // ENOENT
constexpr int32_t ERROR_ACCESS = 13;         // EACCES
constexpr int32_t ERROR_EXISTS = 17;         // EEXIST
constexpr int32_t ERROR_NO_SPACE = 28;       // ENOSPC
constexpr int32_t ERROR_NAME_TOO_LONG = 36;  // ENAMETOOLONG

// How many temporary names are tried before giving up, and how much of the
// target's name a temporary name keeps (so that it stays within the file
// system's limit on a name even for a target whose name is at the limit).
constexpr uint32_t TEMPORARY_NAME_TRIES = 1000;
constexpr size_t TEMPORARY_NAME_KEPT = 200;

void putReason(char* error, size_t size, const char* reason) {
  Text text = textOver(error, size);
  textPut(&text, reason);
}

void putErrorWords(const RunnerPlatform* platform, Text* text, int32_t error) {
  if (const char* words = platform->errorText(error)) {
    textPut(text, words);
  } else {
    textPut(text, "Unknown error ");
    textPutDecimal(text, error);
  }
}

void putError(const RunnerPlatform* platform, char* error, size_t size,
              const char* before, int32_t number) {
  Text text = textOver(error, size);
  textPut(&text, before);
  putErrorWords(platform, &text, number);
}

// "<dir>/.<name>.<n>.tmp" for `path` into file->temporaryPath; false when
// it does not fit.
bool temporaryName(OutputFile* file, uint32_t n) {
  const char* path = file->path;
  const size_t length = stringLength(path);
  size_t nameStart = length;
  while (nameStart > 0 && path[nameStart - 1] != '/') --nameStart;
  size_t nameLength = length - nameStart;
  if (nameLength > TEMPORARY_NAME_KEPT) nameLength = TEMPORARY_NAME_KEPT;

  Text text = textOver(file->temporaryPath, sizeof file->temporaryPath);
  textPutBytes(&text, path, nameStart);
  textPutChar(&text, '.');
  textPutBytes(&text, path + nameStart, nameLength);
  textPutChar(&text, '.');
  textPutDecimal(&text, n);
  textPut(&text, ".tmp");
  // A text that filled its buffer may have been cut short: whole, it holds
  // every byte put into it.
  size_t digits = 1;
  for (uint32_t rest = n; rest >= 10; rest /= 10) ++digits;
  return text.length == nameStart + 1 + nameLength + 1 + digits + 4;
}

bool openTemporary(OutputFile* file, char* error, size_t size) {
  for (uint32_t n = 0; n < TEMPORARY_NAME_TRIES; ++n) {
    if (!temporaryName(file, n)) {
      putError(file->platform, error, size, "", ERROR_NAME_TOO_LONG);
      return false;
    }
    const int32_t fd = file->platform->createExclusive(file->temporaryPath);
    if (fd >= 0) {
      file->fd = fd;
      file->target = OutputTarget::Temporary;
      return true;
    }
    if (fd != -ERROR_EXISTS) {
      // The directory's error is the target's: missing, not writable.
      putError(file->platform, error, size, "", -fd);
      return false;
    }
  }
  putReason(error, size,
            "cannot create a temporary file beside it: every name is taken");
  return false;
}

}  // namespace

bool outputFileOpen(OutputFile* file, const RunnerPlatform* platform,
                    const char* path, char* error, size_t size) {
  file->platform = platform;
  file->path = path;
  file->target = OutputTarget::Closed;
  file->fd = -1;
  file->error = 0;
  file->durable = true;
  file->temporaryPath[0] = '\0';
  if (size > 0) error[0] = '\0';

  if (stringEqual(path, "-")) {
    file->fd = STANDARD_OUTPUT;
    file->target = OutputTarget::StandardOutput;
    return true;
  }
  if (path[0] == '\0') {
    putReason(error, size, "the name is empty");
    return false;
  }

  // What is there now decides how it is written. Opening for reading does
  // not wait for a FIFO's writer and fails on a socket.
  const int32_t probe = platform->openForReading(path);
  if (probe >= 0) {
    FileInfo info{};
    const int32_t inspected = platform->inspect(probe, &info);
    platform->close(probe);
    if (inspected < 0) {
      putError(platform, error, size, "", -inspected);
      return false;
    }
    switch (info.kind) {
      case FileKind::Regular:
        break;
      case FileKind::Directory:
        putReason(error, size, "it is a directory");
        return false;
      case FileKind::Other:
        putReason(error, size,
                  "it is neither a regular file nor a block device");
        return false;
      case FileKind::BlockDevice: {
        const int32_t fd = platform->createForWriting(path);
        if (fd < 0) {
          putError(platform, error, size, "", -fd);
          return false;
        }
        file->fd = fd;
        file->target = OutputTarget::InPlace;
        return true;
      }
    }
  } else if (probe != -ERROR_NO_ENTRY && probe != -ERROR_ACCESS) {
    // Not there to be read for another reason: a socket (ENXIO), a path
    // through something that is not a directory, a loop of links.
    putError(platform, error, size, "", -probe);
    return false;
  }
  return openTemporary(file, error, size);
}

bool outputFileWrite(OutputFile* file, const void* bytes, uint32_t length) {
  if (file->target == OutputTarget::Closed || file->error != 0) return false;
  const char* next = static_cast<const char*>(bytes);
  while (length > 0) {
    const int32_t n = file->platform->write(file->fd, next, length);
    if (n <= 0) {
      file->error = n < 0 ? -n : ERROR_NO_SPACE;
      return false;
    }
    next += n;
    length -= static_cast<uint32_t>(n);
  }
  return true;
}

bool outputFileCommit(OutputFile* file, char* error, size_t size) {
  const RunnerPlatform* platform = file->platform;
  if (size > 0) error[0] = '\0';
  if (file->target == OutputTarget::Closed) {
    putReason(error, size, "it is not open");
    return false;
  }
  if (file->error != 0) {
    putError(platform, error, size, "", file->error);
    outputFileAbort(file);
    return false;
  }
  if (file->target == OutputTarget::StandardOutput) {
    // Written as it came; a pipe or a terminal has nothing to flush.
    file->target = OutputTarget::Closed;
    return true;
  }
  const int32_t synced = file->durable ? platform->syncFile(file->fd) : 0;
  if (synced < 0) {
    putError(platform, error, size, "", -synced);
    outputFileAbort(file);
    return false;
  }
  const int32_t closed = platform->close(file->fd);
  file->fd = -1;
  if (closed < 0) {
    putError(platform, error, size, "", -closed);
    outputFileAbort(file);
    return false;
  }
  if (file->target == OutputTarget::Temporary) {
    const int32_t renamed = platform->rename(file->temporaryPath, file->path);
    if (renamed < 0) {
      putError(platform, error, size,
               "cannot rename the temporary file over it: ", -renamed);
      outputFileAbort(file);
      return false;
    }
  }
  file->target = OutputTarget::Closed;
  return true;
}

void outputFileAbort(OutputFile* file) {
  if (file->target == OutputTarget::Closed) return;
  if (file->target != OutputTarget::StandardOutput && file->fd >= 0) {
    file->platform->close(file->fd);
  }
  if (file->target == OutputTarget::Temporary) {
    file->platform->unlink(file->temporaryPath);
  }
  file->fd = -1;
  file->target = OutputTarget::Closed;
}

}  // namespace standin
