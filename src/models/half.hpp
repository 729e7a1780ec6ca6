#pragma once
/// Half-precision (IEEE binary16) bit patterns for weights that are exactly such values.

#include <bit>
#include <cstdint>
#include <optional>

namespace kz {

/// The half-precision pattern of `f` when `f` is a finite half-precision value (zeros, normals and
/// subnormals alike), else nothing.
inline std::optional<uint16_t> exact_half(float f) {
    const uint32_t b = std::bit_cast<uint32_t>(f);
    const uint16_t sign = static_cast<uint16_t>((b >> 16) & 0x8000);
    const uint32_t e = (b >> 23) & 0xff, m = b & 0x7fffff;
    if (e == 0) return m == 0 ? std::optional<uint16_t>(sign) : std::nullopt;  // float subnormals are too small
    if (e >= 113 && e <= 142) {  // 2^-14 .. 2^15: a normal half when the low 13 fraction bits are zero
        if (m & 0x1fff) return std::nullopt;
        return static_cast<uint16_t>(sign | (e - 112) << 10 | m >> 13);
    }
    if (e >= 103 && e < 113) {  // 2^-24 .. 2^-15: a subnormal half, k * 2^-24
        const uint32_t mantissa = m | 0x800000, shift = 126 - e;
        if (mantissa & ((uint32_t{1} << shift) - 1)) return std::nullopt;
        return static_cast<uint16_t>(sign | mantissa >> shift);
    }
    return std::nullopt;
}

/// The float of a finite half-precision pattern, exactly.
inline float half_to_float(uint16_t h) {
    const uint32_t sign = uint32_t{h & 0x8000u} << 16, e = (h >> 10) & 0x1f, k = h & 0x3ff;
    if (e == 0) return std::bit_cast<float>(std::bit_cast<uint32_t>(static_cast<float>(k) * 0x1p-24f) | sign);
    return std::bit_cast<float>(sign | (e + 112) << 23 | k << 13);
}

}  // namespace kz
