/*
 * Gives chosen pages the behaviour of memory that takes only aligned whole-word stores, by keeping
 * them read-only and catching the faults. wordOnlyProtect and wordOnlyMap set the protection and
 * record the range in a fixed table. On a SIGSEGV the handler looks the fault address up there,
 * decodes the instruction at pc, and then carries the store out, refuses it or passes the signal
 * on through the hooks. wordOnlyInstall has to come before the program's first store into such a
 * page, since it sets both handler and hooks.
 */
#include "standin/emu/word_only.h"

#include "standin/core/base/text.h"
#include "standin/emu/image_symbols.h"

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
    // The unsigned subtraction checks both ends at once, as an address below the base wraps to a
    // huge offset. With base 0x10000 and size 0x1000, address 0xFFFF gives 0xFFFFFFFF and does not
    // match.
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
  // The comparison with base turns away a range that wraps past the top of the address space. The
  // limit is inclusive: base 0x17FF000 with size 0x1000 ends exactly on it and passes.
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
    // begin and end are both page starts, hence the extra PAGE in the length. Bytes 0x10FFC to
    // 0x11003 touch pages 0x10000 and 0x11000; for a range based at 0x11000, begin and end are
    // both 0x11000, one page. A range without overlap gives begin > end.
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
  // An stm can cross a page boundary, so the pages from its first byte to its last are opened
  // before the first write. Pages outside the table keep their protection.
  protectWatched(store.address, last, os::PROT_READ | os::PROT_WRITE);
  carrying = context;
  for (uint32_t i = 0; i < store.count; ++i) {
    *reinterpret_cast<volatile uint32_t*>(store.address + 4 * i) =
        store.values[i];
  }
  carrying = nullptr;
  // Read-only again, or later stores to these pages would go through without a fault to check
  // them.
  protectWatched(store.address, last, os::PROT_READ);
  if (store.writeback) setRegister(m, store.baseRegister, store.newBase);
  // Without this step the program would run the same store again on return and fault again.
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
  // The plain pc goes in: the decoder itself adds 8 where an ARM instruction reads pc as an
  // operand.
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
  // The address is watched but the instruction is no store the decoder knows, so the signal goes
  // on with its context unchanged.
  if (!decoded) {
    hooks->otherFault(signal, info, context);
    return;
  }
  if (!storeAllowedInWordOnlyRegion(store)) {
    refuse(store, m->pc, thumb);
  }
  carryOut(store, m, context);
}

}  // namespace

bool wordOnlyInstall(const WordOnlyHooks* wordOnlyHooks) {
  // Set before sigaction, because a fault can reach onSegv as soon as the handler is in place.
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
  // A mapping that landed at another address is given back, and the caller is told that base is
  // taken.
  if (static_cast<uint32_t>(mapped) != base) {
    os::munmap(static_cast<uint32_t>(mapped), size);
    return -EEXIST;
  }
  return watch(base, size) ? 0 : -12;
}

uint32_t wordOnlyStoresCarriedOut() { return carriedOut; }

void wordOnlySymbolFor(uint32_t pc, char* out, size_t size) {
  imageSymbolFor(pc, out, size);
}

}  // namespace standin::emu
