@ ARM code calling with MOV LR, PC then BX Rm: into Thumb and back with
@ BX LR, into ARM, through the BX with another LR (a jump lands on it), and
@ into Thumb code whose POP {PC} comes back in Thumb state, where the
@ return word's first halfword (BX PC) goes on in ARM; then through LDR PC
@ from a table, and into a callee that rewrites the word after its call
@ (what runs next is the new word), or one four words past it. The caller runs
@ from IWRAM, where the start code copies it, as a game's hot loop does.
    .syntax unified
    .section .iwram, "ax", %progbits
    .arm
    .global link_calls
    .type   link_calls, %function
link_calls:                     @ u32 link_calls(u32 seed)
    push    {r4, lr}
    mov     r4, r0
    ldr     r3, =thumb_add
    mov     r0, r4
    mov     lr, pc
    bx      r3
    add     r4, r4, r0
    ldr     r3, =arm_double
    mov     r0, r4
    mov     lr, pc
    bx      r3
    eor     r4, r4, r0
    ldr     r3, =thumb_add
    adr     lr, 3f
    mov     r0, r4
    b       2f
    mov     lr, pc
2:  bx      r3
    add     r4, r4, #1000       @ skipped: the callee returns to 3f
3:  add     r4, r4, r0, lsl #1
    ldr     r3, =thumb_pop_return
    mov     r0, r4
    mov     lr, pc
    bx      r3
    .word   0xE1104778          @ Thumb: bx pc (then a halfword never run); ARM: tst r0, r8, ror r7
    add     r4, r4, r0
    ldr     r3, =arm_slot       @ through a table of one
    mov     r0, r4
    mov     lr, pc
    ldr     pc, [r3]
    eor     r4, r4, r0
    ldr     r3, =flip_after     @ rewrites the word after its call
    adr     r2, 4f
    mov     r0, r4
    mov     lr, pc
    bx      r3
4:  add     r4, r4, #1          @ #2 where flip_after rewrote it
    ldr     r1, =0xE2844001     @ the ADD #1 back, for the next call
    str     r1, [r2]
    ldr     r3, =flip_after     @ rewrites a word past the three its return checks
    adr     r2, 5f
    mov     r0, r4
    mov     lr, pc
    bx      r3
    add     r4, r4, #3
    eor     r4, r4, r4, lsr #3
    add     r4, r4, #5
5:  add     r4, r4, #1          @ #2 where flip_after rewrote it
    ldr     r1, =0xE2844001
    str     r1, [r2]
    mov     r0, r4
    pop     {r4, lr}
    bx      lr
    .size   link_calls, . - link_calls
    .pool

    .text
    .arm
arm_slot:
    .word   arm_double

    .type   flip_after, %function
flip_after:                     @ the ADD's immediate at r2: 1 <-> 2, one seed in 16
    tst     r0, #15
    bxne    lr
    ldr     r1, [r2]
    eor     r1, r1, #3
    str     r1, [r2]
    bx      lr

    .global arm_double
    .type   arm_double, %function
arm_double:
    add     r0, r0, r0
    bx      lr

    .thumb
    .thumb_func
    .global thumb_add
    .type   thumb_add, %function
thumb_add:
    adds    r0, #7
    bx      lr

    .thumb_func
    .global thumb_pop_return
    .type   thumb_pop_return, %function
thumb_pop_return:
    push    {lr}
    adds    r0, #3
    pop     {pc}                @ stays in Thumb
