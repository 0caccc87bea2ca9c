// Calls the runtime's exit(1), which prints its line and never returns. The
// call goes through a pointer so that the compiler keeps the code after it:
// should exit ever return, the probe says so and ends.
#include <unistd.h>

#include "libc/stdlib.h"

int main() {
  void (*volatile exitFunction)(int) = iop::exit;
  exitFunction(1);
  const char marker[] = "exit returned\n";
  (void)!write(STDOUT_FILENO, marker, sizeof marker - 1);
  return 0;
}
