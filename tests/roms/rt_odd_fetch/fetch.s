@ Fetches the console answers from what its pipeline holds, not from memory.
    .syntax unified
    .text

@ open_bus_arm(): loads pc from unmapped memory. The load gives the word the
@ pipeline prefetched, [$+8] ("bx r8"), which is also an unmapped address;
@ the fetch there gives that word again, so "bx r8" runs from open bus and
@ comes back. Returns what a first load from open bus gave ([$+8] of it,
@ the word of "mov r4, #0xBA0"), or 0xBA0 when that instruction ran.
    .arm
    .align 2
    .global open_bus_arm
    .type open_bus_arm, %function
open_bus_arm:
    push {r4-r8, lr}
    adr r8, 1f
    mov r1, #0x10000000
    ldr r4, [r1]               @ open bus: [$+8], the word of "mov r4, #0xBA0"
    ldr pc, [r1]               @ open bus: [$+8], "bx r8"
    mov r4, #0xBA0             @ never: the load above has flushed it
    bx r8                      @ 0xE12FFF18, run from open bus at 0xE12FFF18
    mov r4, #0xBA0
1:  mov r0, r4
    pop {r4-r8, lr}
    bx lr

@ arm_word(): runs from its word when entered at its address + 2.
    .align 2
    .global arm_word
    .type arm_word, %function
arm_word:
    mov r0, #0x42
    bx lr

@ unmapped_thumb(): a BX to 0x1B018885, in no memory. The pipeline holds
@ [$+4] of the BX ("bx r2"), which the CPU runs there, back to 1. Returns
@ 0x5A there, 0xBA when the halfword after the BX ran.
    .thumb
    .align 2
    .global unmapped_thumb
    .type unmapped_thumb, %function
    .thumb_func
unmapped_thumb:
    push {r4, lr}
    movs r0, #0x5A
    adr r2, 1f
    adds r2, r2, #1
    ldr r1, =0x1B018885
    bx r1
    movs r0, #0xBA             @ never: BX always branches
    bx r2                      @ 0x4710, run from open bus at 0x1B018884
    .align 2
1:  pop {r4}
    pop {r1}
    bx r1
    .pool

@ bx_arm_bit1(): a BX from Thumb to arm_word + 2, ARM state.
    .thumb_func
    .global bx_arm_bit1
    .type bx_arm_bit1, %function
bx_arm_bit1:
    push {lr}
    ldr r1, =arm_word + 2
    bl 2f
    pop {r1}
    bx r1
2:  bx r1
    .pool

@ Loads from open bus in IWRAM code, after a branch refilled the pipeline
@ there: the word on the bus is the prefetched one, [$+8] in ARM ("mov r2,
@ #0x5C0"), and in Thumb at a word-aligned load [$+4] below the old
@ prefetch [$+2] ("movs r0, #0x5C" under "bx lr").
    .section .iwram, "ax"
    .arm
    .align 2
    .global open_bus_iwram_arm
    .type open_bus_iwram_arm, %function
open_bus_iwram_arm:
    mov r1, #0x10000000
    b 1f
1:  ldr r0, [r1]
    bx lr
    mov r2, #0x5C0

    .thumb
    .align 2
    .global open_bus_iwram_thumb
    .type open_bus_iwram_thumb, %function
    .thumb_func
open_bus_iwram_thumb:
    movs r1, #1
    b 1f
1:  lsls r1, r1, #28
    nop
    ldr r0, [r1]
    bx lr
    movs r0, #0x5C
