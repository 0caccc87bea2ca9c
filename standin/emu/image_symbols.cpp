/*
 * Answers which function of the running image holds an address by scanning the file's symbol table
 * from its start at each call. imageSymbolFor calls imageFunctionAt and adds the offset;
 * imageFunctionAt opens the file, has findSymbol locate the symbol and its string table, reads the
 * name and passes it through demangle. Nothing is cached, and the static buffers are reused by
 * successive calls, so one lookup must finish before another begins.
 */
#include "standin/emu/image_symbols.h"

#include "standin/core/base/text.h"
#include "standin/emu/linux.h"

namespace standin::emu {
namespace {

// ELF32 records, read in the image's own (big-endian) byte order.
struct ElfHeader {
  uint8_t ident[16];
  uint16_t type, machine;
  uint32_t version, entry, programHeaders, sectionHeaders, flags;
  uint16_t headerSize, programHeaderSize, programHeaderCount;
  uint16_t sectionHeaderSize, sectionHeaderCount, sectionNames;
};
struct ElfSection {
  uint32_t name, type, flags, address, offset, size, link, info, align,
      entrySize;
};
struct ElfSymbol {
  uint32_t name, value, size;
  uint8_t info, other;
  uint16_t section;
};
// The records are read from the file straight into these structs, so padding or a resized field
// would make the fields after it come out wrong.
static_assert(sizeof(ElfHeader) == 52 && sizeof(ElfSection) == 40 &&
              sizeof(ElfSymbol) == 16);

constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t STT_FUNC = 2;

bool readAll(int32_t fd, uint32_t offset, void* dst, uint32_t length) {
  return os::pread(fd, dst, length, offset) == static_cast<int32_t>(length);
}

// The function symbol that holds pc: its name's offset in the string table
// and its start.
bool findSymbol(int32_t fd, uint32_t pc, uint32_t* nameOffset, uint32_t* start,
                ElfSection* strings) {
  ElfHeader header;
  if (!readAll(fd, 0, &header, sizeof header) || header.ident[0] != 0x7F ||
      header.ident[4] != 1 || header.sectionHeaderSize != sizeof(ElfSection)) {
    return false;
  }
  for (uint32_t s = 0; s < header.sectionHeaderCount; ++s) {
    ElfSection table;
    if (!readAll(fd, header.sectionHeaders + s * sizeof table, &table,
                 sizeof table) ||
        table.type != SHT_SYMTAB ||
        !readAll(fd, header.sectionHeaders + table.link * sizeof table, strings,
                 sizeof *strings)) {
      continue;
    }
    static ElfSymbol chunk[256];
    for (uint32_t at = 0; at < table.size; at += sizeof chunk) {
      const uint32_t left = table.size - at;
      const uint32_t length = left < sizeof chunk ? left : sizeof chunk;
      if (!readAll(fd, table.offset + at, chunk, length)) return false;
      for (uint32_t i = 0; i < length / sizeof(ElfSymbol); ++i) {
        const ElfSymbol& symbol = chunk[i];
        if ((symbol.info & 0xF) != STT_FUNC) continue;
        // Bit 0 of a function symbol's value marks Thumb code and is no part of its address.
        const uint32_t value = symbol.value & ~1u;
        // Subtracting avoids the overflow that value + size could have. A function at 0x1000 of
        // size 0x20 holds 0x101F but not 0x1020, and a symbol of size 0 holds nothing.
        if (pc >= value && pc - value < symbol.size) {
          *nameOffset = symbol.name;
          *start = value;
          return true;
        }
      }
    }
  }
  return false;
}

// Demangles the nested name of an Itanium C++ symbol ("_ZN3iop4mainEi" is
// "iop::main"); false for what it does not know, which is then shown as it
// is.
bool demangle(const char* mangled, Text* text) {
  const char* p = mangled;
  if (p[0] != '_' || p[1] != 'Z') return false;
  p += 2;
  const bool nested = *p == 'N';
  if (nested) {
    ++p;
    while (*p == 'K' || *p == 'V' || *p == 'r') ++p;
  }
  bool first = true;
  do {
    // A part that does not begin with a length, such as a constructor or an operator, makes the
    // whole name count as unknown.
    if (*p < '0' || *p > '9') return false;
    uint32_t length = 0;
    while (*p >= '0' && *p <= '9') length = length * 10 + (*p++ - '0');
    for (uint32_t i = 0; i < length; ++i) {
      if (p[i] == '\0') return false;
    }
    if (!first) textPut(text, "::");
    first = false;
    constexpr char ANONYMOUS[] = "_GLOBAL__N_1";
    if (length == sizeof ANONYMOUS - 1 && startsWith(p, ANONYMOUS)) {
      textPut(text, "(anonymous namespace)");
    } else {
      textPutBytes(text, p, length);
    }
    p += length;
  } while (nested && *p != 'E' && *p != '\0');
  // A nested name has to end at its E: _ZN3iop4mainEi stops there after iop and main, and the
  // argument type i is not read.
  return !nested || *p == 'E';
}

}  // namespace

bool imageFunctionAt(uint32_t pc, uint32_t* start, char* out, size_t size) {
  Text text = textOver(out, size);
  const int32_t fd = os::open("/proc/self/exe", os::O_RDONLY | os::O_CLOEXEC);
  if (os::failed(fd)) return false;
  uint32_t nameOffset = 0;
  ElfSection strings{};
  static char name[256];
  bool found = false;
  if (findSymbol(fd, pc, &nameOffset, start, &strings) &&
      nameOffset < strings.size) {
    const uint32_t left = strings.size - nameOffset;
    // The read may run on into the names that follow; the NUL after the wanted name ends it, and
    // the one added below ends a name cut at 255 bytes.
    const uint32_t length = left < sizeof name - 1 ? left : sizeof name - 1;
    if (readAll(fd, strings.offset + nameOffset, name, length)) {
      name[length] = '\0';
      if (!demangle(name, &text)) {
        // demangle may have written some parts before it gave up, so the text starts over.
        text = textOver(out, size);
        textPut(&text, name);
      }
      found = true;
    }
  }
  os::close(fd);
  return found;
}

void imageSymbolFor(uint32_t pc, char* out, size_t size) {
  // Set up before the lookup, so that out is an empty string when no function is found.
  Text text = textOver(out, size);
  uint32_t start = 0;
  static char name[256];
  if (!imageFunctionAt(pc, &start, name, sizeof name)) return;
  textPut(&text, name);
  if (pc != start) {
    textPut(&text, "+");
    textPutHex(&text, pc - start, 1);
  }
}

}  // namespace standin::emu
