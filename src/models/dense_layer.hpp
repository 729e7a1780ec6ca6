#pragma once
/// A dense layer y = W·x + b of 32-bit floats.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "models/weight_store.hpp"

namespace kz {

struct DenseLayer {
    /// Outputs per tile: a tile's accumulators stay in registers while every
    /// input streams past, so the product reads each weight exactly once.
    static constexpr size_t tile = 32;
    /// Float weight bytes above which a layer is held in half precision when that is lossless.
    /// Smaller layers stay in a core's L2 cache (1 MiB where we measure), where a step is bound by
    /// its arithmetic and converting halves only adds to it; larger ones stream from further out,
    /// where half the bytes is up to a third less time.
    static constexpr size_t half_precision_above = size_t{1} << 20;

    size_t in = 0;
    size_t out = 0;
    /// W in tiles of consecutive outputs, padded with zero weights to a
    /// multiple of 8 outputs. The tile that starts at output t has width
    /// w = tile_width(t) and occupies [t * in, (t + w) * in): the weight of
    /// output t + k for input i sits at t * in + i * w + k.
    /// Held as half-precision bit patterns in `halves` when the layer is larger
    /// than half_precision_above and every weight is exactly a finite
    /// half-precision value (as the exported weights are), which halves the
    /// bytes a product streams; otherwise as floats in `tiles`.
    std::vector<float> tiles;
    std::vector<uint16_t> halves;
    std::vector<float> bias;

    size_t padded_out() const { return (out + 7) / 8 * 8; }
    size_t tile_width(size_t t) const { return std::min(tile, padded_out() - t); }
    bool half_precision() const { return !halves.empty(); }
    /// Bytes of one stored weight.
    size_t weight_size() const { return half_precision() ? sizeof(uint16_t) : sizeof(float); }
    /// Bytes of every stored weight, padding included.
    size_t weight_bytes() const { return padded_out() * in * weight_size(); }
    /// W[r][i].
    float weight(size_t r, size_t i) const;
};

/// From a 2-D F32 weight [out, in] and a 1-D F32 bias.
Result<DenseLayer> build_dense_layer(const Tensor& weight, const Tensor& bias);

/// y = W·x + b. Aborts when x has not `in` entries or the bias not `out`.
void apply_dense(const DenseLayer& layer, std::span<const float> x, std::vector<float>& y);

/// The same product over the non-zero entries of x only, for inputs that are
/// mostly zeros (binary observations); equal to apply_dense for finite weights.
void apply_dense_skipping_zeros(const DenseLayer& layer, std::span<const float> x, std::vector<float>& y);

/// acc[r] = start[r] + W[r][i] over the listed inputs i, added in the order listed: the binary
/// input stages, whose inputs equal to 1 add their weight columns. Aborts when `start` has not
/// `out` entries or an input is not below `in`.
void add_columns(const DenseLayer& layer, std::span<const float> start, std::span<const uint32_t> inputs,
                 std::vector<float>& acc);

}  // namespace kz
