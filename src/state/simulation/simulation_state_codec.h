// One console's device record: every piece of hardware state outside the CPU
// (memories, bus latches, I/O, timers, DMA, sound, save chip, clock, GPIO,
// picture processor) in a fixed order. Two consoles in the same state give
// byte-identical records; nothing in them depends on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "state/simulation/simulation_archive.h"

namespace gba {

class GbaAudio;
class GbaBus;
class GbaPpu;

class SimulationStateCodec {
public:
    // Bytes of the record before the save chip's vectors are counted in.
    static constexpr std::size_t kFixedRecordBytes = 635'507;
    // After every fixed item and vector: the DMA bus value and the lines from
    // which mid-frame enabled backgrounds show, the columns of the current
    // line already drawn (a replay after a load needs them).
    static constexpr std::size_t kHardwareTailBytes = 4 + 4 * 2 + 2;
    static constexpr std::size_t kAudioBlockBytes = 339;
    static constexpr std::size_t kSaveChipOffset = 0x60DC0;
    static constexpr std::uint32_t kSaveImageBound = 131'072;
    static constexpr std::uint32_t kEepromRequestBound = 128;

    // Saving: Bus and Ppu are const; loading: they receive each item as it
    // is read. Throws std::invalid_argument (the archive's messages and the
    // record's own).
    template <class Archive, class Bus, class Ppu>
    static void visit(Archive& archive, Bus& bus, Ppu& ppu);

    // The 339-byte sound block.
    template <class Archive, class Audio>
    static void audio(Archive& archive, Audio& unit);
};

// Appends one record after whatever the archive holds.
void append_device_state(SimulationArchive<false>& archive, const GbaBus& bus, const GbaPpu& ppu);
// Exactly one record.
std::vector<std::uint8_t> save_device_state(const GbaBus& bus, const GbaPpu& ppu);
// True when the span is exactly one acceptable record; then the wait table is
// derived again. On false the console holds a mixture and must not run.
// No transfer is in progress after a load. With check_only the memories and
// frame buffers keep what they held (a validating pass into a scratch console).
bool load_device_state(GbaBus& bus, GbaPpu& ppu, std::span<const std::uint8_t> record, bool check_only = false);

}  // namespace gba
