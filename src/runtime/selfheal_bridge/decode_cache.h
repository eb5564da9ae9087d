// Decoded instructions by address, one table per thread, shared by the
// bridge and the forced steps (and by bridges nested in either).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/selfheal_bridge/bridge_steps.h"

namespace oxbow::bridge_detail {

// Decoded instructions by address. Decoding depends only on the word, its
// address and the instruction set, so an entry serves again only when all
// three match; the word itself is still fetched every time. Each set has
// its own table, so an entry's set is where it is; each table spans 8 KB
// of code (the ARM one by words, the Thumb one by halfwords).
class DecodeCache {
    static constexpr std::size_t kArmEntries = 2048, kThumbEntries = 4096;
    // Never looked up: every lookup is for a pc where code can run
    // (guest_code_can_run), which this is not.
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    // A whole number of cache lines: the index scales by a shift.
    struct alignas(64) Entry {
        std::uint32_t pc = kEmpty;
        std::uint32_t word = 0;
        Decoded d;
    };

public:
    inline __attribute__((always_inline)) const Decoded& get(std::uint32_t word, std::uint32_t pc, bool thumb) {
        return lookup(entries_.get(), word, pc, thumb);
    }

    // get() through the tables' address, held by a loop that looks up one
    // entry per step.
    class View {
    public:
        explicit View(DecodeCache& cache) : entries_(cache.entries_.get()) {}
        inline __attribute__((always_inline)) const Decoded& get(std::uint32_t word, std::uint32_t pc, bool thumb) const {
            return lookup(entries_, word, pc, thumb);
        }

    private:
        Entry* entries_;
    };

private:
    static inline __attribute__((always_inline)) const Decoded& lookup(Entry* entries, std::uint32_t word,
                                                                        std::uint32_t pc, bool thumb) {
        // The set's table at (pc >> 1) & (kThumbEntries - 1) or (pc >> 2) &
        // (kArmEntries - 1), the offset worked out in two steps.
        static_assert(sizeof(Entry) % 4 == 0);
        constexpr std::uint32_t kSize = sizeof(Entry);
        const std::uint32_t offset = thumb ? (pc * (kSize / 2)) & ((kThumbEntries - 1) * kSize)
                                           : (pc * (kSize / 4)) & ((kArmEntries - 1) * kSize);
        Entry& e = *reinterpret_cast<Entry*>(reinterpret_cast<char*>(entries + (thumb ? kArmEntries : 0)) + offset);
        if (__builtin_expect(!(e.pc == pc && e.word == word), 0)) fill(e, word, pc, thumb);
        return e.d;
    }
    static __attribute__((noinline)) void fill(Entry& e, std::uint32_t word, std::uint32_t pc, bool thumb);
    // The ARM table, then the Thumb table.
    std::unique_ptr<Entry[]> entries_ = std::make_unique<Entry[]>(kArmEntries + kThumbEntries);
};
inline thread_local DecodeCache g_decoded;

}  // namespace oxbow::bridge_detail
