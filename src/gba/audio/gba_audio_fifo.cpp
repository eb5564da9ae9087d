// DirectSound FIFOs: the word queues, their timer-driven steps and trace.
#include <algorithm>

#include "gba/audio/gba_audio.h"

namespace gba {

void GbaAudio::fifo_push_word(int fifo, std::uint32_t word) {
    DirectFifo& f = fifo_ref(fifo);
    f.words[f.write_index & 7] = word;
    f.write_index = static_cast<std::uint8_t>((f.write_index + 1) & 7);
    if (f.count >= 8) {
        f.read_index = static_cast<std::uint8_t>((f.read_index + 1) & 7);
        f.count = 8;
    } else {
        ++f.count;
    }
}

void GbaAudio::fifo_clear_queue(int fifo) {
    DirectFifo& f = fifo_ref(fifo);
    f.write_index = 0;
    f.read_index = 0;
    f.count = 0;
}

void GbaAudio::fifo_reset(int fifo) { fifo_ref(fifo) = DirectFifo{}; }

// Where a byte taken at this overflow lands in the event's slots; the same
// for both FIFOs of one overflow.
struct GbaAudio::FifoStepSlots {
    std::uint32_t s;      // slots in the event
    std::uint32_t d;      // cycles until the event
    std::uint32_t start;  // first slot that takes the byte
    std::uint32_t e;      // slots that take it
};

inline GbaAudio::FifoStepSlots GbaAudio::fifo_step_slots() const {
    FifoStepSlots t;
    t.s = samples_per_event();
    t.d = accumulator_ >= kEventCycles ? 1 : kEventCycles - accumulator_;
    const std::uint32_t c = cycles_per_sample_;
    t.e = std::min(t.s, (t.d + c - 1) / c);
    t.start = t.s - t.e;
    return t;
}

template <bool kTraced>
inline __attribute__((always_inline)) void GbaAudio::fifo_step_at(int fifo, const FifoStepSlots& t) {
    DirectFifo& f = fifo_ref(fifo);
    if (f.bytes_remaining == 0 && f.count > 0) {
        f.current_word = f.words[f.read_index & 7];
        f.read_index = static_cast<std::uint8_t>((f.read_index + 1) & 7);
        --f.count;
        f.bytes_remaining = 4;
    }
    const auto b = static_cast<std::int8_t>(f.current_word & 0xFF);

    // The byte holds from the overflow on: only the slots that end after
    // the current time take it.
    // A slot or two, stored in place: as a loop the compiler calls memset,
    // which costs more than the bytes it writes.
    if (t.e == 1) {
        f.slot_samples[t.s - 1] = b;
    } else if (t.e == 2) {
        f.slot_samples[t.s - 2] = b;
        f.slot_samples[t.s - 1] = b;
    } else {
        std::fill(f.slot_samples + t.start, f.slot_samples + t.s, b);
    }

    if constexpr (kTraced) trace_fifo_step(fifo, t.d, t.start, t.s, b);

    if (f.bytes_remaining > 0) {
        f.current_word >>= 8;
        --f.bytes_remaining;
    }
}

void GbaAudio::fifo_timer_step(int fifo) {
    const FifoStepSlots t = fifo_step_slots();
    if (trace_enabled_) {
        fifo_step_at<true>(fifo, t);
    } else {
        fifo_step_at<false>(fifo, t);
    }
}

// A step changes only its own FIFO and the trace: both FIFOs of one
// overflow share where their bytes land.
template <bool kTraced>
inline __attribute__((always_inline)) void GbaAudio::fifo_steps(bool a, bool b) {
    const FifoStepSlots t = fifo_step_slots();
    if (a) fifo_step_at<kTraced>(0, t);
    if (b) fifo_step_at<kTraced>(1, t);
}

// The traced steps out of line: the untraced ones then call nothing and
// keep their registers.
__attribute__((noinline)) void GbaAudio::fifo_timer_steps_traced(bool a, bool b) { fifo_steps<true>(a, b); }

void GbaAudio::fifo_timer_steps(bool a, bool b) {
    if (!a && !b) return;
    if (trace_enabled_) {
        fifo_timer_steps_traced(a, b);
        return;
    }
    fifo_steps<false>(a, b);
}

// Out of line: the trace is seldom on, and its entry would weigh on every step.
__attribute__((noinline)) void GbaAudio::trace_fifo_step(int fifo, std::uint32_t until, std::uint32_t start,
                                                         std::uint32_t slots, std::int8_t sample) {
    const DirectFifo& f = fifo_ref(fifo);
    FifoTraceEntry entry;
    entry.base = frames_produced_;
    entry.fifo = static_cast<std::uint8_t>(fifo);
    entry.until = until;
    entry.start = start;
    entry.slots = slots;
    entry.count = f.count;
    entry.remaining = f.bytes_remaining;
    entry.sample = sample;
    trace_append(entry);
}

void GbaAudio::trace_append(const FifoTraceEntry& entry) {
    if (!trace_) trace_.reset(new FifoTraceEntry[kFifoTraceEntries]());
    trace_[trace_write_] = entry;
    trace_write_ = static_cast<std::uint32_t>((trace_write_ + 1) % kFifoTraceEntries);
    if (trace_count_ < kFifoTraceEntries) ++trace_count_;
}

GbaAudio::FifoTraceEntry GbaAudio::debug_trace_entry(std::uint32_t i) const {
    if (!trace_ || i >= trace_count_) return {};
    const std::size_t oldest = (trace_write_ + kFifoTraceEntries - trace_count_) % kFifoTraceEntries;
    return trace_[(oldest + i) % kFifoTraceEntries];
}

GbaAudio::FifoDebugState GbaAudio::debug_fifo_state(int fifo) const {
    const DirectFifo& f = this->fifo(fifo);
    FifoDebugState st;
    st.write_index = f.write_index;
    st.read_index = f.read_index;
    st.count = f.count;
    st.current_word = f.current_word;
    st.bytes_remaining = f.bytes_remaining;
    std::copy(f.slot_samples, f.slot_samples + kMaxSlots, st.slot_samples);
    return st;
}

}  // namespace gba
