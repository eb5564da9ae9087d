#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "gba/bus/gba_waitstates.h"
#include "gba/cart/gba_bios.h"

namespace {

class BusTest : public testing::Test {
protected:
    void SetUp() override {
        bus = std::make_unique<gba::GbaBus>();
        rom.resize(0x1000);
        for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
        attach_rom();
    }
    void attach_rom() {
        bus->rom = rom.data();
        bus->rom_size = rom.size();
        bus->matrix.configure(rom.data(), rom.size());
    }
    std::uint32_t rom16(std::uint32_t o) const { return rom[o] | (rom[o + 1] << 8); }
    std::uint32_t rom32(std::uint32_t o) const { return rom16(o) | (rom16(o + 2) << 16); }

    std::unique_ptr<gba::GbaBus> bus;
    std::vector<std::uint8_t> rom;
};

TEST_F(BusTest, MirrorsReachTheSameBytes) {
    const struct {
        std::uint32_t write, read;
    } cases[] = {
        {0x02000000, 0x02040000}, {0x02000010, 0x02FC0010}, {0x03007FFC, 0x03FFFFFC},
        {0x03000000, 0x03008000}, {0x05000010, 0x05000410}, {0x05000010, 0x05FFFC10},
        {0x06000000, 0x06020000}, {0x06000000, 0x06FE0000}, {0x07000000, 0x07000400},
        // The 32 KiB object area shows again at 0x06018000-0x0601FFFF.
        {0x06010000, 0x06018000}, {0x06017FFC, 0x0601FFFC}, {0x06014000, 0x0603C000},
    };
    std::uint32_t value = 0x11223344;
    for (const auto& c : cases) {
        bus->write32(c.write, value);
        EXPECT_EQ(bus->read32(c.read), value) << std::hex << c.write << " -> " << c.read;
        EXPECT_EQ(bus->read16(c.read + 2), value >> 16) << std::hex << c.read;
        EXPECT_EQ(bus->read8(c.read + 1), (value >> 8) & 0xFF) << std::hex << c.read;
        value += 0x01010101;
    }
    // Writes through the upper VRAM mirror land in the object area.
    bus->write16(0x0601FFFE, 0xBEEF);
    EXPECT_EQ(bus->vram[0x17FFE], 0xEF);
    EXPECT_EQ(bus->vram[0x17FFF], 0xBE);
    EXPECT_EQ(bus->unmapped_count, 0u);
}

// In the bitmap modes (3-5) the mirror of the bitmap's tail at
// 0x06018000-0x0601BFFF is out of the CPU's reach: it reads 0 and ignores
// writes; 0x0601C000-0x0601FFFF still mirror the object area.
TEST_F(BusTest, BitmapModesHideTheUpperMirrorOfTheBitmap) {
    for (std::uint16_t mode : {0, 2, 3, 4, 5}) {
        bus->vram.fill(0);
        bus->io.write16(0x000, mode);
        const bool bitmap = mode >= 3;
        bus->write32(0x06010000, 0x11223344);
        bus->write32(0x06014000, 0x55667788);
        EXPECT_EQ(bus->read32(0x06010000), 0x11223344u) << mode;
        EXPECT_EQ(bus->read32(0x06018000), bitmap ? 0u : 0x11223344u) << mode;
        EXPECT_EQ(bus->read16(0x0601BFFE), bitmap ? 0u : bus->read16(0x06013FFE)) << mode;
        EXPECT_EQ(bus->read32(0x0601C000), 0x55667788u) << mode;
        bus->write16(0x06018004, 0xBEEF);
        EXPECT_EQ(bus->read16(0x06010004), bitmap ? 0u : 0xBEEFu) << mode;
    }
}

TEST_F(BusTest, StraddlingAccessesWrapInsideTheirMemory) {
    struct Case {
        std::uint32_t addr;
        std::uint8_t* base;
        std::uint32_t idx[4];
    };
    const Case cases[] = {
        {0x0203FFFE, bus->ewram.data(), {0x3FFFE, 0x3FFFF, 0x0, 0x1}},
        {0x03007FFF, bus->iwram.data(), {0x7FFF, 0x0, 0x1, 0x2}},
        {0x050003FD, bus->palette.data(), {0x3FD, 0x3FE, 0x3FF, 0x0}},
        {0x070003FF, bus->oam.data(), {0x3FF, 0x0, 0x1, 0x2}},
        {0x06017FFE, bus->vram.data(), {0x17FFE, 0x17FFF, 0x10000, 0x10001}},
        {0x0601FFFF, bus->vram.data(), {0x17FFF, 0x0, 0x1, 0x2}},
    };
    for (const Case& c : cases) {
        const std::uint8_t bytes[4] = {0xD4, 0xC3, 0xB2, 0xA1};
        for (int i = 0; i < 4; ++i) c.base[c.idx[i]] = bytes[i];
        EXPECT_EQ(bus->read32(c.addr), 0xA1B2C3D4u) << std::hex << c.addr;
        EXPECT_EQ(bus->read16(c.addr + 1), 0xB2C3u) << std::hex << c.addr;
    }
}

// Stores drive the whole address, but 16- and 32-bit memories ignore its low bits.
TEST_F(BusTest, UnalignedStoresLandOnTheAlignedUnit) {
    bus->write32(0x02000003, 0x11223344);
    EXPECT_EQ(bus->read32(0x02000000), 0x11223344u);
    bus->write16(0x03007FFF, 0xABCD);
    EXPECT_EQ(bus->read16(0x03007FFE), 0xABCDu);
    EXPECT_EQ(bus->iwram[0], 0u);  // nothing wrapped to the start
    bus->write32(0x070003FF, 0x01020304);
    EXPECT_EQ(bus->read32(0x070003FC), 0x01020304u);
    EXPECT_EQ(bus->oam[0], 0u);
}

TEST_F(BusTest, ByteStoresToVideoMemory) {
    // Palette: the byte fills both halves of its halfword.
    bus->write8(0x05000001, 0x55);
    EXPECT_EQ(bus->read16(0x05000000), 0x5555u);
    bus->write8(0x05000020, 0x01);
    EXPECT_EQ(bus->read16(0x05000020), 0x0101u);
    // OAM ignores byte stores.
    bus->write32(0x07000010, 0);
    bus->write8(0x07000010, 1);
    EXPECT_EQ(bus->read32(0x07000010), 0u);

    struct Case {
        std::uint16_t dispcnt;
        std::uint32_t addr;
        bool stored;
    } cases[] = {
        {0, 0x06000010, true},  {0, 0x0600FFFF, true},  {0, 0x06010010, false},
        {0, 0x06018010, false}, {3, 0x06010010, true},  {3, 0x06013FFF, true},
        {3, 0x06014010, false}, {5, 0x06014010, false}, {4, 0x06020011, true},
    };
    for (const Case& c : cases) {
        bus->io.regs[0] = static_cast<std::uint8_t>(c.dispcnt);
        bus->write32(c.addr & ~3u, 0);
        bus->write8(c.addr, 2);
        EXPECT_EQ(bus->read16(c.addr & ~1u), c.stored ? 0x0202u : 0u)
            << std::hex << c.addr << " mode " << c.dispcnt;
    }
}

TEST_F(BusTest, OpenBusReadsSeeThePrefetchedInstruction) {
    const std::uint64_t before = bus->unmapped_count;
    bus->access_pc = 0x08000100;
    bus->access_thumb = true;
    const std::uint32_t thumb_word = rom16(0x104) * 0x10001u;
    EXPECT_EQ(bus->read32(0x10000000), thumb_word);
    EXPECT_EQ(bus->read16(0x10000002), thumb_word & 0xFFFF);
    EXPECT_EQ(bus->read8(0x00004001), (thumb_word >> 8) & 0xFF);
    EXPECT_EQ(bus->unmapped_count, before + 3);

    bus->access_pc = 0x08000200;
    bus->access_thumb = false;
    EXPECT_EQ(bus->read32(0x01000000), rom32(0x208));
    EXPECT_EQ(bus->read8(0x10000003), rom32(0x208) >> 24);
    EXPECT_EQ(bus->read16(0x10000002), rom32(0x208) >> 16);

    // Code in RAM (no image behind the prefetch) reads 0.
    bus->access_pc = 0x03000000;
    EXPECT_EQ(bus->read32(0xF0000000), 0u);

    // Unmapped writes are counted, never stored anywhere.
    bus->write32(0x10000000, 1);
    bus->write8(0x00004000, 1);
    EXPECT_EQ(bus->unmapped_count, before + 9);
}

TEST_F(BusTest, UnmappedLogLine) {
    bus->access_pc = 0x08000100;
    bus->access_thumb = true;
    setenv("OXBOW_LOG_UNMAPPED", "1", 1);
    testing::internal::CaptureStderr();
    bus->read32(0x10000000);
    bus->write16(0x10000000, 0xBEEF);
    const std::string log = testing::internal::GetCapturedStderr();
    unsetenv("OXBOW_LOG_UNMAPPED");
    char expect[128];
    std::snprintf(expect, sizeof expect,
                  "[gba:bus] UNMAPPED R4 @ 0x10000000 = 0x%x\n"
                  "[gba:bus] UNMAPPED W2 @ 0x10000000 = 0xbeef\n",
                  rom16(0x104) * 0x10001u);
    EXPECT_EQ(log, expect);
    testing::internal::CaptureStderr();
    bus->read32(0x10000000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(BusTest, BiosReadsAndLatch) {
    bus->bios_latch = 0xE3A02004;
    // Without an image the latch answers even while readable.
    EXPECT_EQ(bus->read32(0x00000000), 0xE3A02004u);
    EXPECT_EQ(bus->read16(0x00000102), 0xE3A0u);
    EXPECT_EQ(bus->read8(0x00000001), 0x20u);

    gba::GbaBios bios;
    std::vector<std::uint8_t> img(16384);
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(i * 3);
    ASSERT_TRUE(bios.load_from_bytes(img.data(), img.size(), "", nullptr));
    bus->bios = &bios;
    const std::uint32_t w = bios.read32(0x100);
    EXPECT_EQ(bus->read32(0x00000100), w);
    EXPECT_EQ(bus->last_bios_word, w);
    EXPECT_EQ(bus->read8(0x00000101), img[0x101]);

    bus->bios_readable = false;
    EXPECT_EQ(bus->read32(0x00000100), 0xE3A02004u);
    EXPECT_EQ(bus->read8(0x00000003), 0xE3u);
    // Writes to the BIOS are dropped without counting.
    bus->write32(0x00000100, 0);
    EXPECT_EQ(bios.read32(0x100), w);
    EXPECT_EQ(bus->unmapped_count, 0u);

    // The prefetch word inside the BIOS comes from the image.
    EXPECT_EQ(bus->prefetch_word(0xF8, false), bios.read32(0x100));
    EXPECT_EQ(bus->prefetch_word(0xFC, true), bios.read16(0x100) * 0x10001u);
}

TEST_F(BusTest, NativeBiosPrefetchWords) {
    bus->native_bios = true;
    bus->bios_latch = 0x12345678;
    const struct {
        std::uint32_t f, word;
    } cases[] = {{0xE4, 0xE129F000},  {0x13C, 0xE25EF004}, {0x144, 0xE55EC002},
                 {0x190, 0xE3A02004}, {0x1BC, 0x03007FA0}, {0x350, 0xE8BD4010},
                 {0x200, 0x12345678}};
    for (const auto& c : cases) EXPECT_EQ(bus->prefetch_word(c.f - 8, false), c.word) << std::hex << c.f;
    EXPECT_EQ(bus->prefetch_word(0xE0, true), 0u);
    bus->native_bios = false;
    EXPECT_EQ(bus->prefetch_word(0xDC, false), 0u);
}

TEST_F(BusTest, CartridgeReadsAndOpenBusPattern) {
    EXPECT_EQ(bus->read32(0x08000010), rom32(0x10));
    EXPECT_EQ(bus->read32(0x0A000010), rom32(0x10));
    EXPECT_EQ(bus->read16(0x0C000012), rom16(0x12));
    EXPECT_EQ(bus->read8(0x08000FFF), rom[0xFFF]);
    EXPECT_EQ(bus->read8(0x0A000FFF), rom[0xFFF]);

    // Beyond the image the bus returns address / 2.
    for (std::uint32_t k : {0x800u, 0x801u, 0x1234u, 0xFFFFu, 0x10000u, 0xFFFFFFu}) {
        const std::uint32_t addr = 0x08000000 + 2 * k;
        EXPECT_EQ(bus->read16(addr), k & 0xFFFF) << std::hex << k;
        EXPECT_EQ(bus->read32(addr), (k & 0xFFFF) | ((k + 1) << 16)) << std::hex << k;
        EXPECT_EQ(bus->read8(addr), k & 0xFF) << std::hex << k;
        EXPECT_EQ(bus->read8(addr + 1), (k >> 8) & 0xFF) << std::hex << k;
    }
    // An access that runs past the last byte is not served from the image.
    EXPECT_EQ(bus->read32(0x08000FFE), (0x7FFu & 0xFFFF) | (0x800u << 16));
    EXPECT_EQ(bus->unmapped_count, 0u);

    // Without an image everything is the pattern.
    bus->rom = nullptr;
    EXPECT_EQ(bus->read16(0x08000010), 0x8u);
}

int override_hook(std::uint32_t addr, std::uint32_t, std::uint32_t* out) {
    if (addr != 0x08000020) return 0;
    *out = 0xCAFEF00D;
    return 1;
}

TEST_F(BusTest, RomOverrideHooks) {
    gba::g_rom_read32_override = override_hook;
    gba::g_rom_read16_override = override_hook;
    EXPECT_EQ(bus->read32(0x08000020), 0xCAFEF00Du);
    EXPECT_EQ(bus->read16(0x08000020), 0xF00Du);
    EXPECT_EQ(bus->read32(0x08000024), rom32(0x24));
    gba::g_rom_read32_override = nullptr;
    gba::g_rom_read16_override = nullptr;
    EXPECT_EQ(bus->read32(0x08000020), rom32(0x20));
}

TEST_F(BusTest, SaveRegion) {
    // No save media: unmapped, the empty socket reads all ones.
    EXPECT_EQ(bus->read8(0x0E000000), 0xFFu);
    EXPECT_EQ(bus->read16(0x0E000002), 0xFFFFu);
    bus->write8(0x0E000000, 1);
    EXPECT_EQ(bus->unmapped_count, 3u);

    bus->save.configure_sram(0x8000);
    bus->write8(0x0E000000, 0xAB);
    EXPECT_EQ(bus->read32(0x0E000000), 0xABABABABu);
    EXPECT_EQ(bus->read16(0x0E000000), 0xABABu);
    EXPECT_EQ(bus->read8(0x0E008000), 0xABu);  // 32 KiB chip repeats
    EXPECT_EQ(bus->read8(0x0F000000), 0xABu);
    bus->write32(0x0E000010, 0x12345678);
    EXPECT_EQ(bus->save.sram[0x10], 0x78);
    EXPECT_EQ(bus->save.sram[0x11], 0xFF);
    bus->write16(0x0E000020, 0xAABB);
    EXPECT_EQ(bus->save.sram[0x20], 0xBB);
    EXPECT_EQ(bus->save.sram[0x21], 0xFF);
    EXPECT_EQ(bus->unmapped_count, 3u);

    // Flash answers when no SRAM is selected: identification through the bus.
    auto flash_bus = std::make_unique<gba::GbaBus>();
    flash_bus->save.configure_flash(0x20000);
    flash_bus->write8(0x0E005555, 0xAA);
    flash_bus->write8(0x0E002AAA, 0x55);
    flash_bus->write8(0x0E005555, 0x90);
    EXPECT_EQ(flash_bus->read16(0x0E000000), 0xC2C2u);
    EXPECT_EQ(flash_bus->read8(0x0E000001), 0x09u);
    flash_bus->write8(0x0E000000, 0xF0);
    EXPECT_EQ(flash_bus->read8(0x0E000000), 0xFFu);
}

// Sends a request bit string, one bus write per bit, MSB first.
void send_bits(gba::GbaBus& bus, std::uint64_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) bus.write16(0x0D000000, static_cast<std::uint16_t>((bits >> i) & 1));
}

TEST_F(BusTest, EepromThroughTheBus) {
    bus->save.configure_eeprom(512);
    EXPECT_EQ(bus->read16(0x0D000000), 1u);  // idle line reads ready
    // Write request: "10", 6 address bits (block 3), 64 data bits, stop bit.
    send_bits(*bus, 0b10, 2);
    send_bits(*bus, 3, 6);
    send_bits(*bus, 0x0123456789ABCDEFull >> 32, 32);
    send_bits(*bus, 0x89ABCDEF, 32);
    send_bits(*bus, 0, 1);
    EXPECT_EQ(bus->save.eeprom[24], 0x01);
    EXPECT_EQ(bus->save.eeprom[31], 0xEF);
    // Read request, then 4 dummy bits and 64 data bits.
    send_bits(*bus, 0b11, 2);
    send_bits(*bus, 3, 6);
    send_bits(*bus, 0, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bus->read16(0x0D000000), 0u);
    std::uint64_t v = 0;
    for (int i = 0; i < 64; ++i) v = (v << 1) | (bus->read32(0x0DFFFFFE) & 1);
    EXPECT_EQ(v, 0x0123456789ABCDEFull);
    EXPECT_EQ(bus->read8(0x0D000000), 1u);
    // The lower cartridge pages still read the image.
    EXPECT_EQ(bus->read32(0x08000010), rom32(0x10));
}

TEST_F(BusTest, MemcntThroughTheIoPath) {
    EXPECT_EQ(bus->read32(0x04000800), 0x0D000020u);
    EXPECT_EQ(bus->read32(0x04010800), 0x0D000020u);
    EXPECT_EQ(bus->read16(0x04000802), 0x0D00u);
    EXPECT_EQ(bus->read8(0x04000803), 0x0Du);

    bus->write8(0x04000800, 0x21);
    EXPECT_EQ(bus->memctl, 0x0D000021u);
    EXPECT_EQ(bus->waits->n16[2], 2);
    bus->write8(0x04000803, 0x0E);
    EXPECT_EQ(bus->memctl, 0x0E000021u);
    EXPECT_EQ(bus->waits->n16[2], 1);
    EXPECT_EQ(bus->waits->n32[2], 3);
    // Top byte 0x0F leaves the waits alone.
    bus->write32(0x04000800, 0x0F000020);
    EXPECT_EQ(bus->waits->n16[2], 1);
    bus->write16(0x04000802, 0x0000);
    EXPECT_EQ(bus->waits->n16[2], 15);
    EXPECT_EQ(bus->memctl, 0x00000020u);
    // MEMCNT never reaches the register file.
    EXPECT_EQ(bus->io.io_unhandled, 0u);
}

TEST_F(BusTest, WaitcntThroughTheIoPath) {
    bus->write16(0x04000204, 0xFFFF);
    EXPECT_EQ(bus->io.reg16(0x204), 0x5FFFu);
    EXPECT_EQ(bus->read16(0x04000204), 0x5FFFu);
    EXPECT_EQ(bus->waits->prefetch_enabled, 1u);
    EXPECT_EQ(bus->waits->n16[8], 8);

    bus->write16(0x04000204, 0x0000);
    EXPECT_EQ(bus->waits->prefetch_enabled, 0u);
    // A byte write to the high half alone turns the prefetcher on.
    bus->write8(0x04000205, 0xC0);
    EXPECT_EQ(bus->io.reg16(0x204), 0x4000u);
    EXPECT_EQ(bus->waits->prefetch_enabled, 1u);
    bus->write8(0x04000204, 0x17);
    EXPECT_EQ(bus->waits->n16[8], 3);
    EXPECT_EQ(bus->waits->s16[8], 1);
    // refresh re-decodes the register and keeps the EWRAM wait.
    bus->write8(0x04000803, 0x0E);
    *bus->waits = RuntimeWaitTable{};
    bus->waits->n16[2] = 1;
    bus->refresh_waitstates();
    EXPECT_EQ(bus->waits->n16[8], 3);
    EXPECT_EQ(bus->waits->n32[2], 3);
    EXPECT_EQ(bus->waits->prefetch_enabled, 1u);
}

// A chip that is always present and drives pin 0 high.
class StubChip final : public gba::GpioDevice {
public:
    bool gpio_active() const override { return active; }
    void gpio_write(std::uint8_t pins) override { last = pins; }
    int gpio_drive(int pin) const override { return pin == 0 ? 1 : -1; }
    bool active = true;
    int last = -1;
};

TEST_F(BusTest, GpioWindow) {
    StubChip chip;
    bus->gpio.attach(&chip);
    // Read-enable off: the window reads the image.
    EXPECT_EQ(bus->read16(0x080000C4), rom16(0xC4));
    bus->write16(0x080000C8, 1);
    bus->write16(0x080000C6, 0x0E);  // pin 0 input
    bus->write16(0x080000C4, 0x0A);
    EXPECT_EQ(chip.last, 0x0A);
    EXPECT_EQ(bus->read8(0x080000C4), 0x0Bu);
    EXPECT_EQ(bus->read16(0x080000C6), 0x0Eu);
    EXPECT_EQ(bus->read32(0x080000C4), 0x000E000Bu);
    EXPECT_EQ(bus->read8(0x080000C9), 0u);
    // A word read at 0xC8 lies past the window and reads the image.
    EXPECT_EQ(bus->read32(0x080000C8), rom32(0xC8));
    // Without a present chip the port is out of the way, writes included.
    chip.active = false;
    EXPECT_EQ(bus->read16(0x080000C4), rom16(0xC4));
    const std::uint64_t before = bus->unmapped_count;
    bus->write16(0x080000C4, 1);
    EXPECT_EQ(bus->unmapped_count, before + 1);
}

TEST_F(BusTest, NativeCodeView) {
    for (std::size_t i = 0; i < 16; ++i) bus->ewram[0x3FFF8 + (i & 7)] = static_cast<std::uint8_t>(i);
    bus->ewram[0] = 0xA0;
    bus->ewram[1] = 0xA1;
    EXPECT_EQ(bus->native_code_view(0x02000100, 16), bus->ewram.data() + 0x100);
    EXPECT_EQ(bus->native_code_view(0x02040100, 16), bus->ewram.data() + 0x100);
    EXPECT_EQ(bus->native_code_view(0x03007F00, 0x100), bus->iwram.data() + 0x7F00);
    const std::uint8_t* wrapped = bus->native_code_view(0x0203FFFE, 4);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped[0], bus->ewram[0x3FFFE]);
    EXPECT_EQ(wrapped[2], 0xA0);
    EXPECT_EQ(wrapped[3], 0xA1);
    EXPECT_EQ(bus->native_code_view(0x0203FFFE, 65), nullptr);
    EXPECT_EQ(bus->native_code_view(0x02FFFFFE, 4), nullptr);  // leaves the 16 MiB page
    EXPECT_EQ(bus->native_code_view(0x02000000, 0), nullptr);
    EXPECT_EQ(bus->native_code_view(0x08000000, 4), nullptr);  // mapper disabled
    EXPECT_EQ(bus->native_code_view(0x06000000, 4), nullptr);
}

// An oversized 'M' cartridge switches the bank mapper on.
TEST(BankedCartridge, ReadsWritesAndCodeViewGoThroughTheMapper) {
    std::vector<std::uint8_t> rom(48u << 20);
    for (std::uint32_t i = 0; i < 0x4000; ++i) rom[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
    rom[0xAC] = 'M';
    auto bus = std::make_unique<gba::GbaBus>();
    bus->rom = rom.data();
    bus->rom_size = rom.size();
    bus->matrix.configure(rom.data(), rom.size());
    ASSERT_TRUE(bus->matrix.enabled);

    EXPECT_EQ(bus->read8(0x08001000), rom[0x200]);
    EXPECT_EQ(bus->read8(0x0A001001), rom[0x201]);
    EXPECT_EQ(bus->native_code_view(0x08001000, 16), rom.data() + 0x200);
    // Pages 0 and 1 sit back to back in the image.
    EXPECT_EQ(bus->native_code_view(0x08000100, 0x200), rom.data() + 0x100);
    // Page 7 (image 0xE00) then page 8 (image 0x200): copied byte by byte.
    const std::uint8_t* split = bus->native_code_view(0x08000FF8, 16);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split[0], rom[0xFF8]);
    EXPECT_EQ(split[8], rom[0x200]);
    EXPECT_EQ(bus->native_code_view(0x08000FF8, 100), nullptr);
    EXPECT_EQ(bus->native_code_view(0x08002000, 4), nullptr);  // past the banked window

    // Map image 0x3000 onto window page 8 through the bus.
    bus->write32(0x08800104, 0x3000);
    bus->write32(0x08800108, 0x1000);
    bus->write16(0x0880010C, 1);
    bus->write32(0x08800100, 1);
    EXPECT_EQ(bus->matrix.map_count, 1u);
    EXPECT_EQ(bus->read16(0x08001002), rom[0x3002] | (rom[0x3003] << 8));
    // Byte writes to the window are unmapped accesses.
    const std::uint64_t before = bus->unmapped_count;
    bus->write8(0x08800100, 1);
    EXPECT_EQ(bus->unmapped_count, before + 1);
    EXPECT_EQ(bus->matrix.map_count, 1u);
}

TEST_F(BusTest, DmaCopyRam) {
    for (int i = 0; i < 16; ++i) bus->ewram[i] = static_cast<std::uint8_t>(i + 1);
    EXPECT_TRUE(bus->dma_copy_ram(0x02000000, 0x03000010, 16));
    EXPECT_EQ(bus->iwram[0x10], 1);
    EXPECT_EQ(bus->iwram[0x1F], 16);
    EXPECT_FALSE(bus->dma_copy_ram(0x02000000, 0x02000008, 16));  // overlap
    EXPECT_FALSE(bus->dma_copy_ram(0x03007FF8, 0x02000000, 16));  // would wrap
    EXPECT_FALSE(bus->dma_copy_ram(0x05000000, 0x02000000, 16));  // not work RAM
}

class SwallowingObserver final : public gba::BusWriteObserver {
public:
    bool on_bus_write(std::uint8_t kind, std::uint32_t offset, std::uint32_t, std::uint8_t width,
                      std::uint32_t old_value, std::uint32_t new_value) override {
        last_kind = kind;
        last_offset = offset;
        last_width = width;
        last_old = old_value;
        last_new = new_value;
        return swallow;
    }
    void on_bus_read(std::uint32_t addr) override { last_read = addr; }
    bool swallow = true;
    int last_kind = -1, last_width = 0;
    std::uint32_t last_offset = 0, last_old = 0, last_new = 0, last_read = 0;
};

TEST_F(BusTest, ObserverSeesAndMaySwallowWrites) {
    SwallowingObserver obs;
    bus->iwram[0x20] = 0x34;
    bus->iwram[0x21] = 0x12;
    bus->observer = &obs;
    bus->write16(0x03000020, 0xBEEF);
    EXPECT_EQ(obs.last_kind, gba::BusWriteObserver::kIwram);
    EXPECT_EQ(obs.last_offset, 0x20u);
    EXPECT_EQ(obs.last_old, 0x1234u);
    EXPECT_EQ(obs.last_new, 0xBEEFu);
    EXPECT_EQ(bus->iwram[0x20], 0x34);  // swallowed
    obs.swallow = false;
    bus->write8(0x07000000, 9);
    EXPECT_EQ(obs.last_kind, gba::BusWriteObserver::kOam);
    bus->write32(0x08000000, 9);
    EXPECT_EQ(obs.last_kind, gba::BusWriteObserver::kOther);
    bus->read16(0x04000006);
    EXPECT_EQ(obs.last_read, 0x04000006u);
    bus->observer = nullptr;
}

// Sees every store and lets it through: with it in place a transfer goes
// unit by unit through the bus's own stores.
class PassingObserver final : public gba::BusWriteObserver {
public:
    bool on_bus_write(std::uint8_t, std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t,
                      std::uint32_t) override {
        ++writes;
        return false;
    }
    int writes = 0;
};

// A transfer from work RAM into video memory leaves every memory, the
// channel's addresses and the DMA bus value as the unit-by-unit stores do:
// the object area's repeat, the bitmap modes' hole, each address step.
TEST(BusDma, WorkRamIntoVideoMemoryStoresAsTheBusDoes) {
    struct Case {
        const char* name;
        std::uint16_t dispcnt;
        std::uint32_t src, dst;
        std::uint16_t count, cnt_h;  // cnt_h without the enable bit
    };
    const Case cases[] = {
        {"bitmap rows, halfwords", 3, 0x02000100, 0x06000000 + 7 * 480, 240, 0},
        {"words", 0, 0x03000040, 0x06004000, 64, 0x0400},
        {"destination down", 0, 0x02000100, 0x0600017E, 64, 0x0020},
        {"destination fixed", 0, 0x03000000, 0x06000200, 16, 0x0040},
        {"source down", 0, 0x020001FE, 0x06000000, 32, 0x0080},
        {"object area's repeat", 0, 0x02000000, 0x06017F00, 256, 0},
        {"repeat, words", 1, 0x03000100, 0x0601FF80, 64, 0x0400},
        {"bitmap hole", 3, 0x02000000, 0x06017F00, 256, 0},
        {"bitmap hole, words", 4, 0x02000000, 0x0601BF00, 128, 0x0400},
        {"high mirror", 0, 0x02000000, 0x06FE0000, 32, 0},
        {"palette", 0, 0x02000000, 0x050001F0, 32, 0},
        {"object memory, words", 0, 0x03000000, 0x07000380, 64, 0x0400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Machine {
            gba::GbaBus bus;
            PassingObserver watch;
        };
        auto run = [&](bool watched) {
            auto m = std::make_unique<Machine>();
            gba::GbaBus& bus = m->bus;
            bus.io.set_bus(&bus);
            for (std::size_t i = 0; i < bus.ewram.size(); ++i) bus.ewram[i] = static_cast<std::uint8_t>(i * 7 + 1);
            for (std::size_t i = 0; i < bus.iwram.size(); ++i) bus.iwram[i] = static_cast<std::uint8_t>(i * 5 + 3);
            bus.io.write16(0x000, c.dispcnt);
            if (watched) bus.observer = &m->watch;
            bus.io.write32(0x0D4, c.src);
            bus.io.write32(0x0D8, c.dst);
            bus.io.write16(0x0DC, c.count);
            bus.io.write16(0x0DE, static_cast<std::uint16_t>(0x8000 | c.cnt_h));
            bus.observer = nullptr;
            return m;
        };
        const auto fast = run(false);
        const auto unit = run(true);
        ASSERT_EQ(unit->watch.writes, c.count) << "the watched run went unit by unit";
        EXPECT_TRUE(fast->bus.vram == unit->bus.vram);
        EXPECT_TRUE(fast->bus.palette == unit->bus.palette);
        EXPECT_TRUE(fast->bus.oam == unit->bus.oam);
        EXPECT_EQ(fast->bus.io.dma_src[3], unit->bus.io.dma_src[3]);
        EXPECT_EQ(fast->bus.io.dma_dst[3], unit->bus.io.dma_dst[3]);
        EXPECT_EQ(fast->bus.io.dma_latch, unit->bus.io.dma_latch);
        EXPECT_EQ(fast->bus.io.dma_steal, unit->bus.io.dma_steal);
    }
}

TEST_F(BusTest, CostsForwardToTheTableInForce) {
    EXPECT_EQ(bus->access_cycles(0x08000000, 4, false), 8);
    EXPECT_EQ(bus->code_wait(0x08000000, true, true), 2);
    RuntimeWaitTable shared;
    gba::waits_reset(shared);
    bus->bind_wait_table(&shared);
    shared.n32[8] = 1;
    EXPECT_EQ(bus->access_cycles(0x08000000, 4, false), 2);
    gba::waits_set_prefetch(shared, true);
    // WS0 N=4 S=2: 5 cycles cover two halfwords, saving the N-S difference.
    EXPECT_EQ(bus->prefetch_stall(5, 0x08000100, true), -2);
    EXPECT_EQ(shared.prefetch_head, 0x08000106u);
    EXPECT_EQ(bus->own_waits.prefetch_head, 0u);
    bus->bind_wait_table(nullptr);
    EXPECT_EQ(bus->own_waits.prefetch_head, 0x08000106u);
}

}  // namespace

namespace {

struct FetchCase {
    const char* name;
    std::size_t rom_size;
    void (*setup)(gba::GbaBus& bus);
};

int override_every_fourth(std::uint32_t addr, std::uint32_t value, std::uint32_t* out) {
    if (addr & 4) return 0;
    *out = ~value;
    return 1;
}

StubChip g_fetch_chip;

}  // namespace

// Instruction fetches take a shortcut through plain cartridge ROM; in every
// cartridge state they must give what the data path gives, with the same
// side effects (the EEPROM's bit stream, the unmapped count).
TEST(InstructionFetch, ReadsWhatTheBusReadsInEveryCartridgeState) {
    const FetchCase cases[] = {
        {"plain image", 0x3000, [](gba::GbaBus&) {}},
        {"GPIO chip readable", 0x3000,
         [](gba::GbaBus& bus) {
             bus.gpio.attach(&g_fetch_chip);
             bus.write16(0x080000C8, 1);
             bus.write16(0x080000C6, 0x0E);
         }},
        {"image of odd length", 0x2FFF, [](gba::GbaBus&) {}},
        // 0x0D reaches the image only past 16 MiB.
        {"EEPROM in 0x0D over a 32 MiB image", 32u << 20,
         [](gba::GbaBus& bus) { bus.save.configure_eeprom(512); }},
        {"read overrides", 0x3000,
         [](gba::GbaBus&) {
             gba::g_rom_read16_override = override_every_fourth;
             gba::g_rom_read32_override = override_every_fourth;
         }},
        {"bank mapper with a page mapped", 48u << 20,
         [](gba::GbaBus& bus) {
             bus.write32(0x08800104, 0x3000);
             bus.write32(0x08800108, 0x1000);
             bus.write16(0x0880010C, 1);
             bus.write32(0x08800100, 1);
         }},
        {"no image", 0, [](gba::GbaBus& bus) { bus.rom = nullptr; }},
    };
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t region : {0x08000000u, 0x0A000000u, 0x0C000000u, 0x0D000000u}) {
        for (std::uint32_t o = 0; o < 0x300; o += 2) addresses.push_back(region + o);
        for (std::uint32_t o = 0x1FF0; o < 0x2010; o += 2) addresses.push_back(region + o);
        for (std::uint32_t o = 0x2FF8; o < 0x3008; o += 2) addresses.push_back(region + o);
        for (std::uint32_t o = 0; o < 0x10; o += 2) addresses.push_back(region + 0x1000000 + o);
        addresses.push_back(region + 0x1FFFFFE);
    }
    addresses.push_back(0x0E000000u);
    addresses.push_back(0x03000100u);
    // Work RAM, its last words and mirrors (a word fetch at the end of
    // internal work RAM wraps to its start).
    for (std::uint32_t a : {0x03000000u, 0x03000002u, 0x03007FF8u, 0x03007FFCu, 0x03007FFEu, 0x03008000u,
                            0x03FFFFFCu, 0x03FFFFFEu, 0x02000000u, 0x0203FFFCu, 0x0203FFFEu, 0x02FFFFFCu})
        addresses.push_back(a);
    addresses.push_back(0x00000100u);
    addresses.push_back(0x10000000u);

    for (const FetchCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> rom(c.rom_size ? c.rom_size : 0x3000);
        for (std::size_t i = 0; i < 0x4000 && i < rom.size(); ++i)
            rom[i] = static_cast<std::uint8_t>(i * 29 + (i >> 7));
        if (c.rom_size > gba::GbaMatrixMemory::kMaxPlainRom) rom[0xAC] = 'M';
        // Two equal buses: one fetches, the other reads.
        auto make = [&] {
            auto bus = std::make_unique<gba::GbaBus>();
            bus->rom = rom.data();
            bus->rom_size = rom.size();
            bus->matrix.configure(rom.data(), rom.size());
            for (std::size_t i = 0; i < bus->iwram.size(); ++i) bus->iwram[i] = static_cast<std::uint8_t>(i * 7 + 3);
            for (std::size_t i = 0; i < bus->ewram.size(); ++i) bus->ewram[i] = static_cast<std::uint8_t>(i * 11 + 5);
            c.setup(*bus);
            return bus;
        };
        auto fetching = make();
        auto reading = make();
        for (const std::uint32_t a : addresses) {
            EXPECT_EQ(fetching->fetch_code16(a), reading->read16(a)) << std::hex << a;
            if (a % 4 == 0) {
                EXPECT_EQ(fetching->fetch_code32(a), reading->read32(a)) << std::hex << a;
            }
        }
        EXPECT_EQ(fetching->unmapped_count, reading->unmapped_count);
        gba::g_rom_read16_override = nullptr;
        gba::g_rom_read32_override = nullptr;
    }
}

// Code in work RAM is read in place: a store over it, made as a program
// makes it, is what the very next fetch reads (mirrors included).
TEST(InstructionFetch, AStoreToWorkRamIsWhatTheNextFetchReads) {
    auto bus = std::make_unique<gba::GbaBus>();
    for (const std::uint32_t a : {0x03000100u, 0x03007FFCu, 0x03FF8200u, 0x02000100u, 0x0207FFFCu}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(bus->fetch_code32(a), 0u);
        bus->write32(a, 0x11223344u);
        EXPECT_EQ(bus->fetch_code32(a), 0x11223344u);
        bus->write16(a + 2, 0xABCDu);
        EXPECT_EQ(bus->fetch_code16(a + 2), 0xABCDu);
        EXPECT_EQ(bus->fetch_code32(a), 0xABCD3344u);
    }
}
