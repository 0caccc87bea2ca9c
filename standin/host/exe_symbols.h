// The runner's own functions by address, from the ELF symbol table of its
// executable (/proc/self/exe), for the report of a program that faulted:
// the program is linked into the runner, so its functions are there too.
// The executable may be loaded anywhere (dvdtest is a static PIE): the
// distance from the file's addresses to the running ones is taken from a
// function of this file's, whose running address is known. Names are
// demangled by the C++ library and given without their parameter list,
// "iop::(anonymous namespace)::faultBelow", as the emulator's report gives
// them.
//
// Safe in the handler of a fault in the program's own code, which holds no
// lock of the C library's: the file is mapped, read and unmapped with
// system calls, and only the demangler allocates.
#ifndef STANDIN_HOST_EXE_SYMBOLS_H
#define STANDIN_HOST_EXE_SYMBOLS_H

#include <cstddef>
#include <cstdint>

namespace standin::host {

class ExeSymbols {
 public:
  // Maps /proc/self/exe; a file without symbols, or one that cannot be
  // read, names nothing.
  ExeSymbols();
  ~ExeSymbols();
  ExeSymbols(const ExeSymbols&) = delete;
  ExeSymbols& operator=(const ExeSymbols&) = delete;

  // The running address of the function that holds `address`, and its
  // name into name[0 .. size) (NUL-ended, cut if long). False when no
  // function of the executable holds it.
  bool functionAt(uintptr_t address, uintptr_t* start, char* name,
                  size_t size) const;

  // "name+0xOFFSET" for `address` into out[0 .. size), with the offset of
  // `address` itself in the function that holds `holder` (a return
  // address is held by its call, the byte before it); just "name" at the
  // function's start; empty when no function holds `holder`.
  void symbolFor(uintptr_t address, uintptr_t holder, char* out,
                 size_t size) const;

 private:
  bool findTable();

  const unsigned char* file_ = nullptr;
  size_t fileSize_ = 0;
  const void* symbols_ = nullptr;  // the table's first entry
  size_t symbolCount_ = 0;
  const char* names_ = nullptr;  // its string table
  size_t namesSize_ = 0;
  intptr_t bias_ = 0;  // running address minus the file's
};

// `mangled` demangled into out[0 .. size), without the parameter list of a
// function; as it is when the demangler does not take it.
void demangledName(const char* mangled, char* out, size_t size);

}  // namespace standin::host

#endif
