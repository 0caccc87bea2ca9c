#include "standin/emu/linux_platform.h"

#include "standin/core/base/text.h"
#include "standin/emu/linux.h"

namespace standin::emu {
namespace {

int32_t standardError = 2;
bool standardOutputClosed = false;

int32_t openForReading(const char* path) {
  // Not blocking on a FIFO: the runner refuses it like any other non-file.
  return os::open(path, os::O_RDONLY | os::O_NONBLOCK | os::O_CLOEXEC);
}

int32_t createForWriting(const char* path) {
  // Non-blocking to open, so that a FIFO without a reader fails at once
  // (ENXIO); then blocking, so that no write is cut short by a full pipe.
  const int32_t fd = os::open(
      path,
      os::O_WRONLY | os::O_CREAT | os::O_TRUNC | os::O_NONBLOCK | os::O_CLOEXEC,
      0644);
  if (os::failed(fd)) return fd;
  const int32_t flags = os::fcntl(fd, os::F_GETFL, 0);
  const int32_t set =
      os::failed(flags)
          ? flags
          : os::fcntl(fd, os::F_SETFL,
                      static_cast<uint32_t>(flags) & ~os::O_NONBLOCK);
  if (os::failed(set)) {
    os::close(fd);
    return set;
  }
  return fd;
}

// The kind and identity of a file; its size when it is a regular one.
FileInfo describe(const os::Stat64& status) {
  const uint32_t type = status.mode & os::S_IFMT;
  FileInfo info{};
  info.kind = type == os::S_IFDIR   ? FileKind::Directory
              : type == os::S_IFREG ? FileKind::Regular
              : type == os::S_IFBLK ? FileKind::BlockDevice
                                    : FileKind::Other;
  if (info.kind == FileKind::Regular) {
    info.size = static_cast<uint64_t>(status.size);
  }
  info.device = status.device;
  info.inode = status.inode;
  if (info.kind == FileKind::BlockDevice) info.special = status.rdev;
  return info;
}

int32_t inspect(int32_t fd, FileInfo* info) {
  os::Stat64 status{};
  const int32_t done = os::fstat(fd, &status);
  if (os::failed(done)) return done;
  *info = describe(status);
  if (info->kind == FileKind::BlockDevice) {
    int64_t end = 0;
    const int32_t sought = os::seekEnd(fd, &end);
    if (os::failed(sought)) return sought;
    info->size = static_cast<uint64_t>(end);
  }
  return 0;
}

int32_t inspectPath(const char* path, FileInfo* info) {
  os::Stat64 status{};
  const int32_t done = os::stat(path, &status);
  if (os::failed(done)) return done;
  *info = describe(status);
  return 0;
}

int32_t readLink(const char* path, char* dst, uint32_t size) {
  const int32_t n = os::readlink(path, dst, size);
  if (os::failed(n)) return n;
  return static_cast<uint32_t>(n) >= size ? -os::ENAMETOOLONG : n;
}

int32_t createUnnamed(const char* directory) {
  return os::open(directory, os::O_TMPFILE | os::O_RDWR | os::O_CLOEXEC, 0644);
}

int32_t linkUnnamed(int32_t fd, const char* path) {
  // By the descriptor itself where the system lets this process (Linux
  // 6.10, or CAP_DAC_READ_SEARCH); else through its name in /proc.
  const int32_t linked = os::linkat(fd, "", static_cast<int32_t>(os::AT_FDCWD),
                                    path, os::AT_EMPTY_PATH);
  if (linked == 0 || linked == -os::EEXIST) return linked;
  char name[32];
  Text text = textOver(name, sizeof name);
  textPut(&text, "/proc/self/fd/");
  textPutDecimal(&text, fd);
  return os::linkat(static_cast<int32_t>(os::AT_FDCWD), name,
                    static_cast<int32_t>(os::AT_FDCWD), path,
                    os::AT_SYMLINK_FOLLOW);
}

int32_t position(int32_t fd, uint64_t* offset) {
  int64_t at = 0;
  const int32_t sought = os::seekCurrent(fd, &at);
  if (os::failed(sought)) return sought;
  *offset = static_cast<uint64_t>(at);
  return 0;
}

int32_t readAt(int32_t fd, uint64_t offset, void* dst, uint32_t length) {
  int32_t n;
  do {
    n = os::pread(fd, dst, length, offset);
  } while (n == -os::EINTR);
  return n;
}

int32_t write(int32_t fd, const void* src, uint32_t length) {
  if (fd == STANDARD_OUTPUT && standardOutputClosed) return -os::EBADF;
  if (fd == STANDARD_ERROR) fd = standardError;
  int32_t n;
  do {
    n = os::write(fd, src, length);
  } while (n == -os::EINTR);
  return n == 0 ? -os::ENOSPC : n;
}

int32_t close(int32_t fd) { return os::close(fd); }

// The C library's words for the errors that opening, reading and writing
// files and mapping memory can give, so that the lines read as the host
// runner's do.
struct ErrorWords {
  int32_t error;
  const char* words;
};

constexpr ErrorWords ERROR_WORDS[] = {
    {1, "Operation not permitted"},
    {2, "No such file or directory"},
    {4, "Interrupted system call"},
    {5, "Input/output error"},
    {6, "No such device or address"},
    {9, "Bad file descriptor"},
    {11, "Resource temporarily unavailable"},
    {12, "Cannot allocate memory"},
    {13, "Permission denied"},
    {16, "Device or resource busy"},
    {17, "File exists"},
    {18, "Invalid cross-device link"},
    {19, "No such device"},
    {20, "Not a directory"},
    {21, "Is a directory"},
    {22, "Invalid argument"},
    {23, "Too many open files in system"},
    {24, "Too many open files"},
    {25, "Inappropriate ioctl for device"},
    {26, "Text file busy"},
    {27, "File too large"},
    {28, "No space left on device"},
    {29, "Illegal seek"},
    {30, "Read-only file system"},
    {31, "Too many links"},
    {32, "Broken pipe"},
    {36, "File name too long"},
    {39, "Directory not empty"},
    {40, "Too many levels of symbolic links"},
    {75, "Value too large for defined data type"},
    {95, "Operation not supported"},
    {122, "Disk quota exceeded"},
};

const char* errorText(int32_t error) {
  for (const ErrorWords& entry : ERROR_WORDS) {
    if (entry.error == error) return entry.words;
  }
  return nullptr;
}

int32_t mapRegion(uintptr_t base, uint32_t size) {
  if (base % 4096 != 0 || size % 4096 != 0) return MAP_NOT_PAGE_ALIGNED;
  // The address as a hint, not MAP_FIXED: QEMU gives it when it is free and
  // never lays the region over a mapping of its own.
  const int32_t mapped = os::mmapAnonymous(static_cast<uint32_t>(base), size);
  if (static_cast<uint32_t>(mapped) == base) return 0;
  if (os::failed(mapped)) return mapped;
  os::munmap(static_cast<uint32_t>(mapped), size);
  return MAP_ADDRESS_TAKEN;
}

int32_t createExclusive(const char* path) {
  return os::open(path, os::O_WRONLY | os::O_CREAT | os::O_EXCL | os::O_CLOEXEC,
                  0644);
}

int32_t rename(const char* from, const char* to) {
  return os::rename(from, to);
}

int32_t unlink(const char* path) { return os::unlink(path); }

int32_t syncFile(int32_t fd) {
  int32_t done;
  do {
    done = os::fsync(fd);
  } while (done == -os::EINTR);
  return done;
}

int32_t read(int32_t fd, void* dst, uint32_t length) {
  int32_t n;
  do {
    n = os::read(fd, dst, length);
  } while (n == -os::EINTR);
  return n;
}

// Copies of the process by fork, which QEMU's user mode carries out as a
// fork of itself: each copy is the emulator and the image as they stand.
// The runner that checks has entered neither the program nor the shim's
// run (no console pipe, handlers or timer), so a copy sets those up and
// runs the program as a fresh process would.
struct Copy {
  int32_t pid;     // 0: a free slot
  int32_t fds[2];  // the read ends of its standard output and error; -1 at
                   // their ends
};
Copy copies[MAX_COPIES];

constexpr Copy NO_COPY = {0, {-1, -1}};

int32_t startCopy(uint32_t* number) {
  uint32_t slot = 0;
  while (slot < MAX_COPIES && copies[slot].pid != 0) ++slot;
  if (slot == MAX_COPIES) return -os::EAGAIN;
  int32_t out[2];
  int32_t err[2];
  const int32_t piped = os::pipe2(out, os::O_CLOEXEC);
  if (os::failed(piped)) return piped;
  const int32_t piped2 = os::pipe2(err, os::O_CLOEXEC);
  if (os::failed(piped2)) {
    os::close(out[0]);
    os::close(out[1]);
    return piped2;
  }
  const int32_t child = os::fork();
  if (os::failed(child)) {
    os::close(out[0]);
    os::close(out[1]);
    os::close(err[0]);
    os::close(err[1]);
    return child;
  }
  if (child == 0) {
    // The copy holds no other copy's pipes, so that each pipe ends with its
    // own copy and with the runner.
    for (Copy& other : copies) {
      for (const int32_t fd : other.fds) {
        if (other.pid != 0 && fd >= 0) os::close(fd);
      }
      other = NO_COPY;
    }
    os::close(out[0]);
    os::close(err[0]);
    if (os::failed(os::dup2(out[1], 1)) || os::failed(os::dup2(err[1], 2))) {
      os::exitGroup(7);  // a runner failure
    }
    os::close(out[1]);
    os::close(err[1]);
    return 0;
  }
  os::close(out[1]);
  os::close(err[1]);
  copies[slot] = Copy{child, {out[0], err[0]}};
  *number = slot;
  return 1;
}

// Waits for the copy in `slot`, whose output has ended: its exit status.
int32_t reap(uint32_t slot) {
  int32_t wstatus = 0;
  int32_t waited;
  do {
    waited = os::wait4(copies[slot].pid, &wstatus);
  } while (waited == -os::EINTR);
  if (os::failed(waited)) wstatus = 0x7F;  // no status: as if signal 127
  copies[slot] = NO_COPY;
  const int32_t signal = wstatus & 0x7F;
  return signal == 0 ? (wstatus >> 8) & 0xFF : 128 + signal;
}

int32_t awaitCopy(void (*output)(void*, uint32_t, int32_t, const char*, size_t),
                  void* context, uint32_t* number, int32_t* status) {
  static char buffer[65536];
  for (;;) {
    os::PollFd ready[2 * MAX_COPIES];
    uint32_t slots[2 * MAX_COPIES];
    uint32_t streams[2 * MAX_COPIES];
    uint32_t count = 0;
    for (uint32_t slot = 0; slot < MAX_COPIES; ++slot) {
      if (copies[slot].pid == 0) continue;
      for (uint32_t stream = 0; stream < 2; ++stream) {
        if (copies[slot].fds[stream] < 0) continue;
        ready[count] = os::PollFd{copies[slot].fds[stream], os::POLLIN, 0};
        slots[count] = slot;
        streams[count++] = stream;
      }
    }
    if (count == 0) return 0;
    const int32_t polled = os::poll(ready, count);
    if (polled == -os::EINTR) continue;
    if (os::failed(polled)) return polled;
    for (uint32_t i = 0; i < count; ++i) {
      if (ready[i].revents == 0) continue;
      Copy& copy = copies[slots[i]];
      int32_t& fd = copy.fds[streams[i]];
      const int32_t n = os::read(fd, buffer, sizeof buffer);
      if (n == -os::EINTR) continue;
      if (n > 0) {
        output(context, slots[i],
               streams[i] == 0 ? STANDARD_OUTPUT : STANDARD_ERROR, buffer,
               static_cast<size_t>(n));
        continue;
      }
      os::close(fd);
      fd = -1;
      if (copy.fds[0] >= 0 || copy.fds[1] >= 0) continue;
      *number = slots[i];
      *status = reap(slots[i]);
      return 1;
    }
  }
}

void stopCopies() {
  for (uint32_t slot = 0; slot < MAX_COPIES; ++slot) {
    if (copies[slot].pid == 0) continue;
    os::kill(copies[slot].pid, os::SIGKILL);
    for (const int32_t fd : copies[slot].fds) {
      if (fd >= 0) os::close(fd);
    }
    reap(slot);
  }
}

uint32_t processorCount() {
  static uint32_t mask[32];  // 1024 processors
  const int32_t size = os::schedGetaffinity(mask, sizeof mask);
  uint32_t count = 0;
  if (!os::failed(size)) {
    for (uint32_t i = 0; i < static_cast<uint32_t>(size) / 4; ++i) {
      for (uint32_t bits = mask[i]; bits != 0; bits &= bits - 1) ++count;
    }
  }
  return count != 0 ? count : 1;
}

int32_t openStream(const char* path) {
  int32_t fd;
  do {
    fd = os::open(path, os::O_RDONLY | os::O_CLOEXEC);
  } while (fd == -os::EINTR);
  return fd;
}

uint64_t monotonicMicros() {
  os::Timespec now{};
  if (os::failed(os::clockGettime(os::CLOCK_MONOTONIC, &now))) return 0;
  // Microseconds without a 64-bit division: the seconds scaled up, the
  // nanoseconds (below 10^9) divided in 32 bits.
  return static_cast<uint64_t>(static_cast<uint32_t>(now.seconds)) * 1000000u +
         static_cast<uint32_t>(now.nanoseconds) / 1000u;
}

void sleepMicros(uint64_t micros) {
  // The drive sleeps at most a minute at a time (slow:MS is at most 60000),
  // so the seconds fit 32 bits and need no 64-bit division.
  const uint32_t whole =
      micros > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(micros);
  // Until a deadline on the monotonic clock, not for a time carried over
  // from an interrupted call: when a signal comes before QEMU's user mode
  // (7.2) has made the host's nanosleep, it writes back a time left that
  // it never set, and a sleep restarted from that lasted hours (the run
  // hung, never seen by the watchdog). A deadline stays the same however
  // often the call is interrupted.
  os::Timespec deadline{};
  if (os::failed(os::clockGettime(os::CLOCK_MONOTONIC, &deadline))) {
    const os::Timespec duration{
        static_cast<int32_t>(whole / 1000000u),
        static_cast<int32_t>((whole % 1000000u) * 1000u)};
    os::nanosleep(&duration, nullptr);
    return;
  }
  deadline.seconds += static_cast<int32_t>(whole / 1000000u);
  deadline.nanoseconds += static_cast<int32_t>((whole % 1000000u) * 1000u);
  if (deadline.nanoseconds >= 1000000000) {
    deadline.nanoseconds -= 1000000000;
    ++deadline.seconds;
  }
  while (os::clockNanosleepUntil(os::CLOCK_MONOTONIC, &deadline) ==
         -os::EINTR) {
  }
}

bool isTerminal(int32_t fd) {
  if (fd == STANDARD_ERROR) fd = standardError;
  os::Termios attributes{};
  return !os::failed(os::getTerminalAttributes(fd, &attributes));
}

}  // namespace

const RunnerPlatform LINUX_PLATFORM = {RUNNER_PLATFORM_FUNCTIONS,
                                       .name = "dvdtest-emu"};

void setStandardError(int32_t fd) { standardError = fd; }

void setStandardOutputClosed() { standardOutputClosed = true; }

}  // namespace standin::emu
