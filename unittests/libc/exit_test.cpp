// exit(1) prints "exit(1) called\n" and never returns. The probe program
// calls it in a child process; the child must still be running well after
// its line has come out, and its standard output must be exactly that line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#ifndef IOP_EXIT_PROBE_PATH
#error "IOP_EXIT_PROBE_PATH names the exit probe program"
#endif

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Reads from `fd` until `wanted` bytes have arrived, the writer is gone or
// `limit` has passed.
std::string readFor(int fd, size_t wanted, std::chrono::milliseconds limit) {
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (output.size() < wanted) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[256];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    output.append(chunk, static_cast<size_t>(got));
  }
  return output;
}

TEST(Exit, PrintsItsLineAndNeverReturns) {
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);

  char path[] = IOP_EXIT_PROBE_PATH;
  char* argv[] = {path, nullptr};
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, path, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  ASSERT_EQ(spawned, 0) << "cannot start " << path;

  const std::string expected = "exit(1) called\n";
  std::string output = readFor(pipeEnds[0], expected.size(), 30s);
  // An exit that returned would end the probe at once.
  std::this_thread::sleep_for(300ms);
  int status = 0;
  const pid_t ended = waitpid(child, &status, WNOHANG);
  EXPECT_EQ(ended, 0) << "the probe ended: exit returned or crashed";

  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  output += readFor(pipeEnds[0], SIZE_MAX, 1s);
  close(pipeEnds[0]);
  EXPECT_EQ(output, expected);
}

}  // namespace
