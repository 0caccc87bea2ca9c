// The microkernel operations the program calls. On the target each is a
// two-word trap stub (kernel/syscall.S); on the host the stand-in kernel
// implements them.
#ifndef IOP_KERNEL_KERNEL_H
#define IOP_KERNEL_KERNEL_H

#include "libc/config.h"

namespace iop {

// A message is one machine word: on the reply queue, the address of the
// completion record whose command has completed. It is 32 bits on the
// target and pointer-sized on a 64-bit host.
typedef uintptr_t KRN_Message;

// Operation numbers: the trap word of operation n is 0xE6000010 + n * 32.
enum : uint32_t {
  KRN_OP_DESTROY_THREAD = 0x02,
  KRN_OP_SET_THREAD_PRIORITY = 0x09,
  KRN_OP_CREATE_MESSAGE_QUEUE = 0x0A,
  KRN_OP_RECEIVE_MESSAGE = 0x0E,
  KRN_OP_CREATE_HEAP = 0x16,
  KRN_OP_ALLOC = 0x18,
  KRN_OP_FREE = 0x1A,
  KRN_OP_OPEN = 0x1C,
  KRN_OP_IOCTL = 0x21,
  KRN_OP_IOCTL_ASYNC = 0x28,
};

inline constexpr uint32_t KRN_TRAP_BASE = 0xE6000010;
inline constexpr uint32_t KRN_TRAP_STEP = 32;

// Error codes of KRN_Open that the program names.
inline constexpr int32_t KRN_ERR_ACCESS = -1;
inline constexpr int32_t KRN_ERR_MAX_CONNECTIONS = -5;
inline constexpr int32_t KRN_ERR_NO_SUCH_PATH = -6;

// Ends thread `thread` (0: the caller). Does not return on success.
IOP_ENTRY int32_t KRN_DestroyThread(int32_t thread, void* returnValue);
IOP_ENTRY int32_t KRN_SetThreadPriority(int32_t thread, int32_t priority);
// Returns the queue id, negative on failure. The storage becomes the kernel's.
IOP_ENTRY int32_t KRN_CreateMessageQueue(KRN_Message* storage, uint32_t count);
// Waits for a message and stores it in *slot; 0 on success, anything else
// means nothing was received.
IOP_ENTRY int32_t KRN_ReceiveMessage(int32_t queue, KRN_Message* slot,
                                     uint32_t flags);
// Returns the heap id, negative on failure.
IOP_ENTRY int32_t KRN_CreateHeap(void* base, uint32_t size);
// Returns the block address, null on failure; no alignment is promised.
IOP_ENTRY void* KRN_Alloc(int32_t heap, uint32_t size);
// Returns 0 on success.
IOP_ENTRY int32_t KRN_Free(int32_t heap, void* block);
// Returns a handle of zero or more, or a negative error code.
IOP_ENTRY int32_t KRN_Open(const char* path, uint32_t mode);
// Returns once the driver has handled the command.
IOP_ENTRY int32_t KRN_Ioctl(int32_t handle, uint32_t command, void* input,
                            uint32_t inputLength, void* output,
                            uint32_t outputLength);
// Submits the command; on completion the output is in place, the driver's
// result is in the record's second word and the record's address is posted
// to `queue`. A negative result means the submission was refused and no
// message will follow.
IOP_ENTRY int32_t KRN_IoctlAsync(int32_t handle, uint32_t command, void* input,
                                 uint32_t inputLength, void* output,
                                 uint32_t outputLength, int32_t queue,
                                 void* record);

}  // namespace iop

#endif
