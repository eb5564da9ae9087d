#include "multiplayer/netplay_host/netplay_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace oxbow {
namespace {

constexpr std::uint32_t kFnvPrime = 0x01000193u;
constexpr std::uint32_t kCheckpointSalt = 0x434B5054u;  // "CKPT"
constexpr std::size_t kAudioBlock = 1024;

GbaNetplayHost& host_of(void* context) { return *static_cast<GbaNetplayHost*>(context); }

std::uint32_t read_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void write_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Runs one callback body; any exception becomes the host's failure.
template <typename F>
auto guarded(GbaNetplayHost& host, decltype(std::declval<F>()()) on_failure, F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        host.fail(e.what());
    } catch (...) {
        host.fail("unknown failure in the netplay host");
    }
    return on_failure;
}

void clear_row_extras(KNetRbFrame& row) {
    row.stick_x = 0;
    row.stick_y = 0;
    row.aux0 = 0;
}

}  // namespace

GbaNetplayHost::GbaNetplayHost(GbaMultiplayerSession& s) : session(s) {
    if (session.config().seats.size() > 8) {
        throw std::invalid_argument("session exceeds this brinewell version's seat capacity");
    }
    buttons.assign(session.config().seats.size(), 0);
    confirmed_state = session.save_state();
    confirmed_tick = 0;
    snapshots = rbe_snap_ring_create(kRingEntries);
    if (snapshots == nullptr) throw std::bad_alloc();
}

GbaNetplayHost::~GbaNetplayHost() { rbe_snap_ring_destroy(snapshots); }

void GbaNetplayHost::fail(const std::string& message) {
    if (failure.empty()) failure = message;
    failed = true;
    output_ready = false;
    drop_audio();
}

void GbaNetplayHost::begin_match() {
    ++state_generation;
    confirmed_state = session.save_state();
    pinned_state.clear();
    tick = 0;
    published = false;
    resimulating = false;
    failed = false;
    output_ready = false;
    drop_audio();
    failure.clear();
    held_ticks.clear();
    rbe_snap_ring_clear(snapshots);
    control_word = kNone;
    request_seen = false;
    confirmed_tick = 0;
    std::fill(buttons.begin(), buttons.end(), 0);
}

// --- state cache and digests ---

const std::vector<std::uint8_t>& GbaNetplayHost::current_state() const {
    if (digest_generation == state_generation && digest_cycles == session.clock()) return state_cache;
    parts_valid = false;
    digest_generation = ~0ull;
    state_cache = session.save_state(&layout);
    master_digest = GbaMultiplayerSession::state_digest(state_cache);
    digest_generation = state_generation;
    digest_cycles = session.clock();
    return state_cache;
}

void GbaNetplayHost::refresh_parts() const {
    current_state();
    if (parts_valid) return;
    const GbaSessionHashParts p = GbaMultiplayerSession::state_hash_parts(state_cache, layout);
    part_digests = {p.first_console, p.other_consoles, p.shared};
    parts_valid = true;
}

std::array<std::uint32_t, 3> GbaNetplayHost::current_state_parts() const {
    refresh_parts();
    return part_digests;
}

std::uint32_t GbaNetplayHost::mix_control(std::uint32_t digest, std::uint32_t word) {
    if (word == kNone) return digest;
    std::uint32_t h = (digest ^ kCheckpointSalt) * kFnvPrime;
    for (int i = 0; i < 4; ++i) h = (h ^ ((word >> (8 * i)) & 0xFFu)) * kFnvPrime;
    return h;
}

std::uint32_t GbaNetplayHost::with_control_digest(std::uint32_t digest) const {
    return mix_control(digest, control_word);
}

std::uint32_t GbaNetplayHost::digest_master() const {
    current_state();
    return with_control_digest(master_digest);
}

KNetRbDigestParts GbaNetplayHost::digest_parts() const {
    KNetRbDigestParts out{};
    refresh_parts();
    out.master = with_control_digest(master_digest);
    out.part0 = part_digests[0];
    out.part1 = part_digests[1];
    out.part2 = with_control_digest(part_digests[2]);
    return out;
}

// --- snapshots ---

std::vector<std::uint8_t> GbaNetplayHost::make_record(std::uint32_t t, std::uint32_t word,
                                                      std::span<const std::uint8_t> archive) {
    std::vector<std::uint8_t> out(kRecordHeader + archive.size());
    std::memcpy(out.data(), "GBN1", 4);
    write_u32(out.data() + 4, t);
    write_u32(out.data() + 8, word);
    if (!archive.empty()) std::memcpy(out.data() + kRecordHeader, archive.data(), archive.size());
    return out;
}

GbaNetplayHost::Record GbaNetplayHost::parse_record(std::span<const std::uint8_t> bytes, std::uint32_t expected) {
    if (bytes.size() < kRecordHeader) throw std::invalid_argument("truncated simulation state");
    if (std::memcmp(bytes.data(), "GBN1", 4) != 0 || read_u32(bytes.data() + 4) != expected) {
        throw std::invalid_argument("simulation state identity mismatch");
    }
    const std::uint32_t word = read_u32(bytes.data() + 8);
    if (word != kNone && word >= expected) {
        throw std::invalid_argument("invalid checkpoint request in netplay snapshot");
    }
    return {word, bytes.subspan(kRecordHeader)};
}

int GbaNetplayHost::serialize(void* context, std::uint32_t t, void** out_buffer, std::uint64_t* out_size) {
    GbaNetplayHost& h = host_of(context);
    return guarded(h, 0, [&]() -> int {
        if (t != h.tick) throw std::logic_error("snapshot tick is not the simulation boundary");
        const std::vector<std::uint8_t>& archive = h.current_state();
        const std::size_t size = kRecordHeader + archive.size();
        auto* buffer = static_cast<std::uint8_t*>(std::malloc(size));
        if (buffer == nullptr) return 0;
        std::memcpy(buffer, "GBN1", 4);
        write_u32(buffer + 4, t);
        write_u32(buffer + 8, h.control_word);
        std::memcpy(buffer + kRecordHeader, archive.data(), archive.size());
        *out_buffer = buffer;
        *out_size = size;
        return 1;
    });
}

int GbaNetplayHost::deserialize(void* context, std::uint32_t t, const void* buffer, std::uint64_t size) {
    GbaNetplayHost& h = host_of(context);
    return guarded(h, 0, [&]() -> int {
        ++h.state_generation;
        const Record record = parse_record(std::span(static_cast<const std::uint8_t*>(buffer), size), t);
        std::string error;
        if (!h.session.load_state(record.archive, &error)) throw std::runtime_error(error);
        ++h.state_generation;
        if (t < h.pinned_tick) h.pinned_state.clear();
        if (t < h.confirmed_tick) {
            h.confirmed_tick = 0;
            h.confirmed_state.clear();
            h.confirmed_state.shrink_to_fit();
        }
        h.tick = t;
        h.control_word = record.control_word;
        h.published = false;
        h.request_seen = false;
        h.output_ready = false;
        h.drop_audio();
        return 1;
    });
}

rbe_snap_io GbaNetplayHost::snapshot_callbacks() { return rbe_snap_io{this, serialize, deserialize}; }

void GbaNetplayHost::forget_unheld_ticks() {
    std::erase_if(held_ticks, [&](std::uint32_t t) { return !rbe_snap_ring_has(snapshots, t); });
}

bool GbaNetplayHost::save_snapshot(std::uint32_t t) {
    const rbe_snap_io io = snapshot_callbacks();
    if (rbe_snap_ring_save(snapshots, t, &io) != 1) return false;
    forget_unheld_ticks();
    if (std::find(held_ticks.begin(), held_ticks.end(), t) == held_ticks.end()) held_ticks.push_back(t);
    return true;
}

bool GbaNetplayHost::load_snapshot(std::uint32_t t) {
    const rbe_snap_io io = snapshot_callbacks();
    return rbe_snap_ring_load(snapshots, t, &io) == 1;
}

void GbaNetplayHost::drop_snapshots_after(std::uint32_t t) {
    rbe_snap_ring_drop_after(snapshots, t);
    std::erase_if(held_ticks, [&](std::uint32_t h) { return h > t; });
    if (pinned_tick != kNone && t < pinned_tick) pinned_state.clear();
}

// --- publication and ticks ---

bool GbaNetplayHost::publish(std::uint32_t t, const KNetRbFrame* rows, int count, bool resimulated) {
    if (t != tick || count < 0 || static_cast<std::size_t>(count) != buttons.size() || rows == nullptr ||
        published || resimulated != resimulating) {
        fail("invalid netplay input publication boundary");
        return false;
    }
    request_seen = false;
    for (std::size_t seat = 0; seat < buttons.size(); ++seat) {
        if (!rows[seat].present) {
            fail("missing netplay input seat");
            return false;
        }
        buttons[seat] = rows[seat].buttons & 0x3FF;
        if (rows[seat].buttons & kCheckpointBit) request_seen = true;
    }
    published = true;
    return true;
}

bool GbaNetplayHost::run_published_tick() {
    if (!published || failed) return false;
    return guarded(*this, false, [&] {
        output_ready = false;
        drop_audio();
        if (pinned_tick == tick) pinned_state = current_state();
        ++state_generation;
        session.run_frame(buttons);
        ++state_generation;
        if (request_seen && control_word == kNone) control_word = tick;
        if (resimulating) drop_audio();
        ++tick;
        output_ready = !resimulating;
        published = false;
        return true;
    });
}

bool GbaNetplayHost::decode_word(const KNetInputSample& sample, std::uint16_t& word) {
    if (!sample.present) return false;
    if (sample.length == 0) {
        word = 0;
        return true;
    }
    if (sample.length != 2 || sample.payload[1] > 7) return false;
    word = static_cast<std::uint16_t>(sample.payload[0] | sample.payload[1] << 8);
    return true;
}

bool GbaNetplayHost::try_delay_frame(KNetSession* peer) {
    if (peer == nullptr || failed || resimulating) return false;
    knet_session_pump(peer);
    if (!knet_session_try_admit(peer, tick)) return false;
    if (!run_published_tick()) return false;
    knet_session_advance(peer);
    return true;
}

void GbaNetplayHost::resim_begin() {
    resimulating = true;
    output_ready = false;
    drop_audio();
}

void GbaNetplayHost::resim_end() {
    drop_audio();
    resimulating = false;
}

bool GbaNetplayHost::take_output(std::uint64_t seat, GbaNetplayOutput& out) {
    if (seat >= buttons.size()) throw std::out_of_range("unknown local input seat");
    if (!output_ready || resimulating || published || failed) return false;
    GbaInstance& console = session.machine(session.config().seats[seat]);
    out.tick = tick - 1;
    out.machine_id = console.id;
    const std::uint8_t* frame = console.ppu.latched_framebuffer();
    if (frame != nullptr) std::memcpy(out.frame.data(), frame, out.frame.size());
    out.audio.clear();
    out.audio_blocks.clear();
    std::array<std::int16_t, kAudioBlock> block;
    for (;;) {
        std::uint32_t rate = 0;
        const std::size_t n = console.bus.audio.drain_sample_block(block.data(), block.size(), &rate);
        if (n == 0) break;
        out.audio.insert(out.audio.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        if (out.audio_blocks.empty() || out.audio_blocks.back().rate_hz != rate) out.audio_blocks.push_back({rate, 0});
        out.audio_blocks.back().samples += n;
    }
    drop_audio();
    output_ready = false;
    return true;
}

// --- checkpoints ---

std::optional<std::uint32_t> GbaNetplayHost::checkpoint_request(std::uint32_t confirmed) const {
    if (confirmed >= tick || published || resimulating) return std::nullopt;
    if (control_word <= confirmed) return control_word;
    return std::nullopt;
}

bool GbaNetplayHost::pin_checkpoint(std::uint32_t t) {
    // A boundary the game already ran past (a late confirmation under loss)
    // is saved from the state still held for it; a rollback to before it
    // clears the copy and the replay takes it again.
    std::vector<std::uint8_t> held;
    if (t < tick && !copy_state_at(t, held)) return false;
    pinned_tick = t;
    pinned_state = std::move(held);
    return true;
}

bool GbaNetplayHost::copy_state_at(std::uint32_t t, std::vector<std::uint8_t>& out) const {
    if (t == tick) {
        out = session.save_state();
        return true;
    }
    if (rbe_snap_ring_has(snapshots, t)) {
        std::uint64_t size = 0;
        const auto* bytes = static_cast<const std::uint8_t*>(rbe_snap_ring_peek(snapshots, t, &size));
        const Record record = parse_record(std::span(bytes, size), t);
        out.assign(record.archive.begin(), record.archive.end());
        return true;
    }
    if (t == pinned_tick && !pinned_state.empty()) {
        out = pinned_state;
        return true;
    }
    if (t == confirmed_tick && !confirmed_state.empty()) {
        out = confirmed_state;
        return true;
    }
    return false;
}

bool GbaNetplayHost::copy_checkpoint(std::uint32_t t, std::uint32_t confirmed, GbaConfirmedCheckpoint& out) const {
    if (published || resimulating) return false;
    if (tick < t) return false;
    if (t != 0 && (confirmed == kNone || confirmed < t - 1)) return false;
    std::vector<std::uint8_t> bytes;
    if (!copy_state_at(t, bytes)) return false;
    out.tick = t;
    out.state = std::move(bytes);
    return true;
}

bool GbaNetplayHost::checkpoint_unchanged(const GbaConfirmedCheckpoint& checkpoint) const {
    if (published || resimulating) return false;
    std::vector<std::uint8_t> bytes;
    return copy_state_at(checkpoint.tick, bytes) && bytes == checkpoint.state;
}

// --- recovery candidate ---

bool GbaNetplayHost::retain_confirmed(std::uint32_t c) {
    if (c == kNone || resimulating || published) return false;
    if (c >= tick) {
        fail("confirmation is ahead of the simulation");
        return false;
    }
    const std::uint32_t b = c + 1;
    std::uint32_t picked = confirmed_tick;
    for (std::uint32_t h : held_ticks) {
        if (h > picked && h <= b && rbe_snap_ring_has(snapshots, h)) picked = h;
    }
    return guarded(*this, false, [&] {
        if (tick == b && picked < tick) {
            confirmed_state = session.save_state();
            confirmed_tick = tick;
            return true;
        }
        if (picked <= confirmed_tick) return false;
        std::uint64_t size = 0;
        const auto* bytes = static_cast<const std::uint8_t*>(rbe_snap_ring_peek(snapshots, picked, &size));
        if (bytes == nullptr) throw std::runtime_error("confirmed snapshot disappeared");
        const Record record = parse_record(std::span(bytes, size), picked);
        confirmed_state.assign(record.archive.begin(), record.archive.end());
        confirmed_tick = picked;
        return true;
    });
}

bool GbaNetplayHost::restore_confirmed_for_restart() {
    if (confirmed_state.empty()) {
        fail("recovery candidate was invalidated by rollback");
        return false;
    }
    std::string error;
    if (!session.load_state(confirmed_state, &error)) {
        fail(error);
        return false;
    }
    drop_audio();
    begin_match();
    return true;
}

// --- the driver's and the peer session's tables ---

KNetRbHost GbaNetplayHost::callbacks() {
    KNetRbHost h{};
    h.context = this;
    h.snap_save = [](void* c, std::uint32_t t) -> int { return host_of(c).save_snapshot(t) ? 1 : 0; };
    h.snap_load = [](void* c, std::uint32_t t) -> int { return host_of(c).load_snapshot(t) ? 1 : 0; };
    h.snap_has = [](void* c, std::uint32_t t) -> int { return rbe_snap_ring_has(host_of(c).snapshots, t) ? 1 : 0; };
    h.snap_oldest = [](void* c, std::uint32_t* out) -> int {
        const rbe_snap_ring* ring = host_of(c).snapshots;
        if (rbe_snap_ring_count(ring) == 0) return 0;
        *out = rbe_snap_ring_oldest_tick(ring);
        return 1;
    };
    h.snap_drop_after = [](void* c, std::uint32_t t) { host_of(c).drop_snapshots_after(t); };
    h.publish = [](void* c, std::uint32_t t, const KNetRbFrame* rows, int n, int replay) {
        host_of(c).publish(t, rows, n, replay != 0);
    };
    h.run_tick = [](void* c, std::uint32_t t) -> int {
        GbaNetplayHost& host = host_of(c);
        return t == host.tick && host.run_published_tick() ? 1 : 0;
    };
    h.resim_begin = [](void* c) { host_of(c).resim_begin(); };
    h.resim_end = [](void* c) { host_of(c).resim_end(); };
    h.digest_master = [](void* c) -> std::uint32_t {
        GbaNetplayHost& host = host_of(c);
        return guarded(host, 0u, [&] { return host.digest_master(); });
    };
    h.digest_parts = [](void* c, KNetRbDigestParts* out) {
        GbaNetplayHost& host = host_of(c);
        *out = KNetRbDigestParts{};
        *out = guarded(host, KNetRbDigestParts{}, [&] { return host.digest_parts(); });
    };
    h.decode_sample = [](void* c, int, const KNetInputSample* sample, KNetRbFrame* row) {
        std::uint16_t word = 0;
        if (sample == nullptr || !decode_word(*sample, word)) {
            host_of(c).fail("invalid GBA controller packet");
            return;
        }
        row->buttons = word;
        clear_row_extras(*row);
    };
    h.row_filter = [](void*, int, KNetRbFrame* row) {
        row->buttons &= 0x7FF;
        clear_row_extras(*row);
    };
    h.neutral_row = [](void*, int, KNetRbFrame* row) {
        row->buttons = 0;
        clear_row_extras(*row);
    };
    h.request_return_to_lobby = [](void* c) { host_of(c).failed = true; };
    h.now_ms = [](void*) -> std::uint32_t { return static_cast<std::uint32_t>(rbe_mono_ms()); };
    return h;
}

KNetSessionHooks GbaNetplayHost::delay_callbacks() {
    KNetSessionHooks hooks{};
    hooks.local_input = [](std::uint32_t t, KNetInputSample* sample, void* c) {
        GbaNetplayHost& host = host_of(c);
        std::memset(sample, 0, sizeof *sample);
        sample->tick = t;
        sample->length = 2;
        sample->present = 1;
        if (!host.seat_input) return;
        guarded(host, 0, [&] {
            const std::uint16_t word = host.seat_input(t);
            sample->payload[0] = static_cast<std::uint8_t>(word & 0xFF);
            sample->payload[1] = static_cast<std::uint8_t>((word >> 8) & 7);
            return 0;
        });
    };
    hooks.remote_inputs = [](std::uint32_t t, const KNetInputSample* samples, int count, void* c) {
        GbaNetplayHost& host = host_of(c);
        if (count < 1 || count > 8) {
            host.fail("invalid GBA seat count");
            return;
        }
        KNetRbFrame rows[8]{};
        for (int seat = 0; seat < count; ++seat) {
            std::uint16_t word = 0;
            if (!decode_word(samples[seat], word)) {
                host.fail("invalid GBA controller packet");
                return;
            }
            rows[seat].tick = t;
            rows[seat].present = 1;
            rows[seat].buttons = word;
        }
        host.publish(t, rows, count, false);
    };
    hooks.context = this;
    return hooks;
}

}  // namespace oxbow
