// The format engine against the model: any format bytes with arguments of
// the types its conversions take give exactly the model's characters, the
// sink is flushed once after the last of them, and on the formats where the
// host C library means the same thing its vsnprintf agrees. The format and
// every string live in exact-size heap blocks, so the sanitizer stops any
// read past a terminator; a read past the arguments shows in the output.
#include <cstdarg>
#include <string>

#include "fuzz/format_model.h"
#include "libc/stdio.h"

namespace {

struct CollectingSink {
  iop::OutputSink sink;
  std::string* output;
  int flushes;
  bool writtenAfterFlush;
  bool outOfRange;
};

void collectChar(iop::OutputSink* sink, int ch) {
  CollectingSink* self = reinterpret_cast<CollectingSink*>(sink);
  if (self->flushes != 0) self->writtenAfterFlush = true;
  if (ch < 0 || ch > 255) self->outOfRange = true;
  self->output->push_back(static_cast<char>(ch));
}

void collectFlush(iop::OutputSink* sink) {
  ++reinterpret_cast<CollectingSink*>(sink)->flushes;
}

// The engine on the sink `context` (a CollectingSink).
int runEngine(void* context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  iop::__printf(&static_cast<CollectingSink*>(context)->sink, format, args);
  va_end(args);
  return 0;
}

// The host's vsnprintf into the string `context` (sized by the caller).
int runHost(void* context, const char* format, ...) {
  std::string* buffer = static_cast<std::string*>(context);
  va_list args;
  va_start(args, format);
  const int produced =
      std::vsnprintf(buffer->data(), buffer->size(), format, args);
  va_end(args);
  return produced;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const fuzz::FormatCase c = fuzz::drawFormatCase(data);
  const std::unique_ptr<char[]> format = fuzz::exactFormat(c.format);
  const std::string expected = fuzz::modelOutput(c);

  std::string output;
  CollectingSink sink{{collectChar, collectFlush}, &output, 0, false, false};
  fuzz::callWithArguments(runEngine, &sink, format.get(), c.args);

  const std::string where = "format " + fuzz::quoted(c.format);
  if (sink.flushes != 1) fuzz::fail("flushOut not called exactly once", where);
  if (sink.writtenAfterFlush) fuzz::fail("a character after the flush", where);
  if (sink.outOfRange) fuzz::fail("a character outside 0..255", where);
  if (output != expected) {
    fuzz::fail("engine and model differ",
               where + "\nengine " + fuzz::quoted(output) + "\nmodel  " +
                   fuzz::quoted(expected));
  }

  if (fuzz::hostAgrees(c)) {
    std::string host(expected.size() + 1, '\0');
    const int produced =
        fuzz::callWithArguments(runHost, &host, format.get(), c.args);
    host.resize(expected.size());
    if (produced != static_cast<int>(expected.size()) || host != expected) {
      fuzz::fail("engine and host vsnprintf differ",
                 where + "\nengine " + fuzz::quoted(expected) + "\nhost   " +
                     fuzz::quoted(host));
    }
  }
  return 0;
}
