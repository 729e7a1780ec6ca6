#include "models/tanh.hpp"

#include <cstdint>
#include <cstring>

namespace kz {

namespace {

// Eight lanes at a time with explicit vector types: lane selections are then
// masks, not branches, whatever the floating-point flags allow the vectoriser.
using Vec8 = float __attribute__((vector_size(32)));
using Bits8 = int32_t __attribute__((vector_size(32)));

/// Below this magnitude an odd polynomial; above it (1 - e^-2a) / (1 + e^-2a),
/// which no longer cancels badly there.
constexpr float small_limit = 0.625f;
/// tanh rounds to 1 beyond this; clamping keeps 2^n a normal float.
constexpr float saturation = 9.1f;

/// out = c0 + x (c1 + x (c2 + ...)). Vectors go by reference: a by-value
/// 32-byte vector in a signature draws ABI warnings from baseline builds.
template <class... Rest>
[[gnu::always_inline]] inline void horner(Vec8& out, const Vec8& x, float c0, Rest... rest) {
    if constexpr (sizeof...(rest) == 0) {
        out = x * 0.0f + c0;
    } else {
        horner(out, x, rest...);
        out = c0 + x * out;
    }
}

/// tanh of the eight floats at `v`, in place.
[[gnu::always_inline]] inline void tanh8(float* v) {
    Vec8 x;
    std::memcpy(&x, v, sizeof x);
    const Bits8 sign = (Bits8)x & int32_t(0x80000000u);
    const Vec8 a = (Vec8)((Bits8)x & 0x7fffffff);

    // tanh(a) = a + a^3 q(a^2): a relative minimax fit on [0, 0.625], 0.8 ulp in float arithmetic.
    const Vec8 z = a * a;
    Vec8 q;
    horner(q, z, -0.3333328366f, 0.1333149076f, -0.0537434965f, 0.0206505880f, -0.0057170452f);
    const Vec8 small = a + a * (z * q);

    // e^y for y = -2a in [-18.2, -1.25]: y = n ln2 + r with |r| <= ln2 / 2, e^r by its Taylor series.
    // A NaN lane fails the comparison, takes the clamp and is restored at the end.
    const Vec8 y = -2.0f * (a < saturation ? a : saturation);
    constexpr float magic = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
    const Vec8 shifted = y * 1.44269504f + magic;
    const Vec8 nf = shifted - magic;
    const Bits8 n = (Bits8)shifted - (Bits8)(Vec8{} + magic);
    const Vec8 r = (y - nf * 0.693145751953125f) - nf * 1.428606765330187e-6f;
    Vec8 er;
    horner(er, r, 1.0f, 1.0f, 0.5f, 1.0f / 6, 1.0f / 24, 1.0f / 120, 1.0f / 720, 1.0f / 5040);
    const Vec8 t = er * (Vec8)((n + 127) << 23);
    const Vec8 large = (1.0f - t) / (1.0f + t);

    const Vec8 magnitude = a < small_limit ? small : large;
    const Vec8 signed_result = (Vec8)((Bits8)magnitude | sign);
    x = x == x ? signed_result : x;
    std::memcpy(v, &x, sizeof x);
}

}  // namespace

__attribute__((target_clones("arch=x86-64-v3", "default")))
void tanh_in_place(std::span<float> values) {
    float* v = values.data();
    const size_t count = values.size();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) tanh8(v + i);
    if (i < count) {
        float tail[8] = {};
        std::memcpy(tail, v + i, (count - i) * sizeof(float));
        tanh8(tail);
        std::memcpy(v + i, tail, (count - i) * sizeof(float));
    }
}

}  // namespace kz
