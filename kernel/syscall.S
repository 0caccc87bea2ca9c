// The kernel's trap stubs. Each operation is entered through two words: the
// trap word (kernel/operations.h), an undefined instruction that the kernel
// takes as the call, and a return. Arguments and the result pass as in an
// ordinary call; the stub itself touches no register.
//
// All ten stay together in one section, so an image that uses one of them
// holds them all.
#include "kernel/operations.h"

        .syntax unified
        .arm
        .section .text.kernel_stubs, "ax", %progbits
        .align  2

        .macro  KRN_STUB name, number
        .global \name
        .type   \name, %function
\name:
        .inst   IOP_KRN_TRAP_BASE + (\number) * IOP_KRN_TRAP_STEP
        bx      lr
        .size   \name, . - \name
        .endm

        KRN_STUB KRN_DestroyThread, IOP_KRN_OP_DESTROY_THREAD
        KRN_STUB KRN_SetThreadPriority, IOP_KRN_OP_SET_THREAD_PRIORITY
        KRN_STUB KRN_CreateMessageQueue, IOP_KRN_OP_CREATE_MESSAGE_QUEUE
        KRN_STUB KRN_ReceiveMessage, IOP_KRN_OP_RECEIVE_MESSAGE
        KRN_STUB KRN_CreateHeap, IOP_KRN_OP_CREATE_HEAP
        KRN_STUB KRN_Alloc, IOP_KRN_OP_ALLOC
        KRN_STUB KRN_Free, IOP_KRN_OP_FREE
        KRN_STUB KRN_Open, IOP_KRN_OP_OPEN
        KRN_STUB KRN_Ioctl, IOP_KRN_OP_IOCTL
        KRN_STUB KRN_IoctlAsync, IOP_KRN_OP_IOCTL_ASYNC
