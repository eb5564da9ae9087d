// One console's address space: the internal memories, the I/O register file,
// sound, save media, bank mapper and cartridge GPIO chips, MEMCNT and the
// wait-state table. Every guest memory access that the runtime's fast path
// does not serve ends here; none fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "gba/audio/gba_audio.h"
#include "gba/bus/gba_matrix_memory.h"
#include "gba/bus/gba_region.h"
#include "gba/bus/gba_waitstates.h"
#include "gba/bus/memory_bus.h"
#include "gba/bus/runtime_wait_table.h"
#include "gba/gpio/gba_gpio.h"
#include "gba/gpio/gba_gyro.h"
#include "gba/gpio/gba_rtc.h"
#include "gba/gpio/gba_solar.h"
#include "gba/io/gba_io.h"
#include "gba/save/gba_save.h"

namespace gba {

class GbaBios;
class GbaBus;

// A stretch of cartridge space (the 0x08 region) that instruction fetch
// reads straight from the image: a fetch at addr with addr - lo < span
// reads the four bytes at host + (addr - lo). Taken from a bus by
// GbaBus::code_window, which looks at the image and the read overrides;
// afterwards it holds while the mapper's view is unchanged (fresh). The
// image and the overrides are host settings: a holder takes a new window
// whenever its pipeline refills.
struct CodeWindow {
    const std::uint8_t* host = nullptr;
    std::uint32_t lo = 0;
    std::uint32_t span = 0;  // 0: empty
    std::uint64_t generation = 0;

    bool fresh() const { return generation == rom_view_generation(); }
    // The four bytes at addr, when addr is inside (a halfword fetch keeps
    // the low half).
    std::uint32_t word(std::uint32_t addr) const {
        std::uint32_t v = 0;
        __builtin_memcpy(&v, host + (addr - lo), 4);  // host is little-endian
        return v;
    }
};

// Called before a write that may change the picture (palette, VRAM, OAM or
// a display register), so the picture processor can first draw the part of
// the line the beam has passed. Set by whoever keeps video time; null draws
// each line whole.
using VideoWriteHook = void (*)(GbaBus& bus);
extern VideoWriteHook g_before_video_write;

class GbaBus : public MemoryBus {
public:
    static constexpr std::size_t kEwramSize = 262144;
    static constexpr std::size_t kIwramSize = 32768;
    static constexpr std::size_t kPaletteSize = 1024;
    static constexpr std::size_t kVramSize = 98304;
    static constexpr std::size_t kOamSize = 1024;
    static constexpr std::uint32_t kMemctlPowerOn = 0x0D000020;
    // "BUS0" through bios_latch, then the GPIO port and its sensors, then
    // the clock's emulated-clock block, then the word a pc in unmapped memory
    // fetches next.
    static constexpr std::size_t kMemoryBytes =
        kEwramSize + kIwramSize + kPaletteSize + kVramSize + kOamSize;
    static constexpr std::size_t kPayloadBytes = kMemoryBytes + 13 + GbaRtc::kStateSize +
                                                 GbaMatrixMemory::kStateSize + 16 +
                                                 GpioPort::kStateSize + GbaGyro::kStateSize +
                                                 GbaSolarSensor::kStateSize + GbaRtc::kClockStateSize + 4;

    // Large: allocate on the heap.
    GbaBus();
    ~GbaBus() override;
    GbaBus(const GbaBus&) = delete;
    GbaBus& operator=(const GbaBus&) = delete;

    std::uint8_t read8(std::uint32_t addr) override;
    std::uint16_t read16(std::uint32_t addr) override;
    std::uint32_t read32(std::uint32_t addr) override;
    void write8(std::uint32_t addr, std::uint8_t value) override;
    void write16(std::uint32_t addr, std::uint16_t value) override;
    void write32(std::uint32_t addr, std::uint32_t value) override;

    int access_cycles(std::uint32_t addr, std::uint8_t width, bool sequential) const override {
        return static_cast<int>(waits_access_cycles(*waits, addr, width, sequential));
    }
    int code_wait(std::uint32_t addr, bool thumb, bool sequential) const override {
        return static_cast<int>(waits_code(*waits, addr, thumb, sequential));
    }
    int prefetch_stall(int cycles, std::uint32_t pc, bool thumb) override {
        return waits_prefetch_stall(*waits, cycles, pc, thumb);
    }
    // Counts; prints when OXBOW_LOG_UNMAPPED is set.
    void log_unmapped(std::uint32_t addr, std::uint32_t value, bool is_write,
                      std::uint8_t width) override;

    // Instruction fetch: the value read16/read32 give. Cartridge ROM inside
    // the image, away from the GPIO chip's window and the mapper's pages and
    // with no read override installed, is plain memory and is read in place,
    // as is internal work RAM.
    std::uint32_t fetch_code16(std::uint32_t addr) { return fetch_code<2>(addr); }
    std::uint32_t fetch_code32(std::uint32_t addr) { return fetch_code<4>(addr); }
    // Where fetch_code reads the image in place, past the GPIO window (and
    // the mapper's pages while it is on); empty with an override installed.
    CodeWindow code_window() const {
        CodeWindow w;
        w.generation = rom_view_generation();
        if (!rom || g_rom_read16_override || g_rom_read32_override) return w;
        const std::uint64_t end = matrix.rom_size < 0x2000000u ? matrix.rom_size : 0x2000000u;
        const std::uint32_t first = matrix.enabled ? 0x2000u : 0xD0u;
        if (end < first + 4u) return w;
        w.host = rom + first;
        w.lo = 0x08000000u + first;
        w.span = static_cast<std::uint32_t>(end - first - 3u);
        return w;
    }

    // A data read of N bytes at a cartridge address where the image is plain
    // memory: what read_n gives, read in place; false where read_n must
    // answer (past the image, the GPIO window, the mapper's pages, the
    // EEPROM's region, or a read override of this width installed).
    // Always inline, as rom_plain: generated work-RAM blocks test it on
    // their loads, past the size where the compiler inlines on its own.
    template <unsigned N>
    [[gnu::always_inline]] bool read_rom_in_place(std::uint32_t addr, std::uint32_t& v) const {
        const std::uint32_t offset = addr & kRomMask;
        if ((addr >> 24) - 0x08u >= 5u || !rom_plain<N>(offset)) return false;
        if constexpr (N == 2) {
            if (g_rom_read16_override) return false;
        } else if constexpr (N == 4) {
            if (g_rom_read32_override) return false;
        }
        v = 0;
        __builtin_memcpy(&v, rom + offset, N);  // host is little-endian
        return true;
    }

    // What the CPU's prefetch sees after the instruction at pc: the open-bus
    // value of unmapped reads.
    std::uint32_t prefetch_word(std::uint32_t pc, bool thumb) const;
    std::uint32_t ram_code_half(std::uint32_t addr) const;

    // Lends this bus's table to an outside table (the runtime's global), or
    // takes it back with null.
    void bind_wait_table(RuntimeWaitTable* table);
    static GbaBus* wait_table_owner();
    // Re-decodes WAITCNT from the register file, keeping the EWRAM wait.
    void refresh_waitstates();

    // Host pointer to len guest code bytes, or null. Wrapped ranges come back
    // in a per-thread buffer that the thread's next call overwrites.
    const std::uint8_t* native_code_view(std::uint32_t addr, std::uint32_t len) const;

    // "BUS0" payload. deserialize accepts the full payload and the shorter
    // ones of older savestates; anything else (cut inside a field, trailing
    // bytes, out-of-range values) marks the reader failed, returns false and
    // changes nothing.
    void serialize(oxbow::debug::SnapshotWriter& writer) const;
    bool deserialize(oxbow::debug::SnapshotReader& reader);

    std::uint32_t memctl_read(std::uint32_t offset, std::uint8_t width) const;
    void memctl_write(std::uint32_t offset, std::uint32_t value, std::uint8_t width);
    void note_io_write(std::uint32_t offset, std::uint8_t width);
    // True when the observer swallowed the write.
    bool observe_write(Region region, std::uint32_t offset, std::uint32_t addr,
                       std::uint8_t width, std::uint32_t value);
    bool dma_copy_ram(std::uint32_t src, std::uint32_t dst, std::uint32_t len);

    const GbaBios* bios = nullptr;
    const std::uint8_t* rom = nullptr;
    std::uint64_t rom_size = 0;
    bool bios_readable = true;
    bool native_bios = false;
    std::uint32_t bios_latch = 0;
    std::uint32_t access_pc = 0;
    bool access_thumb = false;
    RuntimeWaitTable own_waits{};
    RuntimeWaitTable* waits = &own_waits;
    std::uint32_t memctl = kMemctlPowerOn;
    std::array<std::uint8_t, kEwramSize> ewram{};
    std::array<std::uint8_t, kIwramSize> iwram{};
    std::array<std::uint8_t, kPaletteSize> palette{};
    std::array<std::uint8_t, kVramSize> vram{};
    std::array<std::uint8_t, kOamSize> oam{};
    GbaIo io;
    GbaAudio audio;
    GbaSave save;
    GbaMatrixMemory matrix;
    GbaRtc rtc;
    GbaGyro gyro;
    GpioPort gpio;
    GbaSolarSensor solar;
    std::uint32_t last_bios_word = 0;
    // The word on the bus while the CPU runs in unmapped memory: the one it
    // had prefetched when it went there (enter_open_bus), which every fetch
    // and read there gives back.
    std::uint32_t open_code_word = 0;
    // The CPU goes on at an unmapped pc: latch what the last access left.
    void enter_open_bus(std::uint32_t pc, bool thumb) {
        if (code_region(access_pc)) open_code_word = prefetch_word(access_pc, access_thumb);
        access_pc = pc;
        access_thumb = thumb;
        bios_readable = false;
    }
    // The firmware, or regions 0x02-0x0F: where a fetch reads memory.
    static bool code_region(std::uint32_t pc) { return pc <= 0x3FFF || (pc >> 24) - 2u < 14u; }
    std::uint64_t unmapped_count = 0;
    BusWriteObserver* observer = nullptr;
    // This machine's device-step clock and the nearest event noted on it,
    // kept by the runtime's device tick. Worked out again after any load,
    // so no savestate carries it.
    struct StepClock {
        std::uint64_t now = 0;    // cycles of this machine's device steps
        std::uint64_t at = 0;     // device time of the noted event
        std::uint64_t epoch = 0;  // the tick's forget count when noted
    } step_clock;

    // In the bitmap modes 0x18000-0x1BFFF would mirror the bitmap, which the
    // CPU cannot reach there: reads give 0 and writes are dropped.
    bool vram_bitmap_hole(std::uint32_t offset) const {
        const std::uint32_t o = offset & 0x1FFFF;
        return o >= 0x18000 && o < 0x1C000 && (io.regs[0] & 7) >= 3;
    }

private:
    // Whether the image's bytes at offset..offset+N-1 are all a cartridge
    // read gives there: inside it, clear of the GPIO window and the bytes
    // around it, and of the mapper's pages while it is on.
    template <unsigned N>
    [[gnu::always_inline]] bool rom_plain(std::uint32_t offset) const {
        return rom && offset + N <= matrix.rom_size && offset - 0xC0u >= 0x10u && !(matrix.enabled && offset < 0x2000u);
    }
    template <unsigned N>
    std::uint32_t fetch_code(std::uint32_t addr) {
        const std::uint32_t offset = addr & kRomMask;
        const RomReadOverride override_hook = N == 2 ? g_rom_read16_override : g_rom_read32_override;
        std::uint32_t v = 0;
        // Regions 0x08-0x0C: the EEPROM may answer in 0x0D.
        if ((addr >> 24) - 0x08u < 5u) {
            if (!override_hook && rom_plain<N>(offset)) {
                __builtin_memcpy(&v, rom + offset, N);  // host is little-endian
                return v;
            }
        } else if ((addr >> 24) == 0x03 && (addr & kIwramMask) + (N - 1) <= kIwramMask) {
            // Internal work RAM, as read_n loads it: no device, latch or hook.
            __builtin_memcpy(&v, iwram.data() + (addr & kIwramMask), N);
            return v;
        }
        if constexpr (N == 2) return GbaBus::read16(addr);
        return GbaBus::read32(addr);
    }
    template <unsigned N>
    std::uint32_t read_n(std::uint32_t addr);
    template <unsigned N>
    void write_n(std::uint32_t addr, std::uint32_t value);
    template <unsigned N>
    std::uint32_t read_io(std::uint32_t addr, std::uint32_t offset);
    template <unsigned N>
    void write_io(std::uint32_t offset, std::uint32_t value);
    template <unsigned N>
    std::uint32_t read_rom(std::uint32_t addr, std::uint32_t offset);
    template <unsigned N>
    void write_rom(std::uint32_t addr, std::uint32_t offset, std::uint32_t value);
    template <unsigned N>
    std::uint32_t read_save(std::uint32_t addr, std::uint32_t offset);
    template <unsigned N>
    void write_save(std::uint32_t addr, std::uint32_t offset, std::uint32_t value);
    void write_vram8(std::uint32_t offset, std::uint8_t value);
    void release_wait_table_owner();
};

}  // namespace gba
