/*
 * Runs a command in a forked child and gathers its two output streams through pipes until both
 * close or the deadline passes. A separate close-on-exec pipe tells the parent whether execve took
 * place, so a failed start is told apart from a program that ran and exited. One deadline covers
 * both the reading and the wait for the child's end, and a started child is reaped before the
 * outcome is returned.
 */
#include "unittests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// Starts argv[0] with its standard output and error on `out` and `err`
// and the file-size limit set; the child's pid, or -1 when it could not be
// started.
pid_t spawn(char* const* argv, int out, int err, bool (*inChild)()) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here: the tests may run threads.
    const rlimit limit{FILE_SIZE_LIMIT, FILE_SIZE_LIMIT};
    // The copies dup2 makes are not close-on-exec, so they outlive execve while the pipe
    // descriptors themselves close.
    if (dup2(out, STDOUT_FILENO) >= 0 && dup2(err, STDERR_FILENO) >= 0 &&
        setrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        (inChild == nullptr || inChild())) {
      execve(argv[0], argv, environ);
    }
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  // With the parent's write end open, the read below would never see end of file after a
  // successful execve.
  close(report[1]);
  int error = 0;
  ssize_t n = -1;
  if (pid > 0) {
    do {
      n = read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
  }
  close(report[0]);
  // A full int means the child reached the write after a failed step; its value is not used. End
  // of file (n == 0) means execve closed the pipe.
  if (pid > 0 && n == static_cast<ssize_t>(sizeof error)) {
    waitpid(pid, nullptr, 0);  // the child that could not exec
    return -1;
  }
  return pid;
}

}  // namespace

ProcessOutcome runProcess(const std::vector<std::string>& command,
                          std::chrono::milliseconds bound) {
  return runProcess(command, bound, nullptr);
}

ProcessOutcome runProcess(const std::vector<std::string>& command,
                          std::chrono::milliseconds bound, bool (*inChild)()) {
  ProcessOutcome outcome;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return outcome;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return outcome;
  }
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // argv points into the strings of args, so args must stay unchanged until spawn returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = spawn(argv.data(), outPipe[1], errPipe[1], inChild);
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return outcome;
  }
  outcome.spawned = true;

  const auto deadline = std::chrono::steady_clock::now() + bound;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast truncates: with 0.4 ms left the count is 0 and the bound counts as passed.
    if (left.count() <= 0) {
      outcome.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  // A child may close its output and still run on: the bound holds for
  // its end too.
  int wait = 0;
  while (!outcome.timedOut && waitpid(pid, &wait, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      outcome.timedOut = true;
      kill(pid, SIGKILL);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // SIGKILL has been sent by now, so this blocking wait collects the child.
  if (outcome.timedOut) waitpid(pid, &wait, 0);
  outcome.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  return outcome;
}

}  // namespace testsupport
