// The runner core's platform on Linux, through the C library.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "standin/host/host.h"

namespace standin::host {
namespace {

int32_t result(ssize_t n) { return n < 0 ? -errno : static_cast<int32_t>(n); }

// Standard output was closed when the runner started (claimStandardStreams).
bool standardOutputClosed = false;

int32_t openForReading(const char* path) {
  // Non-blocking, so that a FIFO is refused instead of waiting for a
  // writer; regular files and block devices read the same either way.
  return result(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

int32_t createForWriting(const char* path) {
  // Non-blocking to open, so that a FIFO without a reader fails at once
  // (ENXIO); then blocking, so that no write is cut short by a full pipe.
  const int fd =
      ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return -errno;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

// The kind and identity of a file; its size when it is a regular one.
FileInfo describe(const struct stat& status) {
  FileInfo info{};
  info.kind = S_ISDIR(status.st_mode)   ? FileKind::Directory
              : S_ISREG(status.st_mode) ? FileKind::Regular
              : S_ISBLK(status.st_mode) ? FileKind::BlockDevice
                                        : FileKind::Other;
  if (info.kind == FileKind::Regular) {
    info.size = static_cast<uint64_t>(status.st_size);
  }
  info.device = static_cast<uint64_t>(status.st_dev);
  info.inode = static_cast<uint64_t>(status.st_ino);
  if (info.kind == FileKind::BlockDevice) {
    info.special = static_cast<uint64_t>(status.st_rdev);
  }
  return info;
}

int32_t inspect(int32_t fd, FileInfo* info) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return -errno;
  *info = describe(status);
  if (info->kind == FileKind::BlockDevice) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) return -errno;
    info->size = static_cast<uint64_t>(end);
  }
  return 0;
}

int32_t inspectPath(const char* path, FileInfo* info) {
  struct stat status;
  if (::stat(path, &status) != 0) return -errno;
  *info = describe(status);
  return 0;
}

int32_t readLink(const char* path, char* dst, uint32_t size) {
  const ssize_t n = ::readlink(path, dst, size);
  if (n < 0) return -errno;
  if (static_cast<size_t>(n) >= size) return -ENAMETOOLONG;
  return static_cast<int32_t>(n);
}

int32_t createUnnamed(const char* directory) {
  return result(::open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
}

int32_t linkUnnamed(int32_t fd, const char* path) {
  // By the descriptor itself where the system lets this process (Linux
  // 6.10, or CAP_DAC_READ_SEARCH); else through its name in /proc.
  if (::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -EEXIST;
  char name[40];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", static_cast<int>(fd));
  if (::linkat(AT_FDCWD, name, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  return -errno;
}

int32_t position(int32_t fd, uint64_t* offset) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return -errno;
  *offset = static_cast<uint64_t>(at);
  return 0;
}

int32_t readAt(int32_t fd, uint64_t offset, void* dst, uint32_t length) {
  for (;;) {
    const ssize_t n = ::pread(fd, dst, length, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return result(n);
  }
}

int32_t write(int32_t fd, const void* src, uint32_t length) {
  if (fd == STDOUT_FILENO && standardOutputClosed) return -EBADF;
  for (;;) {
    const ssize_t n = ::write(fd, src, length);
    if (n == 0) return -ENOSPC;
    if (n > 0 || errno != EINTR) return result(n);
  }
}

int32_t close(int32_t fd) { return ::close(fd) == 0 ? 0 : -errno; }

const char* errorText(int32_t error) { return std::strerror(error); }

// Regions already mapped for heaps, kept for later runs in this process
// (the tests run the program many times).
std::vector<std::pair<uintptr_t, uint32_t>> mappedRegions;

int32_t mapRegion(uintptr_t base, uint32_t size) {
  for (const auto& [mappedBase, mappedSize] : mappedRegions) {
    if (mappedBase == base && mappedSize == size) {
      std::memset(reinterpret_cast<void*>(base), 0, size);
      return 0;
    }
  }
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (base % page != 0 || size % page != 0) return MAP_NOT_PAGE_ALIGNED;
  void* mapped =
      ::mmap(reinterpret_cast<void*>(base), size, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (mapped == MAP_FAILED) return -errno;
  if (mapped != reinterpret_cast<void*>(base)) {
    ::munmap(mapped, size);  // a kernel that ignores the fixed address
    return MAP_ADDRESS_TAKEN;
  }
  mappedRegions.emplace_back(base, size);
  return 0;
}

int32_t createExclusive(const char* path) {
  return result(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
}

int32_t rename(const char* from, const char* to) {
  return ::rename(from, to) == 0 ? 0 : -errno;
}

int32_t unlink(const char* path) { return ::unlink(path) == 0 ? 0 : -errno; }

int32_t syncFile(int32_t fd) {
  for (;;) {
    if (::fsync(fd) == 0) return 0;
    if (errno != EINTR) return -errno;
  }
}

int32_t read(int32_t fd, void* dst, uint32_t length) {
  for (;;) {
    const ssize_t n = ::read(fd, dst, length);
    if (n >= 0 || errno != EINTR) return result(n);
  }
}

// A copy of the process by fork: the runner that checks has started no
// thread and mapped no heap, so the copy starts as clean as the process.
int32_t runCopy(void (*output)(void*, const char*, size_t), void* context,
                int32_t* status) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
  const pid_t child = ::fork();
  if (child < 0) {
    const int32_t error = -errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return error;
  }
  if (child == 0) {
    ::close(ends[0]);
    if (::dup2(ends[1], STDOUT_FILENO) < 0) ::_exit(7);  // a runner failure
    ::close(ends[1]);
    return 0;
  }
  ::close(ends[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output(context, buffer, static_cast<size_t>(n));
  }
  ::close(ends[0]);
  int wstatus = 0;
  while (::waitpid(child, &wstatus, 0) < 0) {
    if (errno != EINTR) return -errno;
  }
  *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return 1;
}

int32_t startCopy(int32_t* output, int32_t* copy) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
  const pid_t child = ::fork();
  if (child < 0) {
    const int32_t error = -errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return error;
  }
  if (child == 0) {
    ::close(ends[0]);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0 || ::dup2(ends[1], STDOUT_FILENO) < 0 ||
        ::dup2(nowhere, STDERR_FILENO) < 0) {
      ::_exit(7);  // a runner failure
    }
    ::close(nowhere);
    ::close(ends[1]);
    return 0;
  }
  ::close(ends[1]);
  *output = ends[0];
  *copy = child;
  return 1;
}

int32_t waitCopy(int32_t copy, int32_t* status) {
  int wstatus = 0;
  while (::waitpid(copy, &wstatus, 0) < 0) {
    if (errno != EINTR) return -errno;
  }
  *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return 0;
}

uint32_t processorCount() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<uint32_t>(CPU_COUNT(&set));
  }
  return 1;
}

uint64_t monotonicMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u +
         static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void sleepMicros(uint64_t micros) {
  timespec left{static_cast<time_t>(micros / 1000000u),
                static_cast<long>(micros % 1000000u) * 1000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool isTerminal(int32_t fd) { return ::isatty(fd) == 1; }

}  // namespace

void claimStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open takes the lowest free number, which is fd.
    if (::open("/dev/null", O_RDWR) == fd && fd == STDOUT_FILENO) {
      standardOutputClosed = true;
    }
  }
}

const RunnerPlatform LINUX_PLATFORM = {RUNNER_PLATFORM_FUNCTIONS,
                                       .name = "dvdtest"};

}  // namespace standin::host
