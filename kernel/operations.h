/* The kernel's operation numbers and trap words, as plain macros so that the
 * trap stubs (kernel/syscall.S, preprocessed) and C++ (kernel/kernel.h) take
 * them from one place. The trap word of operation n is
 * IOP_KRN_TRAP_BASE + n * IOP_KRN_TRAP_STEP, an undefined instruction. */
#ifndef IOP_KERNEL_OPERATIONS_H
#define IOP_KERNEL_OPERATIONS_H

#define IOP_KRN_TRAP_BASE 0xE6000010
#define IOP_KRN_TRAP_STEP 32
/* The kernel has this many operations, numbered from 0; the program calls
 * the ten below. */
#define IOP_KRN_OPERATION_COUNT 0x4C

#define IOP_KRN_OP_DESTROY_THREAD 0x02
#define IOP_KRN_OP_SET_THREAD_PRIORITY 0x09
#define IOP_KRN_OP_CREATE_MESSAGE_QUEUE 0x0A
#define IOP_KRN_OP_RECEIVE_MESSAGE 0x0E
#define IOP_KRN_OP_CREATE_HEAP 0x16
#define IOP_KRN_OP_ALLOC 0x18
#define IOP_KRN_OP_FREE 0x1A
#define IOP_KRN_OP_OPEN 0x1C
#define IOP_KRN_OP_IOCTL 0x21
#define IOP_KRN_OP_IOCTL_ASYNC 0x28

#endif
