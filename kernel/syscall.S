// The kernel's trap stubs. Each operation is entered through two words: the
// trap word 0xE6000010 + number * 32, an undefined instruction that the
// kernel takes as the call, and a return. Arguments and the result pass as
// in an ordinary call; the stub itself touches no register.
//
// All ten stay together in one section, so an image that uses one of them
// holds them all.
        .syntax unified
        .arm
        .section .text.kernel_stubs, "ax", %progbits
        .align  2

        .macro  KRN_STUB name, number
        .global \name
        .type   \name, %function
\name:
        .inst   0xE6000010 + (\number) * 32
        bx      lr
        .size   \name, . - \name
        .endm

        KRN_STUB KRN_DestroyThread, 0x02
        KRN_STUB KRN_SetThreadPriority, 0x09
        KRN_STUB KRN_CreateMessageQueue, 0x0A
        KRN_STUB KRN_ReceiveMessage, 0x0E
        KRN_STUB KRN_CreateHeap, 0x16
        KRN_STUB KRN_Alloc, 0x18
        KRN_STUB KRN_Free, 0x1A
        KRN_STUB KRN_Open, 0x1C
        KRN_STUB KRN_Ioctl, 0x21
        KRN_STUB KRN_IoctlAsync, 0x28
