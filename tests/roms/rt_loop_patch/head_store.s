@ A loop in IWRAM whose head a store right before it rewrites, two words
@ ahead: the old head runs once as the loop falls in, the new one on every
@ pass its jump comes back to.
    .syntax unified
    .section .iwram, "ax", %progbits
    .arm
    .global head_store_loop
    .type   head_store_loop, %function
head_store_loop:                @ u32 head_store_loop(u32 seed)
    push    {r4, r5, lr}
    mov     r4, r0
    mov     r5, #6
    ldr     r1, =0xE2844002     @ add r4, r4, #2
    adr     r2, 2f
    stmia   r2, {r1}            @ over the head, already fetched
    mov     r3, r4, lsr #1
2:  add     r4, r4, #1          @ add r4, r4, #2 from the second pass on
    eor     r4, r4, r3
    add     r4, r4, r4, lsl #3
    str     r4, [sp, #-4]       @ below the stack: keeps the loop from only computing
    subs    r5, r5, #1
    bne     2b
    ldr     r1, =0xE2844001     @ the old head back, for the next call
    str     r1, [r2]
    mov     r0, r4
    pop     {r4, r5, lr}
    bx      lr
    .size   head_store_loop, . - head_store_loop
    .pool
