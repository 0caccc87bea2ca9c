// The emulator's console. SYS_WRITE0 is QEMU's own semihosting, which writes
// each request's text to the process's file descriptor 2 in one write. The shim
// points descriptor 2 at a packet pipe (each write stays one packet) and
// keeps the real standard error for its own lines. Before each kernel call,
// on each timer tick and at the end, when the pipe has raised SIGIO since
// it was last drained, it takes the waiting chunks from the pipe and hands
// each to the core as the SYS_WRITE0 request it was, which
// traces it, watches it for the "MD5 Sum: " line and writes it to standard
// output. So the console leaves the program through the real semihosting
// interface, and standard output, the trace and the exit status are the
// host runner's. (A request whose text is empty makes no write, so it is
// the one request the trace cannot show; the program makes none.)
//
// The pipe is non-blocking: QEMU writes to it from the very thread that
// would have to read it, so a blocking write into a full pipe would wait
// forever, and a write that finds it full is dropped. The shim therefore
// makes sure that cannot pass unseen. It measures how many chunks the pipe
// really holds and refuses to start with fewer than the run needs; and
// since only the shim reads the pipe, a chunk can only have been dropped if
// the pipe was full when the shim next drains it: a drain that finds it full
// ends the run with status 7 and one line, the runner's own failure,
// instead of going on with a cut transcript.
//
// QEMU's own log (QEMU_STRACE, QEMU_LOG) would go to descriptor 2 too, into
// the console; scripts/dvdtest-emu gives it a file of its own.
#ifndef STANDIN_EMU_CONSOLE_H
#define STANDIN_EMU_CONSOLE_H

#include <stdint.h>

namespace standin::emu {

// Makes descriptor 2 the console pipe and keeps standard error elsewhere
// for the runner. `environment` is the process's, for the tests' seam
// below. A pipe that cannot be had, or that holds too little, ends the
// process with one line and status 7, a runner failure.
void captureConsole(const char* const* environment);

// A seam for the tests, chosen at link time: the size of console pipe to
// ask for, and no other, in place of the usual 1 MiB (or less where the
// system refuses it), as a system does that will not enlarge a pipe; 0:
// the usual. dvdtest-emu.elf links console_pipe_size.cpp, which gives 0 and
// reads nothing; only the tests' images (target/emu: the probe and
// dvdtest-emu-test.elf) link target/emu/console_pipe_switch.cpp, which
// takes it from DVDTEST_EMU_CONSOLE_PIPE_BYTES in `environment`.
uint32_t consolePipeBytesAsked(const char* const* environment);

// Hands every chunk waiting in the console pipe to the core, in order, and
// returns how many there were. A pipe found full ends the run with one line
// and status 7: a chunk may have been lost.
uint32_t drainConsole();

// Most kernel calls follow no console output, and a look into an empty pipe
// is a system call wasted. So the pipe raises SIGIO when a chunk arrives:
// QEMU's write into it returns with the signal pending, and QEMU hands it
// to the shim before the program's next instruction, so the flag it sets
// (consoleWasWritten, from the shim's handler) is up before the next trap.
// With the handler installed, consoleNoticeWrites asks for the signal:
// false where the system does not give it, and then every look drains.
bool consoleNoticeWrites();
void consoleWasWritten();
// drainConsole, when a chunk may have arrived since the last drain.
uint32_t takeConsole();

}  // namespace standin::emu

#endif
