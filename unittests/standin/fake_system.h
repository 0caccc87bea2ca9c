// A system of the tests' own under the runner core: files held in memory,
// the two output streams captured, and writes and reads that come up short
// on request, as a full disk, a slow pipe or a file cut short make them.
// Every call is counted; past a bound the calls fail with EIO, so that a
// loop that would never end ends, and the test sees `runaway`.
#ifndef UNITTESTS_STANDIN_FAKE_SYSTEM_H
#define UNITTESTS_STANDIN_FAKE_SYSTEM_H

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "standin/core/base/platform.h"
#include "standin/core/base/protocol.h"
#include "standin/core/session/runner.h"
#include "standin/host/host.h"

namespace standin::testing {

// How much of a write the system takes.
enum class Take : uint8_t {
  All,
  OneByte,  // one byte a call
  Half,     // half of it, rounded up
  Nothing,  // returns 0, as the interface says it never does
  Gone,     // EPIPE: the reader went away
};

struct FakeSystem {
  std::map<std::string, std::string> files;
  std::map<std::string, FileKind> kinds;  // when not Regular
  std::string out;                        // standard output
  std::string err;                        // standard error
  Take outTake = Take::All;
  Take errTake = Take::All;
  Take fileTake = Take::All;
  // A readAt returns at most this many bytes, and 0 at or past readEnd.
  uint32_t readPiece = UINT32_MAX;
  uint64_t readEnd = UINT64_MAX;
  uint64_t clock = 0;  // monotonicMicros
  // The copy that --check starts for one image; null: none can be started.
  std::function<int32_t(void (*)(void*, const char*, size_t), void*, int32_t*)>
      copy;
  // Paths given to createExclusive, in order.
  std::vector<std::string> created;

  uint64_t calls = 0;
  bool runaway = false;
  struct Open {
    std::string path;
    uint64_t position;
  };
  std::map<int32_t, Open> open;
  int32_t nextFd = 10;
};

inline FakeSystem fake;

// The most calls a test makes; a loop that goes past it never ends.
inline constexpr uint64_t CALL_LIMIT = 2000000;

inline bool countCall() {
  if (++fake.calls > CALL_LIMIT) fake.runaway = true;
  return !fake.runaway;
}

inline uint32_t taken(Take take, uint32_t length) {
  switch (take) {
    case Take::All:
      return length;
    case Take::OneByte:
      return 1;
    case Take::Half:
      return (length + 1) / 2;
    case Take::Nothing:
    case Take::Gone:
      break;
  }
  return 0;
}

// The system's own limits on names: NAME_MAX and PATH_MAX of Linux.
inline bool nameTooLong(const std::string& path) {
  if (path.size() >= 4096) return true;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end - start > 255) return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

inline int32_t fakeOpen(const std::string& path) {
  const int32_t fd = fake.nextFd++;
  fake.open[fd] = FakeSystem::Open{path, 0};
  return fd;
}

// The standard streams: not files, each one of its own.
inline FileInfo streamInfo(int32_t fd) {
  return FileInfo{FileKind::Other, 0, 0, 100 + static_cast<uint64_t>(fd), 0};
}

// A file of the fake system: its name is its identity.
inline FileInfo fileInfo(const std::string& path) {
  const auto kind = fake.kinds.find(path);
  return FileInfo{kind == fake.kinds.end() ? FileKind::Regular : kind->second,
                  fake.files[path].size(), 1, std::hash<std::string>{}(path),
                  0};
}

inline const RunnerPlatform FAKE_PLATFORM = {
    .openForReading = [](const char* path) -> int32_t {
      if (!countCall()) return -EIO;
      if (nameTooLong(path)) return -ENAMETOOLONG;
      if (fake.files.count(path) == 0) return -ENOENT;
      return fakeOpen(path);
    },
    .createForWriting = [](const char* path) -> int32_t {
      if (!countCall()) return -EIO;
      if (nameTooLong(path)) return -ENAMETOOLONG;
      fake.files[path].clear();
      return fakeOpen(path);
    },
    .inspect = [](int32_t fd, FileInfo* info) -> int32_t {
      if (!countCall()) return -EIO;
      if (fd <= STANDARD_ERROR) {
        *info = streamInfo(fd);
        return 0;
      }
      *info = fileInfo(fake.open.at(fd).path);
      return 0;
    },
    .readAt = [](int32_t fd, uint64_t offset, void* dst,
                 uint32_t length) -> int32_t {
      if (!countCall()) return -EIO;
      const std::string& bytes = fake.files[fake.open.at(fd).path];
      if (offset >= bytes.size() || offset >= fake.readEnd) return 0;
      uint64_t n = length;
      if (n > fake.readPiece) n = fake.readPiece;
      if (n > bytes.size() - offset) n = bytes.size() - offset;
      if (n > fake.readEnd - offset) n = fake.readEnd - offset;
      std::memcpy(dst, bytes.data() + offset, n);
      return static_cast<int32_t>(n);
    },
    .write = [](int32_t fd, const void* src, uint32_t length) -> int32_t {
      if (!countCall()) return -EIO;
      const char* bytes = static_cast<const char*>(src);
      const Take take = fd == STANDARD_OUTPUT  ? fake.outTake
                        : fd == STANDARD_ERROR ? fake.errTake
                                               : fake.fileTake;
      if (take == Take::Gone) return -EPIPE;
      const uint32_t n = taken(take, length);
      if (fd == STANDARD_OUTPUT) {
        fake.out.append(bytes, n);
      } else if (fd == STANDARD_ERROR) {
        fake.err.append(bytes, n);
      } else {
        FakeSystem::Open& file = fake.open.at(fd);
        std::string& content = fake.files[file.path];
        if (content.size() < file.position + n) {
          content.resize(file.position + n);
        }
        content.replace(file.position, n, bytes, n);
        file.position += n;
      }
      return static_cast<int32_t>(n);
    },
    .close = [](int32_t fd) -> int32_t {
      countCall();
      fake.open.erase(fd);
      return 0;
    },
    .errorText = [](int32_t error) -> const char* {
      return std::strerror(error);
    },
    .mapRegion = [](uintptr_t base, uint32_t size) -> int32_t {
      return host::LINUX_PLATFORM.mapRegion(base, size);
    },
    .createExclusive = [](const char* path) -> int32_t {
      if (!countCall()) return -EIO;
      fake.created.emplace_back(path);
      if (nameTooLong(path)) return -ENAMETOOLONG;
      if (fake.files.count(path) != 0) return -EEXIST;
      fake.files[path];
      return fakeOpen(path);
    },
    .rename = [](const char* from, const char* to) -> int32_t {
      if (!countCall()) return -EIO;
      const auto node = fake.files.extract(from);
      if (node.empty()) return -ENOENT;
      fake.files[to] = node.mapped();
      return 0;
    },
    .unlink = [](const char* path) -> int32_t {
      countCall();
      return fake.files.erase(path) != 0 ? 0 : -ENOENT;
    },
    .syncFile = [](int32_t) -> int32_t { return 0; },
    .read = [](int32_t, void*, uint32_t) -> int32_t { return 0; },
    .monotonicMicros = []() -> uint64_t { return fake.clock; },
    .sleepMicros = [](uint64_t) {},
    .isTerminal = [](int32_t) { return false; },
    .runCopy = [](void (*output)(void*, const char*, size_t), void* context,
                  int32_t* status) -> int32_t {
      if (!countCall()) return -EIO;
      return fake.copy ? fake.copy(output, context, status) : -ENOSYS;
    },
    .inspectPath = [](const char* path, FileInfo* info) -> int32_t {
      if (!countCall()) return -EIO;
      if (nameTooLong(path)) return -ENAMETOOLONG;
      if (fake.files.count(path) == 0) return -ENOENT;
      *info = fileInfo(path);
      return 0;
    },
    .readLink = [](const char*, char*, uint32_t) -> int32_t { return -EINVAL; },
    // No files without a name here: outputs take named temporary files.
    .createUnnamed = [](const char*) -> int32_t { return -EOPNOTSUPP; },
    .linkUnnamed = [](int32_t, const char*) -> int32_t { return -EOPNOTSUPP; },
    .position = [](int32_t, uint64_t* offset) -> int32_t {
      *offset = 0;
      return 0;
    },
    // No copies of the process here.
    .startCopy = [](int32_t*, int32_t*) -> int32_t { return -ENOSYS; },
    .waitCopy = [](int32_t, int32_t*) -> int32_t { return -ECHILD; },
    .processorCount = []() -> uint32_t { return 1; },
    .name = "dvdtest",
};

// A fresh system with nothing in it.
inline void resetFake() { fake = FakeSystem{}; }

// Follows a command line (without argv[0]) on the fake system: runnerPrepare's
// result, with *status its exit status when it returns false. The options
// point into the arguments, which are kept until the next call.
inline bool prepareOnFake(const std::vector<std::string>& arguments,
                          int* status) {
  static std::vector<std::string> kept;
  static std::vector<const char*> argv;
  kept = arguments;
  kept.insert(kept.begin(), "dvdtest");
  argv.clear();
  for (const std::string& argument : kept) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  return runnerPrepare(&FAKE_PLATFORM, static_cast<int>(kept.size()),
                       argv.data(), status);
}

// Runs a whole command line (without argv[0]) on the fake system, the
// program included, as dvdtest does: its exit status.
inline int runOnFake(const std::vector<std::string>& arguments) {
  static std::vector<std::string> kept;
  static std::vector<const char*> argv;
  kept = arguments;
  kept.insert(kept.begin(), "dvdtest");
  argv.clear();
  for (const std::string& argument : kept) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  return host::runCommandLine(&FAKE_PLATFORM, static_cast<int>(kept.size()),
                              argv.data());
}

}  // namespace standin::testing

#endif
