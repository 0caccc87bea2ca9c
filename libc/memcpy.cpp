/*
 * Runs copy_impl::copyMemory over a DirectMemory, with both pointers recast to its address types,
 * then returns dst as given.
 */
#include "libc/copy_impl.h"
#include "libc/string.h"

namespace iop {

void* memcpy(void* dst, const void* src, size_t n) {
  copy_impl::DirectMemory memory;
  copy_impl::copyMemory<copy_impl::NATIVE_LANE_ORDER>(
      memory, reinterpret_cast<copy_impl::DirectMemory::Address>(dst),
      reinterpret_cast<copy_impl::DirectMemory::ConstAddress>(src), n);
  return dst;
}

}  // namespace iop
