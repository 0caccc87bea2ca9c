#include "libc/string.h"

namespace iop {

// Reads at most `max` characters: never s[max] or beyond.
size_t strnlen(const char* s, size_t max) {
  size_t length = 0;
  while (length < max && s[length] != '\0') ++length;
  return length;
}

}  // namespace iop
