// The string sink for every buffer size from 0 to 64 and any format: guard
// bytes around the buffer stay untouched, the buffer holds the first
// size - 1 characters of the engine's output and a terminator (size >= 1;
// nothing at all for size 0, also with a null buffer), bytes after the
// terminator are left alone, and the result is the whole output's length,
// the count the console sink returns for the same format. The console sink's
// requests show the output in chunks of 15, each up to its first NUL.
#include <cstdarg>
#include <string>
#include <vector>

#include "fuzz/format_model.h"
#include "libc/host/hooks.h"
#include "libc/stdio.h"

namespace {

constexpr size_t GUARD = 16;
constexpr unsigned char UNTOUCHED = 0xA5;
constexpr uint32_t SYS_WRITE0 = 4;

std::vector<std::string>* consoleRequests = nullptr;

uintptr_t captureConsole(uint32_t operation, uintptr_t word) {
  if (operation != SYS_WRITE0)
    fuzz::fail("a request other than SYS_WRITE0", "");
  consoleRequests->emplace_back(reinterpret_cast<const char*>(word));
  return 0;
}

struct CollectingSink {
  iop::OutputSink sink;
  std::string* output;
};

void collectChar(iop::OutputSink* sink, int ch) {
  reinterpret_cast<CollectingSink*>(sink)->output->push_back(
      static_cast<char>(ch));
}
void collectFlush(iop::OutputSink*) {}

// The engine on the sink `context` (a CollectingSink).
int runEngine(void* context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  iop::__printf(&static_cast<CollectingSink*>(context)->sink, format, args);
  va_end(args);
  return 0;
}

// The buffer snprintf writes into, and its size.
struct StringTarget {
  char* buffer;
  size_t size;
};

int runString(void* context, const char* format, ...) {
  const StringTarget* target = static_cast<const StringTarget*>(context);
  va_list args;
  va_start(args, format);
  const int produced =
      iop::vsnprintf(target->buffer, target->size, format, args);
  va_end(args);
  return produced;
}

int runConsole(void*, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int produced = iop::vprintf(format, args);
  va_end(args);
  return produced;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const size_t capacity = data.ConsumeIntegralInRange<size_t>(0, 64);
  const bool nullBuffer = capacity == 0 && data.ConsumeBool();
  const fuzz::FormatCase c = fuzz::drawFormatCase(data);
  const std::unique_ptr<char[]> format = fuzz::exactFormat(c.format);
  const std::string where =
      "size " + std::to_string(capacity) + " format " + fuzz::quoted(c.format);

  std::string output;
  CollectingSink collector{{collectChar, collectFlush}, &output};
  fuzz::callWithArguments(runEngine, &collector, format.get(), c.args);

  std::vector<unsigned char> region(GUARD + capacity + GUARD, UNTOUCHED);
  char* buffer =
      nullBuffer ? nullptr : reinterpret_cast<char*>(region.data() + GUARD);
  StringTarget target{buffer, capacity};
  const int stringResult =
      fuzz::callWithArguments(runString, &target, format.get(), c.args);

  std::vector<unsigned char> expected(region.size(), UNTOUCHED);
  if (capacity > 0) {
    const size_t kept = std::min(capacity - 1, output.size());
    std::copy(output.begin(), output.begin() + kept, expected.begin() + GUARD);
    expected[GUARD + kept] = 0;
  }
  if (region != expected) {
    const std::string got(region.begin(), region.end());
    const std::string want(expected.begin(), expected.end());
    fuzz::fail("string sink stored the wrong bytes",
               where + "\nstored   " + fuzz::quoted(got) + "\nexpected " +
                   fuzz::quoted(want));
  }
  if (stringResult != static_cast<int>(output.size())) {
    fuzz::fail("snprintf result is not the output's length",
               where + "\nresult " + std::to_string(stringResult) +
                   ", output " + std::to_string(output.size()));
  }

  std::vector<std::string> requests;
  consoleRequests = &requests;
  const iop::host::SemihostingHandler previous =
      iop::host::setSemihostingHandler(captureConsole);
  const int consoleResult =
      fuzz::callWithArguments(runConsole, nullptr, format.get(), c.args);
  iop::host::setSemihostingHandler(previous);
  consoleRequests = nullptr;

  if (consoleResult != stringResult) {
    fuzz::fail("console and string sinks count differently",
               where + "\nconsole " + std::to_string(consoleResult) +
                   ", string " + std::to_string(stringResult));
  }
  std::vector<std::string> shown;
  for (size_t at = 0; at < output.size(); at += 15) {
    const std::string chunk = output.substr(at, 15);
    shown.emplace_back(chunk.c_str());
  }
  if (requests != shown) {
    fuzz::fail("console requests are not the output in chunks of 15",
               where + "\nrequests " + std::to_string(requests.size()) +
                   ", expected " + std::to_string(shown.size()));
  }
  return 0;
}
