#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "console_fixture.h"
#include "runtime/bios/bios_hle.h"
#include "runtime/bios/bios_services.h"

namespace {

using gba::bios_detail::dispatch;
using gba::bios_detail::dispatch_native;

class BiosServices : public ConsoleTest {
protected:
    void put_bytes(std::uint32_t at, std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) bus_write_u8(at++, b);
    }
    std::uint32_t call(std::uint32_t swi) {
        std::uint32_t handled = 0;
        const std::uint64_t c = cycles_of([&] { handled = dispatch(swi); });
        EXPECT_TRUE(handled) << "swi " << swi;
        return static_cast<std::uint32_t>(c);
    }
};

struct DivCase {
    std::int32_t r0, r1;
    std::uint32_t swi;
    std::int32_t q, rem;
    std::uint32_t abs_q, cycles;
};

TEST_F(BiosServices, DivisionResultsAndCycles) {
    const DivCase cases[] = {
        {7, -2, 0x06, -3, 1, 3, 24},
        {-5, 0, 0x06, -1, -5, 1, 427},
        {100, 7, 0x06, 14, 2, 14, 63},
        {0, 0, 0x06, 1, 0, 1, 24},
        {5, 0, 0x06, 1, 5, 1, 13 * 3 + 11},
        {INT32_MIN, -1, 0x06, INT32_MIN, 0, 0x80000000u, 24},
        {2, 7, 0x07, 3, 1, 3, 24},
    };
    for (const DivCase& k : cases) {
        set_regs(static_cast<std::uint32_t>(k.r0), static_cast<std::uint32_t>(k.r1));
        const std::uint32_t c = call(k.swi);
        EXPECT_EQ(static_cast<std::int32_t>(g_cpu.R[0]), k.q) << k.r0 << "/" << k.r1;
        EXPECT_EQ(static_cast<std::int32_t>(g_cpu.R[1]), k.rem) << k.r0 << "/" << k.r1;
        EXPECT_EQ(g_cpu.R[3], k.abs_q) << k.r0 << "/" << k.r1;
        EXPECT_EQ(c, k.cycles) << k.r0 << "/" << k.r1;
    }
}

TEST_F(BiosServices, SquareRootFollowsTheFirmwareIteration) {
    const std::uint32_t cases[][3] = {{100, 10, 200}, {65536, 256, 181}, {0xFFFFFFFF, 65535, 552}, {0, 0, 53}};
    for (const auto& k : cases) {
        g_cpu.R[0] = k[0];
        EXPECT_EQ(call(0x08), k[2]) << k[0];
        EXPECT_EQ(g_cpu.R[0], k[1]) << k[0];
    }
}

TEST_F(BiosServices, ArcTanAndArcTan2) {
    g_cpu.R[0] = 0x4000;
    EXPECT_EQ(call(0x09), 67u);
    EXPECT_EQ(g_cpu.R[0], 0x2000u);
    EXPECT_EQ(g_cpu.R[1], 0xFFFFC000u);
    EXPECT_EQ(g_cpu.R[3], 0x8000u);
    g_cpu.R[0] = 0;
    EXPECT_EQ(call(0x09), 45u);
    EXPECT_EQ(g_cpu.R[0], 0u);
    EXPECT_EQ(g_cpu.R[3], 0xA2F9u);

    set_regs(0x10000, 0xFFFFFFFF);
    call(0x0A);
    EXPECT_EQ(g_cpu.R[0], 0x10000u);
    set_regs(static_cast<std::uint32_t>(-5), 0);
    EXPECT_EQ(call(0x0A), 11u);
    EXPECT_EQ(g_cpu.R[0], 0x8000u);
    EXPECT_EQ(g_cpu.R[1], 0u);
    EXPECT_EQ(g_cpu.R[3], 0x170u);
    set_regs(0, 5);
    call(0x0A);
    EXPECT_EQ(g_cpu.R[0], 0x4000u);
    set_regs(100, 100);
    call(0x0A);
    EXPECT_EQ(g_cpu.R[0], 0x2000u) << "45 degrees";
    // All four quadrants and both halves of each against atan2: the angle is
    // a 16-bit fraction of a turn (0x10000 = 360 degrees); the firmware's
    // polynomial stays within 2 units of it.
    for (std::int32_t x : {1000, 300, -300, -1000, 7, -7})
        for (std::int32_t y : {1000, 300, -300, -1000, 7, -7}) {
            set_regs(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            call(0x0A);
            double want = std::atan2(static_cast<double>(y), static_cast<double>(x)) / (2 * M_PI) * 65536.0;
            if (want < 0) want += 65536.0;
            EXPECT_LE(g_cpu.R[0], 0x10000u) << x << "," << y;
            EXPECT_NEAR(static_cast<double>(g_cpu.R[0]), want, 2.0) << x << "," << y;
        }
    // Extreme inputs wrap as the firmware's arithmetic does (and stay defined).
    for (std::uint32_t x : {0x80000000u, 0x7FFFFFFFu, 1u, 0xFFFFFFFFu})
        for (std::uint32_t y : {0x80000000u, 0x7FFFFFFFu, 1u, 0xFFFFFFFFu}) {
            set_regs(x, y);
            call(0x0A);
            g_cpu.R[0] = x;
            call(0x09);
        }
}

TEST_F(BiosServices, CpuSetAndCpuFastSet) {
    for (std::uint32_t i = 0; i < 32; ++i) bus_write_u32(0x02000000 + 4 * i, 0x11110000 + i);
    set_regs(0x02000000, 0x02001000, 5);  // five halfwords
    EXPECT_EQ(call(0x0B), 20u);
    EXPECT_EQ(bus_read_u16(0x02001008), 0x0002u) << "the low half of word 2";
    EXPECT_EQ(bus_read_u16(0x0200100A), 0x0000u) << "nothing past the count";
    set_regs(0x02000004, 0x02002000, (1u << 26) | (1u << 24) | 3);  // word fill
    EXPECT_EQ(call(0x0B), 16u);
    EXPECT_EQ(bus_read_u32(0x02002008), 0x11110001u);
    EXPECT_EQ(g_cpu.R[0], 0x02000004u) << "registers unchanged";

    set_regs(0x02000000, 0x02003000, 9);
    EXPECT_EQ(call(0x0C), 42u);
    EXPECT_EQ(bus_read_u32(0x0200303C), 0x1111000Fu) << "16 words moved";
    EXPECT_EQ(bus_read_u32(0x02003040), 0u);
    EXPECT_EQ(g_cpu.R[0], 0x02000040u);
    EXPECT_EQ(g_cpu.R[1], 0x02003040u);
    EXPECT_EQ(g_cpu.R[3], 0x11110009u);
    set_regs(0x02000000, 0x02004000, 0);
    EXPECT_EQ(call(0x0C), 10u);
    EXPECT_EQ(bus_read_u32(0x02004000), 0u);
    // Misaligned addresses: the firmware's block transfers ignore the low
    // bits, and the registers advance from the values passed.
    set_regs(0x02000003, 0x02005002, 8);
    EXPECT_EQ(call(0x0C), 26u);
    EXPECT_EQ(bus_read_u32(0x02005000), 0x11110000u);
    EXPECT_EQ(bus_read_u32(0x0200501C), 0x11110007u);
    EXPECT_EQ(g_cpu.R[0], 0x02000023u);
    EXPECT_EQ(g_cpu.R[1], 0x02005022u);
}

TEST_F(BiosServices, BitUnPackExamples) {
    put_bytes(0x02000000, {0x05});
    // info: length 1, 1-bit source, 4-bit destination, offset
    bus_write_u16(0x02000100, 1);
    bus_write_u8(0x02000102, 1);
    bus_write_u8(0x02000103, 4);
    bus_write_u32(0x02000104, 0);
    set_regs(0x02000000, 0x02000200, 0x02000100);
    EXPECT_EQ(call(0x10), 45u);
    EXPECT_EQ(bus_read_u32(0x02000200), 0x00000101u);
    EXPECT_EQ(g_cpu.R[0], 0x02000001u);
    EXPECT_EQ(g_cpu.R[1], 0x02000204u);
    bus_write_u32(0x02000104, 0x80000002u);
    set_regs(0x02000000, 0x02000300, 0x02000100);
    call(0x10);
    EXPECT_EQ(bus_read_u32(0x02000300), 0x22222323u);
    bus_write_u8(0x02000102, 3);  // invalid source width
    set_regs(0x02000000, 0x02000400, 0x02000100);
    EXPECT_EQ(call(0x10), 45u);
    EXPECT_EQ(g_cpu.R[1], 0x02000400u) << "invalid widths change nothing";
}

TEST_F(BiosServices, Lz77WritesTheWholeLastBlock) {
    // size 5: literal 'a', then a block of 6 copies of it (disp 1), past the size.
    bus_write_u32(0x02000000, (5u << 8) | 0x10);
    put_bytes(0x02000004, {0x40, 'a', 0x30, 0x00});
    set_regs(0x02000000, 0x02001000);
    const std::uint32_t c = call(0x11);
    EXPECT_EQ(c, 20u + 14 + 32 + (10 * 3 + 62));
    for (int i = 0; i < 7; ++i) EXPECT_EQ(bus_read_u8(0x02001000 + i), 'a') << i;
    EXPECT_EQ(bus_read_u8(0x02001007), 0u);
    EXPECT_EQ(g_cpu.R[0], 0x02000008u);
    EXPECT_EQ(g_cpu.R[1], 0x02001007u);

    // The VRAM form writes halfwords only; disp 2 repeats a 2-byte pattern.
    bus_write_u32(0x02000100, (8u << 8) | 0x10);
    put_bytes(0x02000104, {0x20, 'x', 'y', 0x30, 0x01});
    set_regs(0x02000100, 0x06000000);
    EXPECT_EQ(call(0x12), 20u + 14 + 32 + 32 + (14 * 3 + 74));
    EXPECT_EQ(bus_read_u32(0x06000000), 0x79787978u);
    EXPECT_EQ(bus_read_u32(0x06000004), 0x79787978u);
}

TEST_F(BiosServices, RunLengthPadsToAWord) {
    for (std::uint32_t i = 0; i < 16; ++i) bus_write_u8(0x02001000 + i, 0xEE);
    bus_write_u32(0x02000000, (5u << 8) | 0x30);
    put_bytes(0x02000004, {0x82, 'z'});  // run of 5
    set_regs(0x02000000, 0x02001000);
    EXPECT_EQ(call(0x14), 45u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(bus_read_u8(0x02001000 + i), 'z');
    for (int i = 5; i < 8; ++i) EXPECT_EQ(bus_read_u8(0x02001000 + i), 0u);
    EXPECT_EQ(bus_read_u8(0x02001008), 0xEEu);
    EXPECT_EQ(g_cpu.R[1], 0x02001008u);

    // The VRAM form: whole halfwords only; the odd last byte is dropped and
    // the padding rounds to halfwords.
    for (std::uint32_t a = 0x06000000; a < 0x06000010; a += 2) bus_write_u16(a, 0xEEEE);
    set_regs(0x02000000, 0x06000000);
    EXPECT_EQ(call(0x15), 45u);
    EXPECT_EQ(bus_read_u32(0x06000000), 0x7A7A7A7Au);
    EXPECT_EQ(bus_read_u16(0x06000004), 0xEEEEu);
    EXPECT_EQ(bus_read_u16(0x06000006), 0u);
    EXPECT_EQ(bus_read_u16(0x06000008), 0xEEEEu);
    EXPECT_EQ(g_cpu.R[1], 0x06000008u);
}

TEST_F(BiosServices, HuffmanTwoSymbolTree) {
    bus_write_u32(0x02000000, (4u << 8) | 0x28);
    put_bytes(0x02000004, {0x01, 0xC0, 'A', 'B'});
    bus_write_u32(0x02000008, 0x60000000);  // bits 0110
    set_regs(0x02000000, 0x02001000);
    EXPECT_EQ(call(0x13), 45u);
    EXPECT_EQ(bus_read_u32(0x02001000), 0x41424241u);
    EXPECT_EQ(g_cpu.R[0], 0x0200000Cu);
    EXPECT_EQ(g_cpu.R[1], 0x02001004u);
}

TEST_F(BiosServices, DifferenceUnfilters) {
    bus_write_u32(0x02000000, (4u << 8) | 0x81);
    put_bytes(0x02000004, {1, 1, 1, 0xFF});
    set_regs(0x02000000, 0x02001000);
    call(0x16);
    EXPECT_EQ(bus_read_u32(0x02001000), 0x02030201u);
    EXPECT_EQ(g_cpu.R[0], 0x02000008u);
    set_regs(0x02000000, 0x06000000);
    call(0x17);
    EXPECT_EQ(bus_read_u32(0x06000000), 0x02030201u);
    bus_write_u32(0x02000100, (4u << 8) | 0x82);
    bus_write_u16(0x02000104, 0x0100);
    bus_write_u16(0x02000106, 0xFFFF);
    set_regs(0x02000100, 0x02002000);
    call(0x18);
    EXPECT_EQ(bus_read_u32(0x02002000), 0x00FF0100u);
    EXPECT_EQ(g_cpu.R[1], 0x02002004u);
}

TEST_F(BiosServices, AffineSetUps) {
    // BgAffineSet: scale 1, angle 0, centre (0,0), origin (16, 8).
    bus_write_u32(0x02000000, 16 << 8);
    bus_write_u32(0x02000004, 8 << 8);
    bus_write_u16(0x02000008, 0);
    bus_write_u16(0x0200000A, 0);
    bus_write_u16(0x0200000C, 0x100);
    bus_write_u16(0x0200000E, 0x100);
    bus_write_u16(0x02000010, 0);
    set_regs(0x02000000, 0x02001000, 1);
    EXPECT_EQ(call(0x0E), 70u);
    EXPECT_EQ(bus_read_u16(0x02001000), 0x100u);
    EXPECT_EQ(bus_read_u16(0x02001002), 0u);
    EXPECT_EQ(bus_read_u16(0x02001006), 0x100u);
    EXPECT_EQ(bus_read_u32(0x02001008), 16u << 8);
    EXPECT_EQ(bus_read_u32(0x0200100C), 8u << 8);
    set_regs(0x02000000, 0x02001000, 0xFFFFFFFF);
    EXPECT_EQ(call(0x0E), 10u) << "a negative count writes nothing";

    // ObjAffineSet: a quarter turn.
    bus_write_u16(0x02000100, 0x100);
    bus_write_u16(0x02000102, 0x100);
    bus_write_u16(0x02000104, 0x4000);
    set_regs(0x02000100, 0x07000006, 1, 8);
    EXPECT_EQ(call(0x0F), 50u);
    EXPECT_EQ(bus_read_u16(0x07000006), 0u);
    EXPECT_EQ(bus_read_u16(0x0700000E), 0xFF00u);
    EXPECT_EQ(bus_read_u16(0x07000016), 0x0100u);
    EXPECT_EQ(bus_read_u16(0x0700001E), 0u);
    EXPECT_EQ(gba::bios_detail::to_fixed_word(1e20f), 0x80000000u);
}

TEST_F(BiosServices, ChecksumBiasAndMidi) {
    call(0x0D);
    EXPECT_EQ(g_cpu.R[0], 0xBAAE187Fu);
    EXPECT_EQ(g_cpu.R[3], 0x4000u);
    g_cpu.R[0] = 1;
    EXPECT_EQ(call(0x19), 45u);
    EXPECT_EQ(bus().read16(0x04000088) & 0x3FF, 0x200);
    // Middle A at its base frequency: 180 - 69 = 111 semitones above... the
    // firmware's formula gives f / 2^((180 - key - fine/256) / 12).
    bus_write_u32(0x02000004, 7040 * 1024);
    set_regs(0x02000000, 180, 0);
    EXPECT_EQ(call(0x1F), 45u);
    EXPECT_EQ(g_cpu.R[0], 7040u * 1024);
    set_regs(0x02000000, 168, 0);
    call(0x1F);
    EXPECT_EQ(g_cpu.R[0], 7040u * 512);
    // Huge keys and fine tuning saturate instead of overflowing.
    bus_write_u32(0x02000004, 0xFFFFFFFF);
    for (std::uint32_t key : {0u, 0xFFFFFFFFu, 0x80000000u})
        for (std::uint32_t fine : {0u, 0xFFFFFFFFu}) {
            set_regs(0x02000000, key, fine);
            call(0x1F);
        }
}

TEST_F(BiosServices, RegisterRamResetKeepsTheTopOfIwram) {
    for (std::uint32_t a = 0x03007DF0; a < 0x03008000; a += 4) bus_write_u32(a, 0xA5A5A5A5);
    bus_write_u32(0x02000010, 0x12345678);
    g_cpu.R[0] = 0x02;
    EXPECT_TRUE(dispatch_native(0x01));
    EXPECT_EQ(bus_read_u32(0x03007DFC), 0u);
    EXPECT_EQ(bus_read_u32(0x03007E00), 0xA5A5A5A5u);
    EXPECT_EQ(bus_read_u32(0x03007FFC), 0xA5A5A5A5u);
    EXPECT_EQ(bus_read_u32(0x02000010), 0x12345678u) << "EWRAM only with bit 0";
    EXPECT_EQ(bus().io.reg16(0), 0x0080u);
}

TEST_F(BiosServices, MissingNativeServiceIsReportedOnce) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dispatch_native(0x2B));
    EXPECT_FALSE(dispatch_native(0x2B));
    EXPECT_FALSE(dispatch_native(0x4A));
    // The wait calls are served at the SWI vector: no false report.
    for (std::uint32_t wait : {0x02u, 0x04u, 0x05u}) EXPECT_FALSE(dispatch_native(wait));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[oxbow:bios] native BIOS service missing: SWI 0x2B\n");
}

TEST_F(BiosServices, SoftResetRestartsTheCartridgeAsTheFirmwareDoes) {
    struct Case {
        std::uint8_t flag;
        std::uint32_t entry;
    };
    for (const Case c : {Case{0, 0x08000000u}, Case{1, 0x02000000u}}) {
        for (std::uint32_t a = 0x03007E00; a < 0x03008000; a += 4) bus_write_u32(a, 0xA5A5A5A5);
        bus_write_u8(0x03007FFA, c.flag);
        bus_write_u32(0x03007DFC, 0x11223344);
        for (std::uint32_t& r : g_cpu.R) r = 0x55;
        g_cpu.cpsr = 0x10 | 0x20;  // User mode, Thumb
        EXPECT_TRUE(dispatch_native(0x00));
        EXPECT_EQ(g_cpu.R[15], c.entry);
        EXPECT_EQ(g_cpu.cpsr, 0x1Fu) << "System mode, ARM, interrupts enabled";
        EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
        EXPECT_EQ(g_cpu.R[0], 0u);
        EXPECT_EQ(g_cpu.R[12], 0u);
        EXPECT_EQ(g_cpu.R[14], 0u);
        EXPECT_EQ(g_cpu.r13_bank[3], 0x03007FE0u) << "Supervisor stack";
        EXPECT_EQ(g_cpu.r13_bank[2], 0x03007FA0u) << "IRQ stack";
        EXPECT_EQ(bus_read_u32(0x03007FFC), 0u);
        EXPECT_EQ(bus_read_u32(0x03007E00), 0u);
        EXPECT_EQ(bus_read_u32(0x03007DFC), 0x11223344u) << "below the top 512 bytes";
    }
}

}  // namespace
