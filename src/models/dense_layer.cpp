#include "models/dense_layer.hpp"

#include <cstdint>
#include <cstring>

#include "common/abort.hpp"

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
    return layer;
}

namespace {

using Vec8 = float __attribute__((vector_size(32)));

/// One tile of 8 * V outputs over the inputs listed by `at` (all inputs, only the non-zero ones, or
/// the ones of a binary input), added to the tile's start values in `y`; the accumulators live in
/// registers throughout, and each output adds its terms in input order.
template <size_t V, class Inputs>
[[gnu::always_inline]] inline void tile_product(const float* block, const Inputs& at, float* y) {
    Vec8 acc[V];
    for (size_t v = 0; v < V; ++v) std::memcpy(&acc[v], y + 8 * v, sizeof acc[v]);
    for (size_t j = 0; j < at.count; ++j) {
        const float* w = block + at.index(j) * (8 * V);
        for (size_t v = 0; v < V; ++v) {
            Vec8 wv;
            std::memcpy(&wv, w + 8 * v, sizeof wv);
            at.add_term(acc[v], wv, j);
        }
    }
    for (size_t v = 0; v < V; ++v) std::memcpy(y + 8 * v, &acc[v], sizeof acc[v]);
}

struct AllInputs {
    const float* x;
    size_t count;
    size_t index(size_t j) const { return j; }
    void add_term(Vec8& acc, const Vec8& w, size_t j) const { acc += w * x[j]; }
};

struct ListedInputs {
    const uint32_t* indices;
    const float* values;
    size_t count;
    size_t index(size_t j) const { return indices[j]; }
    void add_term(Vec8& acc, const Vec8& w, size_t j) const { acc += w * values[j]; }
};

/// Inputs equal to 1: their weights are added as they are. (Vectors go by reference: a by-value
/// 32-byte vector in a signature draws ABI warnings from baseline builds.)
struct ListedOnes {
    const uint32_t* indices;
    size_t count;
    size_t index(size_t j) const { return indices[j]; }
    void add_term(Vec8& acc, const Vec8& w, size_t) const { acc += w; }
};

/// y[0 .. padded_out) += W·x, tile by tile.
template <class Inputs>
[[gnu::always_inline]] inline void product(const DenseLayer& layer, const Inputs& at, float* y) {
    for (size_t t = 0; t < layer.padded_out(); t += DenseLayer::tile) {
        const float* block = layer.tiles.data() + t * layer.in;
        switch (layer.tile_width(t) / 8) {
            case 4: tile_product<4>(block, at, y + t); break;
            case 3: tile_product<3>(block, at, y + t); break;
            case 2: tile_product<2>(block, at, y + t); break;
            default: tile_product<1>(block, at, y + t); break;
        }
    }
}

__attribute__((target_clones("arch=x86-64-v3", "default")))
void product_all(const DenseLayer& layer, const float* x, float* y) {
    product(layer, AllInputs{x, layer.in}, y);
}

__attribute__((target_clones("arch=x86-64-v3", "default")))
void product_listed(const DenseLayer& layer, const uint32_t* indices, const float* values, size_t count, float* y) {
    product(layer, ListedInputs{indices, values, count}, y);
}

__attribute__((target_clones("arch=x86-64-v3", "default")))
void product_ones(const DenseLayer& layer, const uint32_t* indices, size_t count, float* y) {
    product(layer, ListedOnes{indices, count}, y);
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
    product_all(layer, x.data(), y.data());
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
    product_listed(layer, listed.indices.data(), listed.values.data(), listed.indices.size(), y.data());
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
    product_ones(layer, inputs.data(), inputs.size(), acc.data());
    acc.resize(layer.out);
}

}  // namespace kz
