/*
 * Turns running addresses inside the executable into readable function names. The constructor maps
 * the file, and findTable picks a symbol table, checks its bounds and works out the load bias;
 * after that the object is only read. functionAt takes the bias off an address, scans the table
 * for the function whose range holds it and demangles its name, and symbolFor adds the offset. A
 * failure during setup leaves symbolCount_ at zero, which makes the scan empty, so lookups need no
 * separate check.
 */
#include "standin/host/exe_symbols.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The function whose running address gives the executable's load bias: a
// C name, so that it is found in the symbol table without knowing how the
// compiler mangles.
extern "C" void standinHostSymbolAnchor();
// findTable compares this function's running address with its entry in the file. Nothing calls it,
// so the used attribute is what keeps the definition in the object file.
extern "C" __attribute__((noinline, used)) void standinHostSymbolAnchor() {
  __asm__ volatile("");
}

namespace standin::host {
namespace {

constexpr char ANCHOR[] = "standinHostSymbolAnchor";

// Copies s[0 .. length) into out[0 .. size), NUL-ended, cut if long.
void copyInto(char* out, size_t size, const char* s, size_t length) {
  // Without this test size - 1 would wrap to a huge number. With size 4 and length 10, three
  // characters and the NUL are written.
  if (size == 0) return;
  const size_t n = length < size - 1 ? length : size - 1;
  std::memcpy(out, s, n);
  out[n] = '\0';
}

bool isFunction(const Elf64_Sym& symbol) {
  const unsigned type = ELF64_ST_TYPE(symbol.st_info);
  return (type == STT_FUNC || type == STT_GNU_IFUNC) &&
         symbol.st_shndx != SHN_UNDEF && symbol.st_value != 0;
}

// Where the parameter list of a demangled function name starts: the '('
// that matches the last ')' outside brackets, after the qualifiers that
// may follow it (" const", " &"); `length` when there is none.
size_t parameterListStart(const char* name, size_t length) {
  size_t end = length;
  while (end > 0 && name[end - 1] != ')') {
    const char c = name[end - 1];
    // A name that ends in template arguments, an array bound or a lambda's brace has no parameter
    // list at its end, so it is kept whole.
    if (c == '>' || c == ']' || c == '}') return length;
    --end;
  }
  if (end == 0) return length;
  int depth = 0;
  // Counting depth backwards steps over nested parentheses: in "f(void (*)(int))" the depth goes
  // 1, 2, 1, 2, 1, 0, and the cut falls right after "f".
  for (size_t i = end; i-- > 0;) {
    if (name[i] == ')') ++depth;
    if (name[i] == '(' && --depth == 0) return i;
  }
  return length;
}

}  // namespace

void demangledName(const char* mangled, char* out, size_t size) {
  int status = -1;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // Plain C names such as "main" are not mangled, so they leave here as they stand.
  if (status != 0 || demangled == nullptr) {
    std::free(demangled);
    copyInto(out, size, mangled, std::strlen(mangled));
    return;
  }
  // A clone of the compiler's ("[clone .cold]") follows the parameters.
  const char* clone = std::strstr(demangled, " [clone ");
  const size_t length = clone != nullptr
                            ? static_cast<size_t>(clone - demangled)
                            : std::strlen(demangled);
  const size_t cut = parameterListStart(demangled, length);
  copyInto(out, size, demangled, cut);
  if (clone != nullptr) {
    const size_t used = std::strlen(out);
    copyInto(out + used, size - used, clone, std::strlen(clone));
  }
  std::free(demangled);
}

ExeSymbols::ExeSymbols() {
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    void* mapped = ::mmap(nullptr, static_cast<size_t>(status.st_size),
                          PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      file_ = static_cast<const unsigned char*>(mapped);
      fileSize_ = static_cast<size_t>(status.st_size);
    }
  }
  ::close(fd);
  // findTable sets the count before it looks for the anchor. Without the anchor there is no bias
  // and lookups would give wrong names, so the whole table is dropped.
  if (file_ != nullptr && !findTable()) symbolCount_ = 0;
}

ExeSymbols::~ExeSymbols() {
  if (file_ != nullptr) {
    ::munmap(const_cast<unsigned char*>(file_), fileSize_);
  }
}

// The symbol table (.symtab, else .dynsym) of a 64-bit ELF file of this
// machine's, with the load bias from the anchor's entry.
bool ExeSymbols::findTable() {
  if (fileSize_ < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr header;
  std::memcpy(&header, file_, sizeof header);
  // The offset is checked before it is subtracted, and the section count is compared by division,
  // so that large header values cannot wrap round and pass.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff > fileSize_ ||
      (fileSize_ - header.e_shoff) / sizeof(Elf64_Shdr) < header.e_shnum) {
    return false;
  }
  const auto* sections =
      reinterpret_cast<const Elf64_Shdr*>(file_ + header.e_shoff);
  const Elf64_Shdr* chosen = nullptr;
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr& table = sections[i];
    // A .symtab replaces a .dynsym met earlier, while a .dynsym is taken only when nothing is
    // chosen yet, so the order of the two sections does not matter.
    if ((table.sh_type == SHT_SYMTAB ||
         (table.sh_type == SHT_DYNSYM && chosen == nullptr)) &&
        table.sh_link < header.e_shnum &&
        table.sh_entsize == sizeof(Elf64_Sym)) {
      chosen = &table;
    }
  }
  if (chosen == nullptr) return false;
  const Elf64_Shdr& strings = sections[chosen->sh_link];
  if (chosen->sh_offset > fileSize_ ||
      fileSize_ - chosen->sh_offset < chosen->sh_size ||
      strings.sh_offset > fileSize_ ||
      fileSize_ - strings.sh_offset < strings.sh_size ||
      chosen->sh_offset % alignof(Elf64_Sym) != 0) {
    return false;
  }
  symbols_ = file_ + chosen->sh_offset;
  symbolCount_ = chosen->sh_size / sizeof(Elf64_Sym);
  names_ = reinterpret_cast<const char*>(file_ + strings.sh_offset);
  namesSize_ = strings.sh_size;
  const auto* entries = static_cast<const Elf64_Sym*>(symbols_);
  for (size_t i = 0; i < symbolCount_; ++i) {
    const Elf64_Sym& symbol = entries[i];
    if (isFunction(symbol) && symbol.st_name < namesSize_ &&
        std::strncmp(names_ + symbol.st_name, ANCHOR,
                     namesSize_ - symbol.st_name) == 0) {
      // If the file gives the anchor 0x1140 and it runs at 0x55d1c2a01140, the bias is
      // 0x55d1c2a00000; in an executable loaded at its linked addresses it is 0.
      bias_ = static_cast<intptr_t>(
          reinterpret_cast<uintptr_t>(&standinHostSymbolAnchor) -
          symbol.st_value);
      return true;
    }
  }
  return false;
}

bool ExeSymbols::functionAt(uintptr_t address, uintptr_t* start, char* name,
                            size_t size) const {
  const uintptr_t linked = address - static_cast<uintptr_t>(bias_);
  const auto* entries = static_cast<const Elf64_Sym*>(symbols_);
  for (size_t i = 0; i < symbolCount_; ++i) {
    const Elf64_Sym& symbol = entries[i];
    // The range is half open: a function at 0x1200 of size 0x40 holds 0x1200 to 0x123f. An entry
    // of size zero holds nothing, and where several entries cover the address the first in the
    // table wins.
    if (!isFunction(symbol) || linked < symbol.st_value ||
        linked - symbol.st_value >= symbol.st_size ||
        symbol.st_name >= namesSize_) {
      continue;
    }
    const char* mangled = names_ + symbol.st_name;
    char raw[512];
    copyInto(raw, sizeof raw, mangled,
             strnlen(mangled, namesSize_ - symbol.st_name));
    demangledName(raw, name, size);
    *start =
        static_cast<uintptr_t>(symbol.st_value) + static_cast<uintptr_t>(bias_);
    return true;
  }
  return false;
}

void ExeSymbols::symbolFor(uintptr_t address, uintptr_t holder, char* out,
                           size_t size) const {
  if (size == 0) return;
  out[0] = '\0';
  uintptr_t start = 0;
  char name[400];
  if (!functionAt(holder, &start, name, sizeof name)) return;
  // The start comes from holder but the offset from address. If the function at 0x1200 of size
  // 0x40 ends in a call, the return address 0x1240 lies outside it; holder 0x123f still finds it,
  // and the result is "name+0x40".
  if (address == start) {
    copyInto(out, size, name, std::strlen(name));
    return;
  }
  char offset[24];
  const int length = std::snprintf(offset, sizeof offset, "+0x%lx",
                                   static_cast<unsigned long>(address - start));
  const size_t used = std::strlen(name);
  copyInto(out, size, name, used);
  // The name may have been cut, so the room left is measured from what was really written; when
  // the name fills the buffer, only the NUL is written again.
  const size_t kept = std::strlen(out);
  if (length > 0) {
    copyInto(out + kept, size - kept, offset, static_cast<size_t>(length));
  }
}

}  // namespace standin::host
