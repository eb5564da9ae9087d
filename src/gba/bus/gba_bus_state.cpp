// The "BUS0" savestate payload.
#include "gba/bus/gba_bus.h"
#include "state/snapshot/snapshot.h"

namespace gba {

void GbaBus::serialize(oxbow::debug::SnapshotWriter& w) const {
    w.bytes(ewram.data(), ewram.size());
    w.bytes(iwram.data(), iwram.size());
    w.bytes(palette.data(), palette.size());
    w.bytes(vram.data(), vram.size());
    w.bytes(oam.data(), oam.size());
    w.u32(last_bios_word);
    w.boolean(bios_readable);
    w.u64(unmapped_count);
    rtc.serialize(w);
    matrix.serialize(w);
    w.u32(memctl);
    w.u32(waits->n16[2]);
    w.u32(waits->prefetch_head);
    w.u32(bios_latch);
    // The GPIO port and its sensors decide what the next cartridge read
    // returns, so they travel too.
    gpio.serialize(w);
    gyro.serialize(w);
    solar.serialize(w);
    rtc.serialize_clock(w);
    // What a pc in unmapped memory fetches next.
    w.u32(open_code_word);
}

namespace {

// Moves a reader over the memory images without keeping them.
void skip_bytes(oxbow::debug::SnapshotReader& r, std::size_t n) {
    std::uint8_t sink[4096];
    while (n > 0 && r.ok()) {
        const std::size_t step = n < sizeof sink ? n : sizeof sink;
        r.bytes(sink, step);
        n -= step;
    }
}

}  // namespace

bool GbaBus::deserialize(oxbow::debug::SnapshotReader& r) {
    const auto refuse = [&r] {
        r.fail();
        return false;
    };
    if (!r.ok() || r.remaining() < kMemoryBytes + 13) return refuse();

    // First pass: check everything after the memory images on a copy of the
    // reader, so a damaged payload changes nothing.
    oxbow::debug::SnapshotReader probe = r;
    skip_bytes(probe, kMemoryBytes);
    const std::uint32_t in_last_bios_word = probe.u32();
    const std::uint8_t in_bios_readable = probe.u8();
    const std::uint64_t in_unmapped = probe.u64();
    if (!probe.ok() || in_bios_readable > 1) return refuse();

    // Older payloads end after any of the blocks below; a payload cut inside
    // a block is damaged.
    GbaRtc in_rtc = rtc;
    GbaMatrixMemory in_matrix = matrix;
    if (probe.remaining() && !in_rtc.deserialize(probe)) return refuse();
    if (probe.remaining() && !in_matrix.deserialize(probe)) return refuse();

    RuntimeWaitTable in_waits;
    waits_reset(in_waits);
    std::uint32_t in_memctl = kMemctlPowerOn;
    std::uint32_t in_latch = 0;
    if (probe.remaining()) {
        if (probe.remaining() < 12) return refuse();
        in_memctl = probe.u32();
        const std::uint32_t ewram_wait = probe.u32();
        in_waits.prefetch_head = probe.u32();
        if (ewram_wait < 1 || ewram_wait > 15) return refuse();
        in_waits.n16[2] = static_cast<std::uint8_t>(ewram_wait);
        if (probe.remaining()) {
            if (probe.remaining() < 4) return refuse();
            in_latch = probe.u32();
        }
    }

    GpioPort in_gpio = gpio;
    GbaGyro in_gyro = gyro;
    GbaSolarSensor in_solar = solar;
    if (probe.remaining()) {
        if (!in_gpio.deserialize(probe) || !in_gyro.deserialize(probe) || !in_solar.deserialize(probe))
            return refuse();
    }
    if (probe.remaining() && !in_rtc.deserialize_clock(probe)) return refuse();
    std::uint32_t in_open = 0;
    if (probe.remaining()) {
        if (probe.remaining() < 4) return refuse();
        in_open = probe.u32();
    }
    if (probe.remaining() || !probe.ok()) return refuse();

    r.bytes(ewram.data(), ewram.size());
    r.bytes(iwram.data(), iwram.size());
    r.bytes(palette.data(), palette.size());
    r.bytes(vram.data(), vram.size());
    r.bytes(oam.data(), oam.size());
    r = probe;
    last_bios_word = in_last_bios_word;
    bios_readable = in_bios_readable != 0;
    unmapped_count = in_unmapped;
    rtc = in_rtc;
    matrix = in_matrix;
    gpio = in_gpio;
    gyro = in_gyro;
    solar = in_solar;
    memctl = in_memctl;
    bios_latch = in_latch;
    open_code_word = in_open;
    *waits = in_waits;
    // WAITCNT comes with "IO_0", which the loader restores afterwards and
    // then refreshes; until then the current register value applies.
    refresh_waitstates();
    return true;
}

}  // namespace gba
