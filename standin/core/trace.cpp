/*
 * Builds one line of text for a call, with its name, its arguments and its outcome, and hands it
 * to the platform. traceBegin starts the line from the arguments, traceEnd adds the result and
 * sends it, and traceCall does both at once when the result is already known. The three share the
 * switch and platform that traceStart stores, and do nothing while the switch is off.
 */
#include "standin/core/trace.h"

#include "standin/core/protocol.h"

namespace standin {
namespace {

struct Trace {
  const Platform* platform;
  bool on;
};

// Static storage starts it at zero, so tracing is off until traceStart turns it on.
Trace trace;

// The trace shows the first this many bytes of a longer console request.
constexpr size_t TEXT_SHOWN = 100;

void putAddress(Text* text, uintptr_t address) {
  const uint64_t wide = address;
  // The low half is padded to eight digits: 0x100000002 prints 0x1 and then 00000002, where
  // unpadded digits would read 0x12.
  if ((wide >> 32) != 0) {
    textPutHex(text, static_cast<uint32_t>(wide >> 32), 1);
    textPutHexDigits(text, static_cast<uint32_t>(wide), 8);
  } else {
    textPutHex(text, static_cast<uint32_t>(wide), 1);
  }
}

void putQuoted(Text* text, const char* s, size_t length) {
  textPutChar(text, '"');
  textPutEscaped(text, s, length);
  textPutChar(text, '"');
}

void putArg(Text* text, const TraceArg& arg, const uintptr_t* args) {
  const uintptr_t word = args[arg.index];
  const uint32_t low = static_cast<uint32_t>(word);
  switch (arg.kind) {
    case ArgKind::None:
      break;
    case ArgKind::Int:
      // The word is cut to 32 bits and read as signed, so 0xFFFFFFFF prints -1 here but 4294967295
      // as a Count.
      textPutDecimal(text, static_cast<int32_t>(low));
      break;
    case ArgKind::Count:
      textPutDecimal(text, low);
      break;
    case ArgKind::Hex:
      textPutHex(text, low, 1);
      break;
    case ArgKind::Code:
      textPutHex(text, low, 2);
      break;
    case ArgKind::Address:
      putAddress(text, word);
      break;
    case ArgKind::Path: {
      const char* path = reinterpret_cast<const char*>(word);
      if (path == nullptr) {
        textPut(text, "null");
      } else {
        putQuoted(text, path, pathLength(path));
      }
      break;
    }
    case ArgKind::Block: {
      const uint8_t* block = reinterpret_cast<const uint8_t*>(word);
      if (block == nullptr) {
        textPut(text, "none");
        break;
      }
      // A Block takes its length from the argument word after it, so the two must stay neighbours
      // in args.
      const uint32_t length = static_cast<uint32_t>(args[arg.index + 1]);
      const uint32_t shown =
          length < iop::DI_COMMAND_LENGTH ? length : iop::DI_COMMAND_LENGTH;
      for (uint32_t i = 0; i < shown; ++i) {
        textPutHexDigits(text, block[i], 2);
      }
      break;
    }
    case ArgKind::Text: {
      const char* s = reinterpret_cast<const char*>(word);
      const size_t length = stringLength(s);
      // A text of 100 bytes prints whole; of 101 bytes the first 100 print, and the dots go after
      // the closing quote, apart from the text itself.
      putQuoted(text, s, length < TEXT_SHOWN ? length : TEXT_SHOWN);
      if (length > TEXT_SHOWN) textPut(text, "...");
      break;
    }
  }
}

}  // namespace

void traceStart(const Platform* platform, bool on) {
  trace.platform = platform;
  trace.on = on;
}

bool tracing() { return trace.on; }

void traceBegin(Line* line, const TraceShape& shape, const uintptr_t* args) {
  if (!trace.on) return;
  lineStart(line);
  Text* text = &line->text;
  textPut(text, shape.name);
  for (const TraceArg& arg : shape.args) {
    if (arg.kind == ArgKind::None) break;
    textPutChar(text, ' ');
    if (arg.label[0] != '\0') {
      textPut(text, arg.label);
      textPutChar(text, '=');
    }
    putArg(text, arg, args);
  }
}

// Needs a line that traceBegin started while tracing was on, since it only appends.
void traceEnd(Line* line, const TraceShape& shape, const TraceResult& result) {
  if (!trace.on) return;
  Text* text = &line->text;
  if (shape.report != nullptr) {
    textPutChar(text, ' ');
    textPut(text, shape.report);
    textPutChar(text, '=');
    if (result.reported) {
      textPutDecimal(text, result.report);
    } else {
      textPut(text, "none");
    }
  }
  // A word given with the result replaces the number, even when the shape names a result kind.
  if (result.word != nullptr) {
    textPut(text, " -> ");
    textPut(text, result.word);
  } else if (shape.result != ResultKind::None) {
    textPut(text, " -> ");
    if (shape.result == ResultKind::Status) {
      textPutDecimal(text,
                     static_cast<int32_t>(static_cast<uint32_t>(result.value)));
    } else {
      putAddress(text, result.value);
    }
  }
  if (result.injected) textPut(text, " [fault]");
  trace.platform->trace(line->buffer);
}

void traceCall(const TraceShape& shape, const uintptr_t* args,
               const TraceResult& result) {
  if (!trace.on) return;
  Line line;
  traceBegin(&line, shape, args);
  traceEnd(&line, shape, result);
}

}  // namespace standin
