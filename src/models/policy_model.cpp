/*
 * Turns named weight tensors into a policy network, evaluates it into logits, and picks an action
 * from them by maximum or by random draw. Building folds the constant part of the input stage into
 * a bias or a lookup table, so an evaluation adds up only the active inputs or non-zero cells
 * before a shared loop runs the remaining dense layers. The work happens in buffers owned by the
 * thread, and the returned logits point into them.
 */
#include "models/policy_model.hpp"

#include <cmath>

#include "common/abort.hpp"
#include "models/tanh.hpp"
#include "models/thread_random.hpp"

namespace kz {

namespace {

enum class Activation { Tanh, Relu };

Activation activation_of(PolicyKind kind) { return kind == PolicyKind::Pauli ? Activation::Relu : Activation::Tanh; }

void activate(Activation a, std::vector<float>& v) {
    if (a == Activation::Tanh) {
        tanh_in_place(v);
    } else {
        for (float& x : v) x = x > 0.0f ? x : 0.0f;  // NaN gives 0
    }
}

/// Per-thread buffers, so a step allocates nothing once warmed up.
struct Scratch {
    std::vector<float> a, b;
    std::vector<uint32_t> ones;  ///< the active inputs of a binary input stage
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

/// Runs the dense layers from `first` on, starting from the activated `x`.
std::span<const float> run_layers(const PolicyModel& model, size_t first, std::vector<float>& x, std::vector<float>& y) {
    const Activation act = activation_of(model.kind);
    for (size_t l = first; l < model.layers.size(); ++l) {
        apply_dense(model.layers[l], x, y);
        // The last layer stays without activation because its output is the logits: with three
        // layers and first = 1, only l = 1 is activated.
        if (l + 1 < model.layers.size()) activate(act, y);
        // Swapping the vectors makes this output the next input, so the result ends up in x
        // however many layers ran; with no layers left, x is returned as it came.
        std::swap(x, y);
    }
    return x;
}

void require_kind(const PolicyModel& model, PolicyKind a, PolicyKind b) {
    if (model.kind != a && model.kind != b) abort_with("policy evaluated with an observation of another kind");
}

void check_first_bias(const PolicyModel& model) {
    if (model.first_bias.size() != model.layers.front().out)
        abort_with("dense layer: bias has " + std::to_string(model.first_bias.size()) + " entries, expected " +
                   std::to_string(model.layers.front().out));
}

std::span<const float> forward_grid(const PolicyModel& model, std::span<const uint64_t> cells) {
    const size_t n2 = model.stem.grid_side * model.stem.grid_side;
    // Cells past the grid are accepted as long as they are zero; a grid that is too short is
    // handled by the loop bound further down.
    for (size_t a = n2; a < cells.size(); ++a)
        if (cells[a] != 0) abort_index("grid cell", a, n2);
    Scratch& s = scratch();
    // Values are grouped by stem output, not by cell: output k of a cell sits at k * n2 + cell,
    // the order the next dense layer reads. On a grid of side 3, output 2 of cell 4 is at 2 * 9 +
    // 4 = 22.
    s.a.resize(16 * n2);
    for (size_t k = 0; k < 16; ++k) {
        float* row = s.a.data() + k * n2;
        const float base = model.stem.base[k];
        for (size_t cell = 0; cell < n2; ++cell) row[cell] = base;
    }
    for (size_t cell = 0; cell < n2 && cell < cells.size(); ++cell) {
        const uint64_t code = cells[cell];
        // The table row of code 0 is all zeros, so the base already holds the cell's final value.
        if (code == 0) continue;
        if (code > 15) abort_with("block code out of range: " + std::to_string(code));
        for (size_t k = 0; k < 16; ++k) s.a[k * n2 + cell] += model.stem.table[code][k];
    }
    // The stem is followed by ReLU, although the dense layers of this kind use tanh.
    for (float& v : s.a) v = v > 0.0f ? v : 0.0f;
    return run_layers(model, 0, s.a, s.b);
}

std::span<const float> forward_permutation(const PolicyModel& model, std::span<const uint64_t> sigma) {
    const DenseLayer& first = model.layers.front();
    check_first_bias(model);
    Scratch& s = scratch();
    s.ones.clear();
    const uint64_t m = sigma.size();
    for (uint64_t j = 0; j < m; ++j) {
        // Comparing with first.in - sigma[j] avoids adding before the bound is known, and the
        // first test keeps that subtraction from wrapping. With m = 4, in = 9, j = 2 and sigma[j]
        // = 2, 8 >= 7 aborts and reports index 10.
        if (sigma[j] >= first.in || j * m >= first.in - sigma[j]) abort_index("one-hot input", j * m + sigma[j], first.in);
        s.ones.push_back(static_cast<uint32_t>(j * m + sigma[j]));
    }
    // The bias already counts each input as -0.5, so adding a column once lifts that input to 0.5.
    add_columns(first, model.first_bias, s.ones, s.a);
    activate(Activation::Tanh, s.a);
    return run_layers(model, 1, s.a, s.b);
}

}  // namespace

Result<PolicyModel> build_policy(PolicyKind kind, const TensorMap& tensors, size_t grid_side) {
    PolicyModel model;
    model.kind = kind;
    const bool clifford = kind == PolicyKind::Clifford;
    static constexpr std::string_view mlp_layers[] = {"0", "2", "4"};
    static constexpr std::string_view clifford_layers[] = {"0", "3", "5", "7"};
    std::span<const std::string_view> names =
        clifford ? std::span<const std::string_view>(clifford_layers) : std::span<const std::string_view>(mlp_layers);
    for (size_t l = 0; l < names.size(); ++l) {
        auto found = layer_tensors(tensors, names[l]);
        if (!found) return error(found.error());
        const auto [weight, bias] = *found;
        // The clifford stem becomes a table and is not added to the layers, so layers.front() is
        // layer "3" for this kind.
        if (clifford && l == 0) {
            if (weight->dtype != "F32" || bias->dtype != "F32" || weight->element_count() != 64 ||
                bias->element_count() != 16 || weight->shape.empty() || weight->shape[0] != 16)
                return error("convolution stem: expected an F32 weight [16, 4, 1, 1] and bias [16]");
            for (size_t code = 0; code < 16; ++code)
                for (size_t k = 0; k < 16; ++k) {
                    float sum = 0.0f;
                    // Code 5 has bits 0 and 2 set, so its entry is w[k][0] + w[k][2].
                    for (size_t c = 0; c < 4; ++c)
                        if (code & (size_t{1} << c)) sum += weight->f32(k * 4 + c);
                    model.stem.table[code][k] = sum;
                }
            // Stem bits count as bit - 0.5. Row 15 holds the sum of all four weights, so half of
            // it is taken off once here and the table can add whole weights.
            for (size_t k = 0; k < 16; ++k) model.stem.base[k] = bias->f32(k) - 0.5f * model.stem.table[15][k];
            model.stem.grid_side = grid_side;
            continue;
        }
        auto layer = build_dense_layer(*weight, *bias);
        if (!layer) return error(layer.error());
        model.layers.push_back(std::move(*layer));
    }
    if (kind == PolicyKind::Permutation || kind == PolicyKind::Pauli) {
        const DenseLayer& first = model.layers.front();
        model.first_bias = first.bias;
        if (kind == PolicyKind::Permutation) {
            // W·(x - 0.5) + b equals W·x + (b - 0.5 * row sum), so the shift is paid once at build
            // time. A row of weights 1, 2, 3 with bias 4 stores 4 - 3 = 1. The layer's own bias
            // stays unshifted.
            for (size_t r = 0; r < first.out && r < model.first_bias.size(); ++r) {
                float row_sum = 0.0f;
                for (size_t i = 0; i < first.in; ++i) row_sum += first.weight(r, i);
                model.first_bias[r] -= 0.5f * row_sum;
            }
        }
    }
    return model;
}

Result<PolicyModel> load_policy(ModelFamily family, std::string_view key, PolicyKind kind, size_t grid_side) {
    auto blob = find_weight_blob(family, key);
    if (!blob) return error(blob.error());
    auto tensors = load_weight_blob(*blob);
    if (!tensors) return error(tensors.error());
    return build_policy(kind, *tensors, grid_side);
}

std::span<const float> forward(const PolicyModel& model, std::span<const float> observation) {
    require_kind(model, PolicyKind::LinearFunction, PolicyKind::LinearFunction);
    if (model.layers.empty()) abort_with("policy without layers");
    // The observation is a binary matrix: layer "0" needs only the columns of its ones.
    Scratch& s = scratch();
    apply_dense_skipping_zeros(model.layers.front(), observation, s.a);
    // With a single layer this output is already the logits, and run_layers then returns it
    // untouched.
    if (model.layers.size() > 1) activate(Activation::Tanh, s.a);
    return run_layers(model, 1, s.a, s.b);
}

std::span<const float> forward(const PolicyModel& model, std::span<const uint64_t> observation) {
    require_kind(model, PolicyKind::Permutation, PolicyKind::Clifford);
    return model.kind == PolicyKind::Clifford ? forward_grid(model, observation)
                                              : forward_permutation(model, observation);
}

std::span<const float> forward(const PolicyModel& model, std::span<const uint8_t> observation) {
    require_kind(model, PolicyKind::Pauli, PolicyKind::Pauli);
    const DenseLayer& first = model.layers.front();
    check_first_bias(model);
    Scratch& s = scratch();
    s.ones.clear();
    for (size_t k = 0; k < observation.size(); ++k) {
        if (observation[k] != 1) continue;
        // The bound is tested only for active entries, so a longer observation passes while its
        // surplus entries are not 1.
        if (k >= first.in) abort_index("binary input", k, first.in);
        s.ones.push_back(static_cast<uint32_t>(k));
    }
    add_columns(first, model.first_bias, s.ones, s.a);
    activate(Activation::Relu, s.a);
    return run_layers(model, 1, s.a, s.b);
}

size_t argmax_first(std::span<const float> logits) {
    if (logits.empty()) abort_with("argmax of empty logits");
    size_t best = 0;
    for (size_t i = 1; i < logits.size(); ++i)
        if (logits[i] > logits[best]) best = i;
    return best;
}

size_t gumbel_sample(std::span<const float> logits) {
    if (logits.empty()) abort_with("sample from empty logits");
    ThreadRandom& rng = thread_random();
    size_t best = 0;
    float best_z = 0.0f;
    for (size_t k = 0; k < logits.size(); ++k) {
        const float u = rng.uniform_float();
        // The double logarithm turns a uniform draw into Gumbel noise; u = 0.5 adds about 0.37.
        // Each output needs its own draw for the winner to follow the softmax.
        const float z = logits[k] - std::log(-std::log(u));
        // The first output seeds best_z; starting from 0 instead would leave index 0 chosen
        // whenever no z is positive.
        if (k == 0 || z > best_z) {
            best = k;
            best_z = z;
        }
    }
    return best;
}

}  // namespace kz

