// AVX2 lane helpers the renderer's vector paths share. Every function here
// runs only where scanline_vector_paths() said the host has AVX2.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace gba::scanline {

// Whether N bytes at a and b are the same, in fewer steps than memcmp
// takes for the usual answer, yes.
template <std::size_t N>
[[gnu::target("avx2")]] inline bool same_bytes_avx2(const std::uint8_t* a, const std::uint8_t* b) {
    static_assert(N % 16 == 0);
    __m256i diff = _mm256_setzero_si256();
#pragma GCC unroll 32
    for (std::size_t i = 0; i + 32 <= N; i += 32)
        diff = _mm256_or_si256(diff, _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i))));
    if constexpr (N % 32 != 0) {
        const __m128i d = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + N - 16)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + N - 16)));
        diff = _mm256_or_si256(diff, _mm256_castsi128_si256(d));
    }
    return _mm256_testz_si256(diff, diff);
}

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

// The output bytes of sixteen 15-bit colours in 16-bit lanes (bit 15 is
// ignored), as compose::kRgb24 gives them: each 5-bit channel c becomes
// (c << 3) | (c >> 2). The lanes hold columns 0-3 and 8-11 in the low
// half, 4-7 and 12-15 in the high half (as _mm256_packus_epi32 leaves
// two blocks of eight); `front` gets columns 0-7 and `back` 8-15, four
// in the first twelve bytes of each half.
struct SixteenRgb {
    __m256i front, back;
};
[[gnu::target("avx2")]] inline SixteenRgb rgb24_sixteen(__m256i c) {
    // (c << 3) | (c >> 2) is (c * 33) >> 2: each channel, masked in place,
    // times 33 over four over its place value is the high half of one
    // 16-bit product.
    const __m256i r = _mm256_mulhi_epu16(_mm256_slli_epi16(c, 11), _mm256_set1_epi16(0x108));
    const __m256i g = _mm256_mulhi_epu16(_mm256_and_si256(c, _mm256_set1_epi16(0x3E0)), _mm256_set1_epi16(0x4200));
    const __m256i rg = _mm256_or_si256(r, _mm256_slli_epi16(g, 8));
    const __m256i b = _mm256_mulhi_epu16(_mm256_and_si256(c, _mm256_set1_epi16(0x7C00)), _mm256_set1_epi16(0x210));
    // Bytes 0-2 of each 32-bit lane, packed to the front of each 128-bit half.
    const __m256i pack24 = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                            6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    return SixteenRgb{_mm256_shuffle_epi8(_mm256_unpacklo_epi16(rg, b), pack24),
                      _mm256_shuffle_epi8(_mm256_unpackhi_epi16(rg, b), pack24)};
}

// Stores the 48 bytes of `v` at `out`; each 16-byte store writes four
// bytes past its pixels, so the last also writes the 4 bytes after the
// 48, which a later store must rewrite.
[[gnu::target("avx2")]] inline void store_sixteen_loose(std::uint8_t* out, SixteenRgb v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v.front));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(v.front, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_castsi256_si128(v.back));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), _mm256_extracti128_si256(v.back, 1));
}
// As store_sixteen_loose, writing exactly the 48 bytes.
[[gnu::target("avx2")]] inline void store_sixteen_exact(std::uint8_t* out, SixteenRgb v) {
    const __m128i last = _mm256_extracti128_si256(v.back, 1);
    const auto tail = static_cast<std::uint32_t>(_mm_extract_epi32(last, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v.front));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(v.front, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_castsi256_si128(v.back));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 36), last);
    std::memcpy(out + 44, &tail, 4);
}

}  // namespace gba::scanline
