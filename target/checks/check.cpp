// The checks' harness: counts outcomes, prints the failures and the closing
// line, and ends the process.
#include "target/checks/check.h"

#include "libc/stdio.h"
#include "target/checks/linux.h"

namespace iop::checks {
namespace {

int passed = 0;
int failed = 0;

}  // namespace

void expect(bool ok, const char* group, const char* what, int index) {
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  if (index < 0) {
    printf("FAIL %s: %s\n", group, what);
  } else {
    printf("FAIL %s: %s, case %d\n", group, what, index);
  }
}

bool bytesEqual(const void* a, const void* b, size_t n) {
  const unsigned char* left = static_cast<const unsigned char*>(a);
  const unsigned char* right = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (left[i] != right[i]) return false;
  }
  return true;
}

void finish() {
  printf("%d passed, %d failed\n", passed, failed);
  linux::exitGroup(failed == 0 ? 0 : 1);
}

}  // namespace iop::checks
