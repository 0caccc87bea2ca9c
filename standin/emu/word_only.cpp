#include "standin/emu/word_only.h"

#include "standin/core/base/text.h"

namespace standin::emu {
namespace {

constexpr uint32_t PAGE = 4096;
constexpr uint32_t CPSR_THUMB = 0x20;
constexpr int32_t EEXIST = 17;

struct Range {
  uint32_t base;
  uint32_t size;
};

constexpr uint32_t MAX_RANGES = 4;
Range watched[MAX_RANGES];
uint32_t watchedCount;

const WordOnlyHooks* hooks;
uint32_t carriedOut;

// While the handler writes a store's words, the context of the store: a
// fault in the middle is the store's own (it reached unmapped memory).
void* volatile carrying;

bool isWatched(uint32_t address) {
  for (uint32_t i = 0; i < watchedCount; ++i) {
    if (address - watched[i].base < watched[i].size) return true;
  }
  return false;
}

bool watch(uint32_t base, uint32_t size) {
  if (watchedCount == MAX_RANGES) return false;
  watched[watchedCount++] = Range{base, size};
  return true;
}

bool validRange(uint32_t base, uint32_t size) {
  return base % PAGE == 0 && size % PAGE == 0 && size != 0 &&
         base + size - 1 >= base && base + size - 1 <= WORD_ONLY_LIMIT;
}

// Sets the protection of the watched pages within [first, last].
void protectWatched(uint32_t first, uint32_t last, uint32_t protection) {
  const uint32_t firstPage = first & ~(PAGE - 1);
  const uint32_t lastPage = last & ~(PAGE - 1);
  for (uint32_t i = 0; i < watchedCount; ++i) {
    const uint32_t begin =
        watched[i].base > firstPage ? watched[i].base : firstPage;
    const uint32_t rangeLast = watched[i].base + watched[i].size - PAGE;
    const uint32_t end = rangeLast < lastPage ? rangeLast : lastPage;
    if (begin <= end) os::mprotect(begin, end - begin + PAGE, protection);
  }
}

void setRegister(os::MachineContext* m, uint32_t n, uint32_t value) {
  if (n < 13) {
    m->r[n] = value;
  } else if (n == 13) {
    m->sp = value;
  } else if (n == 14) {
    m->lr = value;
  }  // pc as a base register with write-back is unpredictable: left alone
}

void putWidth(Text* text, const DecodedStore& store) {
  if (store.count == 0) {
    textPut(text, "a coprocessor store");
  } else if (store.count > 1) {
    textPutDecimal(text, store.count);
    textPut(text, " words");
  } else {
    textPutDecimal(text, store.width);
    textPut(text, store.width == 1 ? " byte" : " bytes");
  }
  if (!store.aligned) {
    textPut(text, store.width == 2   ? ", not halfword-aligned"
                  : store.width == 8 ? ", not doubleword-aligned"
                                     : ", not word-aligned");
  }
}

[[noreturn]] void refuse(const DecodedStore& store, uint32_t pc, bool thumb) {
  static char line[320];
  static char symbol[160];
  Text text = textOver(line, sizeof line);
  textPut(&text,
          "the program made a store that the word-only region does not "
          "take: ");
  textPut(&text, store.mnemonic);
  textPut(&text, " (");
  putWidth(&text, store);
  textPut(&text, thumb ? ") in Thumb code at address " : ") at address ");
  textPutHex(&text, store.address, 8);
  textPut(&text, ", pc ");
  textPutHex(&text, pc, 8);
  wordOnlySymbolFor(pc, symbol, sizeof symbol);
  if (symbol[0] != '\0') {
    textPut(&text, " (");
    textPut(&text, symbol);
    textPut(&text, ")");
  }
  textPut(&text, "; the runner stopped it");
  hooks->refused(line);
  os::exitGroup(STATUS_WORD_ONLY_STORE);
}

void carryOut(const DecodedStore& store, os::MachineContext* m, void* context) {
  const uint32_t last = store.address + 4 * store.count - 1;
  protectWatched(store.address, last, os::PROT_READ | os::PROT_WRITE);
  carrying = context;
  for (uint32_t i = 0; i < store.count; ++i) {
    *reinterpret_cast<volatile uint32_t*>(store.address + 4 * i) =
        store.values[i];
  }
  carrying = nullptr;
  protectWatched(store.address, last, os::PROT_READ);
  if (store.writeback) setRegister(m, store.baseRegister, store.newBase);
  m->pc += (m->cpsr & CPSR_THUMB) != 0 ? 2 : 4;
  ++carriedOut;
}

void onSegv(int signal, void* info, void* context) {
  if (carrying != nullptr) {
    void* store = carrying;
    carrying = nullptr;
    hooks->otherFault(signal, info, store);
    return;
  }
  const uint32_t address = static_cast<const os::SignalInfo*>(info)->address;
  if (!isWatched(address)) {
    hooks->otherFault(signal, info, context);
    return;
  }
  os::MachineContext* m = &static_cast<os::UserContext*>(context)->machine;
  const bool thumb = (m->cpsr & CPSR_THUMB) != 0;
  uint32_t registers[16];
  for (uint32_t i = 0; i < 13; ++i) registers[i] = m->r[i];
  registers[13] = m->sp;
  registers[14] = m->lr;
  registers[15] = m->pc;
  // Instructions are read as the processor fetches them: BE32 keeps them
  // in memory in the image's byte order.
  DecodedStore store;
  const bool decoded =
      thumb ? decodeThumbStore(*reinterpret_cast<const uint16_t*>(m->pc),
                               registers, &store)
            : m->pc % 4 == 0 &&
                  decodeStore(*reinterpret_cast<const uint32_t*>(m->pc),
                              registers, m->cpsr, &store);
  if (!decoded) {
    hooks->otherFault(signal, info, context);
    return;
  }
  if (!storeAllowedInWordOnlyRegion(store)) {
    refuse(store, m->pc, thumb);
  }
  carryOut(store, m, context);
}

// --- The image's symbols -------------------------------------------------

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
        const uint32_t value = symbol.value & ~1u;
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
  return !nested || *p == 'E';
}

}  // namespace

bool wordOnlyInstall(const WordOnlyHooks* wordOnlyHooks) {
  hooks = wordOnlyHooks;
  os::KernelSigaction action{};
  action.handler = onSegv;
  // Not deferred: a fault while the handler carries out a store is the
  // store's own, and comes back here to be told as the program's.
  action.flags =
      os::SA_SIGINFO | os::SA_ONSTACK | os::SA_RESTORER | os::SA_NODEFER;
  action.restorer = os::__linuxSignalReturn;
  action.mask[0] = (1u << (os::SIGILL - 1)) | (1u << (os::SIGPROF - 1));
  return !os::failed(os::sigaction(os::SIGSEGV, &action));
}

int32_t wordOnlyProtect(uint32_t base, uint32_t size) {
  if (!validRange(base, size)) return -22;
  const int32_t done = os::mprotect(base, size, os::PROT_READ);
  if (os::failed(done)) return done;
  return watch(base, size) ? 0 : -12;
}

int32_t wordOnlyMap(uint32_t base, uint32_t size) {
  if (!validRange(base, size)) return -22;
  const int32_t mapped = os::mmapAnonymous(base, size, os::PROT_READ);
  if (os::failed(mapped)) return mapped;
  if (static_cast<uint32_t>(mapped) != base) {
    os::munmap(static_cast<uint32_t>(mapped), size);
    return -EEXIST;
  }
  return watch(base, size) ? 0 : -12;
}

uint32_t wordOnlyStoresCarriedOut() { return carriedOut; }

void wordOnlySymbolFor(uint32_t pc, char* out, size_t size) {
  Text text = textOver(out, size);
  const int32_t fd = os::open("/proc/self/exe", os::O_RDONLY | os::O_CLOEXEC);
  if (os::failed(fd)) return;
  uint32_t nameOffset = 0;
  uint32_t start = 0;
  ElfSection strings{};
  static char name[256];
  if (findSymbol(fd, pc, &nameOffset, &start, &strings) &&
      nameOffset < strings.size) {
    const uint32_t left = strings.size - nameOffset;
    const uint32_t length = left < sizeof name - 1 ? left : sizeof name - 1;
    if (readAll(fd, strings.offset + nameOffset, name, length)) {
      name[length] = '\0';
      if (!demangle(name, &text)) {
        text = textOver(out, size);
        textPut(&text, name);
      }
      if (pc != start) {
        textPut(&text, "+");
        textPutHex(&text, pc - start, 1);
      }
    }
  }
  os::close(fd);
}

}  // namespace standin::emu
