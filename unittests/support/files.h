// Files and lines as the end-to-end tests read and write them.
#ifndef UNITTESTS_SUPPORT_FILES_H
#define UNITTESTS_SUPPORT_FILES_H

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The whole file, or nothing when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A new directory /tmp/dvdtest-NAME-XXXXXX of the caller's own, or "" when
// none could be made; the caller removes it.
inline std::string scratchDir(const std::string& name) {
  std::string pattern = "/tmp/dvdtest-" + name + "-XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// The lines of `text`, without their line feeds.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

}  // namespace testsupport

#endif
