/*
 * Runs a cartridge's start-up code on an interpreter over a small memory model, to learn which
 * stretches it copies into work RAM and where it first jumps there. follow_boot_copies steps the
 * CPU, and its loads and stores go through BootBus, which keeps a cartridge address beside each
 * work-RAM byte. Firmware copy calls and immediate DMA move bytes together with those addresses.
 * When the run ends, neighbouring bytes with consecutive sources become blocks.
 * copied_code_entries takes that result and searches the cartridge for pointers into the blocks,
 * which it returns as code entries.
 */
#include "selfheal/finder/boot_copies.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>

#include "armv4t/arm_decode.h"
#include "armv4t/bus.h"
#include "armv4t/interpreter/interpreter.h"
#include "armv4t/thumb_decode.h"

namespace oxbow {

namespace {

constexpr std::uint32_t kCart = 0x08000000u;
// Both sizes must stay powers of two, since ram() wraps addresses with size - 1 as a mask.
constexpr std::uint32_t kEwramSize = 0x40000u, kIwramSize = 0x8000u;

// Each work-RAM byte remembers the cartridge address it was copied from
// (0: none). A copy loop loads a value from the cartridge and stores it:
// a store of a value one of the last loads gave is taken for that copy.
class BootBus final : public armv4t::Bus {
public:
    // The two source tables run parallel to the RAM arrays, one entry a byte. The cartridge is
    // held by pointer, so it must outlive the bus.
    BootBus(const std::uint8_t* rom, std::size_t size)
        : rom_(rom), size_(size), ewram_(kEwramSize), iwram_(kIwramSize), ew_from_(kEwramSize), iw_from_(kIwramSize) {}

    std::uint8_t read8(std::uint32_t a) override { return static_cast<std::uint8_t>(read(a, 1)); }
    std::uint16_t read16(std::uint32_t a) override { return static_cast<std::uint16_t>(read(a & ~1u, 2)); }
    std::uint32_t read32(std::uint32_t a) override { return read(a & ~3u, 4); }
    void write8(std::uint32_t a, std::uint8_t v) override { write(a, v, 1); }
    void write16(std::uint32_t a, std::uint16_t v) override { write(a & ~1u, v, 2); }
    void write32(std::uint32_t a, std::uint32_t v) override { write(a & ~3u, v, 4); }

    // The firmware's CpuSet (fast: CpuFastSet) with r0, r1, r2 as it takes them.
    void cpu_set(std::uint32_t src, std::uint32_t dst, std::uint32_t control, bool fast) {
        std::uint32_t count = control & 0x1FFFFFu;
        const bool fill = (control >> 24) & 1u;
        const unsigned width = fast || (control >> 26) & 1u ? 4u : 2u;
        // The fast call moves blocks of eight words, so a count of 9 becomes 16.
        if (fast) count = (count + 7u) & ~7u;
        // The cap bounds a wild count; at four bytes a unit it still covers all of EWRAM. A fill
        // reads the same unit each time, so its sources repeat every 2 or 4 bytes and collect()
        // drops runs that short.
        for (std::uint32_t i = 0; i < count && i < 0x10000u; ++i)
            copy_unit(fill ? src : src + i * width, dst + i * width, width);
    }

    // The firmware's RegisterRamReset with r0's flags: the work RAM and
    // registers they name read as zero again, copied from nowhere. The top
    // 0x200 bytes of IWRAM (the stacks) stay; picture memory is not kept.
    void register_ram_reset(std::uint32_t flags) {
        // Data and sources go together, or zeroed bytes would still count as copied.
        const auto clear = [](std::vector<std::uint8_t>& ram, std::vector<std::uint32_t>& from, std::size_t n) {
            std::fill_n(ram.begin(), n, std::uint8_t{0});
            std::fill_n(from.begin(), n, 0u);
        };
        // Writes the register bytes directly, past io_written, so clearing the DMA registers
        // starts no transfer. The end offset is exclusive.
        const auto zero_io = [this](std::uint32_t from, std::uint32_t to) {
            std::fill(io_.begin() + from, io_.begin() + to, std::uint8_t{0});
        };
        const auto set_io16 = [this](std::uint32_t offset, std::uint16_t v) {
            io_[offset] = static_cast<std::uint8_t>(v);
            io_[offset + 1] = static_cast<std::uint8_t>(v >> 8);
        };
        // Forced blank is set whatever the flags say.
        set_io16(0x000, 0x0080);
        if (flags & 0x01u) clear(ewram_, ew_from_, kEwramSize);
        if (flags & 0x02u) clear(iwram_, iw_from_, kIwramSize - 0x200u);
        if (flags & 0x20u) {
            zero_io(0x120, 0x12C);
            set_io16(0x134, 0x8000);
            zero_io(0x140, 0x142);
            zero_io(0x150, 0x15A);
        }
        if (flags & 0x40u) {
            zero_io(0x060, 0x0A8);
            // Has to follow the zeroing, whose range includes this register.
            set_io16(0x088, 0x0200);
        }
        if (flags & 0x80u) {
            zero_io(0x002, 0x060);
            // The affine scales PA and PD go back to 1.0 in 8.8 fixed point, after the clear above
            // that covers them.
            for (std::uint32_t pa_pd : {0x020u, 0x026u, 0x030u, 0x036u}) set_io16(pa_pd, 0x0100);
            zero_io(0x0B0, 0x110);
            zero_io(0x200, 0x206);  // IE, IF (all acknowledged), WAITCNT
            zero_io(0x208, 0x20A);
        }
    }

    // IWRAM blocks come first although their addresses are higher, so the list is not in address
    // order.
    std::vector<CopiedBlock> blocks() const {
        std::vector<CopiedBlock> out;
        collect(iwram_from_view(), 0x03000000u, out);
        collect(ewram_from_view(), 0x02000000u, out);
        return out;
    }

    bool in_work_ram(std::uint32_t a) const { return (a >> 24) == 2u || (a >> 24) == 3u; }

private:
    // One cartridge read. Address 0 marks a slot not yet filled, which write() passes over.
    struct Recent {
        std::uint32_t address, value;
        unsigned width;
    };

    const std::vector<std::uint32_t>& iwram_from_view() const { return iw_from_; }
    const std::vector<std::uint32_t>& ewram_from_view() const { return ew_from_; }

    // Gives the byte and, through from, its source entry. Mirrors fold together: 0x03FFFFFC is the
    // same byte as 0x03007FFC. Outside work RAM it returns null and leaves from alone, so callers
    // test the result first.
    std::uint8_t* ram(std::uint32_t a, std::uint32_t** from) {
        if ((a >> 24) == 2u) {
            *from = &ew_from_[a & (kEwramSize - 1)];
            return &ewram_[a & (kEwramSize - 1)];
        }
        if ((a >> 24) == 3u) {
            *from = &iw_from_[a & (kIwramSize - 1)];
            return &iwram_[a & (kIwramSize - 1)];
        }
        return nullptr;
    }

    std::uint32_t rom_byte(std::uint32_t a) const {
        // The mask folds the three cartridge windows onto one offset; past the end of the image a
        // byte reads as 0.
        const std::uint32_t o = a & 0x01FFFFFFu;
        return o < size_ ? rom_[o] : 0u;
    }

    std::uint32_t read(std::uint32_t a, unsigned width) {
        std::uint32_t v = 0;
        if ((a >> 24) >= 8u && (a >> 24) <= 0x0Du) {
            for (unsigned i = 0; i < width; ++i) v |= rom_byte(a + i) << (8 * i);
            // Opcode fetches by follow_boot_copies come through here too and take slots. A store
            // can therefore be matched to a load no more than sixteen cartridge reads back,
            // fetches included.
            recent_[next_recent_++ % recent_.size()] = {a, v, width};
            return v;
        }
        std::uint32_t* from = nullptr;
        for (unsigned i = 0; i < width; ++i)
            if (std::uint8_t* p = ram(a + i, &from)) v |= std::uint32_t{*p} << (8 * i);
        if ((a >> 24) == 4u) v = io_read(a, width);
        return v;
    }

    std::uint32_t io_read(std::uint32_t a, unsigned width) {
        // VCOUNT moves, so a wait for a line ends; the rest reads back as written.
        if ((a & 0x3FEu) == 6u) return ++vcount_ % 228u;
        std::uint32_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= std::uint32_t{io_[(a + i) & 0x3FFu]} << (8 * i);
        return v;
    }

    void write(std::uint32_t a, std::uint32_t v, unsigned width) {
        std::uint32_t source = 0;
        // Goes from the newest read to the oldest, so among equal values the latest wins. Width
        // must agree as well as value. While fewer than k reads were made the subtraction wraps,
        // which still gives the right slot because sixteen is a power of two: 0 - 1 gives slot 15.
        for (std::size_t k = 1; k <= recent_.size() && !source; ++k) {
            const Recent& r = recent_[(next_recent_ - k) % recent_.size()];
            if (r.width == width && r.value == v && r.address) source = r.address;
        }
        for (unsigned i = 0; i < width; ++i) {
            std::uint32_t* from = nullptr;
            // A store with no matching load clears the source, so a copied byte later overwritten
            // with a computed value leaves its block.
            if (std::uint8_t* p = ram(a + i, &from)) {
                *p = static_cast<std::uint8_t>(v >> (8 * i));
                *from = source ? source + i : 0u;
            }
        }
        if ((a >> 24) == 4u) {
            // The bytes must be in place before io_written, which reads the channel's registers
            // back from io_.
            for (unsigned i = 0; i < width; ++i) io_[(a + i) & 0x3FFu] = static_cast<std::uint8_t>(v >> (8 * i));
            io_written(a & 0x3FFu, width);
        }
    }

    // An immediate DMA starts as its control word's top half is written.
    void io_written(std::uint32_t offset, unsigned width) {
        for (std::uint32_t ch = 0; ch < 4; ++ch) {
            const std::uint32_t base = 0xB0u + 12u * ch;
            // Skips writes that miss bytes 10 and 11 of the channel. For channel 3 (base 0xD4) a
            // halfword at 0xDC sets just the count and is skipped, while a word at 0xDC reaches
            // 0xDE and goes on.
            if (offset + width <= base + 10u || offset > base + 11u) continue;
            const auto word = [this](std::uint32_t o) {
                return std::uint32_t{io_[o]} | std::uint32_t{io_[o + 1]} << 8 | std::uint32_t{io_[o + 2]} << 16 |
                       std::uint32_t{io_[o + 3]} << 24;
            };
            const std::uint32_t cnt = word(base + 8u);
            // Needs the enable bit and start timing 0; a channel waiting for blanking or another
            // event copies nothing.
            if (!(cnt >> 31) || ((cnt >> 28) & 3u) != 0) continue;
            std::uint32_t count = cnt & (ch == 3 ? 0xFFFFu : 0x3FFFu);
            // A count of zero stands for the channel's maximum.
            if (count == 0) count = ch == 3 ? 0x10000u : 0x4000u;
            const unsigned unit = (cnt >> 26) & 1u ? 4u : 2u;
            // 1 steps down, 2 stays put, 0 and 3 step up. Negative steps work through unsigned
            // wraparound when added to the address.
            const auto step = [unit](std::uint32_t control) {
                return control == 1u ? -static_cast<std::int32_t>(unit) : control == 2u ? 0 : static_cast<std::int32_t>(unit);
            };
            const std::int32_t ds = step((cnt >> 21) & 3u), ss = step((cnt >> 23) & 3u);
            std::uint32_t s = word(base), d = word(base + 4u);
            for (std::uint32_t i = 0; i < count; ++i, s += static_cast<std::uint32_t>(ss), d += static_cast<std::uint32_t>(ds))
                copy_unit(s, d, unit);
            // Clearing the enable bit lets a loop polling for the end finish, and keeps a later
            // write to the other control byte from running the transfer again.
            io_[base + 11u] &= 0x7Fu;  // done
        }
    }

    // Carries the source along with the byte, so code staged through EWRAM and then moved to IWRAM
    // still names its cartridge address. Reads from elsewhere give 0 with no source, and writes
    // outside work RAM are dropped.
    void copy_unit(std::uint32_t src, std::uint32_t dst, unsigned width) {
        for (unsigned i = 0; i < width; ++i) {
            const std::uint32_t s = src + i;
            std::uint32_t byte = 0, from = 0;
            if ((s >> 24) >= 8u && (s >> 24) <= 0x0Du) {
                byte = rom_byte(s);
                from = s;
            } else if (std::uint32_t* sf = nullptr; std::uint8_t* p = ram(s, &sf)) {
                byte = *p;
                from = *sf;
            }
            std::uint32_t* df = nullptr;
            if (std::uint8_t* p = ram(dst + i, &df)) {
                *p = static_cast<std::uint8_t>(byte);
                *df = from;
            }
        }
    }

    // Runs of bytes copied from one stretch of the cartridge.
    static void collect(const std::vector<std::uint32_t>& from, std::uint32_t base, std::vector<CopiedBlock>& out) {
        std::size_t i = 0;
        while (i < from.size()) {
            if (!from[i]) {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < from.size() && from[j] == from[j - 1] + 1u) ++j;
            // Runs under 8 bytes are left out, which removes fills and chance matches of a single
            // word.
            if (j - i >= 8) out.push_back({base + static_cast<std::uint32_t>(i), from[i], static_cast<std::uint32_t>(j - i)});
            i = j;
        }
    }

    const std::uint8_t* rom_;
    std::size_t size_;
    std::vector<std::uint8_t> ewram_, iwram_;
    std::vector<std::uint32_t> ew_from_, iw_from_;
    std::array<std::uint8_t, 0x400> io_{};
    std::array<Recent, 16> recent_{};
    std::size_t next_recent_ = 0;
    std::uint32_t vcount_ = 0;
};

}  // namespace

CopiedCode follow_boot_copies(const std::uint8_t* rom, std::size_t size, std::uint64_t max_instructions) {
    CopiedCode out;
    // Null or tiny input gives an empty result, with no blocks and no first RAM address.
    if (!rom || size < 4) return out;
    BootBus bus(rom, size);
    armv4t::CPUState s;
    // The mode and the three stack pointers are those the firmware hands to a cartridge.
    s.cpsr.mode = armv4t::kModeSystem;
    s.r[13] = 0x03007F00u;
    s.r13_bank[armv4t::bank_index(armv4t::kModeIrq)] = 0x03007FA0u;
    s.r13_bank[armv4t::bank_index(armv4t::kModeSupervisor)] = 0x03007FE0u;
    s.r[15] = kCart;
    for (std::uint64_t n = 0; n < max_instructions; ++n) {
        const std::uint32_t pc = s.r[15];
        // Tested before the fetch, so the copied code itself is never run. Bit 0 of the recorded
        // address carries the Thumb state.
        if (bus.in_work_ram(pc)) {
            out.first_ram_pc = pc | (s.thumb ? 1u : 0u);
            break;
        }
        if ((pc >> 24) < 8u || (pc >> 24) > 0x0Du) break;  // the firmware or elsewhere: not followed
        const armv4t::Instr in = s.thumb ? armv4t::ThumbDecoder::decode(bus.read16(pc), pc)
                                         : armv4t::ArmDecoder::decode(bus.read32(pc), pc);
        const armv4t::StepResult r = armv4t::Interpreter::step(s, bus, in, nullptr);
        if (r == armv4t::StepResult::Undefined || r == armv4t::StepResult::NotImplemented) break;
        if (r != armv4t::StepResult::SoftwareInterrupt) continue;
        // ARM code holds the call number in bits 16 to 23 of the comment field: 0x0B0000 is call
        // 0x0B.
        const std::uint32_t call = s.thumb ? in.swi_comment & 0xFFu : (in.swi_comment >> 16) & 0xFFu;
        if (call == 0x0Bu || call == 0x0Cu) bus.cpu_set(s.r[0], s.r[1], s.r[2], call == 0x0Cu);
        else if (call == 0x01u) bus.register_ram_reset(s.r[0]);
        else if (call <= 0x05u) break;  // a reset of the whole console and the waits: the start is over
        // Computed from the pc saved before the step, so execution resumes right after the call.
        // Calls above 0x05 other than the two copies are passed over with no effect.
        s.r[15] = pc + (s.thumb ? 2u : 4u);
    }
    // Each way out of the loop arrives here, so copies made before an undefined instruction or the
    // limit still count.
    out.blocks = bus.blocks();
    return out;
}

std::vector<std::uint32_t> copied_code_entries(const std::uint8_t* rom, std::size_t size, const CopiedCode& code) {
    // Blocks never overlap: by address, each word of the cartridge finds
    // its block by one search, and most words fall outside work RAM first.
    std::vector<CopiedBlock> blocks = code.blocks;
    // The search below needs address order, which blocks() does not give.
    std::sort(blocks.begin(), blocks.end(),
              [](const CopiedBlock& a, const CopiedBlock& b) { return a.address < b.address; });
    const auto block_of = [&blocks](std::uint32_t a) -> const CopiedBlock* {
        if ((a >> 24) != 2u && (a >> 24) != 3u) return nullptr;
        const auto after = std::upper_bound(blocks.begin(), blocks.end(), a,
                                            [](std::uint32_t x, const CopiedBlock& b) { return x < b.address; });
        if (after == blocks.begin()) return nullptr;
        const CopiedBlock& b = *std::prev(after);
        // The block starting at or before the address is the one candidate. With a start of
        // 0x03000000 and size 0x100, 0x030000FF is inside and 0x03000100 is not.
        return a - b.address < b.size ? &b : nullptr;
    };
    const auto word_at = [rom, size](std::uint32_t cart) -> std::uint32_t {
        const std::uint32_t o = cart - kCart;
        if (o + 4u > size) return 0;
        return std::uint32_t{rom[o]} | std::uint32_t{rom[o + 1]} << 8 | std::uint32_t{rom[o + 2]} << 16 |
               std::uint32_t{rom[o + 3]} << 24;
    };
    std::set<std::uint32_t> entries;
    // The first jump counts only if it lands in a copied block; 0 means work RAM was never
    // reached.
    if (code.first_ram_pc && block_of(code.first_ram_pc & ~1u)) entries.insert(code.first_ram_pc);
    for (std::size_t o = 0; o + 4 <= size; o += 4) {
        const std::uint32_t v = word_at(kCart + static_cast<std::uint32_t>(o));
        const CopiedBlock* b = block_of(v & ~1u);
        if (!b) continue;
        // An odd pointer is taken as Thumb on its address alone. An even one must be word aligned
        // and lead to an instruction with the "always" condition, which keeps out many data
        // pointers. For 0x03000120 in a block at 0x03000000 from 0x08001000, the word tested is at
        // 0x08001120.
        if (v & 1u) {
            entries.insert(v);
        } else if ((v & 3u) == 0 && (word_at(b->source + (v - b->address)) >> 28) == 0xEu) {
            entries.insert(v);
        }
    }
    // The set makes the result ascending and free of duplicates.
    return {entries.begin(), entries.end()};
}

}  // namespace oxbow
