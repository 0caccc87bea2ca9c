// Integer division, the helpers the compiler calls for / and % on a
// processor without a divide instruction (run-time ABI for the ARM
// architecture). The toolchain's libgcc is not linked (it has no big-endian
// build), so the runtime supplies them.
//
//   __aeabi_uidiv(n, d)     r0 = n / d                      unsigned
//   __aeabi_uidivmod(n, d)  r0 = n / d, r1 = n % d          unsigned
//   __aeabi_idiv(n, d)      r0 = n / d                      signed
//   __aeabi_idivmod(n, d)   r0 = n / d, r1 = n % d          signed
//
// Signed quotients are truncated toward zero and a remainder has the sign of
// the dividend, as C has them; INT_MIN / -1 wraps to INT_MIN. Division by
// zero does not trap: the quotient is the largest value of the dividend's
// sign (UINT_MAX, INT_MAX or INT_MIN; 0 for a zero dividend) and the
// remainder is the dividend.
//
// Only r0-r3 and ip are changed, as any call may change them.
        .syntax unified
        .arm

        .section .text.__aeabi_uidivmod, "ax", %progbits
        .align  2
        .global __aeabi_uidiv
        .type   __aeabi_uidiv, %function
        .global __aeabi_uidivmod
        .type   __aeabi_uidivmod, %function
__aeabi_uidiv:
__aeabi_uidivmod:
        cmp     r1, #0
        beq     .Luidiv_by_zero
        cmp     r0, r1
        bcc     .Luidiv_small
        // Shift-and-subtract, one quotient bit per step: line the divisor's
        // top bit up with the dividend's, then take it away wherever it
        // fits, from that position down to bit 0.
        clz     r3, r1
        clz     ip, r0
        sub     r3, r3, ip              // steps - 1
        mov     r1, r1, lsl r3
        mov     r2, #0                  // quotient
.Luidiv_step:
        cmp     r0, r1
        subcs   r0, r0, r1
        adc     r2, r2, r2              // next quotient bit: fits or not
        subs    r3, r3, #1
        movpl   r1, r1, lsr #1
        bpl     .Luidiv_step
        mov     r1, r0                  // remainder
        mov     r0, r2
        bx      lr
.Luidiv_small:                          // n < d: quotient 0, remainder n
        mov     r1, r0
        mov     r0, #0
        bx      lr
.Luidiv_by_zero:
        mov     r1, r0
        cmp     r0, #0
        mvnne   r0, #0
        bx      lr
        .size   __aeabi_uidiv, . - __aeabi_uidiv
        .size   __aeabi_uidivmod, . - __aeabi_uidivmod

        .section .text.__aeabi_idivmod, "ax", %progbits
        .align  2
        .global __aeabi_idiv
        .type   __aeabi_idiv, %function
        .global __aeabi_idivmod
        .type   __aeabi_idivmod, %function
__aeabi_idiv:
__aeabi_idivmod:
        cmp     r1, #0
        beq     .Lidiv_by_zero
        // Divide the magnitudes, then give the quotient the sign of n ^ d
        // and the remainder the sign of n. The magnitude of INT_MIN is 2^31,
        // which the unsigned division takes as it is.
        push    {r4, r5, r6, lr}
        movs    r4, r0                  // r4: the dividend, for its sign
        rsbmi   r0, r0, #0
        eor     r5, r4, r1              // r5: the quotient's sign
        cmp     r1, #0
        rsblt   r1, r1, #0
        bl      __aeabi_uidivmod
        cmp     r5, #0
        rsblt   r0, r0, #0
        cmp     r4, #0
        rsblt   r1, r1, #0
        pop     {r4, r5, r6, pc}
.Lidiv_by_zero:
        mov     r1, r0
        cmp     r0, #0
        mvngt   r0, #0x80000000         // INT_MAX
        movlt   r0, #0x80000000         // INT_MIN
        bx      lr
        .size   __aeabi_idiv, . - __aeabi_idiv
        .size   __aeabi_idivmod, . - __aeabi_idivmod
