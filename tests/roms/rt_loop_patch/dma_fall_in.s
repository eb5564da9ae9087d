@ A loop in IWRAM starts a DMA from the cartridge that rewrites a word of
@ its inner loop, then falls into that loop: on odd passes the inner loop
@ runs the DMA's word, on even passes the original again.
    .syntax unified
    .section .iwram, "ax", %progbits
    .arm
    .global dma_fall_loop
    .type   dma_fall_loop, %function
dma_fall_loop:                  @ u32 dma_fall_loop(u32 seed)
    push    {r4, r5, r6, r7, lr}
    mov     r4, r0
    mov     r5, #10
    ldr     r6, =0x040000D4     @ DMA3SAD
    adr     r0, 3f
    str     r0, [r6, #4]        @ DMA3DAD: the inner loop's word
    ldr     r7, =dma_fall_words
1:  and     r0, r5, #1
    add     r0, r7, r0, lsl #2
    str     r0, [r6]            @ the word for this pass
    mov     r0, #0x84000000     @ on, 32-bit, now
    orr     r0, r0, #1          @ one word
    str     r0, [r6, #8]
    mov     r3, #2
    add     r4, r4, #1
    add     r4, r4, r4, lsl #2
2:  eor     r4, r4, r5          @ fallen into after the DMA, then jumped to
    add     r4, r4, #3
    add     r4, r4, r4, lsr #3
3:  add     r4, r4, #7          @ eor r4, r4, #0x55 on odd passes
    str     r4, [sp, #-4]       @ below the stack: keeps the loop from only computing
    subs    r3, r3, #1
    bne     2b
    subs    r5, r5, #1
    bne     1b
    mov     r0, r4
    pop     {r4, r5, r6, r7, lr}
    bx      lr
    .size   dma_fall_loop, . - dma_fall_loop
    .pool

    .text
    .align  2
dma_fall_words:
    .word   0xE2844007          @ add r4, r4, #7
    .word   0xE2244055          @ eor r4, r4, #0x55
