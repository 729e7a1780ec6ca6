#pragma once
/// A dense layer y = W·x + b of 32-bit floats.

#include <span>
#include <vector>

#include "common/result.hpp"
#include "models/weight_store.hpp"

namespace kz {

struct DenseLayer {
    size_t in = 0;
    size_t out = 0;
    /// W stored column by column: column i (the weights of input i) occupies
    /// [i * out, (i + 1) * out). Binary input stages add whole columns, and
    /// the dense product accumulates column by column, so both stream memory.
    std::vector<float> columns;
    std::vector<float> bias;

    const float* column(size_t i) const { return columns.data() + i * out; }
};

/// From a 2-D F32 weight [out, in] and a 1-D F32 bias.
Result<DenseLayer> build_dense_layer(const Tensor& weight, const Tensor& bias);

/// y = W·x + b. Aborts when x has not `in` entries or the bias not `out`.
void apply_dense(const DenseLayer& layer, std::span<const float> x, std::vector<float>& y);

/// acc[r] += column(i)[r] for every r; the inner loop of the binary input stages.
void add_column(const DenseLayer& layer, size_t i, std::span<float> acc);

}  // namespace kz
