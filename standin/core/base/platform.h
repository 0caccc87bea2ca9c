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
  // For --check, one image a run: starts a copy of this process, as fork
  // does, whose standard output is a pipe. In the copy it returns 0: the
  // copy goes on to run the program for one image (its static data still
  // as the process started, since the runner that checks never runs the
  // program itself). In the runner it hands everything the copy writes to
  // standard output to `output`, waits for the copy to end and returns 1
  // with *status its exit status (128 + the signal that ended it). A
  // negated error when no copy could be started.
  int32_t (*runCopy)(void (*output)(void* context, const char* bytes,
                                    size_t length),
                     void* context, int32_t* status);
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
  // For --sweep, many copies at once: starts a copy of this process, as
  // fork does, whose standard output is a pipe and whose standard error
  // goes nowhere (/dev/null). In the copy it returns 0. In the runner it
  // returns 1 with *output the pipe's end to read the copy's standard
  // output from and *copy the copy's number for waitCopy. A negated error
  // when no copy could be started.
  int32_t (*startCopy)(int32_t* output, int32_t* copy);
  // Waits for the copy `copy` to end: 0 with *status its exit status (128 +
  // the signal that ended it), or a negated error.
  int32_t (*waitCopy)(int32_t copy, int32_t* status);
  // The processors this process may run on (at least 1).
  uint32_t (*processorCount)();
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
  .sleepMicros = sleepMicros, .isTerminal = isTerminal, .runCopy = runCopy, \
  .inspectPath = inspectPath, .readLink = readLink,                         \
  .createUnnamed = createUnnamed, .linkUnnamed = linkUnnamed,               \
  .position = position, .startCopy = startCopy, .waitCopy = waitCopy,       \
  .processorCount = processorCount

}  // namespace standin

#endif
