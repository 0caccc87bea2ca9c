// Copy and length helpers. Copies honour the word-only region: memory at or
// below WORD_ONLY_LIMIT takes only 32-bit stores, so a copy whose destination
// starts there writes every byte as a read-modify-write of its aligned word.
#ifndef IOP_LIBC_STRING_H
#define IOP_LIBC_STRING_H

#include "libc/config.h"

namespace iop {

inline constexpr uint32_t WORD_ONLY_LIMIT = 0x017FFFFF;

IOP_ENTRY void* memcpy(void* dst, const void* src, size_t n);
IOP_ENTRY char* strncpy(char* dst, const char* src, size_t n);
IOP_ENTRY size_t strnlen(const char* s, size_t max);

}  // namespace iop

#endif
