#include "gba/bus/gba_matrix_memory.h"
#include "state/snapshot/snapshot.h"

namespace gba {

void GbaMatrixMemory::serialize(oxbow::debug::SnapshotWriter& w) const {
    w.boolean(enabled);
    w.u64(rom_size);
    w.u32(cmd);
    w.u32(src);
    w.u32(dst);
    w.u32(size);
    w.u32(map_count);
    w.u32(map_high);
    for (std::uint32_t p : pages) w.u32(p);
}

bool GbaMatrixMemory::deserialize(oxbow::debug::SnapshotReader& r) {
    if (r.remaining() < kStateSize) {
        r.fail();
        return false;
    }
    GbaMatrixMemory in;
    const std::uint8_t flag = r.u8();
    if (flag > 1) {
        r.fail();
        return false;
    }
    const std::uint64_t saved_size = r.u64();
    in.cmd = r.u32();
    in.src = r.u32();
    in.dst = r.u32();
    in.size = r.u32();
    in.map_count = r.u32();
    in.map_high = r.u32();
    for (std::uint32_t& p : in.pages) p = r.u32();

    in.rom_size = rom_size;
    // A banked state only carries over onto the same oversized image.
    in.enabled = flag == 1 && saved_size == rom_size && rom_size > kMaxPlainRom;
    if (!in.enabled) in.clear_registers();
    *this = in;
    rom_view_changed();
    return true;
}

}  // namespace gba
