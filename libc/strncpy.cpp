/*
 * Runs copy_impl::copyString over a DirectMemory with n as its bound, then returns dst as given,
 * not an end pointer.
 */
#include "libc/copy_impl.h"
#include "libc/string.h"

namespace iop {

char* strncpy(char* dst, const char* src, size_t n) {
  copy_impl::DirectMemory memory;
  copy_impl::copyString<copy_impl::NATIVE_LANE_ORDER>(
      memory, reinterpret_cast<copy_impl::DirectMemory::Address>(dst),
      reinterpret_cast<copy_impl::DirectMemory::ConstAddress>(src), n);
  return dst;
}

}  // namespace iop
