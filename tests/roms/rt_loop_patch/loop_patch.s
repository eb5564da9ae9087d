@ A loop in IWRAM (the start code copies it there, as a game's hot loop)
@ calls, through a table in the cartridge, a function that now and then
@ rewrites the loop's first word: the next pass runs the new word.
    .syntax unified
    .section .iwram, "ax", %progbits
    .arm
    .global patch_loop
    .type   patch_loop, %function
patch_loop:                     @ u32 patch_loop(u32 seed)
    push    {r4, r5, r6, lr}
    mov     r4, r0
    mov     r5, #12
    ldr     r6, =flip_slot
    ldr     r6, [r6]
1:  add     r4, r4, #1          @ #2 where flip_head rewrote it
    mov     r0, r4
    adr     r1, 1b
    mov     lr, pc
    bx      r6
    add     r4, r4, r0, lsl #1
    subs    r5, r5, #1
    bne     1b
    ldr     r1, =0xE2844001     @ the ADD #1 back, for the next call
    adr     r2, 1b
    str     r1, [r2]
    mov     r0, r4
    pop     {r4, r5, r6, lr}
    bx      lr
    .size   patch_loop, . - patch_loop
    .pool

    .text
    .align  2
flip_slot:
    .word   flip_head

    .thumb
    .thumb_func
    .global flip_head
    .type   flip_head, %function
flip_head:                      @ the ADD's immediate at r1: 1 <-> 2, one seed in 32
    lsls    r2, r0, #27
    bne     1f
    ldr     r2, [r1]
    movs    r3, #3
    eors    r2, r3
    str     r2, [r1]
1:  adds    r0, #5
    bx      lr
