#include "standin/core/files/output_file.h"

#include "standin/core/base/text.h"

namespace standin {
namespace {

// Error numbers of Linux, the same on every architecture the runners build
// for.
constexpr int32_t ERROR_INTERRUPTED = 4;     // EINTR
constexpr int32_t ERROR_NO_DEVICE = 6;       // ENXIO
constexpr int32_t ERROR_EXISTS = 17;         // EEXIST
constexpr int32_t ERROR_IS_DIRECTORY = 21;   // EISDIR
constexpr int32_t ERROR_INVALID = 22;        // EINVAL
constexpr int32_t ERROR_NO_SPACE = 28;       // ENOSPC
constexpr int32_t ERROR_BROKEN_PIPE = 32;    // EPIPE
constexpr int32_t ERROR_NAME_TOO_LONG = 36;  // ENAMETOOLONG
constexpr int32_t ERROR_NOT_SUPPORTED = 95;  // EOPNOTSUPP

// How many temporary names are tried before giving up, and how much of the
// target's name a temporary name keeps (so that it stays within the file
// system's limit on a name even for a target whose name is at the limit).
constexpr uint32_t TEMPORARY_NAME_TRIES = 1000;
constexpr size_t TEMPORARY_NAME_KEPT = 200;

// The files open now, for outputFileAbandonAll: a slot is filled before
// the file has anything to remove and emptied after it has nothing left.
constexpr uint32_t OPEN_FILE_SLOTS = 8;
OutputFile* volatile openFiles[OPEN_FILE_SLOTS];

void enlist(OutputFile* file) {
  for (OutputFile* volatile& slot : openFiles) {
    if (slot == nullptr) {
      slot = file;
      return;
    }
  }
}

void unlist(OutputFile* file) {
  for (OutputFile* volatile& slot : openFiles) {
    if (slot == file) slot = nullptr;
  }
}

void putReason(char* error, size_t size, const char* reason) {
  Text text = textOver(error, size);
  textPut(&text, reason);
}

// "<dir>/.<name>.<n>.tmp" for the target into file->temporaryPath; false
// when it does not fit.
bool temporaryName(OutputFile* file, uint32_t n) {
  const char* path = file->targetPath;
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

// A named temporary file beside the target, open as *fd: 0, or an error
// number (-1: every name is taken).
int32_t createTemporary(OutputFile* file, int32_t* fd) {
  for (uint32_t n = 0; n < TEMPORARY_NAME_TRIES; ++n) {
    if (!temporaryName(file, n)) return ERROR_NAME_TOO_LONG;
    const int32_t created =
        file->platform->createExclusive(file->temporaryPath);
    if (created >= 0) {
      *fd = created;
      file->named = true;
      return 0;
    }
    // The folder's error is the target's: missing, not writable.
    if (created != -ERROR_EXISTS) return -created;
  }
  return -1;
}

bool sayCreateFailed(OutputFile* file, int32_t failed, char* error,
                     size_t size) {
  if (failed == -1) {
    putReason(error, size,
              "cannot create a temporary file beside it: every name is taken");
  } else {
    putErrorText(file->platform, error, size, "", failed);
  }
  return false;
}

// The folder of the target, for a file without a name in it.
void targetFolder(const OutputFile* file, char* folder, size_t size) {
  const char* path = file->targetPath;
  size_t nameStart = stringLength(path);
  while (nameStart > 0 && path[nameStart - 1] != '/') --nameStart;
  Text text = textOver(folder, size);
  if (nameStart == 0) {
    textPut(&text, ".");
  } else {
    textPutBytes(&text, path, nameStart);
  }
}

bool openWhole(OutputFile* file, char* error, size_t size) {
  static char folder[OUTPUT_FILE_PATH_SIZE];
  targetFolder(file, folder, sizeof folder);
  enlist(file);
  const int32_t fd = file->platform->createUnnamed(folder);
  if (fd >= 0) {
    file->fd = fd;
    file->target = OutputTarget::Unnamed;
    return true;
  }
  if (fd != -ERROR_NOT_SUPPORTED && fd != -ERROR_IS_DIRECTORY &&
      fd != -ERROR_INVALID) {
    unlist(file);
    putErrorText(file->platform, error, size, "", -fd);
    return false;
  }
  int32_t named = -1;
  const int32_t failed = createTemporary(file, &named);
  if (failed != 0) {
    unlist(file);
    return sayCreateFailed(file, failed, error, size);
  }
  file->fd = named;
  file->target = OutputTarget::Temporary;
  return true;
}

// Renames the named temporary over the target: 0, or an error number
// (the temporary is then removed).
int32_t renameOver(OutputFile* file) {
  const int32_t renamed =
      file->platform->rename(file->temporaryPath, file->targetPath);
  if (renamed < 0) file->platform->unlink(file->temporaryPath);
  file->named = false;
  return renamed < 0 ? -renamed : 0;
}

// The bytes of a file without a name copied into a named temporary, for a
// system that cannot give it a name: 0, or an error number.
int32_t copyToTemporary(OutputFile* file) {
  static uint8_t chunk[64 * 1024];
  int32_t copy = -1;
  const int32_t failed = createTemporary(file, &copy);
  if (failed != 0) return failed;
  const RunnerPlatform* platform = file->platform;
  int32_t error = 0;
  for (uint64_t offset = 0; error == 0;) {
    const int32_t n = platform->readAt(file->fd, offset, chunk, sizeof chunk);
    if (n < 0) error = -n;
    if (n <= 0) break;
    for (int32_t done = 0; done < n && error == 0;) {
      const int32_t w =
          platform->write(copy, chunk + done, static_cast<uint32_t>(n - done));
      if (w <= 0) error = w < 0 ? -w : ERROR_NO_SPACE;
      if (w > 0) done += w;
    }
    offset += static_cast<uint64_t>(n);
  }
  if (error == 0 && file->durable) {
    const int32_t synced = platform->syncFile(copy);
    if (synced < 0) error = -synced;
  }
  const int32_t closed = platform->close(copy);
  if (error == 0 && closed < 0) error = -closed;
  if (error != 0) {
    platform->unlink(file->temporaryPath);
    file->named = false;
    return error;
  }
  return renameOver(file);
}

// Gives the file without a name the target's name: 0, or an error number.
int32_t nameUnnamed(OutputFile* file) {
  const RunnerPlatform* platform = file->platform;
  // Where there is nothing by the target's name, the file takes it at once.
  int32_t linked = platform->linkUnnamed(file->fd, file->targetPath);
  if (linked == 0) return 0;
  for (uint32_t n = 0; linked == -ERROR_EXISTS && n < TEMPORARY_NAME_TRIES;
       ++n) {
    if (!temporaryName(file, n)) return ERROR_NAME_TOO_LONG;
    linked = platform->linkUnnamed(file->fd, file->temporaryPath);
    if (linked == 0) {
      file->named = true;
      return renameOver(file);
    }
  }
  if (linked == -ERROR_EXISTS) return -1;
  // No way to name it here (no /proc, no permission): copied instead.
  return copyToTemporary(file);
}

}  // namespace

bool outputFileOpen(OutputFile* file, const RunnerPlatform* platform,
                    const char* path, char* error, size_t size) {
  static OutputPlace place;
  if (!placeOutput(platform, path, &place, error, size)) {
    file->platform = platform;
    file->path = path;
    file->target = OutputTarget::Closed;
    file->fd = -1;
    return false;
  }
  return outputFileOpenPlace(file, platform, path, place, error, size);
}

bool outputFileOpenPlace(OutputFile* file, const RunnerPlatform* platform,
                         const char* path, const OutputPlace& place,
                         char* error, size_t size) {
  file->platform = platform;
  file->path = path;
  file->target = OutputTarget::Closed;
  file->fd = -1;
  file->error = 0;
  file->durable = true;
  file->named = false;
  file->temporaryPath[0] = '\0';
  if (size > 0) error[0] = '\0';
  Text target = textOver(file->targetPath, sizeof file->targetPath);
  textPut(&target, place.target);

  switch (place.way) {
    case OutputWay::StandardOutput:
    case OutputWay::StandardError:
      file->fd = place.way == OutputWay::StandardOutput ? STANDARD_OUTPUT
                                                        : STANDARD_ERROR;
      file->target = OutputTarget::StandardOutput;
      return true;
    case OutputWay::Stream:
    case OutputWay::InPlace: {
      const int32_t fd = platform->createForWriting(
          place.way == OutputWay::Stream ? path : file->targetPath);
      if (fd == -ERROR_NO_DEVICE) {
        putReason(error, size, "it is a FIFO that no one reads, or a socket");
        return false;
      }
      if (fd < 0) {
        putErrorText(platform, error, size, "", -fd);
        return false;
      }
      file->fd = fd;
      file->target = place.way == OutputWay::Stream ? OutputTarget::Stream
                                                    : OutputTarget::InPlace;
      return true;
    }
    case OutputWay::Whole:
      break;
  }
  return openWhole(file, error, size);
}

bool outputFileWrite(OutputFile* file, const void* bytes, uint32_t length) {
  if (file->target == OutputTarget::Closed || file->error != 0) return false;
  const char* next = static_cast<const char*>(bytes);
  while (length > 0) {
    const int32_t n = file->platform->write(file->fd, next, length);
    if (n == -ERROR_INTERRUPTED) continue;
    if (n <= 0) {
      file->error = n < 0 ? -n : ERROR_NO_SPACE;
      return false;
    }
    next += n;
    length -= static_cast<uint32_t>(n);
  }
  return true;
}

bool outputFileIsStream(const OutputFile* file) {
  return file->target == OutputTarget::Stream ||
         file->target == OutputTarget::StandardOutput;
}

bool outputFileReaderGone(const OutputFile* file) {
  return outputFileIsStream(file) && file->error == ERROR_BROKEN_PIPE;
}

bool outputFileCommit(OutputFile* file, char* error, size_t size) {
  const RunnerPlatform* platform = file->platform;
  if (size > 0) error[0] = '\0';
  if (file->target == OutputTarget::Closed) {
    putReason(error, size, "it is not open");
    return false;
  }
  if (file->error != 0) {
    putErrorText(platform, error, size, "", file->error);
    outputFileAbandon(file);
    return false;
  }
  if (file->target == OutputTarget::StandardOutput) {
    // Written as it came; a pipe or a terminal has nothing to flush.
    file->target = OutputTarget::Closed;
    return true;
  }
  const bool whole = file->target == OutputTarget::Unnamed ||
                     file->target == OutputTarget::Temporary;
  const int32_t synced = file->durable && file->target != OutputTarget::Stream
                             ? platform->syncFile(file->fd)
                             : 0;
  if (synced < 0) {
    putErrorText(platform, error, size, "", -synced);
    outputFileAbandon(file);
    return false;
  }
  if (file->target == OutputTarget::Unnamed) {
    const int32_t failed = nameUnnamed(file);
    if (failed != 0) {
      if (failed == -1) {
        putReason(error, size,
                  "cannot create a temporary file beside it: every name is "
                  "taken");
      } else {
        putErrorText(platform, error, size,
                     "cannot rename the temporary file over it: ", failed);
      }
      outputFileAbandon(file);
      return false;
    }
  }
  const int32_t closed = platform->close(file->fd);
  file->fd = -1;
  if (closed < 0 && file->target != OutputTarget::Unnamed) {
    putErrorText(platform, error, size, "", -closed);
    outputFileAbandon(file);
    return false;
  }
  if (file->target == OutputTarget::Temporary) {
    const int32_t failed = renameOver(file);
    if (failed != 0) {
      putErrorText(platform, error, size,
                   "cannot rename the temporary file over it: ", failed);
      outputFileAbandon(file);
      return false;
    }
  }
  if (whole) unlist(file);
  file->target = OutputTarget::Closed;
  return true;
}

void outputFileAbandon(OutputFile* file) {
  if (file->target == OutputTarget::Closed) return;
  if (file->target != OutputTarget::StandardOutput && file->fd >= 0) {
    file->platform->close(file->fd);
  }
  if (file->named) file->platform->unlink(file->temporaryPath);
  file->named = false;
  unlist(file);
  file->fd = -1;
  file->target = OutputTarget::Closed;
}

void outputFileAbandonAll() {
  for (OutputFile* volatile& slot : openFiles) {
    OutputFile* file = slot;
    if (file == nullptr) continue;
    slot = nullptr;
    if (file->fd >= 0) file->platform->close(file->fd);
    file->fd = -1;
    if (file->named) file->platform->unlink(file->temporaryPath);
    file->named = false;
  }
}

}  // namespace standin
