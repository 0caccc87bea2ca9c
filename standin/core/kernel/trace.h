// The trace: one line on the platform's trace for every kernel call and
// console request, built from a table that describes each call's line, and
// the line buffer that the stand-in's diagnostics use too.
//
// A traced call is "<name> <arg> ... [read=K] [<report>=V [[fault]]] [->
// <result> [[fault]]]": each argument shown as its kind says, "label="
// before it when it has a label; then, for a call that sent the drive a
// read command, the read's number K as read@K counts it; then the value
// the call reports, when its shape
// names one; then the call's result, when its shape gives it a kind, or the
// word that stands for how the call ended ("ended", "hung"). "[fault]"
// follows the one value a fault made. The grammar and examples are in the
// README's trace section.
//
// Addresses in a named region (Region, from the kernel's config) are shown
// as the region's name, so that the same run gives the same trace on every
// run and every platform.
#ifndef STANDIN_CORE_KERNEL_TRACE_H
#define STANDIN_CORE_KERNEL_TRACE_H

#include <stddef.h>
#include <stdint.h>

#include "standin/core/base/text.h"
#include "standin/core/kernel/kernel_platform.h"

namespace standin {

// The bytes of a line of the stand-in's own, a diagnostic or a trace line,
// built as a Text over a buffer of this size; a longer line is cut.
inline constexpr size_t LINE_BYTES = 512;

// Empties a line to be built again over the same buffer.
inline void lineRestart(Text* line) {
  line->length = 0;
  if (line->capacity > 0) line->buffer[0] = '\0';
}

// How an argument word is shown.
enum class ArgKind : uint8_t {
  None,     // ends the argument list
  Int,      // signed decimal, from the low 32 bits
  Count,    // unsigned decimal, from the low 32 bits
  Hex,      // 0x and as many hex digits as it takes
  Code,     // 0x and at least two hex digits: a command or request number
  Address,  // 0x and the whole word, or the name of its region
  Path,     // the string there, quoted and escaped, cut at MAX_PATH; "null"
  Block,    // the bytes there as hex digits, as many as the next argument
            // says but at most one command block, "--------" for an
            // address word in a region; then the block decoded (cmd=NAME
            // and the command's fields); "none" for null
  Text,     // the console text there, quoted and escaped; the first 100
            // bytes of a longer one, then "..."
};

struct TraceArg {
  const char* label;  // shown as "label=" before the value; "" for none
  uint8_t index;      // which argument word
  ArgKind kind;
};

// How a call's result is shown after " -> ".
enum class ResultKind : uint8_t {
  None,     // not shown
  Status,   // signed decimal, from the low 32 bits
  Address,  // as ArgKind::Address
};

inline constexpr uint32_t MAX_TRACE_ARGS = 4;

// One kind of traced call.
struct TraceShape {
  const char* name;
  TraceArg args[MAX_TRACE_ARGS];  // in order, up to the first None
  // The label of a value the call reports after its arguments ("none"
  // when it has none), or null.
  const char* report;
  ResultKind result;
};

// How a call came out.
struct TraceResult {
  uintptr_t value;      // the result, shown as the shape's result kind
  const char* word;     // or, when not null, this word instead
  bool injected;        // a fault made the result: " [fault]" after it
  bool reported;        // the shape's report has a value:
  uint32_t report;      // this one, unsigned decimal
  bool reportInjected;  // a fault made the report: " [fault]" after it
  // The call sent the drive's read number `read` (counted from 1, as
  // read@K counts them): " read=K" before the report; 0 for none.
  uint32_t read;
};

// A result shown as it is, made by no fault, with nothing reported.
inline TraceResult plainResult(uintptr_t value) {
  return TraceResult{value, nullptr, false, false, 0, false, 0};
}

// The trace tells apart this many named regions; more are not named.
inline constexpr uint32_t MAX_TRACE_REGIONS = 4;

// Turns the trace on or off for a run; lines go to platform->trace. The
// regions (`count` of them, or none when null) are copied; their names
// must outlive the run.
void traceStart(const Platform* platform, bool on, const Region* regions,
                uint32_t count);
bool tracing();

// A call's line in two steps, so that its arguments are shown as they were
// before the call ran: traceBegin empties `line` (a text over LINE_BYTES or
// fewer) and takes the name and the arguments, traceEnd the rest, and sends
// the line. While the trace is off, neither does anything.
void traceBegin(Text* line, const TraceShape& shape, const uintptr_t* args);
void traceEnd(Text* line, const TraceShape& shape, const TraceResult& result);

// Both steps at once.
void traceCall(const TraceShape& shape, const uintptr_t* args,
               const TraceResult& result);

}  // namespace standin

#endif
