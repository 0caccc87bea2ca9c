// The Linux system calls the emulator shim makes, as QEMU's user mode offers
// them to a big-endian ARM EABI process: `svc 0` with the call number in r7,
// up to six argument words in r0-r5 and the result, or a negated errno, in
// r0. Every wrapper returns the raw result; a value from -4095 to -1 is an
// error.
#ifndef STANDIN_EMU_LINUX_H
#define STANDIN_EMU_LINUX_H

#include <stddef.h>
#include <stdint.h>

namespace standin::emu::os {

extern "C" int32_t __linuxSyscall(uint32_t a0, uint32_t a1, uint32_t a2,
                                  uint32_t a3, uint32_t a4, uint32_t a5,
                                  uint32_t number);

// Call numbers of the ARM EABI.
enum : uint32_t {
  NR_FORK = 2,
  NR_READ = 3,
  NR_WRITE = 4,
  NR_OPEN = 5,
  NR_CLOSE = 6,
  NR_UNLINKAT = 328,
  NR_RENAMEAT = 329,
  NR_FSYNC = 118,
  NR_IOCTL = 54,
  NR_NANOSLEEP = 162,
  NR_CLOCK_GETTIME = 263,
  NR_CLOCK_NANOSLEEP = 265,
  NR_LLSEEK = 140,
  NR_MUNMAP = 91,
  NR_MPROTECT = 125,
  NR_DUP2 = 63,
  NR_SETITIMER = 104,
  NR_WAIT4 = 114,
  NR_RT_SIGACTION = 174,
  NR_PREAD64 = 180,
  NR_SIGALTSTACK = 186,
  NR_MMAP2 = 192,
  NR_FSTAT64 = 197,
  NR_FCNTL64 = 221,
  NR_EXIT_GROUP = 248,
  NR_PIPE2 = 359,
  NR_SCHED_GETAFFINITY = 242,
  NR_READLINK = 85,
  NR_GETPID = 20,
  NR_STAT64 = 195,
  NR_LINKAT = 330,
  NR_KILL = 37,
  NR_POLL = 168,
};

// Flags, as the ARM ABI numbers them (some differ from other architectures).
enum : uint32_t {
  O_RDONLY = 0,
  O_WRONLY = 01,
  O_RDWR = 02,
  O_CREAT = 0100,
  O_EXCL = 0200,
  O_TRUNC = 01000,
  O_NONBLOCK = 04000,
  O_CLOEXEC = 02000000,
  O_DIRECT = 0200000,
  O_LARGEFILE = 0400000,
  O_DIRECTORY = 040000,
  O_TMPFILE = 020000000 | O_DIRECTORY,
  AT_SYMLINK_FOLLOW = 0x400,
  AT_EMPTY_PATH = 0x1000,
  WHENCE_CURRENT = 1,  // SEEK_CUR
  F_GETFL = 3,
  F_SETFL = 4,
  F_SETOWN = 8,
  O_ASYNC = 020000,  // FASYNC: SIGIO when data arrives
  TCGETS = 0x5401,
  F_DUPFD_CLOEXEC = 1030,
  F_SETPIPE_SZ = 1031,
  F_GETPIPE_SZ = 1032,
  SEEK_END = 2,
  PROT_READ = 1,
  PROT_WRITE = 2,
  MAP_PRIVATE = 0x02,
  MAP_FIXED = 0x10,
  MAP_ANONYMOUS = 0x20,
  SA_SIGINFO = 0x00000004,
  SA_ONSTACK = 0x08000000,
  SA_RESTORER = 0x04000000,
  SA_NODEFER = 0x40000000,
  SIGILL = 4,
  SIGBUS = 7,
  SIGSEGV = 11,
  SIGIO = 29,
  SIGKILL = 9,
  SIGPIPE = 13,
  SIGALRM = 14,
  SIGXFSZ = 25,
  SIGPROF = 27,
  ITIMER_REAL = 0,
  ITIMER_PROF = 2,
  CLOCK_MONOTONIC = 1,
  TIMER_ABSTIME = 1,
  S_IFMT = 0170000,
  S_IFDIR = 0040000,
  S_IFREG = 0100000,
  S_IFBLK = 0060000,
  POLLIN = 0x001,
};

// Error numbers; a failed call returns the negated number.
enum : int32_t {
  EINTR = 4,
  EBADF = 9,
  EAGAIN = 11,
  EEXIST = 17,
  ENOSPC = 28,
  ENAMETOOLONG = 36,
};

// One descriptor poll watches, as the kernel lays it out.
struct PollFd {
  int32_t fd;
  int16_t events;
  int16_t revents;
};

inline bool failed(int32_t result) { return result < 0 && result >= -4095; }

// The kernel's own sigaction record (not the C library's).
struct KernelSigaction {
  void (*handler)(int, void*, void*);
  uint32_t flags;
  void (*restorer)();
  uint32_t mask[2];
};

struct SignalStack {
  void* base;
  int32_t flags;
  uint32_t size;
};

struct Itimerval {
  int32_t intervalSeconds;
  int32_t intervalMicroseconds;
  int32_t valueSeconds;
  int32_t valueMicroseconds;
};

// The start of siginfo_t, for SIGSEGV and SIGBUS.
struct SignalInfo {
  int32_t signal;
  int32_t error;
  int32_t code;
  uint32_t address;  // the data address that faulted
};

// The registers of an interrupted context, as the kernel lays out
// struct sigcontext on ARM.
struct MachineContext {
  uint32_t trapNumber;
  uint32_t errorCode;
  uint32_t oldMask;
  uint32_t r[13];  // r0-r12 (r11 is the frame pointer, r12 ip)
  uint32_t sp;
  uint32_t lr;
  uint32_t pc;
  uint32_t cpsr;
  uint32_t faultAddress;
};

// struct ucontext up to and including the registers.
struct UserContext {
  uint32_t flags;
  uint32_t link;
  SignalStack stack;
  MachineContext machine;
};

// struct stat64 of the ARM EABI, with the members the shim reads named.
struct Stat64 {
  uint64_t device;
  uint8_t pad0[4];
  uint32_t shortInode;
  uint32_t mode;
  uint32_t links;
  uint32_t uid;
  uint32_t gid;
  uint64_t rdev;
  uint8_t pad3[4];
  int64_t size;  // 8-aligned, so at offset 48
  uint8_t times[40];
  uint64_t inode;
};
static_assert(offsetof(Stat64, rdev) == 32);
static_assert(offsetof(Stat64, size) == 48);
static_assert(offsetof(Stat64, inode) == 96);
static_assert(sizeof(Stat64) == 104);

// struct timespec of the 32-bit ABI (the calls without the 64 suffix).
struct Timespec {
  int32_t seconds;
  int32_t nanoseconds;
};

// Room for the kernel's struct termios (36 bytes on ARM), which only
// TCGETS's answer fills.
struct Termios {
  uint8_t bytes[64];
};

// The handler value that ignores a signal.
inline constexpr uintptr_t SIG_IGN = 1;

// The trampoline every handler returns through: rt_sigreturn.
extern "C" void __linuxSignalReturn();

// Resumes an interrupted context (r0-r15 in order, then its flags) without
// rt_sigreturn: only from a handler that changed no signal mask on entry
// (SA_NODEFER, an empty mask).
extern "C" [[noreturn]] void __linuxResume(const uint32_t* registers,
                                           uint32_t cpsr);

inline int32_t call(uint32_t number, uint32_t a0 = 0, uint32_t a1 = 0,
                    uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0,
                    uint32_t a5 = 0) {
  return __linuxSyscall(a0, a1, a2, a3, a4, a5, number);
}

inline uint32_t word(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

inline int32_t write(int32_t fd, const void* data, uint32_t length) {
  return call(NR_WRITE, fd, word(data), length);
}
inline int32_t read(int32_t fd, void* data, uint32_t length) {
  return call(NR_READ, fd, word(data), length);
}
inline int32_t open(const char* path, uint32_t flags, uint32_t mode = 0) {
  return call(NR_OPEN, word(path), flags | O_LARGEFILE, mode);
}
inline int32_t close(int32_t fd) { return call(NR_CLOSE, fd); }
// The bytes of the CPU mask the kernel filled, or a negated error.
inline int32_t schedGetaffinity(void* mask, uint32_t size) {
  return call(NR_SCHED_GETAFFINITY, 0, size, word(mask));
}
// Paths relative to the working directory (AT_FDCWD).
inline constexpr uint32_t AT_FDCWD = static_cast<uint32_t>(-100);
inline int32_t rename(const char* from, const char* to) {
  return call(NR_RENAMEAT, AT_FDCWD, word(from), AT_FDCWD, word(to));
}
inline int32_t unlink(const char* path) {
  return call(NR_UNLINKAT, AT_FDCWD, word(path), 0);
}
inline int32_t getpid() { return call(NR_GETPID); }
inline int32_t fsync(int32_t fd) { return call(NR_FSYNC, fd); }
inline int32_t dup2(int32_t fd, int32_t target) {
  return call(NR_DUP2, fd, target);
}
inline int32_t fcntl(int32_t fd, uint32_t command, uint32_t argument) {
  return call(NR_FCNTL64, fd, command, argument);
}
inline int32_t pipe2(int32_t fds[2], uint32_t flags) {
  return call(NR_PIPE2, word(fds), flags);
}
// 0 in the new process, its id in the old one.
inline int32_t fork() { return call(NR_FORK); }
// The child's id, with its wait status in *status.
inline int32_t wait4(int32_t pid, int32_t* status) {
  return call(NR_WAIT4, static_cast<uint32_t>(pid), word(status), 0, 0);
}
inline int32_t fstat(int32_t fd, Stat64* status) {
  return call(NR_FSTAT64, fd, word(status));
}
inline int32_t stat(const char* path, Stat64* status) {
  return call(NR_STAT64, word(path), word(status));
}
inline int32_t readlink(const char* path, char* dst, uint32_t size) {
  return call(NR_READLINK, word(path), word(dst), size);
}
inline int32_t linkat(int32_t fromDirectory, const char* from,
                      int32_t toDirectory, const char* to, uint32_t flags) {
  return call(NR_LINKAT, static_cast<uint32_t>(fromDirectory), word(from),
              static_cast<uint32_t>(toDirectory), word(to), flags);
}
// The 64-bit offset goes in the even register pair r4:r5, the more
// significant word first on this big-endian ABI.
inline int32_t pread(int32_t fd, void* data, uint32_t length, uint64_t offset) {
  return call(NR_PREAD64, fd, word(data), length, 0,
              static_cast<uint32_t>(offset >> 32),
              static_cast<uint32_t>(offset));
}
// The size of the file, by seeking to its end.
inline int32_t seekEnd(int32_t fd, int64_t* end) {
  return call(NR_LLSEEK, fd, 0, 0, word(end), SEEK_END);
}
// Where the file's reads stand, without moving it.
inline int32_t seekCurrent(int32_t fd, int64_t* at) {
  return call(NR_LLSEEK, fd, 0, 0, word(at), WHENCE_CURRENT);
}
// Fresh zeroed memory, at `address` if that is free (a hint, not
// MAP_FIXED). mmap2 would take a file offset in 4 KiB pages.
inline int32_t mmapAnonymous(uint32_t address, uint32_t length) {
  return call(NR_MMAP2, address, length, PROT_READ | PROT_WRITE,
              MAP_PRIVATE | MAP_ANONYMOUS, static_cast<uint32_t>(-1), 0);
}
// Anonymous memory with the given protection, at `address` if that is
// free (a hint, not MAP_FIXED).
inline int32_t mmapAnonymous(uint32_t address, uint32_t length,
                             uint32_t protection) {
  return call(NR_MMAP2, address, length, protection,
              MAP_PRIVATE | MAP_ANONYMOUS, static_cast<uint32_t>(-1), 0);
}
inline int32_t mprotect(uint32_t address, uint32_t length,
                        uint32_t protection) {
  return call(NR_MPROTECT, address, length, protection);
}
inline int32_t munmap(uint32_t address, uint32_t length) {
  return call(NR_MUNMAP, address, length);
}
inline int32_t sigaction(uint32_t signal, const KernelSigaction* action) {
  return call(NR_RT_SIGACTION, signal, word(action), 0, 8);
}
inline int32_t sigaltstack(const SignalStack* stack) {
  return call(NR_SIGALTSTACK, word(stack), 0);
}
inline int32_t setitimer(uint32_t which, const Itimerval* value) {
  return call(NR_SETITIMER, which, word(value), 0);
}
inline int32_t clockGettime(uint32_t clock, Timespec* now) {
  return call(NR_CLOCK_GETTIME, clock, word(now));
}
// Sleeps; on an interrupting signal the time left is in *left.
inline int32_t nanosleep(const Timespec* duration, Timespec* left) {
  return call(NR_NANOSLEEP, word(duration), word(left));
}
// Sleeps until `deadline` on `clock` (flags TIMER_ABSTIME); an interrupted
// call leaves the deadline as it was.
inline int32_t clockNanosleepUntil(uint32_t clock, const Timespec* deadline) {
  return call(NR_CLOCK_NANOSLEEP, clock, TIMER_ABSTIME, word(deadline), 0);
}
// isatty's test: TCGETS succeeds only on a terminal.
inline int32_t getTerminalAttributes(int32_t fd, Termios* attributes) {
  return call(NR_IOCTL, fd, TCGETS, word(attributes));
}
inline int32_t kill(int32_t pid, uint32_t signal) {
  return call(NR_KILL, static_cast<uint32_t>(pid), signal);
}
// Waits without end (timeout -1) until one of the descriptors is ready.
inline int32_t poll(PollFd* fds, uint32_t count) {
  return call(NR_POLL, word(fds), count, static_cast<uint32_t>(-1));
}
[[noreturn]] inline void exitGroup(int32_t status) {
  call(NR_EXIT_GROUP, static_cast<uint32_t>(status));
  for (;;) {
  }
}

}  // namespace standin::emu::os

#endif
