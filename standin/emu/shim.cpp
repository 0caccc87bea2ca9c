// The emulator image's kernel: runs the program under QEMU's user mode with
// the stand-in core as its kernel and drive.
//
// QEMU starts the process at shimEntry (start.S), which lands here. The shim
// parses the runner's options, opens the disc image, sets up its signal
// handlers on a signal stack of its own and enters the program at _start.
// From then on the shim runs only inside signal handlers:
//
// - Every trap word (0xE6000010 + n * 32, undefined in ARM state) arrives
//   as SIGILL. The handler reads the word at the faulting pc, takes the
//   arguments from r0-r3 and the interrupted stack, runs the core's
//   dispatcher, puts the result in r0 and resumes after the trap.
// - A periodic timer (SIGALRM) watches for the program spinning in exit's
//   endless loop and for a program that makes no progress.
//
// The console: SYS_WRITE0 is QEMU's own semihosting, which writes each
// request's text to the process's file descriptor 2 in one write. The shim
// points descriptor 2 at a packet pipe (each write stays one packet) and
// keeps the real standard error for its own lines. Before each kernel call,
// on each timer tick and at the end it takes the waiting chunks from the
// pipe and hands each to the core as the SYS_WRITE0 request it was, which
// traces it, watches it for the "MD5 Sum: " line and writes it to standard
// output. So the console leaves the program through the real semihosting
// interface, and standard output, the trace and the exit status are the
// host runner's. (A request whose text is empty makes no write, so it is
// the one request the trace cannot show; the program makes none.)
#include "libc/crt0.h"
#include "libc/stdlib.h"
#include "standin/core/disc.h"
#include "standin/core/kernel.h"
#include "standin/core/options.h"
#include "standin/core/text.h"
#include "standin/emu/linux.h"

// The end of exit's code, from the link (see target/emu/CMakeLists.txt).
extern "C" const char __shimExitEnd[];

namespace standin::emu {

extern "C" [[noreturn]] void shimEnterProgram();
extern "C" [[noreturn]] void shimMain(const uint32_t* initialStack);

namespace {

constexpr uint32_t TRAP_BASE = 0xE6000010;
constexpr uint32_t TRAP_STEP = 32;
constexpr uint32_t TRAP_OPERATIONS = 0x4C;  // numbered 0x00 to 0x4B
constexpr uint32_t OP_IOCTL = 0x21;
constexpr uint32_t OP_IOCTL_ASYNC = 0x28;
constexpr uint32_t CPSR_THUMB = 0x20;

constexpr uint32_t TICK_MICROSECONDS = 20000;
constexpr uint32_t WATCHDOG_MILLISECONDS = 10000;
constexpr uint32_t WATCHDOG_TICKS =
    WATCHDOG_MILLISECONDS * 1000 / TICK_MICROSECONDS;

// Each chunk takes a page of the pipe: room for 256, many more than the
// program writes between two kernel calls or two ticks. A chunk that finds
// the pipe full is dropped rather than stopping the run.
constexpr uint32_t CONSOLE_PIPE_BYTES = 1 << 20;

constexpr uint32_t SIGNAL_STACK_BYTES = 64 * 1024;
alignas(16) uint8_t signalStack[SIGNAL_STACK_BYTES];

int32_t diagnosticFd = 2;  // the real standard error
int32_t consoleFd = -1;    // the read end of the console pipe
int32_t discFd = -1;
const char* discPath = nullptr;
Options options;
KernelConfig kernelConfig;

uint32_t progress;      // kernel calls and console chunks so far
uint32_t seenProgress;  // at the last tick
uint32_t idleTicks;     // ticks in a row without progress

// --- Output ---------------------------------------------------------------

void writeAll(int32_t fd, const char* bytes, uint32_t length) {
  while (length > 0) {
    const int32_t n = os::write(fd, bytes, length);
    if (n == -os::EINTR) continue;
    if (n <= 0) return;  // the stream is gone; nothing to report to
    bytes += n;
    length -= static_cast<uint32_t>(n);
  }
}

// One line, written whole.
void writeLine(const char* prefix, const char* line) {
  char buffer[640];
  Text text = textOver(buffer, sizeof buffer - 1);
  textPut(&text, prefix);
  textPut(&text, line);
  buffer[text.length++] = '\n';
  writeAll(diagnosticFd, buffer, static_cast<uint32_t>(text.length));
}

void say(const char* line) { writeLine("dvdtest: ", line); }

// The C library's words for the errors that opening, reading and writing
// files can give, so that the lines read as the host runner's do.
const char* errorText(int32_t error) {
  switch (error) {
    case 1:
      return "Operation not permitted";
    case 2:
      return "No such file or directory";
    case 4:
      return "Interrupted system call";
    case 5:
      return "Input/output error";
    case 6:
      return "No such device or address";
    case 9:
      return "Bad file descriptor";
    case 11:
      return "Resource temporarily unavailable";
    case 12:
      return "Cannot allocate memory";
    case 13:
      return "Permission denied";
    case 16:
      return "Device or resource busy";
    case 17:
      return "File exists";
    case 19:
      return "No such device";
    case 20:
      return "Not a directory";
    case 21:
      return "Is a directory";
    case 22:
      return "Invalid argument";
    case 23:
      return "Too many open files in system";
    case 24:
      return "Too many open files";
    case 26:
      return "Text file busy";
    case 27:
      return "File too large";
    case 28:
      return "No space left on device";
    case 30:
      return "Read-only file system";
    case 36:
      return "File name too long";
    case 40:
      return "Too many levels of symbolic links";
    case 75:
      return "Value too large for defined data type";
    case 122:
      return "Disk quota exceeded";
    default:
      return nullptr;
  }
}

void putError(Text* text, int32_t error) {
  if (const char* words = errorText(error)) {
    textPut(text, words);
  } else {
    textPut(text, "Unknown error ");
    textPutDecimal(text, error);
  }
}

// The path in quotes, escaped as the usage errors are, so that the line
// stays one line whatever the path holds.
void putQuotedPath(Text* text, const char* path) {
  textPutChar(text, '\'');
  textPutEscaped(text, path, stringLength(path));
  textPutChar(text, '\'');
}

// The reason of a failure: `why` when given, else the system's error text.
void putReason(Text* text, const char* why, int32_t error) {
  if (why != nullptr) {
    textPut(text, why);
  } else {
    putError(text, error);
  }
}

// "<what> '<path>': <why>"
void sayAboutFile(const char* what, const char* path, const char* why,
                  int32_t error) {
  char buffer[512];
  Text text = textOver(buffer, sizeof buffer);
  textPut(&text, what);
  textPutChar(&text, ' ');
  putQuotedPath(&text, path);
  textPut(&text, ": ");
  putReason(&text, why, error);
  say(buffer);
}

[[noreturn]] void finish(int status) { os::exitGroup(status); }

// --- The platform of the core ---------------------------------------------

void platformDiagnostic(const char* line) { say(line); }

void platformTrace(const char* line) { writeLine("", line); }

void platformConsole(const char* text, size_t length) {
  writeAll(1, text, static_cast<uint32_t>(length));
}

bool platformReadDisc(uint64_t offset, uint8_t* dst, uint32_t length) {
  // Into a buffer of our own first, so that a failed read writes nothing.
  static uint8_t buffer[4096];
  if (length > sizeof buffer) {
    say("cannot read more than 4096 bytes of the disc image at once");
    return false;
  }
  uint32_t got = 0;
  while (got < length) {
    const int32_t n =
        os::pread(discFd, buffer + got, length - got, offset + got);
    if (n == -os::EINTR) continue;
    if (n <= 0) {
      char line[512];
      Text text = textOver(line, sizeof line);
      textPut(&text, "cannot read disc image ");
      putQuotedPath(&text, discPath);
      textPut(&text, " at offset ");
      textPutDecimal(&text, static_cast<int64_t>(offset + got));
      textPut(&text, ": ");
      if (n == 0) {
        textPut(&text, "it has shrunk");
      } else {
        putError(&text, -n);
      }
      say(line);
      return false;
    }
    got += static_cast<uint32_t>(n);
  }
  for (uint32_t i = 0; i < length; ++i) dst[i] = buffer[i];
  return true;
}

bool platformMapRegion(uintptr_t base, uint32_t size) {
  // The address as a hint, not MAP_FIXED: QEMU gives it when it is free and
  // never lays the region over a mapping of its own.
  const char* why = nullptr;
  int32_t error = 0;
  if (base % 4096 != 0 || size % 4096 != 0) {
    why = "it is not page-aligned";
  } else {
    const int32_t mapped = os::mmapAnonymous(static_cast<uint32_t>(base), size);
    if (static_cast<uint32_t>(mapped) == base) return true;
    if (os::failed(mapped)) {
      error = -mapped;
    } else {
      os::munmap(static_cast<uint32_t>(mapped), size);
      why = "the address is taken";
    }
  }
  char buffer[200];
  Text text = textOver(buffer, sizeof buffer);
  textPut(&text, "cannot map the heap region of ");
  textPutHex(&text, size, 1);
  textPut(&text, " bytes at ");
  textPutHex(&text, static_cast<uint32_t>(base), 1);
  textPut(&text, ": ");
  putReason(&text, why, error);
  say(buffer);
  return false;
}

const Platform platform = {platformDiagnostic, platformTrace, platformConsole,
                           platformReadDisc, platformMapRegion};

// --- The console ----------------------------------------------------------

// Hands every chunk waiting in the console pipe to the core, in order.
void drainConsole() {
  // A packet pipe gives one write per read; QEMU writes each request whole
  // (up to the pipe's 4096-byte packet size).
  static char chunk[4096 + 1];
  for (;;) {
    const int32_t n = os::read(consoleFd, chunk, sizeof chunk - 1);
    if (n == -os::EINTR) continue;
    if (n <= 0) return;
    chunk[n] = '\0';
    ++progress;
    semihostingCall(SEMIHOSTING_SYS_WRITE0, reinterpret_cast<uintptr_t>(chunk));
  }
}

[[noreturn]] void endRun(RunEnd end, int32_t exitStatus, const char* reason) {
  drainConsole();
  finish(finishRun(end, exitStatus, reason));
}

// --- Signals --------------------------------------------------------------

uint32_t wordAt(uint32_t address) {
  return *reinterpret_cast<const volatile uint32_t*>(address);
}

// A fault of the program itself: one line and the run ends. `address` is
// the faulting data address, 0 when there is none to tell.
[[noreturn]] void programFault(const char* what, const os::MachineContext& m,
                               uint32_t address = 0) {
  drainConsole();
  char buffer[200];
  Text text = textOver(buffer, sizeof buffer);
  textPut(&text, "the program stopped on ");
  textPut(&text, what);
  textPut(&text, " at pc ");
  textPutHex(&text, m.pc, 8);
  if (address != 0) {
    textPut(&text, " (address ");
    textPutHex(&text, address, 8);
    textPut(&text, ")");
  }
  textPut(&text, "; the runner stopped it");
  say(buffer);
  finish(STATUS_HUNG);
}

void onTrap(int, void*, void* context) {
  os::MachineContext& m = static_cast<os::UserContext*>(context)->machine;
  if ((m.cpsr & CPSR_THUMB) != 0 || m.pc % 4 != 0) {
    programFault("an undefined instruction", m);
  }
  const uint32_t trap = wordAt(m.pc) - TRAP_BASE;
  const uint32_t operation = trap / TRAP_STEP;
  if (trap % TRAP_STEP != 0 || operation >= TRAP_OPERATIONS) {
    programFault("an undefined instruction", m);
  }
  // The console written so far goes out before the call's own trace line.
  drainConsole();
  ++progress;

  // The first four arguments in r0-r3, the rest on the caller's stack.
  uintptr_t args[8] = {m.r[0], m.r[1], m.r[2], m.r[3], 0, 0, 0, 0};
  const uint32_t onStack = operation == OP_IOCTL_ASYNC ? 4
                           : operation == OP_IOCTL     ? 2
                                                       : 0;
  for (uint32_t i = 0; i < onStack; ++i) args[4 + i] = wordAt(m.sp + 4 * i);

  const KernelResult result = kernelCall(operation, args);
  switch (result.action) {
    case KernelAction::Return:
      m.r[0] = static_cast<uint32_t>(result.value);
      m.pc += 4;
      return;
    case KernelAction::ThreadEnded:
      endRun(RunEnd::ThreadEnded, 0, nullptr);
    case KernelAction::Hung:
      endRun(RunEnd::Hung, 0, nullptr);
  }
}

constexpr uint32_t MOV_R0_MASK = 0xFFFFFFF0;
constexpr uint32_t MOV_R0 = 0xE1A00000;       // mov r0, rX
constexpr uint32_t BRANCH_BACK = 0xEAFFFFFD;  // b to the instruction before
constexpr uint32_t BRANCH_SELF = 0xEAFFFFFE;  // b .

// When the program spins in exit's endless loop at m.pc, stores the status
// the loop holds in r0 and returns true. The loop is `mov r0, rX` and a
// branch back to it (or a bare `b .` with the status already in r0).
bool spinningInExit(const os::MachineContext& m, int32_t* status) {
  const uint32_t begin = os::word(reinterpret_cast<const void*>(&iop::exit));
  const uint32_t end = os::word(__shimExitEnd);
  const uint32_t pc = m.pc;
  if ((m.cpsr & CPSR_THUMB) != 0 || pc % 4 != 0 || pc < begin || pc >= end) {
    return false;
  }
  const uint32_t here = wordAt(pc);
  if (here == BRANCH_SELF || (here == BRANCH_BACK && pc >= begin + 4 &&
                              (wordAt(pc - 4) & MOV_R0_MASK) == MOV_R0)) {
    *status = static_cast<int32_t>(m.r[0]);
    return true;
  }
  if ((here & MOV_R0_MASK) == MOV_R0 && pc + 4 < end &&
      wordAt(pc + 4) == BRANCH_BACK) {
    const uint32_t source = here & 0xF;
    if (source > 12) return false;
    *status = static_cast<int32_t>(m.r[source]);
    return true;
  }
  return false;
}

void onTick(int, void*, void* context) {
  const os::MachineContext& m = static_cast<os::UserContext*>(context)->machine;
  drainConsole();
  int32_t status = 0;
  if (spinningInExit(m, &status)) {
    programExited(status);
    endRun(RunEnd::StoppedInExit, status, nullptr);
  }
  if (progress != seenProgress) {
    seenProgress = progress;
    idleTicks = 0;
    return;
  }
  if (++idleTicks > WATCHDOG_TICKS) {
    char reason[120];
    Text text = textOver(reason, sizeof reason);
    textPut(&text, "no kernel call or console output for ");
    textPutDecimal(&text, WATCHDOG_MILLISECONDS);
    textPut(&text, " ms");
    endRun(RunEnd::Hung, 0, reason);
  }
}

void onFault(int signal, void* info, void* context) {
  programFault(signal == os::SIGSEGV ? "a segmentation fault" : "a bus error",
               static_cast<os::UserContext*>(context)->machine,
               static_cast<const os::SignalInfo*>(info)->address);
}

bool installHandler(uint32_t signal, void (*handler)(int, void*, void*)) {
  os::KernelSigaction action{};
  action.handler = handler;
  action.flags = os::SA_SIGINFO | os::SA_ONSTACK | os::SA_RESTORER;
  action.restorer = os::__linuxSignalReturn;
  // Neither handler runs inside the other: each works on the core alone.
  action.mask[0] = (1u << (os::SIGILL - 1)) | (1u << (os::SIGALRM - 1));
  return !os::failed(os::sigaction(signal, &action));
}

// A reader of standard output that goes away must not kill the run, as it
// does not kill dvdtest: the console's writes just fail.
bool ignoreBrokenPipes() {
  os::KernelSigaction action{};
  action.handler = reinterpret_cast<void (*)(int, void*, void*)>(os::SIG_IGN);
  action.flags = os::SA_RESTORER;
  action.restorer = os::__linuxSignalReturn;
  return !os::failed(os::sigaction(os::SIGPIPE, &action));
}

// --- Start-up -------------------------------------------------------------

// Descriptors 0 to 2 that the runner was started without are opened on
// /dev/null, so that no file or pipe of the shim's takes their numbers.
void openStandardStreams() {
  for (int32_t fd = 0; fd <= 2; ++fd) {
    if (os::failed(os::fcntl(fd, os::F_GETFL, 0))) {
      os::open("/dev/null", os::O_RDWR);  // takes the lowest free number
    }
  }
}

// The built-in disc to options.writeDiscPath, as the host runner writes it.
[[noreturn]] void writeDisc() {
  const char* path = options.writeDiscPath;
  const int32_t fd = os::open(
      path, os::O_WRONLY | os::O_CREAT | os::O_TRUNC | os::O_CLOEXEC, 0644);
  if (os::failed(fd)) {
    sayAboutFile("cannot write disc image", path, nullptr, -fd);
    finish(STATUS_USAGE);
  }
  static uint8_t chunk[64 * 1024];
  int32_t failure = 0;
  for (uint32_t offset = 0; failure == 0 && offset < BUILTIN_DISC_SIZE;) {
    const uint32_t left = BUILTIN_DISC_SIZE - offset;
    const uint32_t length = left < sizeof chunk ? left : sizeof chunk;
    readBuiltinDisc(offset, chunk, length);
    for (uint32_t done = 0; failure == 0 && done < length;) {
      const int32_t n = os::write(fd, chunk + done, length - done);
      if (n == -os::EINTR) continue;
      if (n < 0) {
        failure = -n;
      } else if (n == 0) {
        failure = os::ENOSPC;
      } else {
        done += static_cast<uint32_t>(n);
      }
    }
    offset += length;
  }
  const int32_t closed = os::close(fd);
  if (os::failed(closed) && failure == 0) failure = -closed;
  if (failure != 0) {
    sayAboutFile("cannot write disc image", path, nullptr, failure);
    finish(STATUS_USAGE);
  }
  finish(0);
}

// Opens and checks the disc image as the host runner does; on failure says
// why and ends with status 2.
uint64_t openDisc(const char* path) {
  // Not blocking on a FIFO: it is refused below like any other non-file.
  const int32_t fd =
      os::open(path, os::O_RDONLY | os::O_NONBLOCK | os::O_CLOEXEC);
  if (os::failed(fd)) {
    sayAboutFile("cannot open disc image", path, nullptr, -fd);
    finish(STATUS_USAGE);
  }
  os::Stat64 info{};
  const char* why = nullptr;
  int32_t error = 0;
  uint64_t size = 0;
  const int32_t status = os::fstat(fd, &info);
  const uint32_t type = info.mode & os::S_IFMT;
  if (os::failed(status)) {
    error = -status;
  } else if (type == os::S_IFDIR) {
    why = "it is a directory";
  } else if (type == os::S_IFREG) {
    size = static_cast<uint64_t>(info.size);
  } else if (type == os::S_IFBLK) {
    int64_t end = 0;
    const int32_t sought = os::seekEnd(fd, &end);
    if (os::failed(sought)) {
      error = -sought;
    } else {
      size = static_cast<uint64_t>(end);
    }
  } else {
    why = "it is neither a regular file nor a block device";
  }
  if (why == nullptr && error == 0 && size == 0) why = "it is empty";
  if (why == nullptr && error == 0) {
    // Opening succeeds on some unreadable things; read one byte to be sure.
    uint8_t first;
    const int32_t n = os::pread(fd, &first, 1, 0);
    if (n != 1) error = n < 0 ? -n : os::EIO;
  }
  if (why != nullptr || error != 0) {
    os::close(fd);
    sayAboutFile("cannot use disc image", path, why, error);
    finish(STATUS_USAGE);
  }
  discFd = fd;
  discPath = path;
  return size;
}

// Descriptor 2 becomes the console pipe; the shim keeps standard error.
bool captureConsole() {
  int32_t fds[2];
  const int32_t made =
      os::pipe2(fds, os::O_DIRECT | os::O_NONBLOCK | os::O_CLOEXEC);
  if (os::failed(made)) return false;
  os::fcntl(fds[1], os::F_SETPIPE_SZ, CONSOLE_PIPE_BYTES);  // more room
  const int32_t keep = os::fcntl(2, os::F_DUPFD_CLOEXEC, 3);
  if (os::failed(keep)) return false;
  diagnosticFd = keep;
  if (os::failed(os::dup2(fds[1], 2))) {
    diagnosticFd = 2;
    return false;
  }
  os::close(fds[1]);
  consoleFd = fds[0];
  return true;
}

[[noreturn]] void setUpFailed(const char* what) {
  char buffer[120];
  Text text = textOver(buffer, sizeof buffer);
  textPut(&text, "cannot start the program: ");
  textPut(&text, what);
  say(buffer);
  finish(STATUS_HUNG);
}

}  // namespace

void shimMain(const uint32_t* initialStack) {
  const int argc = static_cast<int>(initialStack[0]);
  const char* const* argv = reinterpret_cast<const char* const*>(
      reinterpret_cast<uintptr_t>(initialStack + 1));

  openStandardStreams();
  parseOptions(argc, argv, &options);
  switch (options.command) {
    case Command::Usage: {
      char buffer[OPTION_ERROR_SIZE + 40];
      Text text = textOver(buffer, sizeof buffer);
      textPut(&text, options.error);
      textPut(&text, " (see dvdtest --help)");
      say(buffer);
      finish(STATUS_USAGE);
    }
    case Command::Help:
      writeAll(diagnosticFd, USAGE_TEXT,
               static_cast<uint32_t>(stringLength(USAGE_TEXT)));
      finish(0);
    case Command::WriteDisc:
      writeDisc();
    case Command::Run:
      break;
  }

  kernelConfig.platform = &platform;
  kernelConfig.faults = &options.faults;
  kernelConfig.trace = options.trace;
  kernelConfig.builtinDisc = options.discPath == nullptr;
  kernelConfig.discSize =
      options.discPath != nullptr ? openDisc(options.discPath) : 0;
  kernelConfig.expectedMd5 = options.expectMd5 ? options.expectedMd5 : nullptr;

  // The trace names the program's stack (kernelStart copies the regions).
  const Region regions[] = {{"stack",
                             reinterpret_cast<uintptr_t>(iop::_initStack),
                             iop::_initStackSize}};
  kernelConfig.regions = regions;
  kernelConfig.regionCount = 1;

  if (!captureConsole()) setUpFailed("no pipe for the console");
  kernelStart(&kernelConfig);

  const os::SignalStack stack = {signalStack, 0, sizeof signalStack};
  if (os::failed(os::sigaltstack(&stack))) setUpFailed("no signal stack");
  if (!ignoreBrokenPipes() || !installHandler(os::SIGILL, onTrap) ||
      !installHandler(os::SIGALRM, onTick) ||
      !installHandler(os::SIGSEGV, onFault) ||
      !installHandler(os::SIGBUS, onFault)) {
    setUpFailed("no signal handlers");
  }
  const os::Itimerval tick = {0, TICK_MICROSECONDS, 0, TICK_MICROSECONDS};
  if (os::failed(os::setitimer(os::ITIMER_REAL, &tick))) {
    setUpFailed("no timer");
  }
  shimEnterProgram();
}

}  // namespace standin::emu
