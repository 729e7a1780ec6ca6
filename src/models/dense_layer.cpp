#include "models/dense_layer.hpp"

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
    layer.columns.resize(layer.in * layer.out);
    for (size_t r = 0; r < layer.out; ++r)
        for (size_t i = 0; i < layer.in; ++i) layer.columns[i * layer.out + r] = weight.f32(r * layer.in + i);
    layer.bias.resize(bias.shape[0]);
    for (size_t r = 0; r < layer.bias.size(); ++r) layer.bias[r] = bias.f32(r);
    return layer;
}

__attribute__((target_clones("avx2,fma", "default")))
static void accumulate_columns(const float* columns, const float* x, size_t in, size_t out, float* y) {
    for (size_t i = 0; i < in; ++i) {
        const float xi = x[i];
        const float* col = columns + i * out;
        for (size_t r = 0; r < out; ++r) y[r] += col[r] * xi;
    }
}

void apply_dense(const DenseLayer& layer, std::span<const float> x, std::vector<float>& y) {
    if (x.size() != layer.in)
        abort_with("dense layer: input has " + std::to_string(x.size()) + " entries, expected " +
                   std::to_string(layer.in));
    if (layer.bias.size() != layer.out)
        abort_with("dense layer: bias has " + std::to_string(layer.bias.size()) + " entries, expected " +
                   std::to_string(layer.out));
    y.assign(layer.out, 0.0f);
    accumulate_columns(layer.columns.data(), x.data(), layer.in, layer.out, y.data());
    for (size_t r = 0; r < layer.out; ++r) y[r] += layer.bias[r];
}

void add_column(const DenseLayer& layer, size_t i, std::span<float> acc) {
    const float* col = layer.column(i);
    for (size_t r = 0; r < layer.out; ++r) acc[r] += col[r];
}

}  // namespace kz
