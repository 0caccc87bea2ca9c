// The run session driven through a platform and mechanics of the test's
// own: each way a run ends gives its documented status, says its lines and
// writes (or gives up) the run's files once, however often the finish is
// asked for.
#include "standin/core/session/run_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "standin/core/base/protocol.h"
#include "standin/core/kernel/console.h"
#include "standin/core/kernel/kernel.h"
#include "standin/core/session/runner.h"
#include "standin/host/host.h"
#include "unittests/support/files.h"

namespace standin {
namespace {

// What the fake platform and mechanics saw.
struct Seen {
  std::string out;
  std::string err;
  int32_t outError = 0;  // what a write to standard output fails with
  enum class How { Running, Stopped, Ended } how = How::Running;
  int endedWith = -1;  // endProcess's status
  uint64_t calls = 0;  // enterCall
  // The session is called from outside the program (the runner's own
  // thread, which ticks): the program cannot be stopped from there.
  bool fromOutside = false;
  void (*takeConsole)() = nullptr;  // the console the platform gathered
};

Seen seen;
std::jmp_buf back;

int32_t fakeWrite(int32_t fd, const void* src, uint32_t length) {
  const char* bytes = static_cast<const char*>(src);
  if (fd == STANDARD_OUTPUT) {
    if (seen.outError != 0) return -seen.outError;
    seen.out.append(bytes, length);
  } else if (fd == STANDARD_ERROR) {
    seen.err.append(bytes, length);
  } else {
    return host::LINUX_PLATFORM.write(fd, src, length);
  }
  return static_cast<int32_t>(length);
}

RunnerPlatform fakePlatform() {
  RunnerPlatform platform = host::LINUX_PLATFORM;
  platform.write = fakeWrite;
  platform.isTerminal = [](int32_t) { return false; };
  platform.name = "fake";
  return platform;
}

const RunnerPlatform PLATFORM = fakePlatform();

void stopProgram() {
  if (seen.fromOutside) return;
  seen.how = Seen::How::Stopped;
  std::longjmp(back, 1);
}

void endProcess(int status) {
  seen.how = Seen::How::Ended;
  seen.endedWith = status;
  std::longjmp(back, 1);
}

SessionMechanics mechanics(bool ticksNoticeSignals) {
  SessionMechanics m{};
  m.stopProgram = stopProgram;
  m.endProcess = endProcess;
  m.takeConsole = [] {
    if (seen.takeConsole != nullptr) seen.takeConsole();
  };
  m.enterCall = [] { ++seen.calls; };
  m.progress = [] { return seen.calls; };
  m.ticksNoticeSignals = ticksNoticeSignals;
  return m;
}

const SessionMechanics WAITS = mechanics(false);
const SessionMechanics TICKS = mechanics(true);

uintptr_t word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Nothing here may need destroying: the session may leave by longjmp.
uintptr_t call(uint32_t operation, std::initializer_list<uintptr_t> words) {
  uintptr_t args[8] = {};
  size_t i = 0;
  for (const uintptr_t w : words) args[i++] = w;
  return sessionKernelCall(operation, args);
}

void write0(const char* text) {
  sessionConsole(SEMIHOSTING_SYS_WRITE0, word(text));
}

struct EndCase {
  const char* what;
  std::function<void()> drive;  // the program's run, after sessionStart
  int status;
  Seen::How how;        // how the mechanics ended it
  std::string line;     // on standard error, "" for none
  bool files = true;    // --map and --report written
  bool ticks = false;   // TICKS instead of WAITS
  bool warning = true;  // the unfired fault named
};

constexpr char UNFIRED[] =
    "dvdtest: warning: fault 'read@9999=error' never fired\n";

// Every ending, from the program's run after sessionStart.
std::vector<EndCase> endCases() {
  static char message[4];
  return {
      {"KRN_DestroyThread",
       [] {
         call(iop::KRN_OP_DESTROY_THREAD, {0, 0});
       },
       0, Seen::How::Stopped, ""},
      {"entry returned", [] {}, 0, Seen::How::Running, ""},
      {"exit", [] { sessionExited(5); }, 3, Seen::How::Stopped,
       "dvdtest: the program stopped in exit(5); the runner ended its "
       "endless loop\n"},
      {"a wait that can never end",
       [] {
         static iop::KRN_Message storage[8];
         call(iop::KRN_OP_CREATE_MESSAGE_QUEUE, {word(storage), 8});
         call(iop::KRN_OP_RECEIVE_MESSAGE, {0, word(message), 0});
       },
       4, Seen::How::Stopped,
       "dvdtest: the program hung: it waits on message queue 0, which is "
       "empty, with no command outstanding; the runner stopped it\n"},
      {"watchdog",
       [] {
         seen.fromOutside = true;
         sessionTick(600000);
         sessionTick(600000);
       },
       4, Seen::How::Ended,
       "dvdtest: the program hung: no kernel call or console output for "
       "1000 ms; the runner stopped it\n"},
      {"program fault",
       [] {
         sessionFault([](void*) { runnerSay("the program faulted"); }, nullptr,
                      "segmentation fault", "iop::main+0x1c");
       },
       9, Seen::How::Stopped, "dvdtest: the program faulted\n"},
      {"narrow store",
       [] { sessionStop(SessionEnd::NarrowStore, "a narrow store"); }, 8,
       Seen::How::Stopped, "dvdtest: a narrow store\n"},
      {"runner failure",
       [] { sessionStop(SessionEnd::RunnerFailure, "the pipe filled"); }, 7,
       Seen::How::Stopped, "dvdtest: the pipe filled\n"},
      {"standard output failed",
       [] {
         seen.outError = EIO;
         write0("lost");
       },
       6, Seen::How::Stopped,
       "dvdtest: cannot write the console to standard output: "
       "Input/output error; the runner stopped the program\n",
       true, false, false},
      {"standard output's reader gone",
       [] {
         seen.outError = EPIPE;
         write0("lost");
       },
       141, Seen::How::Stopped, "", true, false, false},
      {"cannot start", [] { sessionCannotStart("no thread for it", EAGAIN); },
       7, Seen::How::Ended,
       "dvdtest: cannot start the program: no thread for it: Resource "
       "temporarily unavailable\n",
       false, false, false},
      {"signal, at once", [] { sessionSignal(15); }, 143, Seen::How::Ended, "",
       false, false, false},
      {"signal, at the next tick",
       [] {
         sessionSignal(2);
         seen.out += "went on";
         seen.fromOutside = true;
         sessionTick(0);
       },
       130, Seen::How::Ended, "", false, true, false},
      // The console the platform gathered goes out before the ending, and
      // a failure found there ends the run instead.
      {"a full pipe found with the last console",
       [] {
         seen.takeConsole = [] {
           seen.takeConsole = nullptr;
           write0("last words\n");
           sessionStop(SessionEnd::RunnerFailure, "the pipe was full");
         };
         call(iop::KRN_OP_DESTROY_THREAD, {0, 0});
       },
       7, Seen::How::Stopped, "dvdtest: the pipe was full\n"},
  };
}

class RunSession : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::scratchDir("session");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    seen = Seen{};
    std::filesystem::remove_all(dir);
  }

  // Opens a session with the mechanics, prepares the command line with a
  // map, a report and a fault that never fires, and starts the program.
  void prepare(const SessionMechanics& m, std::vector<std::string> more,
               bool start = true) {
    seen = Seen{};
    std::vector<std::string> args = {"dvdtest",        "--map",    dir + "/m",
                                     "--report",       dir + "/r", "--fault",
                                     "read@9999=error"};
    args.insert(args.end(), more.begin(), more.end());
    arguments = args;
    argv.clear();
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    sessionOpen(&PLATFORM, &m);
    int status = -1;
    ASSERT_TRUE(
        sessionPrepare(static_cast<int>(argv.size()), argv.data(), &status));
    if (start) sessionStart();
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir;
  std::vector<std::string> arguments;
  std::vector<const char*> argv;
};

// Runs a case's program until the session leaves it, by returning or by
// longjmp, in a frame of its own: the caller's loop keeps nothing that a
// longjmp could leave stale.
[[gnu::noinline]] void driveUntilTheSessionLeaves(const EndCase& c) {
  if (setjmp(back) == 0) c.drive();
}

TEST_F(RunSession, EachEndingGivesItsStatusAndFinishesOnce) {
  for (const EndCase& c : endCases()) {
    SCOPED_TRACE(c.what);
    prepare(c.ticks ? TICKS : WAITS, {"--timeout", "1"});
    driveUntilTheSessionLeaves(c);
    EXPECT_EQ(seen.how, c.how);
    if (seen.how == Seen::How::Ended) {
      EXPECT_EQ(seen.endedWith, c.status);
    }
    const int status = sessionFinish();
    EXPECT_EQ(status, c.status);
    const std::string err = seen.err;
    EXPECT_EQ(sessionFinish(), status);
    EXPECT_EQ(seen.err, err) << "a second finish said more";
    EXPECT_EQ(err, c.line + (c.warning ? UNFIRED : "")) << err;
    if (c.files) {
      EXPECT_EQ(files(), (std::vector<std::string>{"m", "r"}));
      const std::string report = testsupport::readFile(dir + "/r");
      EXPECT_NE(report.find("\"exit\":{\"status\":" + std::to_string(status)),
                std::string::npos)
          << report;
      // A fault's kind and pc are the report's, and only a fault's.
      EXPECT_EQ(report.find("\"fault\":{\"kind\":\"segmentation fault\","
                            "\"pc\":\"iop::main+0x1c\"}") != std::string::npos,
                std::string(c.what) == "program fault")
          << report;
    } else {
      EXPECT_EQ(files(), std::vector<std::string>{});
    }
    if (std::string(c.what) == "signal, at the next tick") {
      EXPECT_EQ(seen.out, "went on");
    }
    if (std::string(c.what) == "a full pipe found with the last console") {
      EXPECT_EQ(seen.out, "last words\n");
    }
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
  }
}

TEST_F(RunSession, SignalBeforeTheRunRemovesTheTemporaryFilesAtOnce) {
  // A signal while the command line is followed ends the process there,
  // even where the ticks would notice it during the run.
  prepare(TICKS, {}, false);
  // The files of --map and --report: unnamed, or where the file system has
  // no unnamed files, temporary files beside their targets.
  EXPECT_LE(files().size(), 2u);
  if (setjmp(back) == 0) sessionSignal(1);
  EXPECT_EQ(seen.how, Seen::How::Ended);
  EXPECT_EQ(seen.endedWith, 129);
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_EQ(sessionFinish(), 129);
  EXPECT_EQ(seen.err, "");
}

struct MapCase {
  int32_t result;
  const char* why;
};

TEST_F(RunSession, SaysWhyAHeapRegionCannotBeMapped) {
  static int32_t mapResult;
  RunnerPlatform platform = PLATFORM;
  platform.mapRegion = [](uintptr_t, uint32_t) { return mapResult; };
  const MapCase cases[] = {
      {MAP_NOT_PAGE_ALIGNED, "it is not page-aligned"},
      {MAP_ADDRESS_TAKEN, "the address is taken"},
      {-ENOMEM, "Cannot allocate memory"},
  };
  for (const MapCase& c : cases) {
    mapResult = c.result;
    seen = Seen{};
    sessionOpen(&platform, &WAITS);
    sessionPrepareBuiltIn(BuiltInRun{nullptr, false, nullptr, 0});
    sessionStart();
    EXPECT_EQ(static_cast<int32_t>(
                  call(iop::KRN_OP_CREATE_HEAP, {0x17418000, 0x4000})),
              ERR_NO_MEMORY);
    EXPECT_EQ(seen.err,
              std::string("dvdtest: cannot map the heap region of 0x4000 "
                          "bytes at 0x17418000: ") +
                  c.why + "\n");
    // The runner failed to do its part: that outranks the run's end.
    EXPECT_EQ(sessionFinish(), STATUS_RUNNER_FAILED);
  }
}

}  // namespace
}  // namespace standin
