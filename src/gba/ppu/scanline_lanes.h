// AVX2 lane helpers the renderer's vector paths share. Every function here
// runs only where scanline_vector_paths() said the host has AVX2.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace gba::scanline {

// The palette indices of a tile row's eight texels in 32-bit lanes, in
// word order: eight bytes, or eight nibbles from the lowest up.
template <bool Colour256>
[[gnu::target("avx2")]] inline __m256i texel_lanes(std::uint64_t bits) {
    if constexpr (Colour256)
        return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(bits)));
    return _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(bits)),
                                              _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28)),
                            _mm256_set1_epi32(15));
}

}  // namespace gba::scanline
