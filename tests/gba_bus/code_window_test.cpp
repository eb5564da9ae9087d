#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "state/snapshot/snapshot.h"

// The interpreter's pipeline reads plain cartridge code through a window it
// takes from the bus at each refill and asks before each fetch whether it is
// still fresh. A window taken before a change must either go stale or still
// read what the bus reads.
namespace {

using Bytes = std::vector<std::uint8_t>;

int override_odd_words(std::uint32_t addr, std::uint32_t value, std::uint32_t* out) {
    if (!(addr & 4)) return 0;
    *out = value ^ 0x5A5A5A5Au;
    return 1;
}

Bytes image(std::size_t size, std::uint8_t salt) {
    Bytes rom(size);
    for (std::size_t i = 0; i < 0x4000 && i < size; ++i) rom[i] = static_cast<std::uint8_t>(i * 29 + (i >> 7) + salt);
    if (size > gba::GbaMatrixMemory::kMaxPlainRom) rom[0xAC] = 'M';
    return rom;
}

struct Machine {
    Bytes rom;
    Bytes other;  // a second image some changes switch to
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();

    explicit Machine(std::size_t size) : rom(image(size, 0)), other(image(size <= 0x3000 ? size : 0, 0x33)) {
        bus->rom = rom.data();
        bus->rom_size = rom.size();
        bus->matrix.configure(rom.data(), rom.size());
    }
};

struct Change {
    const char* name;
    std::size_t rom_size;
    void (*before)(Machine& m);  // the state the window is taken in
    void (*change)(Machine& m);
    bool kept = false;  // whether the window still serves afterwards
};

constexpr std::size_t kPlain = 0x3000;
constexpr std::size_t kBanked = 48u << 20;

void nothing(Machine&) {}

Bytes g_saved;  // a state saved before the window is taken

// A page switch: offset 0x1000 shows image offset 0x2400 from then on.
void switch_bank(Machine& m) {
    m.bus->write32(0x08800104, 0x2400);
    m.bus->write32(0x08800108, 0x1000);
    m.bus->write16(0x0880010C, 1);
    m.bus->write32(0x08800100, 1);
}

}  // namespace

TEST(CodeWindow, AWindowTakenBeforeAChangeReadsWhatTheBusReadsAfterIt) {
    const Change changes[] = {
        {"nothing changes", kPlain, nothing, nothing, true},
        {"store over work RAM and a DMA into it", kPlain, nothing,
         [](Machine& m) {
             m.bus->write32(0x03000100, 0xE1A00000);
             m.bus->dma_copy_ram(0x02000000, 0x03000200, 0x100);
         },
         true},
        {"GPIO chip made readable", kPlain, nothing,
         [](Machine& m) {
             m.bus->write16(0x080000C8, 1);
             m.bus->write16(0x080000C6, 0x0E);
         },
         true},
        {"the image configured shorter", kPlain, nothing,
         [](Machine& m) { m.bus->matrix.configure(m.rom.data(), 0x1800); }},
        {"mapper page switched", kBanked, nothing, switch_bank},
        {"mapper reset after a switch", kBanked, switch_bank, [](Machine& m) { m.bus->matrix.reset(); }},
        // The window is taken with the mapper off; the loaded state, saved
        // beforehand, turns it on with a page moved.
        {"state load turns the mapper on", kBanked,
         [](Machine& m) {
             Machine source(kBanked);
             switch_bank(source);
             oxbow::debug::SnapshotWriter w;
             source.bus->serialize(w);
             g_saved = w.data;
             m.bus->matrix.enabled = false;
         },
         [](Machine& m) {
             oxbow::debug::SnapshotReader r(g_saved.data(), g_saved.size());
             ASSERT_TRUE(m.bus->deserialize(r));
             ASSERT_TRUE(m.bus->matrix.enabled);
         }},
    };
    std::vector<std::uint32_t> addresses;
    for (std::uint32_t o = 0; o < 0x300; o += 2) addresses.push_back(0x08000000u + o);
    for (std::uint32_t base : {0x0FF0u, 0x17F0u, 0x1FF0u, 0x23F0u, 0x2FF0u})
        for (std::uint32_t o = 0; o < 0x20; o += 2) addresses.push_back(0x08000000u + base + o);

    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        Machine m(c.rom_size);
        c.before(m);
        const gba::CodeWindow window = m.bus->code_window();
        EXPECT_GT(window.span, 0u);
        c.change(m);
        EXPECT_EQ(window.fresh(), c.kept);
        for (const bool thumb : {false, true}) {
            for (const std::uint32_t a : addresses) {
                if (!thumb && (a & 3)) continue;
                if (a - window.lo >= window.span || !window.fresh()) continue;
                const std::uint32_t want = thumb ? m.bus->read16(a) : m.bus->read32(a);
                EXPECT_EQ((thumb ? window.word(a) & 0xFFFFu : window.word(a)), want) << std::hex << a << (thumb ? " thumb" : " arm");
            }
        }
    }
}

// A window taken in any cartridge state reads what the bus reads there, and
// is empty while there is no image or a read override is installed; outside
// it the pipeline asks the bus.
TEST(CodeWindow, CoversOnlyWhatTheBusReadsInPlace) {
    const Change states[] = {
        {"plain image", kPlain, nothing, nothing},
        {"image of odd length", 0x2FFF, nothing, nothing},
        {"mapper on, page switched", kBanked, switch_bank, nothing},
        {"halfword read override", kPlain, [](Machine&) { gba::g_rom_read16_override = override_odd_words; }, nothing},
        {"word read override", kPlain, [](Machine&) { gba::g_rom_read32_override = override_odd_words; }, nothing},
        {"another image put in", kPlain, [](Machine& m) { m.bus->rom = m.other.data(); }, nothing},
        {"no image", kPlain, [](Machine& m) { m.bus->rom = nullptr; }, nothing},
    };
    for (const Change& c : states) {
        SCOPED_TRACE(c.name);
        Machine m(c.rom_size);
        c.before(m);
        const gba::CodeWindow window = m.bus->code_window();
        const bool plain = m.bus->rom && !gba::g_rom_read16_override && !gba::g_rom_read32_override;
        EXPECT_EQ(window.span > 0, plain);
        if (plain) {
            EXPECT_TRUE(window.fresh());
            // Past the GPIO window, and past the mapper's pages while it is on.
            EXPECT_EQ(window.lo, m.bus->matrix.enabled ? 0x08002000u : 0x080000D0u);
            const std::uint64_t end = window.lo - 0x08000000u + window.span + 3u;
            EXPECT_EQ(end, std::min<std::uint64_t>(m.bus->matrix.rom_size, 0x2000000u));
            for (std::uint32_t a = window.lo; a - window.lo < window.span; a += a - window.lo < 0x400 ? 2 : 0x3FE) {
                EXPECT_EQ((window.word(a) & 0xFFFFu), m.bus->read16(a)) << std::hex << a;
                if (a % 4 == 0) {
                    EXPECT_EQ(window.word(a), m.bus->read32(a)) << std::hex << a;
                }
            }
        }
        gba::g_rom_read16_override = nullptr;
        gba::g_rom_read32_override = nullptr;
    }
}

// Translated code's data loads read plain cartridge bytes in place: wherever
// the in-place read answers, it gives what the bus gives for that width, and
// it answers for plain bytes of the image (else nothing is gained).
TEST(CodeWindow, InPlaceDataReadsGiveWhatTheBusGives) {
    const Change states[] = {
        {"plain image", kPlain, nothing, nothing, true},
        {"image of odd length", 0x2FFF, nothing, nothing, true},
        {"GPIO chip made readable", kPlain,
         [](Machine& m) {
             m.bus->write16(0x080000C8, 1);
             m.bus->write16(0x080000C6, 0x0E);
         },
         nothing, true},
        {"mapper on, page switched", kBanked, switch_bank, nothing, true},
        {"EEPROM in the top region", kPlain, [](Machine& m) { m.bus->save.eeprom_enabled = true; }, nothing, true},
        {"halfword read override", kPlain, [](Machine&) { gba::g_rom_read16_override = override_odd_words; }, nothing,
         true},
        {"word read override", kPlain, [](Machine&) { gba::g_rom_read32_override = override_odd_words; }, nothing,
         true},
        {"no image", kPlain, [](Machine& m) { m.bus->rom = nullptr; }, nothing, false},
    };
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t o = 0xA0; o < 0x100; ++o) offsets.push_back(o);
    for (std::uint32_t base : {0x1FF8u, 0x2FF8u, 0x3FF8u})
        for (std::uint32_t o = 0; o < 0x10; ++o) offsets.push_back(base + o);
    for (const Change& c : states) {
        SCOPED_TRACE(c.name);
        Machine m(c.rom_size);
        c.before(m);
        int answered = 0;
        for (std::uint32_t region : {0x08u, 0x09u, 0x0Au, 0x0Cu, 0x0Du, 0x0Eu, 0x03u}) {
            for (const std::uint32_t o : offsets) {
                const std::uint32_t a = region << 24 | o;
                std::uint32_t v = 0xDEADBEEFu;
                if (m.bus->read_rom_in_place<1>(a, v)) {
                    ++answered;
                    EXPECT_EQ(v, m.bus->read8(a)) << std::hex << a << " byte";
                }
                if (a % 2 == 0 && m.bus->read_rom_in_place<2>(a, v)) {
                    ++answered;
                    EXPECT_EQ(v, m.bus->read16(a)) << std::hex << a << " halfword";
                }
                if (a % 4 == 0 && m.bus->read_rom_in_place<4>(a, v)) {
                    ++answered;
                    EXPECT_EQ(v, m.bus->read32(a)) << std::hex << a << " word";
                }
            }
        }
        EXPECT_EQ(answered > 0, c.kept);
        gba::g_rom_read16_override = nullptr;
        gba::g_rom_read32_override = nullptr;
    }
}
