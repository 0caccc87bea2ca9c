// What the runner core needs from the system it runs on: files, its two
// output streams, words for error numbers and memory for the program's
// heaps. The host runner supplies it with the C library (standin/host), the
// emulator with the system calls QEMU provides (standin/emu). Everything
// else the runners do, they do through the core
// (standin/core/session/runner.h).
//
// Errors are error numbers of the system (errno values); a function that
// can fail returns the number negated.
#ifndef STANDIN_CORE_BASE_PLATFORM_H
#define STANDIN_CORE_BASE_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

namespace standin {

enum class FileKind : uint8_t {
  Regular,
  BlockDevice,
  Directory,
  Other,  // a FIFO, a character device, a socket
};

// What a file is, and which: two names are the same file when they give the
// same device and inode (a block device: the same device number).
struct FileInfo {
  FileKind kind;
  uint64_t size;     // of a regular file or a block device; else 0
  uint64_t device;   // of the file system holding it
  uint64_t inode;    // within that file system
  uint64_t special;  // a block device's own device number
};

// Whether two files looked at are one: the same inode of one file system,
// or two nodes of one block device.
inline bool sameFile(const FileInfo& a, const FileInfo& b) {
  if (a.kind == FileKind::BlockDevice && b.kind == FileKind::BlockDevice) {
    return a.special == b.special;
  }
  return a.device == b.device && a.inode == b.inode;
}

// The descriptors of the runner's own output: the program's console goes to
// standard output, the runner's lines and the trace to standard error.
inline constexpr int32_t STANDARD_INPUT = 0;  // a --disc - image
inline constexpr int32_t STANDARD_OUTPUT = 1;
inline constexpr int32_t STANDARD_ERROR = 2;

// Results of RunnerPlatform::mapRegion besides 0 and a negated error.
inline constexpr int32_t MAP_NOT_PAGE_ALIGNED = -10000;
inline constexpr int32_t MAP_ADDRESS_TAKEN = -10001;

// The most copies RunnerPlatform::startCopy keeps running at once.
inline constexpr uint32_t MAX_COPIES = 64;

struct RunnerPlatform {
  // Opens `path` for reading, without waiting for a writer when it is a
  // FIFO: a descriptor, or a negated error.
  int32_t (*openForReading)(const char* path);
  // Creates or empties `path` for writing (mode 0644), without waiting for
  // a reader when it is a FIFO (ENXIO when it has none): a blocking
  // descriptor, or a negated error.
  int32_t (*createForWriting)(const char* path);
  // The kind and size of an open file: 0, or a negated error.
  int32_t (*inspect)(int32_t fd, FileInfo* info);
  // Reads up to `length` bytes at `offset`: how many (0 at the end of the
  // file), or a negated error. An interrupted read is retried.
  int32_t (*readAt)(int32_t fd, uint64_t offset, void* dst, uint32_t length);
  // Writes some of the bytes (length > 0): how many, never 0, or a negated
  // error. An interrupted write is retried.
  int32_t (*write)(int32_t fd, const void* src, uint32_t length);
  // 0, or a negated error.
  int32_t (*close)(int32_t fd);
  // The system's words for an error number, as strerror gives them; null
  // when it has none.
  const char* (*errorText)(int32_t error);
  // Makes [base, base + size) zeroed memory the program may use, for a
  // heap: 0, a negated error, or one of the MAP_ results.
  int32_t (*mapRegion)(uintptr_t base, uint32_t size);
  // Creates `path` for writing (mode 0644), failing with EEXIST when there
  // is anything by that name: a descriptor, or a negated error.
  int32_t (*createExclusive)(const char* path);
  // Renames `from` to `to`, replacing what was there: 0, or a negated error.
  int32_t (*rename)(const char* from, const char* to);
  // Removes `path`: 0, or a negated error.
  int32_t (*unlink)(const char* path);
  // Flushes an open file to its device (fsync): 0, or a negated error.
  int32_t (*syncFile)(int32_t fd);
  // Reads up to `length` bytes from where the file stands (a pipe has no
  // offsets): how many (0 at its end), or a negated error. An interrupted
  // read is retried.
  int32_t (*read)(int32_t fd, void* dst, uint32_t length);
  // CLOCK_MONOTONIC in microseconds.
  uint64_t (*monotonicMicros)();
  // Sleeps for `micros` microseconds (the drive's time, not the
  // program's), the whole of it even when a signal interrupts the sleep.
  void (*sleepMicros)(uint64_t micros);
  // Whether `fd` is a terminal.
  bool (*isTerminal)(int32_t fd);
  // For --check, one image a run, and --sweep, one point a run, several
  // at a time: starts a copy of this
  // process, as fork does, whose standard output and standard error are
  // pipes the runner reads. In the copy it returns 0: the copy goes on to
  // run the program for one image (its static data still as the process
  // started, since the runner that checks never runs the program itself).
  // In the runner it returns 1 with *copy the copy's number, below
  // MAX_COPIES, which no other running copy has. A negated error when no
  // copy could be started (EAGAIN: MAX_COPIES are running).
  int32_t (*startCopy)(uint32_t* copy);
  // Hands everything the running copies write to `output`, as it comes,
  // with the stream it was written to (STANDARD_OUTPUT or STANDARD_ERROR),
  // until one of them has ended: 1 with *copy its number (free again) and
  // *status its exit status (128 + the signal that ended it); 0 when no
  // copy is running; a negated error.
  int32_t (*awaitCopy)(void (*output)(void* context, uint32_t copy,
                                      int32_t stream, const char* bytes,
                                      size_t length),
                       void* context, uint32_t* copy, int32_t* status);
  // Ends every running copy (SIGKILL) and waits for it.
  void (*stopCopies)();
  // The processors this process may run on: at least 1.
  uint32_t (*processorCount)();
  // Opens `path` for reading as a stream, waiting for a writer when it is
  // a FIFO (a list given through one): a descriptor, or a negated error.
  int32_t (*openStream)(const char* path);
  // What `path` names, links followed (stat): 0, or a negated error. The
  // size of a block device is not known this way (0).
  int32_t (*inspectPath)(const char* path, FileInfo* info);
  // The target of the symbolic link `path`, not NUL-terminated, into dst:
  // its length (at most size - 1, else ENAMETOOLONG), or a negated error
  // (EINVAL: `path` is not a link).
  int32_t (*readLink)(const char* path, char* dst, uint32_t size);
  // Creates a file without a name in the directory `directory`, for reading
  // and writing (mode 0644, O_TMPFILE): a descriptor, or a negated error
  // (EOPNOTSUPP, EISDIR or EINVAL where the system or file system has no
  // such files).
  int32_t (*createUnnamed)(const char* directory);
  // Gives the file without a name open as `fd` the name `path`, failing
  // with EEXIST when there is anything by that name: 0, or a negated error.
  int32_t (*linkUnnamed)(int32_t fd, const char* path);
  // Where reads of `fd` stand (lseek's current offset): 0 with *offset, or
  // a negated error (ESPIPE on a pipe).
  int32_t (*position)(int32_t fd, uint64_t* offset);
  // The runner's name, for its reports: "dvdtest" or "dvdtest-emu".
  const char* name;
};

// A platform's table from functions of these names in the adapter's own
// namespace, one for every member but the name, in the members' order:
//   const RunnerPlatform LINUX_PLATFORM = {RUNNER_PLATFORM_FUNCTIONS,
//                                          .name = "dvdtest"};
// So every adapter supplies the whole interface under the same names.
#define RUNNER_PLATFORM_FUNCTIONS                                           \
  .openForReading = openForReading, .createForWriting = createForWriting,   \
  .inspect = inspect, .readAt = readAt, .write = write, .close = close,     \
  .errorText = errorText, .mapRegion = mapRegion,                           \
  .createExclusive = createExclusive, .rename = rename, .unlink = unlink,   \
  .syncFile = syncFile, .read = read, .monotonicMicros = monotonicMicros,   \
  .sleepMicros = sleepMicros, .isTerminal = isTerminal,                     \
  .startCopy = startCopy, .awaitCopy = awaitCopy, .stopCopies = stopCopies, \
  .processorCount = processorCount, .openStream = openStream,               \
  .inspectPath = inspectPath, .readLink = readLink,                         \
  .createUnnamed = createUnnamed, .linkUnnamed = linkUnnamed,               \
  .position = position

}  // namespace standin

#endif
