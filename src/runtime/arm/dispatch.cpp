#include "runtime/arm/dispatch.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/arm/call_return_inline.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch_call.h"
#include "runtime/arm/dispatch_chain.h"
#include "runtime/arm/exceptions.h"
#include "runtime/arm/overlay_call_rows.h"
#include "runtime/arm/runtime_trace.h"
#include "runtime/contexts/runtime_arm_context.h"

extern "C" uint64_t g_runtime_cycles;
extern "C" uint64_t g_runtime_shadow_cycles;

extern "C" {

uint32_t g_runtime_resume_pc = 0;
__thread uint32_t g_runtime_native_ram_base = 0;
uint32_t g_runtime_observed_pcs[4] = {};
oxbow::RuntimeSwitch<uint32_t, oxbow::kSwitchObservedPcs> g_runtime_observed_pc_count;
RuntimeDispatchObserver g_runtime_dispatch_observer = nullptr;
oxbow::RuntimeSwitch<RuntimePcHook, oxbow::kSwitchForceInterpHook> g_runtime_force_interp_hook;
RuntimePcHook g_runtime_ram_dispatch_hook = nullptr;
oxbow::CartViewInput<RuntimeCodeView> g_runtime_ram_code_view;
oxbow::CartViewInput<RuntimeCodeView> g_runtime_cart_view_owner;
oxbow::CartViewInput<const bool*> g_runtime_cart_view_mapped;
RuntimePcHook g_bios_hle_dispatch_hook = nullptr;
oxbow::RuntimeSwitch<int, oxbow::kSwitchDispatchSuspended> g_dispatch_suspended;
uint32_t g_suspended_pc = 0;
uint64_t g_runtime_takeover_generation = 1;
oxbow::RuntimeSwitch<int, oxbow::kSwitchSessionStopped> g_session_stopped;

}  // extern "C"

namespace oxbow {
RuntimeSwitch<RuntimeArmContext*, kSwitchResumableContext> g_resumable_context;
ActiveEntry g_active_entry;
ActiveEntry g_active_outer;
uint64_t g_chain_run_base = 0;
const DispatchEntry* g_chain_table = kDispatchTable;
OverlayCallRow g_overlay_call_rows[kOverlayCallRows];
uint64_t g_overlay_call_generation = 1;
}

namespace oxbow::dispatch_detail {
TableCacheSlot g_unlinked_slot{nullptr, 0, &g_unlinked_slot, 0};
TableCacheSlot g_table_cache[4096];
bool g_jump_pending = false;
uint32_t g_jump_target = 0;
int g_dispatch_loop_depth = 0;
}  // namespace oxbow::dispatch_detail
using namespace oxbow::dispatch_detail;
namespace {

void clear_table_cache() {
    for (TableCacheSlot& slot : g_table_cache) slot = TableCacheSlot{nullptr, 0, &g_unlinked_slot, 0};
}
// Every link starts as "no guess" before anything is dispatched.
[[maybe_unused]] const bool g_table_cache_cleared = (clear_table_cache(), true);

struct RamCacheSlot {
    uint32_t pc;
    uint32_t block_start;
    const NativeRamEntry* entry;
};
RamCacheSlot g_native_ram_cache[256];

NativeProgram g_original_ram_program{};
const NativeProgram* g_selected_native_program = nullptr;

const NativeRamTemplate* g_native_ram_templates = nullptr;
uint32_t g_native_ram_template_count = 0;
const NativeRamEntry* g_native_ram_entries = nullptr;
uint32_t g_native_ram_entry_count = 0;
// Whether any live template has a cartridge-resident function; without one,
// no cartridge address can match a template. The second: that and entries.
bool g_native_ram_cart_templates = false;
bool g_native_ram_cart_serve = false;
// No template, no entry and no row in the selected table: nothing native
// above the firmware. Kept by the two calls that change those tables; false
// until one of them has run.
bool g_nothing_native_above_firmware = false;
// Whether the plain path must leave a cartridge address to the full resolve
// (a template may serve it, or the code view may show it): a constant, or
// the mapper's flag while the view shows the cartridge only through it.
// Worked out again by every write of what it is made from.
constexpr bool kCartFullResolve = true;
constexpr bool kCartPlain = false;
}  // namespace
const bool* oxbow::g_cart_needs_full_resolve = &kCartPlain;
namespace {

thread_local DispatchEntry ram_entry{};

char g_session_stop_message[512] = {};

void clear_ram_cache() { std::memset(g_native_ram_cache, 0, sizeof g_native_ram_cache); }

void load_live_ram_tables(const NativeProgram& p) {
    g_native_ram_templates = p.templates;
    g_native_ram_template_count = p.template_count;
    g_native_ram_entries = p.entries;
    g_native_ram_entry_count = p.entry_count;
    g_native_ram_cart_templates = false;
    for (uint32_t i = 0; i < p.template_count; ++i)
        if (p.templates[i].cart_function) g_native_ram_cart_templates = true;
    g_native_ram_cart_serve = g_native_ram_entry_count != 0 && g_native_ram_cart_templates;
    oxbow::runtime_cart_view_rule_update();
    clear_ram_cache();
}

const DispatchEntry* search_table(const DispatchEntry* table, uint64_t count,
                                                           uint32_t pc, uint32_t thumb, TableCacheSlot& slot) {
    uint32_t lo = 0, hi = static_cast<uint32_t>(count);
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (table[mid].pc < pc)
            lo = mid + 1;
        else
            hi = mid;
    }
    const DispatchEntry* row = nullptr;
    for (uint32_t i = lo; i < count && table[i].pc == pc; ++i) {
        if ((table[i].thumb != 0) == (thumb != 0)) {
            row = &table[i];
            break;
        }
    }
    slot = filled_slot(row, pc, thumb, &g_unlinked_slot);
    return row;
}

const DispatchEntry* selected_table(uint64_t* count) {
    if (g_selected_native_program && g_selected_native_program->dispatch_table) {
        *count = g_selected_native_program->dispatch_count;
        return g_selected_native_program->dispatch_table;
    }
    *count = kDispatchTableLen;
    return kDispatchTable;
}

__attribute__((noinline)) const DispatchEntry* search_for(uint32_t pc, uint32_t thumb, TableCacheSlot& slot) {
    if (pc < 0x4000) return search_table(kBiosDispatchTable, kBiosDispatchTableLen, pc, thumb, slot);
    uint64_t count = 0;
    const DispatchEntry* table = selected_table(&count);
    return search_table(table, count, pc, thumb, slot);
}

// The row of the table pc belongs to; the cache answers in place, a known
// miss too, otherwise the table is searched. pc is even, thumb 0 or 1.
inline const DispatchEntry* static_lookup(uint32_t pc, uint32_t thumb) {
    TableCacheSlot& slot = table_slot(pc, thumb);
    if (slot.tag == slot_tag(pc, thumb)) return slot.entry;
    return search_for(pc, thumb, slot);
}

bool region_has_ram_function(uint32_t pc) { return pc < 0x08000000u; }

bool template_usable(const NativeRamEntry& e, uint32_t pc, uint32_t thumb) {
    if (e.template_index >= g_native_ram_template_count) return false;
    const NativeRamTemplate& t = g_native_ram_templates[e.template_index];
    if ((t.thumb != 0) != (thumb != 0) || e.offset >= t.length) return false;
    return region_has_ram_function(pc) ? t.ram_function != nullptr : t.cart_function != nullptr;
}

// First differing byte, or -1 when the live bytes match the template.
int compare_template(const NativeRamTemplate& t, const uint8_t* live) {
    if (!t.mask && (t.length == 0 || std::memcmp(live, t.bytes, t.length) == 0)) return -1;
    for (uint32_t i = 0; i < t.length; ++i) {
        const uint8_t diff = live[i] ^ t.bytes[i];
        if (t.mask ? (diff & t.mask[i]) != 0 : diff != 0) return static_cast<int>(i);
    }
    return -1;
}

void trace_mismatch(uint32_t block_start, const NativeRamTemplate& t, const uint8_t* live, int i) {
    if (g_runtime_trace_enabled && i >= 0)
        runtime_trace_event(kTraceCodeMismatch, g_cpu.R[15], block_start + static_cast<uint32_t>(i),
                            live[i], t.bytes[i]);
}

// Whether any template can serve pc at all; answered before the search.
inline bool native_ram_may_serve(uint32_t pc) {
    if (g_native_ram_entry_count == 0) return false;
    const uint32_t region = pc >> 24;
    if (!(region == 2 || region == 3 || (region >= 8 && region <= 13))) return false;
    return region < 8 || g_native_ram_cart_templates;
}

const NativeRamEntry* lookup_native_ram(uint32_t pc, uint32_t thumb, uint32_t* block_out) {
    if (!native_ram_may_serve(pc)) return nullptr;
    if (!thumb && (pc & 3)) return nullptr;
    if (!g_runtime_ram_code_view || g_native_ram_entry_count == 0) return nullptr;

    RamCacheSlot& slot = g_native_ram_cache[((pc >> 1) ^ (pc >> 11)) & 0xFF];
    if (slot.entry && slot.pc == pc && template_usable(*slot.entry, pc, thumb)) {
        const NativeRamTemplate& t = g_native_ram_templates[slot.entry->template_index];
        if (const uint8_t* live = g_runtime_ram_code_view(slot.block_start, t.length)) {
            const int diff = compare_template(t, live);
            if (diff < 0) {
                *block_out = slot.block_start;
                return slot.entry;
            }
            trace_mismatch(slot.block_start, t, live, diff);
        }
    }

    const uint32_t len = thumb ? 2 : 4;
    const uint8_t* code = g_runtime_ram_code_view(pc, len);
    if (!code) return nullptr;
    uint32_t insn = 0;
    for (uint32_t i = 0; i < len; ++i) insn |= uint32_t{code[i]} << (8 * i);
    uint64_t keys[2] = {(uint64_t{insn} << 1) | thumb, 0};
    int nkeys = 1;
    if (!thumb && (insn & 0xFFF)) keys[nkeys++] = uint64_t{insn & ~0xFFFu} << 1;

    for (int k = 0; k < nkeys; ++k) {
        const NativeRamEntry* first = std::lower_bound(
            g_native_ram_entries, g_native_ram_entries + g_native_ram_entry_count, keys[k],
            [](const NativeRamEntry& e, uint64_t key) { return e.key < key; });
        for (const NativeRamEntry* e = first;
             e < g_native_ram_entries + g_native_ram_entry_count && e->key == keys[k]; ++e) {
            if (pc < e->offset) continue;
            const uint32_t start = pc - e->offset;
            if ((start >> 24) != (pc >> 24)) continue;
            if (!template_usable(*e, pc, thumb)) continue;
            const NativeRamTemplate& t = g_native_ram_templates[e->template_index];
            const uint8_t* live = g_runtime_ram_code_view(start, t.length);
            if (!live) continue;
            const int diff = compare_template(t, live);
            if (diff < 0) {
                slot = RamCacheSlot{pc, start, e};
                *block_out = start;
                return e;
            }
            trace_mismatch(start, t, live, diff);
        }
    }
    return nullptr;
}

inline bool code_view_shows(uint32_t pc, uint32_t thumb) {
    if (g_native_ram_template_count == 0 || !g_runtime_ram_code_view) return false;
    const uint32_t region = pc >> 24;
    if (region >= 8 && region <= 13 && g_runtime_ram_code_view == g_runtime_cart_view_owner &&
        g_runtime_cart_view_mapped && !*g_runtime_cart_view_mapped)
        return false;
    return g_runtime_ram_code_view(pc, thumb ? 2 : 4) != nullptr;
}

// A session machine's context decides first whether its RAM hook sees pc.
bool ram_hook_allowed(uint32_t pc, uint32_t thumb) {
    oxbow::RuntimeArmContext* c = oxbow::g_resumable_context;
    if (!c) return true;
    if (c->ram_dispatch_check && !c->ram_dispatch_check(pc, thumb)) return false;
    if (c->ram_dispatch_notify) c->ram_dispatch_notify(pc);
    return true;
}

}  // namespace

namespace oxbow {
__thread uint64_t g_dispatch_loop_exits = 0;
uint64_t dispatch_loop_exit_count() { return g_dispatch_loop_exits; }
__thread uint64_t g_dispatch_short_calls = 0;
uint64_t dispatch_short_call_count() { return g_dispatch_short_calls; }

namespace {

inline const DispatchEntry* enter_plain_row(const DispatchEntry* row, uint32_t pc) {
    if (row) g_runtime_resume_pc = row->resume ? pc : 0;
    return row;
}

inline const DispatchEntry* resolve_plain_cartridge(uint32_t pc, uint32_t thumb) {
    if (!plain_cartridge(pc)) return nullptr;
    return enter_plain_row(static_lookup(pc, thumb), pc);
}

// The same answer for the dispatch loop, which tries first the slot it went
// to after the last one (a slot whose tag matches holds exactly the answer
// static_lookup would give). last: the slot of the row the loop ran last,
// g_unlinked_slot when that row did not come from this path.
inline const DispatchEntry* resolve_plain_in_loop(uint32_t pc, uint32_t thumb, TableCacheSlot*& last) {
    if (!plain_cartridge(pc)) {
        last = &g_unlinked_slot;
        return nullptr;
    }
    const uint64_t tag = slot_tag(pc, thumb);
    TableCacheSlot* slot = last->next;
    if (slot->tag != tag) {
        slot = &table_slot(pc, thumb);
        if (slot->tag != tag) search_for(pc, thumb, *slot);
        last->next = slot;
    }
    last = slot;
    return enter_plain_row(slot->entry, pc);
}

// The hooks the plain resolve asks, which no generation follows.
inline bool no_hook_at(uint32_t pc) {
    return !(pc < 0x4000 && g_bios_hle_dispatch_hook) && !(pc - 0x02000000u <= 0x01FFFFFFu && g_runtime_ram_dispatch_hook);
}

// No switch, hook, template or code view between an address and its table
// row, overlay or miss: what the full resolve comes to for it, in short.
inline bool resolve_is_plain(uint32_t pc) {
    return runtime_switches_on(kPlainDispatchSwitches) == 0 && g_native_ram_entry_count == 0 &&
           g_native_ram_template_count == 0 && no_hook_at(pc);
}

// An installed overlay's row that the loader would only count and run.
inline __attribute__((always_inline)) void run_plain_overlay(const OverlayCallRow& row) {
    ++*row.calls;
    ++*row.total;
    row.plain();
}

// An installed overlay at pc run as the loader would (1), or 0: the row the
// loader left answers in place on its plain path.
inline __attribute__((always_inline)) int try_overlay(uint32_t pc, uint32_t thumb) {
    const uint64_t key = overlay_call_key(pc, thumb);
    const OverlayCallRow& row = overlay_call_row(key);
    if (__builtin_expect(row.generation == g_overlay_call_generation && row.key == key && row.plain != nullptr, 1)) {
        run_plain_overlay(row);
        return 1;
    }
    return overlay_try_dispatch(pc, static_cast<int>(thumb));
}

// After an overlay at a rowless plain address: the jumps it hands back.
inline __attribute__((always_inline)) void run_rowless_jumps() {
    while (g_jump_pending) {
        const uint32_t next = g_jump_target & ~1u;
        const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
        if (!resolve_is_plain(next) || static_lookup(next, thumb)) break;
        g_jump_pending = false;
        if (!try_overlay(next, thumb)) {
            g_jump_pending = true;  // the loop's miss path takes it, as before
            break;
        }
    }
}

// The plain resolve of target: its row, or null once its overlay or the
// miss path has run it. An overlay that hands back a jump to another plain
// address with no row but an overlay goes on there at once, as the dispatch
// loop would after an overlay (it leaves the loop's row and links as they
// were); anything else is left pending for the loop. This part runs it
// once the look-up found no row for pc.
inline __attribute__((always_inline)) void run_rowless_plain(uint32_t target, uint32_t pc, uint32_t thumb) {
    if (!try_overlay(pc, thumb)) {
        runtime_dispatch_miss(target);
        return;
    }
    run_rowless_jumps();
}

const DispatchEntry* resolve_plain_full(uint32_t target) {
    const uint32_t pc = target & ~1u;
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
    if (const DispatchEntry* row = static_lookup(pc, thumb)) {
        g_runtime_resume_pc = row->resume ? pc : 0;
        return row;
    }
    run_rowless_plain(target, pc, thumb);
    return nullptr;
}

__attribute__((noinline)) const DispatchEntry* dispatch_resolve_full(uint32_t target) {
    if (resolve_is_plain(target & ~1u)) return resolve_plain_full(target);
    if (g_session_stopped) return nullptr;
    if (g_runtime_unwinding) {
        g_cpu.R[15] = g_runtime_unwind_pc;
        return nullptr;
    }
    if (g_dispatch_suspended) {
        g_cpu.R[15] = g_suspended_pc;
        return nullptr;
    }
    const uint32_t pc = target & ~1u;
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
    if (g_runtime_trace_enabled) runtime_trace_event(kTraceDispatch, pc, pc, target, 0);

    if (g_runtime_observed_pc_count != 0) {
        const uint32_t n = std::min<uint32_t>(g_runtime_observed_pc_count, 4);
        for (uint32_t i = 0; i < n; ++i) {
            if (g_runtime_observed_pcs[i] == pc) {
                if (g_runtime_dispatch_observer) g_runtime_dispatch_observer(pc, thumb);
                break;
            }
        }
    }

    if (g_resumable_context && g_resumable_context->pre_dispatch &&
        g_resumable_context->pre_dispatch(pc, thumb))
        return nullptr;

    if (g_runtime_force_interp_hook && g_runtime_force_interp_hook(pc, thumb)) {
        runtime_bridge_interpret(pc, thumb, 0, 0);
        return nullptr;
    }

    uint32_t block = 0;
    const NativeRamEntry* e = native_ram_may_serve(pc) ? lookup_native_ram(pc, thumb, &block) : nullptr;
    // Work-RAM code that changed under a block that left here: a block of
    // the new words would run the two the CPU fetched the new way, so the
    // bridge goes on with the words the CPU holds.
    if (e && runtime_native_ram_fetched_at(pc, thumb)) [[unlikely]]
        e = nullptr;
    if (e) {
        const NativeRamTemplate& t = g_native_ram_templates[e->template_index];
        g_runtime_native_ram_base = block;
        const bool in_ram = pc < 0x08000000u;
        g_runtime_resume_pc = e->offset == 0 ? 0 : e->offset + (in_ram ? 0x03000000u : 0x08000000u);
        ram_entry = DispatchEntry{pc, static_cast<uint8_t>(thumb),
                                  static_cast<uint8_t>(e->offset != 0),
                                  in_ram ? t.ram_function : t.cart_function};
        return &ram_entry;
    }

    if (pc >= 0x02000000u && pc <= 0x03FFFFFFu && g_runtime_ram_dispatch_hook && ram_hook_allowed(pc, thumb)) {
        // The hook may run guest code of its own: it must not end the slice.
        struct ReturnYieldOff {
            bool saved = oxbow::g_return_yield;
            ReturnYieldOff() { oxbow::g_return_yield = false; }
            ~ReturnYieldOff() { oxbow::g_return_yield = saved; }
        } off;
        if (g_runtime_ram_dispatch_hook(pc, thumb)) return nullptr;
    }

    const DispatchEntry* row = nullptr;
    if (!code_view_shows(pc, thumb)) {
        if (pc < 0x4000 && g_bios_hle_dispatch_hook && g_bios_hle_dispatch_hook(pc, thumb))
            return nullptr;
        row = static_lookup(pc, thumb);
    }
    if (row) {
        g_runtime_resume_pc = row->resume ? pc : 0;
        return row;
    }
    if (overlay_try_dispatch(pc, static_cast<int>(thumb))) return nullptr;
    // Every machine of a session runs code without translation on the
    // interpreter, as a machine alone does.
    runtime_dispatch_miss(target);
    return nullptr;
}

inline const DispatchEntry* resolve(uint32_t target) {
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
    if (const DispatchEntry* row = resolve_plain_cartridge(target & ~1u, thumb)) return row;
    return dispatch_resolve_full(target);
}

// thumb is CPSR.T as the loop read it, which the row found agrees with.
inline const DispatchEntry* resolve_in_loop(uint32_t target, uint32_t thumb, const ActiveEntryScope& scope,
                                            TableCacheSlot*& last) {
    if (const DispatchEntry* row = resolve_plain_in_loop(target & ~1u, thumb, last)) return row;
    g_active_entry = scope.outer;
    return dispatch_resolve_full(target);
}

}  // namespace

const DispatchEntry* dispatch_resolve(uint32_t target) { return resolve(target); }

void runtime_cart_view_rule_update() {
    ++g_runtime_takeover_generation;
    const RuntimeCodeView view = g_runtime_ram_code_view;
    if (g_native_ram_cart_serve)
        g_cart_needs_full_resolve = &kCartFullResolve;
    else if (g_native_ram_template_count == 0 || !view)
        g_cart_needs_full_resolve = &kCartPlain;
    else if (view == g_runtime_cart_view_owner && g_runtime_cart_view_mapped)
        g_cart_needs_full_resolve = g_runtime_cart_view_mapped;
    else
        g_cart_needs_full_resolve = &kCartFullResolve;
    uint64_t count = 0;
    g_chain_table = g_cart_needs_full_resolve != &kCartFullResolve ? selected_table(&count) : nullptr;
}

namespace {

struct LoopDepth {
    LoopDepth() { ++g_dispatch_loop_depth; }
    ~LoopDepth() { --g_dispatch_loop_depth; }
    LoopDepth(const LoopDepth&) = delete;
    LoopDepth& operator=(const LoopDepth&) = delete;
};

}  // namespace

void dispatch_detail::run_loop(uint32_t target, const ActiveEntryScope& scope, ActiveEntry previous, TableCacheSlot* last) {
    for (;;) {
        // A stopped session runs nothing more: the full resolve answers
        // nothing for it, and a jump handed back ends the loop. Its bit is
        // one of the plain path's, so the flag is read only when that word
        // is not clear.
        static_assert((kPlainDispatchSwitches & kSwitchSessionStopped) != 0);
        const uint32_t plain_off = runtime_switches_on(kPlainDispatchSwitches);
        if (plain_off != 0 && (plain_off & kSwitchSessionStopped) != 0 && g_session_stopped) break;
        const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
        const DispatchEntry* row = resolve_in_loop(target, thumb, scope, last);
        if (row) {
            const ActiveEntry now{(target & ~1u) | thumb, dispatch_progress_clock()};
            const auto same = [&now](const ActiveEntry& e) { return e.clock == now.clock && e.row == now.row; };
            if (same(previous) || same(scope.outer)) {
                // The row leads straight back here: treat the address as
                // untranslated rather than spin.
                g_runtime_resume_pc = 0;
                previous = ActiveEntry{};
                g_active_entry = scope.outer;
                runtime_dispatch_miss(target);
            } else {
                g_active_entry = now;
                row->function();
                // The row entered last: a direct jump in the function may
                // have entered another in place of this loop.
                previous = g_active_entry;
            }
        }
        if (!g_jump_pending) break;
        g_jump_pending = false;
        target = g_jump_target;
    }
}

namespace {
// The loop from a jump handed back to a call's short way in, from the slot
// of the row entered (pc, thumb) as its last.
[[gnu::noinline]] void loop_from_jump(const ActiveEntryScope& scope, ActiveEntry previous, uint32_t pc,
                                      uint32_t thumb) {
    g_jump_pending = false;
    run_loop(g_jump_target, scope, previous, &table_slot(pc, thumb));
}
}  // namespace

void dispatch_detail::call_jumped(const ActiveEntryScope& scope, uint64_t key) {
    loop_from_jump(scope, g_active_entry, static_cast<uint32_t>(key) & ~1u, static_cast<uint32_t>(key) & 1u);
    g_jump_pending = false;
}

void runtime_run_dispatch_loop(uint32_t target) {
    // The outermost loop is where an unwind ends: nothing of the guest is left
    // on the host stack below it, so every call-return entry is host-less.
    const LoopDepth depth;
    if (g_dispatch_loop_depth == 1 && g_runtime_unwinding) {
        // R15 already holds where the guest goes on (the yield checks put it
        // back); the caller passes it, or a state it has loaded since.
        g_runtime_unwinding = 0;
        g_call_return_hostless = g_call_return_depth;
    }
    g_jump_pending = false;
    // A loop inside a kept call's callee (an SWI's, an interrupt's) is not
    // that call's: a return in it to the call's address at the call's depth
    // goes the full way.
    g_call_return_kept = 0;
    const ActiveEntryScope scope;
    run_loop(target, scope, ActiveEntry{}, &g_unlinked_slot);
    g_jump_pending = false;
    ++g_dispatch_loop_exits;
}

void runtime_call_dispatch(uint32_t target) {
    call_dispatch<false>(target, [target] { runtime_run_dispatch_loop(target); });
}

// One frame for the whole call: the caller's push and tick are done.
int runtime_call_enter(uint32_t ret, uint32_t target) { return call_enter<false>(ret, target); }

// A guest call from an overlay: where the callee is code the static table
// has no row for (its slot says so) on the plain path, cartridge or work
// RAM, the loop's first turn in short, as the full resolve takes it (the
// overlay, or the miss path), then the loop itself for any jump handed
// back, from the slot the loop would have looked in. A callee whose
// overlay row was found so under the current takeover generation (which
// every change to the tables, templates and installed set moves) goes to
// its row at once: the overlay in place, or the loader's own checks.
namespace {
// The end of a call's short way in: the loop for any jump handed back, then
// the loop's exit.
inline __attribute__((always_inline)) void overlay_call_tail(uint32_t pc, uint32_t thumb, const ActiveEntryScope& scope) {
    if (__builtin_expect(g_jump_pending, 0)) loop_from_jump(scope, ActiveEntry{}, pc, thumb);
    g_jump_pending = false;
    ++g_dispatch_loop_exits;
}
}  // namespace

namespace {
// Everything but a settled row: the slot the loop would look in tells.
__attribute__((noinline)) void overlay_call_unsettled(uint32_t target, OverlayCallRow& row, uint64_t key) {
    const uint32_t pc = target & ~1u;
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
    TableCacheSlot& slot = table_slot(pc, thumb);
    // Only inside a loop: the outermost one is where an unwind ends. With
    // the plain path on, the full resolve of any address is resolve_plain_full.
    if (__builtin_expect(g_dispatch_loop_depth == 0 || !resolve_is_plain(pc) || slot.tag != slot_tag(pc, thumb) ||
                             slot.entry != nullptr,
                         0))
        return runtime_run_dispatch_loop(target);
    ++g_dispatch_short_calls;
    g_jump_pending = false;
    const ActiveEntryScope scope;
    // What the next call finds settled: the loader's row of the key, if it
    // is current, under the generation the checks above hold for.
    if (row.key == key && row.generation == g_overlay_call_generation) row.settled = g_runtime_takeover_generation;
    run_rowless_plain(target, pc, thumb);
    overlay_call_tail(pc, thumb, scope);
}

// A settled callee the loader's row does not run in place (work-RAM code,
// say): the loader itself, or the miss path (true), as run_rowless_plain.
__attribute__((noinline)) bool overlay_call_loader(uint32_t target, uint32_t pc, uint32_t thumb) {
    if (overlay_try_dispatch(pc, static_cast<int>(thumb))) return false;
    runtime_dispatch_miss(target);
    return true;
}

// The jumps a settled callee's overlay hands back, as run_rowless_plain
// takes them.
__attribute__((noinline)) void overlay_call_jumps() { run_rowless_jumps(); }
}  // namespace

void runtime_overlay_call_dispatch(uint32_t target) {
    const uint32_t pc = target & ~1u;
    const uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
    const uint64_t key = overlay_call_key(pc, thumb);
    OverlayCallRow& row = overlay_call_row(key);
    // Only inside a loop: the outermost one is where an unwind ends.
    if (__builtin_expect(g_dispatch_loop_depth == 0 || runtime_switches_on(kPlainDispatchSwitches) != 0 ||
                             row.key != key || row.settled != g_runtime_takeover_generation ||
                             row.generation != g_overlay_call_generation || !no_hook_at(pc),
                         0))
        return overlay_call_unsettled(target, row, key);
    ++g_dispatch_short_calls;
    g_jump_pending = false;
    const ActiveEntryScope scope;
    bool missed = false;
    if (__builtin_expect(row.plain != nullptr, 1))
        run_plain_overlay(row);
    else
        missed = overlay_call_loader(target, pc, thumb);
    // After a miss, only the loop.
    if (__builtin_expect(g_jump_pending, 0) && !missed) overlay_call_jumps();
    overlay_call_tail(pc, thumb, scope);
}

}  // namespace oxbow

extern "C" {

void runtime_dispatch(uint32_t target) { oxbow::runtime_run_dispatch_loop(target); }

void runtime_dispatch_with_exchange(uint32_t target) {
    g_cpu.cpsr = (target & 1) ? (g_cpu.cpsr | CPSR_T_BIT) : (g_cpu.cpsr & ~CPSR_T_BIT);
    if (g_runtime_trace_enabled) runtime_trace_event(kTraceExchange, target & ~1u, target & ~1u, target, 0);
    oxbow::runtime_run_dispatch_loop(target);
}

void runtime_jump(uint32_t target) {
    g_jump_target = target;
    g_jump_pending = true;
}

void runtime_jump_with_exchange(uint32_t target) {
    g_cpu.cpsr = (target & 1) ? (g_cpu.cpsr | CPSR_T_BIT) : (g_cpu.cpsr & ~CPSR_T_BIT);
    if (g_runtime_trace_enabled) runtime_trace_event(kTraceExchange, target & ~1u, target & ~1u, target, 0);
    runtime_jump(target);
}

static __attribute__((noinline)) int has_static_entry_full(uint32_t pc, uint32_t t) {
    uint32_t block = 0;
    if (native_ram_may_serve(pc) && lookup_native_ram(pc, t, &block)) return 1;
    if (code_view_shows(pc, t)) return 0;
    return static_lookup(pc, t) != nullptr;
}

// The interpreter asks this at every step; with no template that could serve
// pc and no code view to ask, the answer is the static table's, and an empty
// table or a remembered answer gives it without a search.
int runtime_has_static_entry(uint32_t pc, int thumb) {
    pc &= ~1u;
    if (pc >= 0x4000 && g_nothing_native_above_firmware) return 0;
    const uint32_t t = thumb ? 1 : 0;
    if (native_ram_may_serve(pc) || (g_native_ram_template_count != 0 && g_runtime_ram_code_view))
        return has_static_entry_full(pc, t);
    uint64_t count = 0;
    if (pc < 0x4000) count = kBiosDispatchTableLen;
    else selected_table(&count);
    if (count == 0) return 0;
    const TableCacheSlot& slot = table_slot(pc, t);
    if (slot.tag == slot_tag(pc, t)) return slot.entry != nullptr;
    return has_static_entry_full(pc, t);
}

int runtime_static_entry_settled(uint32_t pc) {
    pc &= ~1u;
    if (pc >= 0x4000 && g_nothing_native_above_firmware) return 1;
    return !native_ram_may_serve(pc) && !(g_native_ram_template_count != 0 && g_runtime_ram_code_view);
}

int runtime_nothing_native_above_firmware(void) { return g_nothing_native_above_firmware ? 1 : 0; }

static void note_whether_anything_native() {
    ++g_runtime_takeover_generation;
    uint64_t count = 0;
    selected_table(&count);
    g_nothing_native_above_firmware = count == 0 && g_native_ram_entry_count == 0 && g_native_ram_template_count == 0;
}

void runtime_register_native_ram_templates(const NativeRamTemplate* templates,
                                           uint32_t template_count,
                                           const NativeRamEntry* entries, uint32_t entry_count) {
    g_original_ram_program.templates = templates;
    g_original_ram_program.template_count = template_count;
    g_original_ram_program.entries = entries;
    g_original_ram_program.entry_count = entry_count;
    if (!g_selected_native_program) load_live_ram_tables(g_original_ram_program);
    clear_ram_cache();
    note_whether_anything_native();
}

void runtime_select_native_program(const NativeProgram* program) {
    g_selected_native_program = program;
    clear_table_cache();
    load_live_ram_tables(program ? *program : g_original_ram_program);
    note_whether_anything_native();
}

static bool live_instruction(uint32_t address, uint32_t length, uint32_t* out) {
    if (!g_runtime_ram_code_view || (length != 2 && length != 4)) return false;
    const uint8_t* bytes = g_runtime_ram_code_view(address, length);
    if (!bytes) return false;
    uint32_t v = 0;
    for (uint32_t i = 0; i < length; ++i) v |= uint32_t{bytes[i]} << (8 * i);
    *out = v;
    return true;
}

int runtime_native_ram_instruction_matches(uint32_t address, uint32_t expected, uint32_t length) {
    uint32_t live = 0;
    return live_instruction(address, length, &live) && live == expected;
}

int runtime_native_ram_refill_matches(uint32_t address, uint32_t length, uint32_t words, uint32_t first,
                                      uint32_t second, uint32_t third) {
    const uint32_t expected[3] = {first, second, third};
    for (uint32_t k = 0; k < words && k < 3; ++k)
        if (!runtime_native_ram_instruction_matches(address + k * length, expected[k], length)) return 0;
    return 1;
}

int runtime_native_ram_instruction_matches_masked(uint32_t address, uint32_t expected,
                                                  uint32_t length, uint32_t mask) {
    uint32_t live = 0;
    return live_instruction(address, length, &live) && ((expected ^ live) & mask) == 0;
}

void runtime_unimplemented_op(const char* op_name, uint32_t pc);

uint32_t runtime_native_arm_immediate(uint32_t pc) {
    uint32_t insn = 0;
    if (!live_instruction(pc, 4, &insn)) runtime_unimplemented_op("native immediate view", pc);
    const uint32_t imm = insn & 0xFF;
    const uint32_t rot = 2 * ((insn >> 8) & 0xF);
    return rot ? (imm >> rot) | (imm << (32 - rot)) : imm;
}

void runtime_init(void* /*bus_handle*/) {
    runtime_swi_ledger_reset();
    runtime_call_stack_reset();
}

void runtime_shutdown(void) {
    runtime_swi_ledger_reset();
    runtime_call_stack_reset();
}

void runtime_stop_session(const char* format, ...) {
    if (g_session_stopped) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(g_session_stop_message, sizeof g_session_stop_message, format, ap);
    va_end(ap);
    g_session_stopped = 1;
    std::fprintf(stderr, "%s\n", g_session_stop_message);
    std::fflush(stderr);
}

int runtime_session_stopped(void) { return g_session_stopped ? 1 : 0; }

const char* runtime_session_stop_message(void) { return g_session_stop_message; }

void runtime_clear_session_stop(void) {
    g_session_stopped = 0;
    g_session_stop_message[0] = 0;
}

void runtime_restore_session_stop(int stopped, const char* message) {
    g_session_stopped = stopped ? 1 : 0;
    // Restored on every console switch: a plain bounded copy, no formatting.
    const std::size_t n = message ? strnlen(message, sizeof g_session_stop_message - 1) : 0;
    if (n != 0) std::memcpy(g_session_stop_message, message, n);
    g_session_stop_message[n] = '\0';
}

}  // extern "C"
