#pragma once
/// Policy networks: an input stage, dense layers, and an activation between
/// consecutive layers. One kind per synthesis family.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "models/dense_layer.hpp"
#include "models/weight_store.hpp"

namespace kz {

enum class PolicyKind {
    LinearFunction,  ///< float observation, dense "0", tanh, "2", tanh, "4"
    Permutation,     ///< one-hot permutation fed as bit - 0.5, tanh between layers
    Pauli,           ///< bits fed as 0/1, ReLU between layers
    Clifford,        ///< 1x1 convolution stem over a grid of 4-bit codes, then "3", tanh, "5", tanh, "7"
};

/// The clifford input stage as a table: a cell's 16 stem outputs depend only
/// on its code, so pre[k] = base[k] + table[code][k].
struct ConvStem {
    std::array<std::array<float, 16>, 16> table{};  ///< [code][k] = sum of w[k][c] over the set bits c of code
    std::array<float, 16> base{};                   ///< beta[k] - 0.5 * table[15][k]
    size_t grid_side = 0;                           ///< N; the stem yields 16 * N * N values
};

struct PolicyModel {
    PolicyKind kind = PolicyKind::LinearFunction;
    std::vector<DenseLayer> layers;  ///< every dense layer, first to last
    std::vector<float> first_bias;   ///< permutation: b - 0.5 * row sums of W; pauli: b
    ConvStem stem;                   ///< clifford only

    size_t output_count() const { return layers.empty() ? 0 : layers.back().out; }
    size_t input_count() const { return layers.empty() ? 0 : layers.front().in; }
};

/// Builds a policy of `kind` from a parsed blob, looking up its layers in
/// order ("0", "2", "4", or "0", "3", "5", "7" for the clifford kind, which is
/// prepared for a grid of side `grid_side`). The first error met is returned.
Result<PolicyModel> build_policy(PolicyKind kind, const TensorMap& tensors, size_t grid_side = 0);

/// Finds, parses and builds an embedded policy in one step.
Result<PolicyModel> load_policy(ModelFamily family, std::string_view key, PolicyKind kind, size_t grid_side = 0);

// The logits returned by `forward` live in per-thread scratch space: they stay
// valid until the next `forward` call on the same thread.

/// Logits of a linear-function policy for a float observation.
std::span<const float> forward(const PolicyModel& model, std::span<const float> observation);
/// Logits for a permutation (one-hot index j * m + sigma[j], m = sigma.size())
/// or, for the clifford kind, for a grid of cell codes (cell a = position a).
std::span<const float> forward(const PolicyModel& model, std::span<const uint64_t> observation);
/// Logits of a pauli policy; only entries equal to 1 count, missing entries count as 0.
std::span<const float> forward(const PolicyModel& model, std::span<const uint8_t> observation);

/// Index of the first maximal logit (a later index wins only when strictly greater).
size_t argmax_first(std::span<const float> logits);

/// Gumbel-max sample: index k with probability softmax(logits)_k.
size_t gumbel_sample(std::span<const float> logits);

}  // namespace kz
