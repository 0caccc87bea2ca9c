#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "standin/core/disc.h"
#include "standin/core/text.h"
#include "standin/host/host.h"

namespace standin::host {
namespace {

// The path in quotes, escaped as the runner's usage errors are, so that
// the error stays one line whatever the path holds.
std::string quoted(const std::string& path) {
  std::string out(4 * path.size() + 3, '\0');  // every byte may take four
  Text text = textOver(out.data(), out.size());
  textPutChar(&text, '\'');
  textPutEscaped(&text, path.data(), path.size());
  textPutChar(&text, '\'');
  out.resize(text.length);
  return out;
}

}  // namespace

std::unique_ptr<DiscFile> DiscFile::open(const std::string& path,
                                         std::string* error) {
  // Non-blocking, so that a FIFO is refused below instead of waiting for a
  // writer; regular files and block devices read the same either way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error =
        "cannot open disc image " + quoted(path) + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat info;
  std::string why;
  uint64_t size = 0;
  if (::fstat(fd, &info) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    why = "it is a directory";
  } else if (S_ISREG(info.st_mode)) {
    size = static_cast<uint64_t>(info.st_size);
  } else if (S_ISBLK(info.st_mode)) {
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
      why = std::strerror(errno);
    } else {
      size = static_cast<uint64_t>(end);
    }
  } else {
    why = "it is neither a regular file nor a block device";
  }
  if (why.empty() && size == 0) why = "it is empty";
  if (why.empty()) {
    // Opening succeeds on some unreadable things; read one byte to be sure.
    char first;
    if (::pread(fd, &first, 1, 0) != 1) why = std::strerror(errno);
  }
  if (!why.empty()) {
    ::close(fd);
    *error = "cannot use disc image " + quoted(path) + ": " + why;
    return nullptr;
  }
  return std::unique_ptr<DiscFile>(new DiscFile(fd, size, path));
}

DiscFile::~DiscFile() { ::close(fd_); }

bool DiscFile::read(uint64_t offset, uint8_t* dst, uint32_t length,
                    std::string* error) const {
  // Into a buffer of our own first, so that a failed read writes nothing.
  thread_local std::vector<uint8_t> buffer;
  buffer.resize(length);
  uint32_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd_, buffer.data() + got, length - got,
                              static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot read disc image " + quoted(path_) + " at offset " +
               std::to_string(offset + got) + ": " +
               (n == 0 ? std::string("it has shrunk") : std::strerror(errno));
      return false;
    }
    got += static_cast<uint32_t>(n);
  }
  std::memcpy(dst, buffer.data(), length);
  return true;
}

bool writeBuiltinDisc(const std::string& path, std::string* error) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error =
        "cannot write disc image " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> chunk(64 * 1024);
  int failure = 0;
  for (uint32_t offset = 0; failure == 0 && offset < BUILTIN_DISC_SIZE;) {
    const uint32_t length = std::min<uint32_t>(
        static_cast<uint32_t>(chunk.size()), BUILTIN_DISC_SIZE - offset);
    readBuiltinDisc(offset, chunk.data(), length);
    for (uint32_t done = 0; failure == 0 && done < length;) {
      const ssize_t n = ::write(fd, chunk.data() + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = errno;
      } else if (n == 0) {
        failure = ENOSPC;
      } else {
        done += static_cast<uint32_t>(n);
      }
    }
    offset += length;
  }
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    *error = "cannot write disc image " + quoted(path) + ": " +
             std::strerror(failure);
    return false;
  }
  return true;
}

}  // namespace standin::host
