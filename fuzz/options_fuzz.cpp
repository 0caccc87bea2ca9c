// The runner's command line: any list of arguments gives either a usage
// error (one line, terminated inside its buffer) or a plan whose every
// member is valid: paths that are argument text, a digest of 32 lower-case
// hex digits, faults of known kinds with the values their kinds allow, and
// a fault lookup that picks a call's own fault before an every-call one.
// Each argument on its own also goes through the fault-spec parser with an
// error buffer of any size. Arguments and error buffers live in exact-size
// heap blocks, so a read or write past one is caught.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "standin/core/faults.h"
#include "standin/core/options.h"

namespace {

using standin::Command;
using standin::Fault;
using standin::FaultKind;
using standin::FaultPlan;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  std::abort();
}

// One line: terminated within `size` bytes, non-empty, no line break.
void checkLine(const char* text, size_t size, const std::string& where) {
  const void* end = std::memchr(text, '\0', size);
  if (end == nullptr) fail(where + ": error not terminated in its buffer");
  const size_t length = static_cast<const char*>(end) - text;
  if (size > 1 && length == 0) fail(where + ": empty error");
  if (std::memchr(text, '\n', length) != nullptr ||
      std::memchr(text, '\r', length) != nullptr) {
    fail(where + ": error of more than one line: " + text);
  }
}

bool takesCall(FaultKind kind) {
  return kind != FaultKind::Open && kind != FaultKind::Queue &&
         kind != FaultKind::Heap && kind != FaultKind::Destroy;
}

bool takesValue(FaultKind kind) {
  switch (kind) {
    case FaultKind::Open:
    case FaultKind::Reset:
    case FaultKind::Cmd86:
    case FaultKind::DiskId:
    case FaultKind::Read:
    case FaultKind::Partition:
      return true;
    default:
      return false;
  }
}

void checkFault(const Fault& fault, const std::string& where) {
  if (static_cast<uint32_t>(fault.kind) >= standin::FAULT_KIND_COUNT) {
    fail(where + ": fault of unknown kind");
  }
  if (!takesCall(fault.kind) && fault.call != 0) {
    fail(where + ": @K on a kind that takes none");
  }
  if (!takesValue(fault.kind) && fault.value != 0) {
    fail(where + ": a value on a kind that takes none");
  }
}

// The lookup's rule, written out: the first fault naming the call, else the
// first one for every call.
const Fault* expectedFault(const FaultPlan& plan, FaultKind kind,
                           uint32_t call) {
  for (uint32_t i = 0; i < plan.count; ++i) {
    if (plan.faults[i].kind == kind && plan.faults[i].call == call) {
      return &plan.faults[i];
    }
  }
  for (uint32_t i = 0; i < plan.count; ++i) {
    if (plan.faults[i].kind == kind && plan.faults[i].call == 0) {
      return &plan.faults[i];
    }
  }
  return nullptr;
}

// `path` is null or the tail of one of the arguments.
void checkPath(const char* path, const std::vector<std::string>& arguments,
               const std::vector<std::unique_ptr<char[]>>& blocks,
               const std::string& what) {
  if (path == nullptr) return;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const char* block = blocks[i].get();
    if (path >= block && path < block + arguments[i].size()) return;
  }
  fail(what + " does not point into an argument");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const size_t errorSize = data.ConsumeIntegralInRange<size_t>(1, 64);

  // Arguments are the input's NUL-separated pieces, at most 48 of them.
  std::vector<std::string> arguments{"dvdtest"};
  const std::string rest = data.ConsumeRemainingBytesAsString();
  for (size_t at = 0; at <= rest.size() && arguments.size() < 49;) {
    size_t end = rest.find('\0', at);
    if (end == std::string::npos) end = rest.size();
    if (at < rest.size() || arguments.size() > 1) {
      arguments.push_back(rest.substr(at, end - at));
    }
    at = end + 1;
  }
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) {
    blocks.emplace_back(new char[argument.size() + 1]);
    std::memcpy(blocks.back().get(), argument.c_str(), argument.size() + 1);
    argv.push_back(blocks.back().get());
  }

  standin::Options options;
  std::memset(&options, 0xA5, sizeof options);
  standin::parseOptions(static_cast<int>(argv.size()), argv.data(), &options);

  switch (options.command) {
    case Command::Usage:
      checkLine(options.error, sizeof options.error, "parseOptions");
      break;
    case Command::Help:
    case Command::Version:
      break;
    case Command::WriteDisc:
      if (options.writeDiscPath == nullptr || options.discPath != nullptr ||
          options.faults.count != 0 || options.trace ||
          options.traceFilePath != nullptr || options.expectMd5) {
        fail("--write-disc with other options");
      }
      [[fallthrough]];
    case Command::Run: {
      if (options.command == Command::Run && options.writeDiscPath != nullptr) {
        fail("a run with a disc to write");
      }
      if (options.error[0] != '\0') fail("an error on a plan");
      checkPath(options.discPath, arguments, blocks, "disc path");
      checkPath(options.writeDiscPath, arguments, blocks, "write-disc path");
      checkPath(options.traceFilePath, arguments, blocks, "trace-file path");
      if (options.traceFilePath != nullptr && !options.trace) {
        fail("a trace file without the trace");
      }
      if (options.expectMd5) {
        for (int i = 0; i < 32; ++i) {
          const char c = options.expectedMd5[i];
          if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            fail("expected digest is not lower-case hex");
          }
        }
        if (options.expectedMd5[32] != '\0') fail("digest not terminated");
      }
      const FaultPlan& plan = options.faults;
      if (plan.count > standin::MAX_FAULTS) fail("too many faults");
      for (uint32_t i = 0; i < plan.count; ++i) {
        checkFault(plan.faults[i], "plan fault " + std::to_string(i));
      }
      for (uint32_t k = 0; k < standin::FAULT_KIND_COUNT; ++k) {
        const FaultKind kind = static_cast<FaultKind>(k);
        std::vector<uint32_t> calls{1, 2, 0xFFFFFFFFu};
        for (uint32_t i = 0; i < plan.count; ++i) {
          if (plan.faults[i].call != 0) calls.push_back(plan.faults[i].call);
        }
        for (const uint32_t call : calls) {
          if (standin::findFault(&plan, kind, call) !=
              expectedFault(plan, kind, call)) {
            fail("findFault picks the wrong fault for kind " +
                 std::to_string(k) + " call " + std::to_string(call));
          }
        }
      }
      break;
    }
    default:
      fail("parseOptions left an unknown command");
  }

  // Every argument as a fault spec on its own.
  const std::unique_ptr<char[]> error(new char[errorSize]);
  for (size_t i = 1; i < argv.size(); ++i) {
    Fault fault;
    std::memset(&fault, 0xA5, sizeof fault);
    std::memset(error.get(), 0xA5, errorSize);
    if (standin::parseFault(argv[i], &fault, error.get(), errorSize)) {
      checkFault(fault, "parseFault");
    } else {
      checkLine(error.get(), errorSize, "parseFault");
    }
  }
  return 0;
}
