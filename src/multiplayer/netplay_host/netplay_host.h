#pragma once
// The game side of the rollback driver and of the delay-based peer session:
// runs agreed input rows on one multi-console session, keeps "GBN1" snapshots
// for rollbacks, digests the state for the peers and hands the local seat's
// finished tick to the runner. Callbacks never throw: a failure is kept as
// the first failure text and the sticky `failed` flag.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "multiplayer/multiplayer_session.h"
#include "net/rollback_driver/knet_rb_driver.h"
#include "net/session/knet_session.h"
#include "net/snap_ring/rbe_snap_ring.h"

namespace oxbow {

struct GbaNetplayAudioBlock {
    std::uint32_t rate_hz = 0;
    std::uint64_t samples = 0;
    bool operator==(const GbaNetplayAudioBlock&) const = default;
};

// One finished live tick of one seat's console.
struct GbaNetplayOutput {
    static constexpr std::size_t kFrameBytes = 240 * 160 * 3;
    std::uint32_t tick = 0;
    std::uint32_t machine_id = 0;
    std::array<std::uint8_t, kFrameBytes> frame{};
    std::vector<std::int16_t> audio;
    std::vector<GbaNetplayAudioBlock> audio_blocks;
};

// A state both peers confirmed: the archive after ticks 0..tick-1.
struct GbaConfirmedCheckpoint {
    std::uint32_t tick = 0;
    std::vector<std::uint8_t> state;
};

class GbaNetplayHost {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static constexpr std::uint32_t kRingEntries = 120;
    static constexpr std::uint16_t kCheckpointBit = 1u << 10;
    static constexpr std::size_t kRecordHeader = 12;  // "GBN1", tick, control word

    explicit GbaNetplayHost(GbaMultiplayerSession& session);
    ~GbaNetplayHost();
    GbaNetplayHost(const GbaNetplayHost&) = delete;
    GbaNetplayHost& operator=(const GbaNetplayHost&) = delete;

    KNetRbHost callbacks();
    KNetSessionHooks delay_callbacks();
    rbe_snap_io snapshot_callbacks();

    void begin_match();
    void fail(const std::string& message);

    // False (and failed) when the rows are not those of the current tick.
    bool publish(std::uint32_t tick, const KNetRbFrame* rows, int count, bool resimulated);
    bool run_published_tick();
    bool try_delay_frame(KNetSession* peer_session);
    bool take_output(std::uint64_t seat, GbaNetplayOutput& out);

    std::optional<std::uint32_t> checkpoint_request(std::uint32_t confirmed) const;
    // False when the tick is behind the game and its state is no longer held.
    bool pin_checkpoint(std::uint32_t tick);
    bool copy_state_at(std::uint32_t tick, std::vector<std::uint8_t>& out) const;
    bool copy_checkpoint(std::uint32_t tick, std::uint32_t confirmed, GbaConfirmedCheckpoint& out) const;
    bool checkpoint_unchanged(const GbaConfirmedCheckpoint& checkpoint) const;

    const std::vector<std::uint8_t>& current_state() const;
    std::array<std::uint32_t, 3> current_state_parts() const;
    std::uint32_t with_control_digest(std::uint32_t digest) const;
    std::uint32_t digest_master() const;
    KNetRbDigestParts digest_parts() const;

    bool save_snapshot(std::uint32_t tick);
    bool load_snapshot(std::uint32_t tick);
    void drop_snapshots_after(std::uint32_t tick);
    static int serialize(void* context, std::uint32_t tick, void** out_buffer, std::uint64_t* out_size);
    static int deserialize(void* context, std::uint32_t tick, const void* buffer, std::uint64_t size);

    bool retain_confirmed(std::uint32_t confirmed);
    bool restore_confirmed_for_restart();

    void resim_begin();
    void resim_end();

    // The "GBN1" record of an archive, and its check against an expected
    // tick (throws the reader's message when it does not hold).
    static std::vector<std::uint8_t> make_record(std::uint32_t tick, std::uint32_t control_word,
                                                 std::span<const std::uint8_t> archive);
    struct Record {
        std::uint32_t control_word;
        std::span<const std::uint8_t> archive;
    };
    static Record parse_record(std::span<const std::uint8_t> bytes, std::uint32_t expected_tick);
    static std::uint32_t mix_control(std::uint32_t digest, std::uint32_t control_word);

    // Wire form of a seat's word: empty or two bytes, the second at most 7.
    static bool decode_word(const KNetInputSample& sample, std::uint16_t& word);

    std::function<std::uint16_t(std::uint32_t)> seat_input;
    GbaMultiplayerSession& session;
    rbe_snap_ring* snapshots = nullptr;
    std::uint64_t state_generation = 0;
    mutable std::uint64_t digest_generation = ~0ull;
    mutable std::uint64_t digest_cycles = 0;
    mutable std::vector<std::uint8_t> state_cache;
    mutable std::uint32_t master_digest = 0;
    mutable GbaSessionStateLayout layout{};
    mutable std::array<std::uint32_t, 3> part_digests{};
    mutable bool parts_valid = false;
    std::uint32_t pinned_tick = kNone;
    std::vector<std::uint8_t> pinned_state;
    std::vector<std::uint16_t> buttons;
    std::uint32_t tick = 0;
    bool published = false;
    bool resimulating = false;
    bool failed = false;
    bool output_ready = false;
    std::string failure;
    std::uint32_t confirmed_tick = 0;
    std::vector<std::uint8_t> confirmed_state;
    std::vector<std::uint32_t> held_ticks;
    std::uint32_t control_word = kNone;
    bool request_seen = false;

private:
    void refresh_parts() const;
    void forget_unheld_ticks();
    void drop_audio() { session.discard_audio_output(); }
};

}  // namespace oxbow
