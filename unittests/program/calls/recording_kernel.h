// A kernel for tests that records every kernel call the program makes, with
// every argument, in order, together with what the program printed between
// the calls. It stands where the stand-in stands on the host (this binary
// links the program without standin/host) and is scripted by a Plan: ids
// and results to hand out, block addresses at any alignment, one drive
// result per command code, and which submission or receive fails.
//
// Addresses are logged by what they are, not by their value, so that the
// log is the same on every run: "diCommand", "replyQueueBuf", "pathBuf",
// "block0+24" (24 bytes into the first block this kernel handed out),
// "stack" (an object on the caller's frames) or "null".
#ifndef UNITTESTS_PROGRAM_CALLS_RECORDING_KERNEL_H
#define UNITTESTS_PROGRAM_CALLS_RECORDING_KERNEL_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace iop::testing::calls {

struct Plan {
  int32_t heapId = 0;
  int32_t queueId = 0;
  int32_t openResult = 0;
  // Every block lies this many bytes above a multiple of 64, one after the
  // other; the K-th allocation (from 1) returns null when allocFailsAt == K.
  uint32_t blockOffset = 8;
  uint32_t allocFailsAt = 0;
  int32_t freeResult = 0;
  // The drive's answer by command code; 1 (success) when not listed.
  std::map<uint32_t, uint32_t> driveResult;
  // Submissions of these codes are refused with -4 and never answered.
  std::vector<uint32_t> refused;
  // The receive that follows a submission of one of these codes fails
  // (returns -1), and the completion is lost.
  std::vector<uint32_t> receiveFails;
  // KRN_DestroyThread returns 0 to its caller instead of ending the run.
  bool destroyReturns = false;
};

enum class End { Returned, ThreadEnded, StoppedInExit };

struct Recording {
  std::vector<std::string> calls;  // kernel calls and "print ..." entries
  std::string console;             // everything printed, in one piece
  End end = End::Returned;
  int exitStatus = -1;
  // The address of the first block handed out, as the program prints it.
  uint32_t firstBlock = 0;
};

// Runs `body` as program code under the recording kernel; the program's
// static data starts as at load. The run ends when body returns, when the
// program ends its thread, or when it enters exit's endless loop.
Recording record(const Plan& plan, const std::function<void()>& body);

// The byte the kernel's drive puts at disc offset `offset`.
uint8_t discByte(uint32_t offset);

}  // namespace iop::testing::calls

#endif
