@ Guest recursion with a real frame at every level: f(0) = 0,
@ f(n) = 3 * f(n - 1) + n, once in ARM and once in Thumb. The caller's
@ stack moves to external work RAM for the run: 10,000 levels take 80 KiB.
    .syntax unified
    .text
    .arm
    .global recurse_arm
    .type   recurse_arm, %function
recurse_arm:
    push    {r4, lr}
    movs    r4, r0
    beq     1f
    sub     r0, r0, #1
    bl      recurse_arm
    add     r0, r0, r0, lsl #1
    add     r0, r0, r4
1:  pop     {r4, lr}
    bx      lr

    .thumb
    .thumb_func
    .global recurse_thumb
    .type   recurse_thumb, %function
recurse_thumb:
    push    {r4, lr}
    movs    r4, r0
    beq     1f
    subs    r0, #1
    bl      recurse_thumb
    lsls    r1, r0, #1
    adds    r0, r0, r1
    adds    r0, r0, r4
1:  pop     {r4}
    pop     {r1}            @ a pop into pc would not leave Thumb
    bx      r1

@ u32 on_big_stack(u32 n, u32 (*f)(u32)): runs f(n) with sp at the top
@ of the big stack, then puts the caller's back.
    .arm
    .global on_big_stack
    .type   on_big_stack, %function
on_big_stack:
    push    {r4, lr}
    mov     r4, sp
    ldr     sp, =0x0203F000
    mov     lr, pc
    bx      r1
    mov     sp, r4
    pop     {r4, lr}
    bx      lr
    .pool
