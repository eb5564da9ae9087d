// Whether native code can take over at the bridge's pc, remembered per
// takeover generation.
#pragma once

#include <cstdint>

#include "runtime/arm/dispatch.h"
#include "selfheal/miss_report/miss_path.h"
#include "selfheal/overlay/overlay_loader.h"

namespace oxbow::bridge_detail {

// Whether native code can take over at an address (a translated entry or an
// installed overlay), asked after every step that moves the pc. An answer
// is remembered with the takeover generation it was worked out under and
// holds while that is unchanged; one that reads live RAM (a template's
// bytes) or would first install finished overlays is always asked in full.
class TakeoverAnswers {
public:
    inline __attribute__((always_inline)) bool native_at(std::uint32_t pc, bool thumb) {
        pc &= ~1u;
        const std::uint64_t generation = g_runtime_takeover_generation;
        if (!oxbow::overlay_ready_pending()) {
            // Without a table row, a template or an overlay above the
            // firmware there is nothing to look up there.
            if (pc >= 0x4000 && none_above_firmware_ == generation) return false;
            const Slot& slot = slot_of(pc);
            if (slot.generation == generation && slot.tag == tag_of(pc, thumb)) return slot.native;
        }
        return ask(pc, thumb);
    }

    // native_at's first answer for an address past the firmware: true when
    // it answers false there without a lookup.
    inline __attribute__((always_inline)) bool none_past_firmware() const {
        return !oxbow::overlay_ready_pending() && none_above_now();
    }
    // none_past_firmware's second half: it changes only with the takeover
    // generation or an answer worked out in full.
    bool none_above_now() const { return none_above_firmware_ == g_runtime_takeover_generation; }

    // Whether native_at would answer false at pc without asking: no build
    // waits and an answer for pc holds. A line of steps goes on through a
    // branch there.
    inline __attribute__((always_inline)) bool settled_not_native(std::uint32_t pc, bool thumb) const {
        if (oxbow::overlay_ready_pending()) return false;
        const std::uint64_t generation = g_runtime_takeover_generation;
        if (pc >= 0x4000 && none_above_firmware_ == generation) return true;
        const Slot& slot = slots_[index_of(pc)];
        return slot.generation == generation && slot.tag == tag_of(pc, thumb) && !slot.native;
    }
    // Whether ask_for_loop would ask nothing at pc: asked under this
    // generation already, or a firmware address it never asks for.
    inline __attribute__((always_inline)) bool loop_asked(std::uint32_t pc, bool thumb) const {
        if (pc < 0x4000) return true;
        const Slot& asked = asked_[index_of(pc)];
        return asked.generation == g_runtime_takeover_generation && asked.tag == tag_of(pc, thumb);
    }

    // native_at for the target of a branch that went back (a loop's head)
    // when loop_head: with nothing native there, an overlay is asked for
    // once per takeover generation, so a loop the bridge entered in the
    // middle of a function still leaves it once one is built (at once from
    // a warm cache).
    inline __attribute__((always_inline)) bool native_at_target(std::uint32_t pc, bool thumb, bool loop_head) {
        if (native_at(pc, thumb)) return true;
        return loop_head && ask_for_loop(pc & ~1u, thumb);
    }

private:
    struct Slot {
        std::uint64_t generation = 0;  // 0: empty (the generation starts at 1)
        std::uint32_t tag = 0;
        bool native = false;
    };
    static constexpr std::uint32_t kSlots = 1024;
    static std::uint32_t tag_of(std::uint32_t pc, bool thumb) { return pc | (thumb ? 1u : 0u); }
    static std::uint32_t index_of(std::uint32_t pc) { return ((pc >> 1) ^ (pc >> 11)) & (kSlots - 1); }
    Slot& slot_of(std::uint32_t pc) { return slots_[index_of(pc)]; }
    __attribute__((noinline)) bool ask(std::uint32_t pc, bool thumb) {
        const bool native = runtime_has_static_entry(pc, thumb) || oxbow::self_heal_overlay_at(pc, thumb);
        // Read after the overlay question, which may have installed builds.
        const std::uint64_t generation = g_runtime_takeover_generation;
        if (runtime_static_entry_settled(pc))
            slot_of(pc) = Slot{generation, tag_of(pc, thumb), native};
        if (runtime_nothing_native_above_firmware() && oxbow::overlay_none_installed())
            none_above_firmware_ = generation;
        return native;
    }
    __attribute__((noinline)) bool ask_for_loop(std::uint32_t pc, bool thumb) {
        if (pc < 0x4000 || !oxbow::overlay_enabled()) return false;
        Slot& asked = asked_[index_of(pc)];
        const std::uint64_t generation = g_runtime_takeover_generation;
        if (asked.generation == generation && asked.tag == tag_of(pc, thumb)) return false;
        asked = Slot{generation, tag_of(pc, thumb), false};
        return oxbow::overlay_request_loop(pc, thumb) && ask(pc, thumb);
    }
    std::uint64_t none_above_firmware_ = 0;
    Slot slots_[kSlots];
    Slot asked_[kSlots];  // loop heads asked for under a generation
};

}  // namespace oxbow::bridge_detail
