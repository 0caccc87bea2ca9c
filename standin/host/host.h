// The host layer of the stand-in: runs program code on the program's own
// thread and stack, serves its kernel calls and console requests through
// the shared core, and ends the run as the system would.
#ifndef STANDIN_HOST_HOST_H
#define STANDIN_HOST_HOST_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "standin/core/faults.h"
#include "standin/core/kernel.h"

namespace standin::host {

// A raw disc image file, checked and open for reading.
class DiscFile {
 public:
  // Opens and checks `path`: it must exist, be readable, be a regular file
  // or a block device, and hold at least one byte. On failure returns null
  // and sets *error to one line saying why.
  static std::unique_ptr<DiscFile> open(const std::string& path,
                                        std::string* error);
  ~DiscFile();
  DiscFile(const DiscFile&) = delete;
  DiscFile& operator=(const DiscFile&) = delete;

  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }
  // Reads [offset, offset + length), inside the image, into dst. On a read
  // error returns false, sets *error and leaves dst as it was.
  bool read(uint64_t offset, uint8_t* dst, uint32_t length,
            std::string* error) const;

 private:
  DiscFile(int fd, uint64_t size, std::string path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  int fd_;
  uint64_t size_;
  std::string path_;
};

// Writes the built-in disc image to `path`. On failure returns false and
// sets *error to one line.
bool writeBuiltinDisc(const std::string& path, std::string* error);

using LineSink = std::function<void(std::string_view)>;

struct RunConfig {
  FaultPlan faults{};
  bool trace = false;
  const char* expectedMd5 = nullptr;  // 32 lower-case hex digits, or null
  const DiscFile* disc = nullptr;     // null: the built-in disc
  // Where the program's console bytes go; empty: standard output.
  LineSink console;
  // The runner's own lines, without newline; empty: "dvdtest: " + line on
  // standard error.
  LineSink diagnostic;
  // Trace lines, without newline; empty: standard error.
  LineSink traceLine;
  // With no kernel call and no console output for this long the program
  // is taken to be stuck: the runner says so and ends the process with
  // status 4, since a stuck thread cannot be stopped from outside.
  std::chrono::milliseconds watchdog{10000};
};

struct RunResult {
  RunEnd end;
  int32_t exitStatus;  // the status passed to exit, when it stopped there
  int status;          // the runner's exit status for this run
};

// Runs entry(argument) on the program's thread, whose stack is _initStack,
// under a fresh stand-in kernel. Returns when the thread has ended:
// through KRN_DestroyThread, by returning from entry (counted as ended),
// by entering exit's endless loop (which is ended there), or by waiting
// for a message that can never come.
RunResult runOnProgramThread(const RunConfig& config, void (*entry)(void*),
                             void* argument);

// Runs the program from its entry point _start.
RunResult runProgram(const RunConfig& config);

}  // namespace standin::host

#endif
