// The microkernel operations the program calls. On the target each is a
// two-word trap stub (kernel/syscall.S); on the host the stand-in kernel
// implements them.
#ifndef IOP_KERNEL_KERNEL_H
#define IOP_KERNEL_KERNEL_H

#include "kernel/operations.h"
#include "libc/config.h"

namespace iop {

// A message is one machine word: on the reply queue, the address of the
// completion record whose command has completed. It is 32 bits on the
// target and pointer-sized on a 64-bit host.
typedef uintptr_t KRN_Message;

// Operation numbers (kernel/operations.h): the trap word of operation n is
// KRN_TRAP_BASE + n * KRN_TRAP_STEP.
enum : uint32_t {
  KRN_OP_DESTROY_THREAD = IOP_KRN_OP_DESTROY_THREAD,
  KRN_OP_SET_THREAD_PRIORITY = IOP_KRN_OP_SET_THREAD_PRIORITY,
  KRN_OP_CREATE_MESSAGE_QUEUE = IOP_KRN_OP_CREATE_MESSAGE_QUEUE,
  KRN_OP_RECEIVE_MESSAGE = IOP_KRN_OP_RECEIVE_MESSAGE,
  KRN_OP_CREATE_HEAP = IOP_KRN_OP_CREATE_HEAP,
  KRN_OP_ALLOC = IOP_KRN_OP_ALLOC,
  KRN_OP_FREE = IOP_KRN_OP_FREE,
  KRN_OP_OPEN = IOP_KRN_OP_OPEN,
  KRN_OP_IOCTL = IOP_KRN_OP_IOCTL,
  KRN_OP_IOCTL_ASYNC = IOP_KRN_OP_IOCTL_ASYNC,
};

inline constexpr uint32_t KRN_TRAP_BASE = IOP_KRN_TRAP_BASE;
inline constexpr uint32_t KRN_TRAP_STEP = IOP_KRN_TRAP_STEP;
// Operations are numbered from 0 up to KRN_OPERATION_COUNT - 1.
inline constexpr uint32_t KRN_OPERATION_COUNT = IOP_KRN_OPERATION_COUNT;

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
