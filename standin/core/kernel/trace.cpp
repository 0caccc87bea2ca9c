#include "standin/core/kernel/trace.h"

#include "standin/core/base/protocol.h"

namespace standin {
namespace {

struct Trace {
  const Platform* platform;
  bool on;
  Region regions[MAX_TRACE_REGIONS];
  uint32_t regionCount;
};

Trace trace;

// The trace shows the first this many bytes of a longer console request.
constexpr size_t TEXT_SHOWN = 100;

// What an address word of a command block shows in the raw bytes when it
// lies in a region: as wide as the word's hex digits.
constexpr char REGION_WORD[] = "--------";

// The region that holds `address`, or null.
const Region* regionOf(uintptr_t address) {
  for (uint32_t i = 0; i < trace.regionCount; ++i) {
    const Region& r = trace.regions[i];
    if (address - r.base < r.size) return &r;
  }
  return nullptr;
}

// The same for an address word of a command block, which holds the low 32
// bits of the address only.
const Region* regionOfWord(uint32_t word) {
  for (uint32_t i = 0; i < trace.regionCount; ++i) {
    const Region& r = trace.regions[i];
    if (word - static_cast<uint32_t>(r.base) < r.size) return &r;
  }
  return nullptr;
}

// 0x and as many hex digits as the value takes.
void putWide(Text* text, uint64_t value) {
  if ((value >> 32) != 0) {
    textPutHex(text, static_cast<uint32_t>(value >> 32), 1);
    textPutHexDigits(text, static_cast<uint32_t>(value), 8);
  } else {
    textPutHex(text, static_cast<uint32_t>(value), 1);
  }
}

void putAddress(Text* text, uintptr_t address) {
  if (const Region* region = regionOf(address)) {
    textPut(text, region->name);
  } else {
    putWide(text, address);
  }
}

// --- Command blocks ----------------------------------------------------------

enum class FieldKind : uint8_t {
  None,        // ends the field list
  Buffer,      // an address word: as ArgKind::Address, "--------" raw
  Count,       // unsigned decimal
  Hex,         // 0x and as many hex digits as it takes
  DiscOffset,  // a read's offset word: the disc byte offset it stands for
};

struct BlockField {
  const char* label;
  uint8_t at;  // the big-endian word at this byte of the block
  FieldKind kind;
};

// The fields of one command's block, as the drive reads them.
struct BlockLayout {
  uint8_t code;
  const char* name;
  BlockField fields[3];
};

// clang-format off
constexpr BlockLayout LAYOUTS[] = {
    {iop::DI_CMD_RESET, "DI_CMD_RESET",
     {{"arg", iop::DI_COMMAND_ARG1, FieldKind::Hex}}},
    {iop::DI_CMD_86, "DI_CMD_86",
     {{"arg", iop::DI_COMMAND_ARG1, FieldKind::Hex}}},
    {iop::DI_CMD_READ_DISK_ID, "DI_CMD_READ_DISK_ID",
     {{"buffer", iop::DI_COMMAND_ARG1, FieldKind::Buffer}}},
    {iop::DI_CMD_READ, "DI_CMD_READ",
     {{"buffer", iop::DI_COMMAND_ARG1, FieldKind::Buffer},
      {"length", iop::DI_COMMAND_ARG2, FieldKind::Count},
      {"offset", iop::DI_COMMAND_ARG3, FieldKind::DiscOffset}}},
    {iop::DI_CMD_OPEN_PARTITION, "DI_CMD_OPEN_PARTITION",
     {{"arg", iop::DI_COMMAND_ARG1, FieldKind::Hex}}},
};
// clang-format on

uint32_t bigEndianWord(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) |
         (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

const BlockLayout* layoutOf(const uint8_t* block, uint32_t shown) {
  if (shown == 0) return nullptr;
  for (const BlockLayout& layout : LAYOUTS) {
    if (layout.code == block[iop::DI_COMMAND_CODE]) return &layout;
  }
  return nullptr;
}

// The field of the layout whose word starts at byte `at` and lies within
// the bytes shown, or null.
const BlockField* fieldAt(const BlockLayout* layout, uint32_t at,
                          uint32_t shown) {
  if (layout == nullptr) return nullptr;
  for (const BlockField& field : layout->fields) {
    if (field.kind == FieldKind::None) break;
    if (field.at == at && at + 4u <= shown) return &field;
  }
  return nullptr;
}

// The raw bytes, then "cmd=NAME" and the fields that the bytes hold.
void putBlock(Text* text, const uint8_t* block, uint32_t length) {
  const uint32_t shown =
      length < iop::DI_COMMAND_LENGTH ? length : iop::DI_COMMAND_LENGTH;
  const BlockLayout* layout = layoutOf(block, shown);
  for (uint32_t i = 0; i < shown; ++i) {
    const BlockField* field = fieldAt(layout, i, shown);
    if (field != nullptr && field->kind == FieldKind::Buffer &&
        regionOfWord(bigEndianWord(block + i)) != nullptr) {
      textPut(text, REGION_WORD);
      i += 3;
      continue;
    }
    textPutHexDigits(text, block[i], 2);
  }
  if (layout == nullptr) return;
  textPut(text, " cmd=");
  textPut(text, layout->name);
  for (const BlockField& field : layout->fields) {
    if (field.kind == FieldKind::None) break;
    if (field.at + 4u > shown) continue;
    const uint32_t word = bigEndianWord(block + field.at);
    textPutChar(text, ' ');
    textPut(text, field.label);
    textPutChar(text, '=');
    switch (field.kind) {
      case FieldKind::None:
        break;
      case FieldKind::Buffer:
        if (const Region* region = regionOfWord(word)) {
          textPut(text, region->name);
        } else {
          textPutHex(text, word, 1);
        }
        break;
      case FieldKind::Count:
        textPutDecimal(text, word);
        break;
      case FieldKind::Hex:
        textPutHex(text, word, 1);
        break;
      case FieldKind::DiscOffset:
        putWide(text, static_cast<uint64_t>(word) << iop::DI_READ_OFFSET_SHIFT);
        break;
    }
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
      } else {
        putBlock(text, block, static_cast<uint32_t>(args[arg.index + 1]));
      }
      break;
    }
    case ArgKind::Text: {
      const char* s = reinterpret_cast<const char*>(word);
      const size_t length = stringLength(s);
      putQuoted(text, s, length < TEXT_SHOWN ? length : TEXT_SHOWN);
      if (length > TEXT_SHOWN) textPut(text, "...");
      break;
    }
  }
}

}  // namespace

void traceStart(const Platform* platform, bool on, const Region* regions,
                uint32_t count) {
  trace.platform = platform;
  trace.on = on;
  trace.regionCount = 0;
  for (uint32_t i = 0; regions != nullptr && i < count; ++i) {
    if (trace.regionCount == MAX_TRACE_REGIONS) break;
    trace.regions[trace.regionCount++] = regions[i];
  }
}

bool tracing() { return trace.on; }

void traceBegin(Text* line, const TraceShape& shape, const uintptr_t* args) {
  if (!trace.on) return;
  lineRestart(line);
  Text* text = line;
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

void traceEnd(Text* line, const TraceShape& shape, const TraceResult& result) {
  if (!trace.on) return;
  Text* text = line;
  if (result.read != 0) {
    textPut(text, " read=");
    textPutDecimal(text, result.read);
  }
  if (shape.report != nullptr) {
    textPutChar(text, ' ');
    textPut(text, shape.report);
    textPutChar(text, '=');
    if (result.reported) {
      textPutDecimal(text, result.report);
    } else {
      textPut(text, "none");
    }
    if (result.reportInjected) textPut(text, " [fault]");
  }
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
  char bytes[LINE_BYTES];
  Text line = textOver(bytes, sizeof bytes);
  traceBegin(&line, shape, args);
  traceEnd(&line, shape, result);
}

}  // namespace standin
