/* Shaped like a game built on a common engine: a few hundred small
   behaviour functions reached through function pointers, a scene of
   objects each calling its behaviour every frame, and the hot mixing loop
   copied to IWRAM. Frame counter and checksum are reported to EWRAM. */
#include "gba.h"

/* The per-object loops in update_scene and main run to this count and also use the index in their
   arithmetic, so changing it alters the starting scene and the checksum. The two colour lines are
   also 64 long but are sized by their own literals, so they do not follow this value. */
#define N_OBJECTS 64
/* This must equal the number of entries in the behaviours table. Every stored index is reduced
   modulo this value, so if it were raised without adding entries, the tail of the table would be
   null pointers that update_scene could call. */
#define N_BEHAVIOURS 240

/* One scene object, owned by the static array and changed in place by whichever behaviour it
   currently points at. The final 16-bit field leaves two bytes of padding under the usual ARM ABI,
   which makes the struct 24 bytes and the whole scene 1536 bytes. */
struct Object {
    /* Positions and speeds carry 8 fraction bits: main shifts its starting coordinates left by 8,
       and the edge test compares x with 240 << 8. A vx of 140 is therefore 140/256 of a pixel per
       move. They are signed because objects travel both ways and x can drop below 0. */
    int32_t x, y, vx, vy;
    /* A running scramble value that also acts as the switch trigger: when its low five bits are
       all zero after a behaviour call, update_scene picks a new behaviour. It is unsigned so that
       the multiplying behaviours wrap modulo 2^32 instead of overflowing a signed type. */
    uint32_t state;
    /* An index into the behaviours table, not a pointer. It must stay below N_BEHAVIOURS because
       the call through the table has no bounds check; both places that write it apply the modulo
       first. */
    uint16_t behaviour;
};

/* The common signature of the table entries. The object is updated in place, the second argument
   is the frame number plus the object's index, and the returned word goes straight into the
   checksum, so a changed return value alters the reported result even if the object ends up the
   same. */
typedef uint32_t (*Behaviour)(struct Object*, uint32_t);

/* Zero at startup and filled in by main before the first update. Interrupt code does not touch it,
   so the main loop can change it without masking interrupts. */
static struct Object objects[N_OBJECTS];
/* line_a is both an input and the output of the blend, so it carries its result from one round to
   the next. line_b is only read once main has filled it. */
static uint16_t line_a[64], line_b[64];
/* Written by irq_handler and polled by main. Without volatile, the compiler could load it once and
   turn the wait in main into an endless loop. It is an aligned 32-bit word, so main reads it in
   one access and cannot see a half-finished increment. */
static volatile uint32_t vblanks;

/* The BIOS enters the user handler in ARM state, which is why the target is forced to ARM. The
   BIOS stub has already saved the registers a C function may clobber and does the return from the
   exception, so an ordinary function is enough here. */
__attribute__((target("arm"), section(".iwram"), noinline)) void irq_handler(void) {
    /* Taken once, so that the test, the acknowledge and the BIOS flags all work on the same set of
       interrupts. Reading the register again later could pick up a source that had not been
       counted. */
    const uint16_t f = REG_IF;
    /* Counting comes before the acknowledge and depends on the flag, so another source arriving
       alone would be acknowledged without ending main's frame. */
    if (f & IRQ_VBLANK) ++vblanks;
    /* A bit in this register is cleared by writing 1 to it. Writing back the value that was read
       clears just those sources; one raised in between stays pending and triggers the handler
       again. Leaving this out would re-enter the handler endlessly. */
    REG_IF = f;
    /* The BIOS keeps its own flag word, which its interrupt-wait calls check. The bits are ORed in
       so that flags still waiting to be consumed there are not lost. */
    REG_BIOS_IF |= f;
}

/* The engine's hot loop, run from IWRAM: blends a line of colours into
   another and folds the result into a checksum. */
__attribute__((target("arm"), section(".iwram"), noinline)) uint32_t blend_line(uint16_t* dst, const uint16_t* src,
                                                                              uint32_t n, uint32_t alpha) {
    /* Seeding with alpha makes the strength part of the checksum, so the result depends on it even
       where the colours are zero. With n equal to 0 the function returns alpha unchanged and
       touches no memory. */
    uint32_t fold = alpha;
    /* The caller must supply at least n entries in both buffers, as nothing is checked here. main
       passes 32 for arrays of 64. */
    for (uint32_t i = 0; i < n; ++i) {
        /* Both pixels are widened to 32 bits before any arithmetic, which leaves room for the
           multiplication by alpha below. The old destination value is read before it is
           overwritten, so repeated calls build on earlier results. */
        const uint32_t a = dst[i], b = src[i];
        /* The mask 0x7BDE drops the lowest bit of each 5-bit channel, so the shift halves all
           three at once without a bit sliding into the channel below. The source half is then
           multiplied by alpha and divided by 16. With a = 0, b = 0x7FFF and alpha = 16, the half
           is 0x3DEF and c is 0x3DEF. */
        const uint32_t c = ((a & 0x7BDEu) >> 1) + (((b & 0x7BDEu) >> 1) * alpha >> 4);
        /* With alpha no larger than 16, each half is at most 0x3DEF, so c cannot exceed 0x7BDE and
           the cast loses nothing. A larger alpha would break that bound. */
        dst[i] = (uint16_t)c;
        /* Rotates left by 5 and then mixes in the new colour, so the order of the pixels matters
           and high bits come back round at the bottom. Starting from alpha 16, the rotation gives
           0x200, and XOR with 0x3DEF gives 0x3FEF. */
        fold = (fold << 5 | fold >> 27) ^ c;
    }
    /* Returned rather than stored, which leaves the caller to add it to its own total and ensures
       the work of the loop has a visible use. */
    return fold;
}

/* Placed in IWRAM so that this function is not itself being fetched from the cartridge at the
   moment the cartridge timing changes. Like the other functions in this section, it depends on the
   section having been loaded into IWRAM before main calls it. */
__attribute__((target("arm"), section(".iwram"), noinline)) void set_waitcnt(uint16_t value) { REG_WAITCNT = value; }

/* The 240 behaviours repeat six bodies in a fixed cycle, chosen by index modulo 6: move x, move y,
   multiply state, turn at the edges, XOR state, change vy. In this first kind only x changes;
   state is left alone, so an object with any of its low five state bits set stays on the same
   behaviour. */
__attribute__((noinline)) static uint32_t behaviour_0(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
/* The vertical counterpart, which adds k to the result where the horizontal one XORs it. y has no
   edge test in any of the behaviours. */
__attribute__((noinline)) static uint32_t behaviour_1(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
/* One of the two kinds that can alter the switch trigger. Across this kind the multiplier is 3
   plus the function's index modulo 29, giving 3 + 2 = 5 here, so neighbours scramble at different
   rates. The product and sum wrap modulo 2^32. */
__attribute__((noinline)) static uint32_t behaviour_2(struct Object* o, uint32_t k) { o->state = o->state * 5u + k; return o->state; }
/* Reverses vx when x lies outside 0 to 61440, the 240-pixel screen width in 8-bit fixed point;
   both end values count as inside. It neither moves nor clamps x, so the new direction takes
   effect only once an x-moving behaviour runs. The argument k is not used. */
__attribute__((noinline)) static uint32_t behaviour_3(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 6u; }
/* The shift is 1 plus the index modulo 11, so 5 here. k >> 5 is 0 while k is below 32, leaving
   state untouched, and is 1 for k from 32 to 63. Two consecutive calls with the same shifted value
   cancel each other out. */
__attribute__((noinline)) static uint32_t behaviour_4(struct Object* o, uint32_t k) { o->state ^= k >> 5; return o->state; }
/* The masked value is converted to signed before 3 is taken off, so the step can be negative. With
   the mask 8 the step is -3 or +5, changing every 8 consecutive k, which averages +1 per call over
   a full cycle of 16. */
__attribute__((noinline)) static uint32_t behaviour_5(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 8u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_6(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_7(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_8(struct Object* o, uint32_t k) { o->state = o->state * 11u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_9(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 12u; }
/* The longest shift of this kind. State does not change at all until k reaches 2048. */
__attribute__((noinline)) static uint32_t behaviour_10(struct Object* o, uint32_t k) { o->state ^= k >> 11; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_11(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 14u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_12(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
/* Object 1 starts here with y = 2816, vy = -25 and state = 977. Its first call gives y = 2791 and
   returns 2792, as k is 1. The low five state bits are 17 and nothing here alters them, so the
   object stays on this behaviour. */
__attribute__((noinline)) static uint32_t behaviour_13(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_14(struct Object* o, uint32_t k) { o->state = o->state * 17u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_15(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 18u; }
__attribute__((noinline)) static uint32_t behaviour_16(struct Object* o, uint32_t k) { o->state ^= k >> 6; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_17(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 20u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_18(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_19(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_20(struct Object* o, uint32_t k) { o->state = o->state * 23u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_21(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 24u; }
/* With a shift of 1, each even k and the odd k after it give the same value: 6 and 7 both give 3.
   An object called with both in a row gets its earlier state back after the second call. */
__attribute__((noinline)) static uint32_t behaviour_22(struct Object* o, uint32_t k) { o->state ^= k >> 1; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_23(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 26u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_24(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_25(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
/* Object 2 starts here with state 1954. With k = 2 the new state is 1954 * 29 + 2 = 56668, whose
   low five bits are 28, so the object stays for another round and state is multiplied again. */
__attribute__((noinline)) static uint32_t behaviour_26(struct Object* o, uint32_t k) { o->state = o->state * 29u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_27(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 30u; }
__attribute__((noinline)) static uint32_t behaviour_28(struct Object* o, uint32_t k) { o->state ^= k >> 7; return o->state; }
/* The mask 3 yields 0 to 3, so the step runs from -3 to 0 and this behaviour can lower vy or leave
   it, but not raise it. */
__attribute__((noinline)) static uint32_t behaviour_29(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 3u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_30(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_31(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_32(struct Object* o, uint32_t k) { o->state = o->state * 6u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_33(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 7u; }
__attribute__((noinline)) static uint32_t behaviour_34(struct Object* o, uint32_t k) { o->state ^= k >> 2; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_35(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 9u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_36(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_37(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_38(struct Object* o, uint32_t k) { o->state = o->state * 12u + k; return o->state; }
/* Object 3 starts here with x = 28416, which is inside the range, so vx is kept. Its state 2931
   XOR 13 gives 2942, and as neither x nor state changes, it adds the same 2942 to the sum each
   round. */
__attribute__((noinline)) static uint32_t behaviour_39(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 13u; }
__attribute__((noinline)) static uint32_t behaviour_40(struct Object* o, uint32_t k) { o->state ^= k >> 8; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_41(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 15u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_42(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_43(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_44(struct Object* o, uint32_t k) { o->state = o->state * 18u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_45(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 19u; }
__attribute__((noinline)) static uint32_t behaviour_46(struct Object* o, uint32_t k) { o->state ^= k >> 3; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_47(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 21u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_48(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_49(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_50(struct Object* o, uint32_t k) { o->state = o->state * 24u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_51(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 25u; }
/* Object 4 starts here with state 3908. Since k >> 9 is 0 for every k below 512, the state holds
   still through the early rounds and then begins to flip its lowest bit. */
__attribute__((noinline)) static uint32_t behaviour_52(struct Object* o, uint32_t k) { o->state ^= k >> 9; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_53(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 27u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_54(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_55(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_56(struct Object* o, uint32_t k) { o->state = o->state * 30u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_57(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 31u; }
__attribute__((noinline)) static uint32_t behaviour_58(struct Object* o, uint32_t k) { o->state ^= k >> 4; return o->state; }
/* A single-bit mask gives just two steps: -3 when bit 2 of k is clear and +1 when it is set. */
__attribute__((noinline)) static uint32_t behaviour_59(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 4u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_60(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_61(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_62(struct Object* o, uint32_t k) { o->state = o->state * 7u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_63(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 8u; }
__attribute__((noinline)) static uint32_t behaviour_64(struct Object* o, uint32_t k) { o->state ^= k >> 10; return o->state; }
/* Object 5 starts here with vy = -25 and k = 5. 5 & 10 is 0, so vy becomes -28, which is returned
   as 0xFFFFFFE4. Adding that to the unsigned sum is the same as subtracting 28 modulo 2^32. */
__attribute__((noinline)) static uint32_t behaviour_65(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 10u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_66(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_67(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_68(struct Object* o, uint32_t k) { o->state = o->state * 13u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_69(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 14u; }
__attribute__((noinline)) static uint32_t behaviour_70(struct Object* o, uint32_t k) { o->state ^= k >> 5; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_71(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 16u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_72(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_73(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_74(struct Object* o, uint32_t k) { o->state = o->state * 19u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_75(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 20u; }
__attribute__((noinline)) static uint32_t behaviour_76(struct Object* o, uint32_t k) { o->state ^= k >> 11; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_77(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 22u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_78(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_79(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_80(struct Object* o, uint32_t k) { o->state = o->state * 25u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_81(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 26u; }
__attribute__((noinline)) static uint32_t behaviour_82(struct Object* o, uint32_t k) { o->state ^= k >> 6; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_83(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 28u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_84(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_85(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
/* Modulo 32, multiplying by 31 is the same as negating, so the new low five bits are those of k
   minus the old ones. The object therefore switches behaviour exactly when the low five bits of
   state matched those of k before the call. */
__attribute__((noinline)) static uint32_t behaviour_86(struct Object* o, uint32_t k) { o->state = o->state * 31u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_87(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 3u; }
__attribute__((noinline)) static uint32_t behaviour_88(struct Object* o, uint32_t k) { o->state ^= k >> 1; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_89(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 5u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_90(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_91(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_92(struct Object* o, uint32_t k) { o->state = o->state * 8u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_93(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 9u; }
__attribute__((noinline)) static uint32_t behaviour_94(struct Object* o, uint32_t k) { o->state ^= k >> 7; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_95(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 11u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_96(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_97(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_98(struct Object* o, uint32_t k) { o->state = o->state * 14u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_99(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 15u; }
__attribute__((noinline)) static uint32_t behaviour_100(struct Object* o, uint32_t k) { o->state ^= k >> 2; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_101(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 17u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_102(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_103(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
/* 20 is a multiple of 4, so the lowest two bits of the new state come from k alone. An object can
   leave this behaviour only in a round where k is a multiple of 4; odd multipliers put no such
   limit on k. */
__attribute__((noinline)) static uint32_t behaviour_104(struct Object* o, uint32_t k) { o->state = o->state * 20u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_105(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 21u; }
__attribute__((noinline)) static uint32_t behaviour_106(struct Object* o, uint32_t k) { o->state ^= k >> 8; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_107(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 23u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_108(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_109(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_110(struct Object* o, uint32_t k) { o->state = o->state * 26u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_111(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 27u; }
__attribute__((noinline)) static uint32_t behaviour_112(struct Object* o, uint32_t k) { o->state ^= k >> 3; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_113(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 29u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_114(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_115(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_116(struct Object* o, uint32_t k) { o->state = o->state * 3u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_117(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 4u; }
__attribute__((noinline)) static uint32_t behaviour_118(struct Object* o, uint32_t k) { o->state ^= k >> 9; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_119(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 6u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_120(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_121(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_122(struct Object* o, uint32_t k) { o->state = o->state * 9u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_123(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 10u; }
__attribute__((noinline)) static uint32_t behaviour_124(struct Object* o, uint32_t k) { o->state ^= k >> 4; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_125(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 12u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_126(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_127(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_128(struct Object* o, uint32_t k) { o->state = o->state * 15u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_129(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 16u; }
__attribute__((noinline)) static uint32_t behaviour_130(struct Object* o, uint32_t k) { o->state ^= k >> 10; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_131(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 18u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_132(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_133(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_134(struct Object* o, uint32_t k) { o->state = o->state * 21u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_135(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 22u; }
__attribute__((noinline)) static uint32_t behaviour_136(struct Object* o, uint32_t k) { o->state ^= k >> 5; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_137(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 24u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_138(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_139(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_140(struct Object* o, uint32_t k) { o->state = o->state * 27u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_141(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 28u; }
__attribute__((noinline)) static uint32_t behaviour_142(struct Object* o, uint32_t k) { o->state ^= k >> 11; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_143(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 30u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_144(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_145(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_146(struct Object* o, uint32_t k) { o->state = o->state * 4u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_147(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 5u; }
__attribute__((noinline)) static uint32_t behaviour_148(struct Object* o, uint32_t k) { o->state ^= k >> 6; return o->state; }
/* The mask 7 gives steps from -3 to +4, which add up to +4 over eight consecutive values of k. */
__attribute__((noinline)) static uint32_t behaviour_149(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 7u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_150(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_151(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_152(struct Object* o, uint32_t k) { o->state = o->state * 10u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_153(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 11u; }
__attribute__((noinline)) static uint32_t behaviour_154(struct Object* o, uint32_t k) { o->state ^= k >> 1; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_155(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 13u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_156(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_157(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
/* Multiplying by 16 moves the old state up four bits, so the low four bits are purely those of k
   and a switch needs k to be a multiple of 16. Bit 4 still depends on the lowest bit of the old
   state. */
__attribute__((noinline)) static uint32_t behaviour_158(struct Object* o, uint32_t k) { o->state = o->state * 16u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_159(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 17u; }
__attribute__((noinline)) static uint32_t behaviour_160(struct Object* o, uint32_t k) { o->state ^= k >> 7; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_161(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 19u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_162(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_163(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_164(struct Object* o, uint32_t k) { o->state = o->state * 22u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_165(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 23u; }
__attribute__((noinline)) static uint32_t behaviour_166(struct Object* o, uint32_t k) { o->state ^= k >> 2; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_167(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 25u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_168(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_169(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_170(struct Object* o, uint32_t k) { o->state = o->state * 28u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_171(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 29u; }
__attribute__((noinline)) static uint32_t behaviour_172(struct Object* o, uint32_t k) { o->state ^= k >> 8; return o->state; }
/* This is the widest mask of its kind, with steps from -3 to +28, so vy tends to climb quickly
   here. */
__attribute__((noinline)) static uint32_t behaviour_173(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 31u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_174(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_175(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
/* The body is the same as behaviour_2, but the index differs and the index decides what comes
   next. Switching with a frame argument of 100 leads from here to (176 + 107) % 240 = 43, and from
   behaviour_2 to 109. */
__attribute__((noinline)) static uint32_t behaviour_176(struct Object* o, uint32_t k) { o->state = o->state * 5u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_177(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 6u; }
__attribute__((noinline)) static uint32_t behaviour_178(struct Object* o, uint32_t k) { o->state ^= k >> 3; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_179(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 8u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_180(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_181(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_182(struct Object* o, uint32_t k) { o->state = o->state * 11u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_183(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 12u; }
__attribute__((noinline)) static uint32_t behaviour_184(struct Object* o, uint32_t k) { o->state ^= k >> 9; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_185(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 14u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_186(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_187(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_188(struct Object* o, uint32_t k) { o->state = o->state * 17u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_189(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 18u; }
__attribute__((noinline)) static uint32_t behaviour_190(struct Object* o, uint32_t k) { o->state ^= k >> 4; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_191(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 20u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_192(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_193(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_194(struct Object* o, uint32_t k) { o->state = o->state * 23u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_195(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 24u; }
__attribute__((noinline)) static uint32_t behaviour_196(struct Object* o, uint32_t k) { o->state ^= k >> 10; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_197(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 26u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_198(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_199(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_200(struct Object* o, uint32_t k) { o->state = o->state * 29u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_201(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 30u; }
__attribute__((noinline)) static uint32_t behaviour_202(struct Object* o, uint32_t k) { o->state ^= k >> 5; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_203(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 3u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_204(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_205(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_206(struct Object* o, uint32_t k) { o->state = o->state * 6u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_207(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 7u; }
__attribute__((noinline)) static uint32_t behaviour_208(struct Object* o, uint32_t k) { o->state ^= k >> 11; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_209(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 9u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_210(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_211(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_212(struct Object* o, uint32_t k) { o->state = o->state * 12u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_213(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 13u; }
__attribute__((noinline)) static uint32_t behaviour_214(struct Object* o, uint32_t k) { o->state ^= k >> 6; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_215(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 15u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_216(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_217(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_218(struct Object* o, uint32_t k) { o->state = o->state * 18u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_219(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 19u; }
__attribute__((noinline)) static uint32_t behaviour_220(struct Object* o, uint32_t k) { o->state ^= k >> 1; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_221(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 21u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_222(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_223(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_224(struct Object* o, uint32_t k) { o->state = o->state * 24u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_225(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 25u; }
__attribute__((noinline)) static uint32_t behaviour_226(struct Object* o, uint32_t k) { o->state ^= k >> 7; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_227(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 27u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_228(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_229(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_230(struct Object* o, uint32_t k) { o->state = o->state * 30u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_231(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 31u; }
__attribute__((noinline)) static uint32_t behaviour_232(struct Object* o, uint32_t k) { o->state ^= k >> 2; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_233(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 4u) - 3; return (uint32_t)o->vy; }
__attribute__((noinline)) static uint32_t behaviour_234(struct Object* o, uint32_t k) { o->x += o->vx; return (uint32_t)o->x ^ k; }
__attribute__((noinline)) static uint32_t behaviour_235(struct Object* o, uint32_t k) { o->y += o->vy; return (uint32_t)o->y + k; }
__attribute__((noinline)) static uint32_t behaviour_236(struct Object* o, uint32_t k) { o->state = o->state * 7u + k; return o->state; }
__attribute__((noinline)) static uint32_t behaviour_237(struct Object* o, uint32_t k) { if (o->x > (240 << 8) || o->x < 0) o->vx = -o->vx; return o->state ^ 8u; }
__attribute__((noinline)) static uint32_t behaviour_238(struct Object* o, uint32_t k) { o->state ^= k >> 8; return o->state; }
/* The highest valid index. A switch from here wraps round: with a frame argument of 0, (239 + 7) %
   240 gives behaviour 6. */
__attribute__((noinline)) static uint32_t behaviour_239(struct Object* o, uint32_t k) { o->vy += (int32_t)(k & 10u) - 3; return (uint32_t)o->vy; }

/* Entry i must be behaviour_i, since objects store plain numbers and main's starting values assume
   this order. Each row of six holds one of each kind, so a column is a kind. This table is the
   only route to the functions; reordering or inserting entries would change every object's path
   and the checksum. */
static const Behaviour behaviours[N_BEHAVIOURS] = {
    behaviour_0, behaviour_1, behaviour_2, behaviour_3, behaviour_4, behaviour_5,
    behaviour_6, behaviour_7, behaviour_8, behaviour_9, behaviour_10, behaviour_11,
    behaviour_12, behaviour_13, behaviour_14, behaviour_15, behaviour_16, behaviour_17,
    behaviour_18, behaviour_19, behaviour_20, behaviour_21, behaviour_22, behaviour_23,
    behaviour_24, behaviour_25, behaviour_26, behaviour_27, behaviour_28, behaviour_29,
    behaviour_30, behaviour_31, behaviour_32, behaviour_33, behaviour_34, behaviour_35,
    behaviour_36, behaviour_37, behaviour_38, behaviour_39, behaviour_40, behaviour_41,
    behaviour_42, behaviour_43, behaviour_44, behaviour_45, behaviour_46, behaviour_47,
    behaviour_48, behaviour_49, behaviour_50, behaviour_51, behaviour_52, behaviour_53,
    behaviour_54, behaviour_55, behaviour_56, behaviour_57, behaviour_58, behaviour_59,
    behaviour_60, behaviour_61, behaviour_62, behaviour_63, behaviour_64, behaviour_65,
    behaviour_66, behaviour_67, behaviour_68, behaviour_69, behaviour_70, behaviour_71,
    behaviour_72, behaviour_73, behaviour_74, behaviour_75, behaviour_76, behaviour_77,
    behaviour_78, behaviour_79, behaviour_80, behaviour_81, behaviour_82, behaviour_83,
    behaviour_84, behaviour_85, behaviour_86, behaviour_87, behaviour_88, behaviour_89,
    behaviour_90, behaviour_91, behaviour_92, behaviour_93, behaviour_94, behaviour_95,
    behaviour_96, behaviour_97, behaviour_98, behaviour_99, behaviour_100, behaviour_101,
    behaviour_102, behaviour_103, behaviour_104, behaviour_105, behaviour_106, behaviour_107,
    behaviour_108, behaviour_109, behaviour_110, behaviour_111, behaviour_112, behaviour_113,
    behaviour_114, behaviour_115, behaviour_116, behaviour_117, behaviour_118, behaviour_119,
    behaviour_120, behaviour_121, behaviour_122, behaviour_123, behaviour_124, behaviour_125,
    behaviour_126, behaviour_127, behaviour_128, behaviour_129, behaviour_130, behaviour_131,
    behaviour_132, behaviour_133, behaviour_134, behaviour_135, behaviour_136, behaviour_137,
    behaviour_138, behaviour_139, behaviour_140, behaviour_141, behaviour_142, behaviour_143,
    behaviour_144, behaviour_145, behaviour_146, behaviour_147, behaviour_148, behaviour_149,
    behaviour_150, behaviour_151, behaviour_152, behaviour_153, behaviour_154, behaviour_155,
    behaviour_156, behaviour_157, behaviour_158, behaviour_159, behaviour_160, behaviour_161,
    behaviour_162, behaviour_163, behaviour_164, behaviour_165, behaviour_166, behaviour_167,
    behaviour_168, behaviour_169, behaviour_170, behaviour_171, behaviour_172, behaviour_173,
    behaviour_174, behaviour_175, behaviour_176, behaviour_177, behaviour_178, behaviour_179,
    behaviour_180, behaviour_181, behaviour_182, behaviour_183, behaviour_184, behaviour_185,
    behaviour_186, behaviour_187, behaviour_188, behaviour_189, behaviour_190, behaviour_191,
    behaviour_192, behaviour_193, behaviour_194, behaviour_195, behaviour_196, behaviour_197,
    behaviour_198, behaviour_199, behaviour_200, behaviour_201, behaviour_202, behaviour_203,
    behaviour_204, behaviour_205, behaviour_206, behaviour_207, behaviour_208, behaviour_209,
    behaviour_210, behaviour_211, behaviour_212, behaviour_213, behaviour_214, behaviour_215,
    behaviour_216, behaviour_217, behaviour_218, behaviour_219, behaviour_220, behaviour_221,
    behaviour_222, behaviour_223, behaviour_224, behaviour_225, behaviour_226, behaviour_227,
    behaviour_228, behaviour_229, behaviour_230, behaviour_231, behaviour_232, behaviour_233,
    behaviour_234, behaviour_235, behaviour_236, behaviour_237, behaviour_238, behaviour_239,
};

/* Runs one behaviour for each object and returns the wrapped sum of the results. An object's
   behaviour touches that object alone and addition is order-independent, so the order of the loop
   does not affect the outcome. The frame argument also feeds the choice of the next behaviour, so
   it shapes the scene as well as the sum. */
static uint32_t update_scene(uint32_t frame) {
    uint32_t sum = 0;
    for (int i = 0; i < N_OBJECTS; ++i) {
        struct Object* o = &objects[i];
        /* The index is added so that objects sharing a behaviour still get different arguments.
           The call must come before the trigger test below, which looks at the state it leaves
           behind. Object 0 begins with state 0 and behaviour 0, so with arguments 0, 1 and 2 it
           runs behaviours 0, 7 and 15 and then moves to 24. */
        sum += behaviours[o->behaviour](o, frame + (uint32_t)i);
        /* Objects move on to another behaviour now and then, as scripts do. */
        if ((o->state & 31u) == 0) o->behaviour = (uint16_t)((o->behaviour + 7u + frame) % N_BEHAVIOURS);
    }
    /* Unsigned, so overflow simply wraps; main adds it to the running total. */
    return sum;
}

/* Sets up timing, scene, colour lines and interrupts in that order, then loops without returning.
   Each pass does as many rounds of work as fit before the next vertical blank, then draws one
   pixel and reports. The checksum depends on how many rounds fit, so a change in code speed or
   memory timing can change it too. */
int main(void) {
    /* Done first so that the setup and all the measured rounds run with the same cartridge timing.
       Setting it later would mix two speeds into the count of rounds. */
    set_waitcnt(0x4317);
    for (int i = 0; i < N_OBJECTS; ++i) {
        /* Objects are spaced 37 pixels apart, so the first seven (0 to 222) start within the
           240-pixel range and the rest start beyond it. This gives the edge-testing behaviours
           both outcomes from the first round. */
        objects[i].x = (i * 37) << 8;
        objects[i].y = (i * 11) << 8;
        /* Gives eight speeds from -140 to +140 in steps of 40. The offset skips 0, so every object
           starts with some horizontal motion. */
        objects[i].vx = (i & 7) * 40 - 140;
        /* Gives -75, -25, 25 or 75, again without a zero. */
        objects[i].vy = (i & 3) * 50 - 75;
        /* 977 is odd, so i * 977 is a multiple of 32 only when i is. Objects 0 and 32 are
           therefore the only ones that start with the switch trigger already set. */
        objects[i].state = (uint32_t)i * 977u;
        /* 13 shares no factor with 240, so the 64 objects start on 64 different behaviours,
           covering all six kinds. Object 19, for example, gets 247 % 240 = 7. */
        objects[i].behaviour = (uint16_t)((i * 13) % N_BEHAVIOURS);
    }
    for (int i = 0; i < 64; ++i) {
        /* 0x421 has a 1 in each 5-bit channel, so entries 0 to 31 form a grey ramp from 0 to
           0x7FFF. Those are the 32 entries that get blended. */
        line_a[i] = (uint16_t)(i * 0x421u);
        /* Over the 32 blended entries this falls from 0x7FFF to 0x3FF0, so the source runs in the
           opposite direction to the ramp in line_a. */
        line_b[i] = (uint16_t)(0x7FFFu - i * 0x211u);
    }
    /* The handler address has to be in place before any interrupt can fire, because the BIOS jumps
       to whatever is stored here. */
    REG_IRQ_HANDLER = (uint32_t)irq_handler;
    /* Bit 3 makes the display hardware raise a request at each vertical blank. Without it the
       count would stay at 0 and the inner loop below would not end. */
    REG_DISPSTAT = 1u << 3;
    /* Lets the vertical blank through and nothing else, so irq_handler has a single source to deal
       with. */
    REG_IE = IRQ_VBLANK;
    /* The master switch comes last, once the handler, the display request and the enable mask are
       ready. */
    REG_IME = 1;
    /* Selects the 240 by 160 bitmap mode with background 2 shown, in which video memory holds one
       16-bit colour per pixel. The pixel write at the end of each pass depends on this layout. */
    REG_DISPCNT = 0x0403;

    /* Neither value is reset inside the loop. check gathers the results of every round since the
       start and wraps modulo 2^32. */
    uint32_t frame = 0, check = 0;
    for (;;) {
        /* Sampled afresh on each pass, after the reports, so a blank that arrives during reporting
           is not taken as the end of the new pass. frame therefore counts passes and can lag
           behind vblanks. */
        const uint32_t seen = vblanks;
        /* Counts the rounds of this pass alone, as a measure of how much work fits in one frame. */
        uint32_t rounds = 0;
        /* The count is tested between rounds, so a round in progress when the blank arrives is
           finished and counted. If the interrupt lands between the sample above and this first
           test, the pass does no rounds. Testing for a change rather than for a larger value keeps
           working when the counter wraps. */
        while (vblanks == seen) {
            /* Successive rounds use successive numbers: frame 10 with three rounds passes 10, 11
               and 12, and the next pass starts again at 11. */
            check += update_scene(frame + rounds);
            /* alpha comes from the total that already includes this round's scene sum, so swapping
               these two steps would change the checksum. The mask and the + 1 keep it between 1
               and 16: a check ending in 0xF gives 16. That range is what keeps the blended colour
               within 15 bits. */
            check += blend_line(line_a, line_b, 32, (check & 15u) + 1u);
            /* Raised after both steps have used the old value, so the first round of a pass sees
               the plain frame number and the final count equals the rounds completed. */
            ++rounds;
        }
        ((volatile uint16_t*)0x06000000u)[frame % 38400u] = (uint16_t)check;
        /* Raised after the pixel write but before the reports, so the first pass colours pixel 0
           and reports frame 1. The pixel position wraps after 38400 passes, which is 240 * 160,
           and then starts to overwrite the earliest pixels. */
        ++frame;
        /* Slot 0 holds the number of finished passes, so a change in it shows that the loop is
           still running. */
        test_report(0, frame);
        /* The full 32-bit total, whereas the pixel drawn for this pass shows only its low 16 bits. */
        test_report(1, check);
        /* Must be reported before the next pass begins, because rounds is local to this one. */
        test_report(2, rounds);
    }
}
