#include "selfheal/overlay/overlay_loader.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "gba/bus/gba_bus.h"
#include "gba/cart/crc32.h"
#include "gba/cart/gba_bios.h"
#include "platform/dir_trust.h"
#include "platform/user_dirs.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/dispatch_chain.h"
#include "runtime/arm/overlay_call_rows.h"
#include "runtime/bridge/bus_bridge.h"
#include "selfheal/overlay/overlay_cache_folder.h"
#include "selfheal/overlay/overlay_cache_index.h"
#include "selfheal/overlay/overlay_callbacks.h"
#include "selfheal/overlay/overlay_compile.h"
#include "selfheal/overlay/overlay_headers.h"
#include "selfheal/overlay/overlay_tables.h"

namespace oxbow {

namespace overlay_detail {

namespace {

struct ReadyEntry {
    std::uint64_t key = 0;
    bool success = false;
    OverlayCompiled result;
    bool upgrade = false;
};

// Calls, or guest cycles run inside (about a frame's), after which a tcc
// overlay is rebuilt by g++ in the background.
constexpr std::uint64_t kUpgradeCalls = 2000;
constexpr std::uint64_t kUpgradeCycles = std::uint64_t(1) << 18;
// The count a g++ build of a loop's head or of a hot tcc overlay is queued
// with, ahead of every function entry's misses: a tcc overlay runs slower
// than the bridge, so the bridge keeps such a loop until its g++ build
// lands, and a hot tcc overlay is the costliest code there is.
constexpr std::uint64_t kAheadOfMisses = std::uint64_t(1) << 40;

LoaderTables s_tables;
std::vector<std::uint8_t> s_bios_bytes;
GbaOverlayCallbacks g_callbacks{};
int s_warm_loaded = 0;

std::deque<OverlayWorkItem> s_work;
// Misses of each queued key: the worker builds the most missed first.
// The miss counters of the queued keys, by key (game thread only).
std::unordered_map<std::uint64_t, std::shared_ptr<std::atomic<std::uint64_t>>> s_miss_counts;
// Moves whenever s_miss_counts or the installed set changes: the queued
// slots below are good for one generation.
std::uint64_t s_queue_generation = 1;
void queue_changed() { ++s_queue_generation; }
std::mutex s_work_mtx;
std::condition_variable s_work_cv;
std::thread s_worker;
std::atomic<bool> s_stop{false};

std::vector<ReadyEntry> s_ready;
std::mutex s_ready_mtx;

// Work-RAM overlays whose bytes no longer match RAM, by key; put back when
// the same code is there again.
std::unordered_map<std::uint64_t, std::vector<HealedEntry>> s_stale_ram;
std::size_t s_stale_count = 0;

// Kept builds per work-RAM address and in all: a game swapping code in and
// out keeps the last few, not every one it ever ran.
constexpr std::size_t kStalePerAddress = 4;
constexpr std::size_t kStaleTotal = 256;

void keep_stale(std::uint64_t key, const HealedEntry& entry) {
    std::vector<HealedEntry>& kept = s_stale_ram[key];
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->compiled.code != entry.compiled.code) continue;
        kept.erase(it);
        --s_stale_count;
        break;
    }
    if (kept.size() >= kStalePerAddress) {
        kept.erase(kept.begin());
        --s_stale_count;
    }
    if (s_stale_count >= kStaleTotal) {
        // The oldest of the address with the most kept.
        auto most = s_stale_ram.begin();
        for (auto it = s_stale_ram.begin(); it != s_stale_ram.end(); ++it)
            if (it->second.size() > most->second.size()) most = it;
        if (!most->second.empty()) {
            most->second.erase(most->second.begin());
            --s_stale_count;
        }
    }
    kept.push_back(entry);
    ++s_stale_count;
}

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

const char* mode_name(bool thumb) { return thumb ? "thumb" : "arm"; }

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

std::string cache_root(const std::string& root_name) {
    if (const char* v = std::getenv("OXBOW_HEAL_CACHE"); v && v[0]) return absolute(v);
    const std::string name = root_name.empty() ? "rovezo_cache" : root_name;
    char base[4096];
    if (!platform_user_app_cache_dir(base, sizeof base)) return absolute(name);
    return std::string(base) + "/" + name;
}

std::string s_cache_base;

// Named by the header text too: a header change without an ABI bump
// leaves the libraries built against the old text behind.
std::string cache_folder_parent(HealBackend backend) {
    return s_cache_base + "/" + heal_backend_name(backend) + "/linux-x64";
}
const std::string& cache_folder_name() {
    static const std::string name = overlay_cache_folder_name(OVERLAY_ABI_VERSION, overlay_headers_digest());
    return name;
}
std::string cache_dir_for(HealBackend backend) { return cache_folder_parent(backend) + "/" + cache_folder_name(); }

bool gcc_toolchain_available() {
    static const bool found = !overlay_compiler_path(HealBackend::Gcc).empty();
    return found;
}

HealBackend choose_backend() {
    const char* v = std::getenv("OXBOW_HEAL_BACKEND");
    if (v && std::strcmp(v, "gcc") == 0) return HealBackend::Gcc;
    if (v && (std::strcmp(v, "tcc") == 0 || std::strcmp(v, "auto-no-gcc") == 0)) return HealBackend::Tcc;
    if (overlay_toolchain_tcc_available()) return HealBackend::Tcc;
    return gcc_toolchain_available() ? HealBackend::Gcc : HealBackend::Tcc;
}

// Automatic choice with both compilers at hand: tcc builds in milliseconds,
// so the game leaves the bridge soon, and g++ then rebuilds what runs most.
bool choose_tiered() {
    const char* v = std::getenv("OXBOW_HEAL_BACKEND");
    if (v && (std::strcmp(v, "gcc") == 0 || std::strcmp(v, "tcc") == 0 || std::strcmp(v, "auto-no-gcc") == 0))
        return false;
    return !overlay_compiler_path(HealBackend::Tcc).empty() && gcc_toolchain_available();
}

OverlayCacheIndex s_index;

// Work-RAM code is built unless the switch says "0": engines run their hot
// loops from work RAM.
bool ram_overlays_enabled() {
    const char* v = std::getenv("OXBOW_RAM_OVERLAY_HEAL");
    return !v || v[0] != '0';
}

// Libraries of earlier versions record no code end: found the old way,
// through the finder.
bool warm_load_with_finder(const OverlayWorkItem& item, OverlayCompiled* result) {
    for (const HealBackend backend : {HealBackend::Gcc, HealBackend::Tcc}) {
        if (backend == HealBackend::Tcc && s_tables.tiered) break;
        std::string error;
        if (overlay_compile_one(item, cache_dir_for(backend), &g_callbacks, false, backend, result, &error))
            return true;
    }
    return false;
}

int warm_load() {
    int count = 0;
    for (const std::uint64_t key : s_index.keys()) {
        const std::uint32_t pc = static_cast<std::uint32_t>(key >> 1);
        const bool thumb = (key & 1) != 0;
        OverlayWorkItem item;
        if (!build_work_item(pc, thumb, false, item)) continue;  // work-RAM code waits for its miss
        OverlayCompiled result;
        if (s_index.load(pc, thumb, item.image, item.image_size, item.image_base, &g_callbacks, &result,
                         s_tables.tiered) ||
            (s_index.has_unrecorded(key) && warm_load_with_finder(item, &result))) {
            install_healed(key, result);
            ++count;
        }
    }
    return count;
}

void index_trusted_dir(const std::string& dir, HealBackend backend) {
    char why[512];
    if (::access(dir.c_str(), F_OK) != 0) return;
    if (!platform_dir_trusted(dir.c_str(), why, sizeof why)) {
        std::fprintf(stderr, "self_heal: not loading overlays from %s: %s\n", dir.c_str(), why);
        return;
    }
    s_index.add_dir(dir, backend);
}

// The library a finished build left in the active folder, and its unit.
void index_built(std::uint64_t key, const OverlayCompiled& c) {
    const std::string stem = cache_dir_for(c.backend) + "/" + overlay_stem(c.pc, c.crc, c.thumb);
    s_index.add(key, c.crc, stem + ".so", c.backend);
    s_index.add_unit(key, c.crc, stem + ".c");
}

// The unit an earlier finder run kept for the item's code as it is now:
// its build then runs no finder.
void attach_kept_unit(OverlayWorkItem& item) {
    const bool copy = !item.private_copy.empty();
    s_index.unit_for(item.pc, item.thumb, copy ? item.private_copy.data() : item.image,
                     copy ? item.private_copy.size() : item.image_size, item.image_base, &item.unit,
                     &item.unit_end);
}

// The cached library of the code at pc as it is now, loaded without the
// finder; work-RAM code is read where it lives.
// gcc_only: a tcc library there is passed over.
bool load_indexed(std::uint32_t pc, bool thumb, std::uint64_t key, bool gcc_only) {
    OverlayWorkItem item;
    const std::uint8_t* image = nullptr;
    std::uint64_t size = 0;
    std::uint32_t base = 0;
    const gba::GbaBus* bus = active_bus();
    if (build_work_item(pc, thumb, false, item)) {
        image = item.image;
        size = item.image_size;
        base = item.image_base;
    } else if (ram_overlays_enabled() && bus && pc >= 0x02000000u && pc <= 0x0203FFFFu) {
        image = bus->ewram.data();
        size = bus->ewram.size();
        base = 0x02000000u;
    } else if (ram_overlays_enabled() && bus && pc >= 0x03000000u && pc <= 0x03007FFFu) {
        image = bus->iwram.data();
        size = bus->iwram.size();
        base = 0x03000000u;
    }
    OverlayCompiled result;
    if (!s_index.load(pc, thumb, image, size, base, &g_callbacks, &result, gcc_only)) return false;
    if (base == 0x02000000u || base == 0x03000000u)
        result.code.assign(image + (pc - base), image + (result.end - base));
    install_healed(key, result);
    return true;
}

// The queued item whose unit the worker makes next: while the compiler
// works through the queue, every queued function gets its finder run and
// its unit kept first, so a run that ends before a build leaves the next
// start nothing to look for. Null when all have one. Under s_work_mtx.
OverlayWorkItem* next_without_unit() {
    for (OverlayWorkItem& it : s_work)
        if (it.unit.empty()) return &it;
    return nullptr;
}

// Makes and keeps the unit of *item, outside the lock: the game thread only
// appends to the queue, which leaves the item where it is. False when the
// finder found nothing to build (the item is then failed and taken off).
void make_unit(OverlayWorkItem* item) {
    std::string unit, error;
    std::uint32_t end = 0;
    const bool ok = overlay_emit_unit(*item, &unit, &end, &error);
    const bool copy = !item->private_copy.empty();
    const std::uint8_t* image = copy ? item->private_copy.data() : item->image;
    if (ok) {
        const HealBackend backend = item->upgrade || item->gcc ? HealBackend::Gcc : s_tables.backend;
        overlay_keep_unit(cache_dir_for(backend), item->pc, item->thumb,
                          gba::crc32(image + (item->pc - item->image_base), end - item->pc), unit);
    }
    std::unique_lock<std::mutex> lock(s_work_mtx);
    if (ok) {
        item->unit = std::move(unit);
        item->unit_end = end;
        return;
    }
    const std::uint64_t key = overlay_key(item->pc, item->thumb);
    const bool upgrade = item->upgrade;
    const std::uint32_t pc = item->pc;
    const bool thumb = item->thumb;
    for (auto it = s_work.begin(); it != s_work.end(); ++it)
        if (&*it == item) {
            s_work.erase(it);
            break;
        }
    lock.unlock();
    std::fprintf(stderr, "self_heal: compile FAILED for 0x%08X (%s): %s - staying on the interpreter bridge this session.\n",
                 pc, mode_name(thumb), error.c_str());
    std::lock_guard<std::mutex> ready(s_ready_mtx);
    s_ready.push_back({key, false, OverlayCompiled{}, upgrade});
    g_ready_pending.fetch_add(1);
}

void worker_main() {
    for (;;) {
        OverlayWorkItem item;
        {
            std::unique_lock<std::mutex> lock(s_work_mtx);
            s_work_cv.wait(lock, [] { return s_stop.load() || !s_work.empty(); });
            if (s_stop.load()) return;
            if (OverlayWorkItem* bare = next_without_unit()) {
                lock.unlock();
                make_unit(bare);
                continue;
            }
            // The most missed first, those an exit cut short last.
            auto best = s_work.begin();
            std::uint64_t most = 0;
            for (auto it = s_work.begin(); it != s_work.end(); ++it) {
                const std::uint64_t n = it->misses ? it->misses->load(std::memory_order_relaxed) : 0;
                if (it->cut == best->cut ? n > most : best->cut) {
                    most = n;
                    best = it;
                }
            }
            item = std::move(*best);
            s_work.erase(best);
        }
        OverlayCompiled result;
        std::string error;
        const HealBackend backend = item.upgrade || item.gcc ? HealBackend::Gcc : s_tables.backend;
        const bool ok =
            overlay_compile_one(item, cache_dir_for(backend), &g_callbacks, true, backend, &result, &error);
        if (ok) {
            if (env_set("OXBOW_SELFHEAL_VERBOSE"))
                std::fprintf(stderr,
                             "self_heal: HEALED 0x%08X (%s) -> native via %s (crc=%08X, [0x%08X,0x%08X)); the "
                             "interpreter bridge stops for this PC.\n",
                             item.pc, mode_name(item.thumb), heal_backend_name(backend), result.crc, item.pc,
                             result.end);
        } else if (error == kOverlayCompileCancelled || s_stop.load()) {
            return;  // shutting down: not a failure
        } else if (item.upgrade) {
            std::fprintf(stderr, "self_heal: g++ rebuild FAILED for 0x%08X (%s): %s - the tcc overlay stays.\n",
                         item.pc, mode_name(item.thumb), error.c_str());
        } else {
            std::fprintf(stderr,
                         "self_heal: compile FAILED for 0x%08X (%s): %s - staying on the interpreter bridge this "
                         "session.\n",
                         item.pc, mode_name(item.thumb), error.c_str());
        }
        std::lock_guard<std::mutex> lock(s_ready_mtx);
        s_ready.push_back({overlay_key(item.pc, item.thumb), ok, std::move(result), item.upgrade});
        g_ready_pending.fetch_add(1);
    }
}

// The dispatcher's answers for the keys it asked last, misses too: every
// change to the installed set moves the generation, so a row of the current
// generation holds what a look-up would find (a node of the map, which stays
// where it is until erased).
__attribute__((noinline)) HealedEntry* healed_entry_refill(LoaderTables& t, std::uint64_t key, OverlayCallRow& row) {
    const auto it = t.healed.find(key);
    HealedEntry* e = it == t.healed.end() ? nullptr : &it->second;
    const bool plain = e && t.active && e->compiled.function && e->compiled.code.empty() &&
                       !(t.tiered && e->compiled.backend == HealBackend::Tcc);
    row = OverlayCallRow{g_overlay_call_generation, key, e, plain ? e->compiled.function : nullptr,
                         e ? &e->calls : nullptr, &t.native_calls_total};
    return e;
}

inline HealedEntry* healed_entry(LoaderTables& t, std::uint64_t key) {
    OverlayCallRow& row = overlay_call_row(key);
    if (row.generation == g_overlay_call_generation && row.key == key) [[likely]]
        return static_cast<HealedEntry*>(row.entry);
    return healed_entry_refill(t, key, row);
}

// A work-RAM overlay runs only while RAM still holds the bytes it was
// built from.
inline __attribute__((always_inline)) bool ram_code_matches(const OverlayCompiled& c) {
    if (c.code.empty()) return true;
    const gba::GbaBus* bus = active_bus();
    if (!bus) return false;
    const std::uint8_t* base = c.pc < 0x03000000u ? bus->ewram.data() + (c.pc - 0x02000000u)
                                                  : bus->iwram.data() + (c.pc - 0x03000000u);
    return std::memcmp(base, c.code.data(), c.code.size()) == 0;
}

}  // namespace

LoaderTables& tables() { return s_tables; }

void queue_upgrade(const OverlayCompiled& compiled) {
    if (compiled.backend != HealBackend::Tcc || s_tables.adoption != OverlayAdoptionMode::Immediate) return;
    OverlayWorkItem item;
    if (!build_work_item(compiled.pc, compiled.thumb, !compiled.code.empty(), item)) return;
    item.upgrade = true;
    attach_kept_unit(item);
    item.cut = overlay_build_was_cut(cache_dir_for(HealBackend::Gcc), item);
    {
        std::lock_guard<std::mutex> lock(s_work_mtx);
        item.misses = std::make_shared<std::atomic<std::uint64_t>>(kAheadOfMisses);
        s_work.push_back(std::move(item));
    }
    s_work_cv.notify_one();
}

void healed_changed() {
    ++g_runtime_takeover_generation;
    ++g_overlay_call_generation;
    queue_changed();
}

void install_healed(std::uint64_t key, const OverlayCompiled& compiled) {
    healed_changed();
    HealedEntry& e = s_tables.healed[key];
    e.compiled = compiled;
    e.calls = 0;
    e.cycles = 0;
    e.upgrade_queued = false;
}

bool build_work_item(std::uint32_t pc, bool thumb, bool ram, OverlayWorkItem& item) {
    item = OverlayWorkItem{};
    item.pc = pc & ~1u;
    item.thumb = thumb;
    const gba::GbaBus* bus = active_bus();
    if (item.pc > 0x3FFF && bus && bus->rom && item.pc >= 0x08000000u &&
        std::uint64_t(item.pc - 0x08000000u) < bus->rom_size) {
        item.image = bus->rom;
        item.image_size = bus->rom_size;
        item.image_base = 0x08000000u;
        return true;
    }
    if (item.pc <= 0x3FFF) {
        if (s_bios_bytes.empty()) return false;
        item.image = s_bios_bytes.data();
        item.image_size = s_bios_bytes.size();
        item.image_base = 0;
        return true;
    }
    if (!ram || !bus) return false;
    if (item.pc >= 0x02000000u && item.pc <= 0x0203FFFFu) {
        item.private_copy.assign(bus->ewram.begin(), bus->ewram.end());
        item.image_size = item.private_copy.size();
        item.image_base = 0x02000000u;
        return true;
    }
    if (item.pc >= 0x03000000u && item.pc <= 0x03007FFFu) {
        item.private_copy.assign(bus->iwram.begin(), bus->iwram.end());
        item.image_size = item.private_copy.size();
        item.image_base = 0x03000000u;
        return true;
    }
    return false;
}

std::atomic<int> g_ready_pending{0};

}  // namespace overlay_detail

using namespace overlay_detail;

void overlay_loader_init(const std::string& root_name, const std::string& game_key, const gba::GbaBios* bios) {
    // Once per game: a loader still running is stopped first rather than
    // left with a second worker.
    if (s_worker.joinable()) overlay_loader_shutdown();
    healed_changed();  // the tables start again below
    if (env_set("OXBOW_STRICT_STATIC")) {
        s_tables.active = false;
        std::printf("strict_static=ENABLED self_heal_rovezoile=DISABLED cache_load=DISABLED interpreter_bridge=ABORT\n");
        return;
    }
    if (const char* v = std::getenv("OXBOW_SELFHEAL_ROVEZOILE");
        v && (std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0 || std::strcmp(v, "off") == 0)) {
        s_tables.active = false;
        std::printf("self_heal_rovezoile=DISABLED (%s - pure Stage-1 interpreter bridge this session)\n",
                    "OXBOW_SELFHEAL_ROVEZOILE=0");
        return;
    }
    // A new game starts with empty tables: an overlay is keyed by address,
    // and another game's code lives at the same addresses. Libraries loaded
    // before stay loaded.
    const bool ever = s_tables.ever_active;
    s_tables = LoaderTables{};
    healed_changed();  // no slot may point into the tables replaced here
    s_tables.ever_active = ever;
    s_stale_ram.clear();
    s_miss_counts.clear();
    queue_changed();
    s_stale_count = 0;
    s_cache_base = cache_root(root_name) + "/" + game_key;
    s_tables.backend = choose_tiered() ? HealBackend::Tcc : choose_backend();
    s_tables.active_cache_dir = cache_dir_for(s_tables.backend);
    char why[512];
    if (!platform_make_private_dir(s_tables.active_cache_dir.c_str(), why, sizeof why) ||
        !platform_dir_trusted(s_tables.active_cache_dir.c_str(), why, sizeof why)) {
        // Libraries from a folder others can write would run their code here.
        std::printf("self_heal_rovezoile=DISABLED (overlay cache refused: %s - the interpreter bridge runs this "
                    "game)\n",
                    why);
        s_tables.active = false;
        return;
    }
    s_bios_bytes.clear();
    if (bios && bios->loaded) {
        s_bios_bytes.resize(gba::GbaBios::kSize);
        for (std::uint32_t i = 0; i < gba::GbaBios::kSize; ++i) s_bios_bytes[i] = bios->read8(i);
    }
    fill_overlay_callbacks(g_callbacks);
    s_tables.active = true;
    s_tables.ever_active = true;
    g_overlay_compile_cancel = 0;
    s_tables.tiered = choose_tiered() && s_tables.backend == HealBackend::Tcc &&
                      platform_make_private_dir(cache_dir_for(HealBackend::Gcc).c_str(), why, sizeof why) &&
                      platform_dir_trusted(cache_dir_for(HealBackend::Gcc).c_str(), why, sizeof why);
    for (const HealBackend backend : {HealBackend::Gcc, HealBackend::Tcc})
        overlay_remove_other_header_folders(cache_folder_parent(backend), OVERLAY_ABI_VERSION, cache_folder_name());
    s_index.clear();
    index_trusted_dir(cache_dir_for(HealBackend::Gcc), HealBackend::Gcc);
    index_trusted_dir(cache_dir_for(HealBackend::Tcc), HealBackend::Tcc);
    s_warm_loaded = warm_load();
    s_stop = false;
    s_worker = std::thread(worker_main);
    std::printf("self_heal_rovezoile=ENABLED backend=%s cache=\"%s\" warm_loaded=%d\n",
                heal_backend_name(s_tables.backend), s_tables.active_cache_dir.c_str(), s_warm_loaded);
}

void overlay_loader_shutdown() {
    if (s_worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(s_work_mtx);
            s_stop = true;
            // A compiler that is running is killed: a hung one never holds up the exit.
            __atomic_store_n(&g_overlay_compile_cancel, 1, __ATOMIC_RELEASE);
        }
        s_work_cv.notify_all();
        s_worker.join();
        s_work.clear();
        s_miss_counts.clear();
        queue_changed();
        __atomic_store_n(&g_overlay_compile_cancel, 0, __ATOMIC_RELEASE);
    }
    overlay_drain_ready();
    s_tables.active = false;
    healed_changed();
}

namespace {
constexpr std::uint64_t kNoCaller = ~std::uint64_t{0};

void raise_above(std::atomic<std::uint64_t>& counter, const std::atomic<std::uint64_t>& caller) {
    const std::uint64_t want = caller.load(std::memory_order_relaxed) + 1;
    std::uint64_t have = counter.load(std::memory_order_relaxed);
    while (have < want && !counter.compare_exchange_weak(have, want, std::memory_order_relaxed)) {
    }
}

// A queued callee's count is kept above its queued caller's.
void order_before(std::uint64_t key, std::uint64_t caller) {
    if (caller == kNoCaller || caller == key) return;
    const auto c = s_miss_counts.find(caller);
    const auto k = s_miss_counts.find(key);
    if (c == s_miss_counts.end() || k == s_miss_counts.end()) return;
    raise_above(*k->second, *c->second);
}

// The counters of a queued key and of the caller the last request for it
// came from: the bridge asks again at every call it runs to a function still
// waiting for its build, and the look-ups in the tables cost more than the
// bridge's call itself.
struct QueuedSlot {
    std::uint64_t generation = 0;  // 0: empty (the generation starts at 1)
    std::uint64_t key = 0;
    std::uint64_t caller = 0;
    std::atomic<std::uint64_t>* misses = nullptr;
    const std::atomic<std::uint64_t>* caller_misses = nullptr;
};
QueuedSlot s_queued_slots[1024];

QueuedSlot& queued_slot(std::uint64_t key) { return s_queued_slots[(key ^ (key >> 10)) & 1023]; }

const std::atomic<std::uint64_t>* queued_counter(std::uint64_t key) {
    const auto it = s_miss_counts.find(key);
    return it == s_miss_counts.end() ? nullptr : it->second.get();
}

// Counts one more request for a queued key and keeps it above its caller.
// False when the slot does not hold the key under this generation.
bool count_queued(std::uint64_t key, std::uint64_t caller) {
    QueuedSlot& slot = queued_slot(key);
    if (slot.generation != s_queue_generation || slot.key != key) return false;
    slot.misses->fetch_add(1, std::memory_order_relaxed);
    if (slot.caller != caller) {
        slot.caller = caller;
        slot.caller_misses = caller == kNoCaller || caller == key ? nullptr : queued_counter(caller);
    }
    if (slot.caller_misses) raise_above(*slot.misses, *slot.caller_misses);
    return true;
}

void remember_queued(std::uint64_t key, std::uint64_t caller) {
    const auto k = s_miss_counts.find(key);
    if (k == s_miss_counts.end()) return;
    const std::atomic<std::uint64_t>* above =
        caller == kNoCaller || caller == key ? nullptr : queued_counter(caller);
    queued_slot(key) = QueuedSlot{s_queue_generation, key, caller, k->second.get(), above};
}

// loop_head, with tiers: only a g++ build serves (a tcc one costs more
// than the bridge running the loop), and it is queued ahead.
bool request_compile(std::uint32_t pc, bool thumb, bool loop_head, std::uint64_t caller = kNoCaller) {
    if (!s_tables.active) return false;
    pc &= ~1u;
    const std::uint64_t key = overlay_key(pc, thumb);
    if (count_queued(key, caller)) [[likely]]
        return false;
    if (s_tables.healed.count(key)) return true;
    if (s_tables.inflight.count(key)) {
        if (const auto it = s_miss_counts.find(key); it != s_miss_counts.end())
            it->second->fetch_add(1, std::memory_order_relaxed);
        order_before(key, caller);
        remember_queued(key, caller);
        return false;
    }
    if (s_tables.failed.count(key)) return false;
    // Work-RAM code that was built before and is back in RAM again.
    if (auto it = s_stale_ram.find(key); it != s_stale_ram.end()) {
        for (auto e = it->second.begin(); e != it->second.end(); ++e) {
            if (!ram_code_matches(e->compiled)) continue;
            s_tables.healed[key] = std::move(*e);
            it->second.erase(e);
            --s_stale_count;
            healed_changed();
            return true;
        }
    }
    // With tiers a tcc library is passed over: the bridge runs the code
    // for less until the g++ build is there.
    if (s_index.has(key) && load_indexed(pc, thumb, key, s_tables.tiered)) return true;
    OverlayWorkItem item;
    const bool ram = ram_overlays_enabled();
    if (!build_work_item(pc, thumb, ram, item)) {
        s_tables.failed.insert(key);
        return false;
    }
    attach_kept_unit(item);
    // Without tiers work-RAM code is built at once by tcc; with them every
    // build is g++'s in the background, work RAM's from the copy taken now.
    if (env_set("OXBOW_SYNC_OVERLAY_HEAL") || (!item.private_copy.empty() && !s_tables.tiered)) {
        OverlayCompiled result;
        std::string error;
        const HealBackend backend = loop_head ? HealBackend::Gcc : s_tables.backend;
        if (overlay_compile_one(item, cache_dir_for(backend), &g_callbacks, true, backend, &result, &error)) {
            install_healed(key, result);
            index_built(key, result);
            if (env_set("OXBOW_SELFHEAL_VERBOSE"))
                std::fprintf(stderr,
                             "self_heal: HEALED %s0x%08X (%s) -> native via %s (crc=%08X, [0x%08X,0x%08X)); "
                             "dispatching immediately.\n",
                             item.private_copy.empty() ? "" : "RAM ", pc, mode_name(thumb),
                             heal_backend_name(backend), result.crc, pc, result.end);
            return true;
        }
        s_tables.failed.insert(key);
        std::fprintf(stderr,
                     "self_heal: sync compile FAILED for 0x%08X (%s): %s - staying on the interpreter bridge this "
                     "session.\n",
                     pc, mode_name(thumb), error.c_str());
        return false;
    }
    if (s_tables.adoption == OverlayAdoptionMode::ReplayControlled) return false;
    s_tables.inflight.insert(key);
    item.gcc = s_tables.tiered;
    item.cut = overlay_build_was_cut(cache_dir_for(item.gcc ? HealBackend::Gcc : s_tables.backend), item);
    item.misses = std::make_shared<std::atomic<std::uint64_t>>(loop_head ? kAheadOfMisses : 1);
    s_miss_counts[key] = item.misses;
    queue_changed();
    {
        std::lock_guard<std::mutex> lock(s_work_mtx);
        s_work.push_back(std::move(item));
    }
    order_before(key, caller);
    s_work_cv.notify_one();
    return false;
}
}  // namespace

bool overlay_request_compile(std::uint32_t pc, bool thumb) { return request_compile(pc, thumb, false); }

bool overlay_request_callee(std::uint32_t pc, bool thumb, std::uint64_t caller) {
    // Most calls are to a function already queued: counted here, before the frame of a full request.
    if (s_tables.active && count_queued(overlay_key(pc & ~1u, thumb), caller)) return false;
    return request_compile(pc, thumb, false, caller);
}

bool overlay_request_loop(std::uint32_t pc, bool thumb) { return request_compile(pc, thumb, s_tables.tiered); }

void overlay_detail::drain_ready_now() {
    std::vector<ReadyEntry> ready;
    {
        std::lock_guard<std::mutex> lock(s_ready_mtx);
        ready.swap(s_ready);
        g_ready_pending.store(0);
    }
    for (ReadyEntry& r : ready) {
        if (r.upgrade) {
            // Only over the tcc overlay it replaces, and for the same bytes.
            const auto it = s_tables.healed.find(r.key);
            if (!r.success) continue;
            index_built(r.key, r.result);
            if (it == s_tables.healed.end() || it->second.compiled.crc != r.result.crc) continue;
            // A recording switches at a frame boundary of its own, and a
            // replay only to what it names.
            if (s_tables.adoption == OverlayAdoptionMode::Parked)
                s_tables.parked[r.key] = std::move(r.result);
            else if (s_tables.adoption == OverlayAdoptionMode::Immediate)
                install_healed(r.key, r.result);
            continue;
        }
        s_tables.inflight.erase(r.key);
        s_miss_counts.erase(r.key);
        queue_changed();
        if (!r.success) {
            s_tables.failed.insert(r.key);
            continue;
        }
        index_built(r.key, r.result);
        if (s_tables.adoption == OverlayAdoptionMode::Parked)
            s_tables.parked[r.key] = std::move(r.result);
        else
            install_healed(r.key, r.result);
    }
}

namespace {
__attribute__((noinline)) bool installed_at_full(std::uint32_t pc, bool thumb) {
    overlay_drain_ready();
    return s_tables.active && s_tables.healed.count(overlay_key(pc, thumb)) != 0;
}
}  // namespace

bool overlay_none_installed() { return !s_tables.active || s_tables.healed.empty(); }

// Asked at every interpreted step: nothing to hand over and nothing
// installed answers without a frame.
bool overlay_installed_at(std::uint32_t pc, bool thumb) {
    if (!overlay_ready_pending() && overlay_none_installed()) return false;
    return installed_at_full(pc, thumb);
}

bool overlay_query(std::uint32_t pc, bool thumb, std::uint64_t* calls) {
    const auto it = s_tables.healed.find(overlay_key(pc, thumb));
    if (it == s_tables.healed.end()) return false;
    if (calls) *calls = it->second.calls;
    return true;
}

void overlay_counters(std::uint64_t* installed, std::uint64_t* native_calls, std::uint64_t* inflight,
                      std::uint64_t* failed) {
    if (installed) *installed = s_tables.healed.size();
    if (native_calls) *native_calls = s_tables.native_calls_total;
    if (inflight) *inflight = s_tables.inflight.size();
    if (failed) *failed = s_tables.failed.size();
}

bool overlay_enabled() { return s_tables.active; }
bool overlay_was_enabled() { return s_tables.ever_active; }
std::uint64_t overlay_game_thread_compile_ns() { return 0; }
int overlay_warm_loaded() { return s_warm_loaded; }
std::uint64_t overlay_finder_runs() { return g_overlay_finder_runs.load(); }
const std::string& overlay_active_cache_dir() { return s_tables.active_cache_dir; }
HealBackend overlay_backend() { return s_tables.backend; }
const GbaOverlayCallbacks& overlay_callbacks() { return g_callbacks; }

}  // namespace oxbow

namespace oxbow::overlay_detail {
namespace {
// Other code sits at this work-RAM address now: the build is kept for when
// this code comes back, and the miss path handles the new one.
__attribute__((noinline)) void set_aside_stale(LoaderTables& t, std::uint64_t key, const HealedEntry& found) {
    keep_stale(key, found);
    t.healed.erase(key);
    healed_changed();
}

// A tcc overlay of a tiered loader: queued for g++ once it runs hot.
__attribute__((noinline)) void run_tiered_tcc(LoaderTables& t, std::uint64_t key, HealedEntry& e) {
    if (!e.upgrade_queued && (e.calls >= kUpgradeCalls || e.cycles >= kUpgradeCycles)) {
        e.upgrade_queued = true;
        queue_upgrade(e.compiled);
    }
    // The call may install overlays (and move this one), so it is found again.
    const OverlayFunction function = e.compiled.function;
    const std::uint64_t before = dispatch_progress_clock();
    function();
    if (HealedEntry* again = healed_entry(t, key)) again->cycles += dispatch_progress_clock() - before;
}
}  // namespace
}  // namespace oxbow::overlay_detail

extern "C" int overlay_try_dispatch(std::uint32_t pc, int thumb) {
    using namespace oxbow::overlay_detail;
    LoaderTables& t = oxbow::overlay_detail::tables();
    if (!t.active) return 0;
    const std::uint64_t key = oxbow::overlay_key(pc, thumb != 0);
    HealedEntry* found = healed_entry(t, key);
    if (!found || !found->compiled.function) return 0;
    if (!ram_code_matches(found->compiled)) [[unlikely]] {
        set_aside_stale(t, key, *found);
        return 0;
    }
    // Work-RAM code that changed under native code that left here: the
    // bridge goes on with the words the CPU holds.
    if (!found->compiled.code.empty() && runtime_native_ram_fetched_at(pc, thumb != 0 ? 1u : 0u)) return 0;
    HealedEntry& e = *found;
    ++e.calls;
    ++t.native_calls_total;
    if (t.tiered && e.compiled.backend == oxbow::HealBackend::Tcc) [[unlikely]] {
        run_tiered_tcc(t, key, e);
        return 1;
    }
    const oxbow::OverlayFunction function = e.compiled.function;
    function();
    return 1;
}
