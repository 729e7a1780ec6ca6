#include "models/dense_layer.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#include "common/abort.hpp"
#include "models/half.hpp"

namespace kz {

Result<DenseLayer> build_dense_layer(const Tensor& weight, const Tensor& bias) {
    if (weight.dtype != "F32" || bias.dtype != "F32")
        return error("dense layer: expected F32 tensors, got " + weight.dtype + " and " + bias.dtype);
    if (weight.shape.size() != 2)
        return error("dense layer: weight must have rank 2, got rank " + std::to_string(weight.shape.size()));
    if (bias.shape.size() != 1)
        return error("dense layer: bias must have rank 1, got rank " + std::to_string(bias.shape.size()));
    DenseLayer layer;
    layer.out = weight.shape[0];
    layer.in = weight.shape[1];
    layer.tiles.assign(layer.padded_out() * layer.in, 0.0f);
    for (size_t t = 0; t < layer.out; t += DenseLayer::tile) {
        const size_t width = layer.tile_width(t);
        float* block = layer.tiles.data() + t * layer.in;
        for (size_t k = 0; k < width && t + k < layer.out; ++k)
            for (size_t i = 0; i < layer.in; ++i) block[i * width + k] = weight.f32((t + k) * layer.in + i);
    }
    layer.bias.resize(bias.shape[0]);
    for (size_t r = 0; r < layer.bias.size(); ++r) layer.bias[r] = bias.f32(r);
    if (layer.tiles.size() * sizeof(float) <= DenseLayer::half_precision_above) return layer;
    std::vector<uint16_t> halves(layer.tiles.size());
    for (size_t k = 0; k < halves.size(); ++k) {
        const std::optional<uint16_t> h = exact_half(layer.tiles[k]);
        if (!h) return layer;
        halves[k] = *h;
    }
    layer.halves = std::move(halves);
    std::vector<float>().swap(layer.tiles);
    return layer;
}

float DenseLayer::weight(size_t r, size_t i) const {
    const size_t t = r / tile * tile;
    const size_t at = t * in + i * tile_width(t) + (r - t);
    return half_precision() ? half_to_float(halves[at]) : tiles[at];
}

namespace {

using Vec8 = float __attribute__((vector_size(32)));

using Halves8 = uint16_t __attribute__((vector_size(16)));
using Ints8 = int32_t __attribute__((vector_size(32)));

/// Eight stored weights as floats.
struct FloatWeights {
    using Element = float;
    static void load(const float* w, Vec8& out) { std::memcpy(&out, w, sizeof out); }
};

/// Eight half-precision weights as floats, exactly, with integer operations any x86-64 has.
struct HalfWeightsByBits {
    using Element = uint16_t;
    static void load(const uint16_t* w, Vec8& out) {
        Halves8 h;
        std::memcpy(&h, w, sizeof h);
        const Ints8 x = __builtin_convertvector(h, Ints8);
        const Ints8 sign = (x & 0x8000) << 16, e = (x >> 10) & 0x1f, k = x & 0x3ff;
        const Vec8 subnormal = __builtin_convertvector(k, Vec8) * 0x1p-24f;
        const Ints8 bits = e == 0 ? ((Ints8)subnormal | sign) : (sign | (e + 112) << 23 | k << 13);
        out = (Vec8)bits;
    }
};

/// The same with F16C's conversion, for the x86-64-v3 kernels only. Written as assembly: an
/// intrinsic would need the F16C target on every inlined template between here and the kernel.
struct HalfWeightsByF16c {
    using Element = uint16_t;
    static void load(const uint16_t* w, Vec8& out) {
        asm("vcvtph2ps %1, %0" : "=x"(out) : "m"(*reinterpret_cast<const Halves8*>(w)));
    }
};

/// An input equal to 1, whose weights are added as they are.
struct One {};

// Vectors go by reference: a by-value 32-byte vector in a signature draws ABI warnings from
// baseline builds.
[[gnu::always_inline]] inline void add_term(Vec8& acc, const Vec8& w, float x) { acc += w * x; }
[[gnu::always_inline]] inline void add_term(Vec8& acc, const Vec8& w, One) { acc += w; }

/// One tile of 8 * V outputs over the inputs listed by `at` (all inputs, only the non-zero ones, or
/// the ones of a binary input), added to the tile's start values in `y`; the accumulators live in
/// registers throughout, and each output adds its terms in input order.
template <class Weights, size_t V, class Inputs>
[[gnu::always_inline]] inline void tile_product(const typename Weights::Element* block, const Inputs& at, float* y) {
    // Copies in and out through temporaries: with acc's own address taken, it stays in memory.
    Vec8 acc[V];
    for (size_t v = 0; v < V; ++v) {
        Vec8 start;
        std::memcpy(&start, y + 8 * v, sizeof start);
        acc[v] = start;
    }
    for (size_t j = 0; j < at.count; ++j) {
        const typename Weights::Element* w = block + at.index(j) * (8 * V);
        // Read once: a load through a float pointer between the adds would keep acc in memory.
        const auto xj = at.value(j);
        for (size_t v = 0; v < V; ++v) {
            Vec8 wv;
            Weights::load(w + 8 * v, wv);
            add_term(acc[v], wv, xj);
        }
    }
    for (size_t v = 0; v < V; ++v) {
        const Vec8 sum = acc[v];
        std::memcpy(y + 8 * v, &sum, sizeof sum);
    }
}

struct AllInputs {
    const float* x;
    size_t count;
    size_t index(size_t j) const { return j; }
    float value(size_t j) const { return x[j]; }
};

struct ListedInputs {
    const uint32_t* indices;
    const float* values;
    size_t count;
    size_t index(size_t j) const { return indices[j]; }
    float value(size_t j) const { return values[j]; }
};

/// The inputs equal to 1 of a binary input.
struct ListedOnes {
    const uint32_t* indices;
    size_t count;
    size_t index(size_t j) const { return indices[j]; }
    One value(size_t) const { return {}; }
};

/// y[0 .. padded_out) += W·x, tile by tile.
template <class Weights, class Inputs>
[[gnu::always_inline]] inline void product(const DenseLayer& layer, const typename Weights::Element* weights,
                                           const Inputs& at, float* y) {
    for (size_t t = 0; t < layer.padded_out(); t += DenseLayer::tile) {
        const typename Weights::Element* block = weights + t * layer.in;
        switch (layer.tile_width(t) / 8) {
            case 4: tile_product<Weights, 4>(block, at, y + t); break;
            case 3: tile_product<Weights, 3>(block, at, y + t); break;
            case 2: tile_product<Weights, 2>(block, at, y + t); break;
            default: tile_product<Weights, 1>(block, at, y + t); break;
        }
    }
}

template <class Inputs>
__attribute__((target("arch=x86-64-v3"))) void product_v3(const DenseLayer& layer, const Inputs& at, float* y) {
    if (layer.half_precision()) product<HalfWeightsByF16c>(layer, layer.halves.data(), at, y);
    else product<FloatWeights>(layer, layer.tiles.data(), at, y);
}

template <class Inputs>
void product_baseline(const DenseLayer& layer, const Inputs& at, float* y) {
    if (layer.half_precision()) product<HalfWeightsByBits>(layer, layer.halves.data(), at, y);
    else product<FloatWeights>(layer, layer.tiles.data(), at, y);
}

/// The x86-64-v3 kernels where the CPU has them (AVX2, F16C), the baseline ones elsewhere; both
/// round alike, since no sum is contracted into a fused multiply-add.
template <class Inputs>
void product_dispatched(const DenseLayer& layer, const Inputs& at, float* y) {
    static const bool v3 = (__builtin_cpu_init(), __builtin_cpu_supports("x86-64-v3") != 0);
    v3 ? product_v3(layer, at, y) : product_baseline(layer, at, y);
}

void check_shapes(const DenseLayer& layer, std::span<const float> x) {
    if (x.size() != layer.in)
        abort_with("dense layer: input has " + std::to_string(x.size()) + " entries, expected " +
                   std::to_string(layer.in));
    if (layer.bias.size() != layer.out)
        abort_with("dense layer: bias has " + std::to_string(layer.bias.size()) + " entries, expected " +
                   std::to_string(layer.out));
}

void add_bias(const DenseLayer& layer, std::vector<float>& y) {
    y.resize(layer.out);
    for (size_t r = 0; r < layer.out; ++r) y[r] += layer.bias[r];
}

}  // namespace

void apply_dense(const DenseLayer& layer, std::span<const float> x, std::vector<float>& y) {
    check_shapes(layer, x);
    y.assign(layer.padded_out(), 0.0f);
    product_dispatched(layer, AllInputs{x.data(), layer.in}, y.data());
    add_bias(layer, y);
}

void apply_dense_skipping_zeros(const DenseLayer& layer, std::span<const float> x, std::vector<float>& y) {
    check_shapes(layer, x);
    struct NonZero {
        std::vector<uint32_t> indices;
        std::vector<float> values;
    };
    thread_local NonZero listed;
    listed.indices.clear();
    listed.values.clear();
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f) {
            listed.indices.push_back(static_cast<uint32_t>(i));
            listed.values.push_back(x[i]);
        }
    y.assign(layer.padded_out(), 0.0f);
    product_dispatched(layer, ListedInputs{listed.indices.data(), listed.values.data(), listed.indices.size()}, y.data());
    add_bias(layer, y);
}

void add_columns(const DenseLayer& layer, std::span<const float> start, std::span<const uint32_t> inputs,
                 std::vector<float>& acc) {
    if (start.size() != layer.out)
        abort_with("dense layer: start values have " + std::to_string(start.size()) + " entries, expected " +
                   std::to_string(layer.out));
    for (uint32_t i : inputs)
        if (i >= layer.in) abort_index("input column", i, layer.in);
    acc.assign(layer.padded_out(), 0.0f);
    std::copy(start.begin(), start.end(), acc.begin());
    product_dispatched(layer, ListedOnes{inputs.data(), inputs.size()}, acc.data());
    acc.resize(layer.out);
}

}  // namespace kz
