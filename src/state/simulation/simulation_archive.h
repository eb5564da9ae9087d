// Two-way little-endian archive of the deterministic machine-state records.
// A visitor is written once over SimulationArchive<Loading> and calls the same
// operations on the same members in both forms: the saving form appends each
// member, the loading form reads the archive into it, checking every read and
// throwing std::invalid_argument on the first fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

namespace gba {

template <bool Loading>
class SimulationArchive {
public:
    static constexpr bool loading = Loading;
    static constexpr std::uint32_t kIdentityBound = 1024;

    SimulationArchive()
        requires(!Loading)
    = default;
    explicit SimulationArchive(std::span<const std::uint8_t> bytes)
        requires(Loading)
        : input(bytes) {}

    // Booleans are one byte, 0 or 1.
    template <class T>
        requires std::is_same_v<std::remove_const_t<T>, bool>
    void value(T& v) {
        if constexpr (Loading) {
            static_assert(!std::is_const_v<T>, "the loading form stores into its member");
            need(1, "truncated simulation state");
            const std::uint8_t b = input[cursor++];
            if (b > 1) throw std::invalid_argument("invalid state boolean");
            v = b != 0;
        } else {
            output.push_back(v ? 1 : 0);
        }
    }

    // Integers, least significant byte first; a signed one as its
    // two's-complement pattern.
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<std::remove_const_t<T>, bool>)
    void value(T& v) {
        using U = std::make_unsigned_t<std::remove_const_t<T>>;
        constexpr std::size_t n = sizeof(U);
        if constexpr (Loading) {
            static_assert(!std::is_const_v<T>, "the loading form stores into its member");
            need(n, "truncated simulation state");
            U x = 0;
            for (std::size_t i = 0; i < n; ++i) x |= static_cast<U>(U{input[cursor + i]} << (8 * i));
            cursor += n;
            v = static_cast<std::remove_const_t<T>>(x);
        } else {
            const U x = static_cast<U>(v);
            std::uint8_t b[n];
            for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(x >> (8 * i));
            output.insert(output.end(), b, b + n);
        }
    }

    // A raw block of a size both sides know.
    template <class T, std::size_t N>
        requires std::is_same_v<std::remove_const_t<T>, std::uint8_t>
    void region(std::span<T, N> block) {
        if constexpr (Loading) {
            static_assert(!std::is_const_v<T>, "the loading form stores into its block");
            need(block.size(), "truncated state region");
            if (!block.empty() && !check_only) std::memcpy(block.data(), input.data() + cursor, block.size());
            cursor += block.size();
        } else {
            output.insert(output.end(), block.begin(), block.end());
        }
    }

    // The first n bytes of a byte vector that must already hold them.
    template <class V>
        requires std::is_same_v<std::remove_const_t<V>, std::vector<std::uint8_t>>
    void region(V& bytes, std::size_t n) {
        if (bytes.size() < n) throw std::invalid_argument("invalid state region");
        region(std::span(bytes.data(), n));
    }

    // A u32 byte count, then the bytes. The count is checked against the
    // bound and the input left before the vector is resized.
    template <class V>
        requires std::is_same_v<std::remove_const_t<V>, std::vector<std::uint8_t>>
    void vector(V& bytes, std::uint32_t bound) {
        if constexpr (Loading) {
            static_assert(!std::is_const_v<V>, "the loading form stores into its vector");
            std::uint32_t count = 0;
            value(count);
            if (count > bound) throw std::invalid_argument("state vector exceeds bound");
            need(count, "truncated state vector");
            bytes.assign(input.data() + cursor, input.data() + cursor + count);
            cursor += count;
        } else {
            if (bytes.size() > bound) throw std::invalid_argument("state vector exceeds bound");
            const auto count = static_cast<std::uint32_t>(bytes.size());
            value(count);
            output.insert(output.end(), bytes.begin(), bytes.end());
        }
    }

    // A vector's bytes where they stand in the input, for a record with a
    // reader of its own.
    std::span<const std::uint8_t> view(std::uint32_t bound)
        requires(Loading)
    {
        std::uint32_t count = 0;
        value(count);
        if (count > bound) throw std::invalid_argument("state vector exceeds bound");
        need(count, "truncated state vector");
        const std::span<const std::uint8_t> bytes = input.subspan(cursor, count);
        cursor += count;
        return bytes;
    }

    // The writer's identity text; the reader must find exactly the text it expects.
    void text_identity(std::string_view expected) {
        if constexpr (Loading) {
            const std::span<const std::uint8_t> stored = view(kIdentityBound);
            if (stored.size() != expected.size() ||
                (!stored.empty() && std::memcmp(stored.data(), expected.data(), stored.size()) != 0))
                throw std::invalid_argument("program identity mismatch");
        } else {
            const std::vector<std::uint8_t> bytes(expected.begin(), expected.end());
            vector(bytes, kIdentityBound);
        }
    }

    std::uint64_t remaining() const { return input.size() - cursor; }

    std::span<const std::uint8_t> input;
    std::uint64_t cursor = 0;
    // Loading only: raw blocks are checked for length and not copied, for a
    // pass that only validates a record into a scratch object.
    bool check_only = false;
    std::vector<std::uint8_t> output;

private:
    void need(std::uint64_t n, const char* message) const {
        if (remaining() < n) throw std::invalid_argument(message);
    }
};

using SimulationSaver = SimulationArchive<false>;
using SimulationLoader = SimulationArchive<true>;

}  // namespace gba
