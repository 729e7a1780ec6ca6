// The policy networks' arithmetic: every embedded model against a plain evaluation of its tensors
// (whatever weights are embedded). Faster layers must round exactly as the formulas do: each output
// sums the same terms in the same order, with no fused multiply-add.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>

#include "models/embedded.hpp"
#include "models/policy_model.hpp"
#include "models/tanh.hpp"

namespace kz {
namespace {

struct Matrix {
    size_t out = 0, in = 0;
    std::vector<float> w, b;
    float at(size_t r, size_t i) const { return w[r * in + i]; }
};

Matrix matrix_of(const TensorMap& tensors, const std::string& layer) {
    const auto [weight, bias] = layer_tensors(tensors, layer).value();
    Matrix m{weight->shape[0], weight->element_count() / weight->shape[0], {}, {}};
    for (size_t k = 0; k < weight->element_count(); ++k) m.w.push_back(weight->f32(k));
    for (size_t k = 0; k < bias->element_count(); ++k) m.b.push_back(bias->f32(k));
    return m;
}

/// y_r = (sum over i of W[r][i] x_i, i ascending) + b_r.
std::vector<float> dense(const Matrix& m, const std::vector<float>& x) {
    std::vector<float> y(m.out);
    for (size_t r = 0; r < m.out; ++r) {
        float s = 0.0f;
        for (size_t i = 0; i < m.in; ++i) s += m.at(r, i) * x[i];
        y[r] = s + m.b[r];
    }
    return y;
}

void relu(std::vector<float>& v) {
    for (float& x : v) x = x > 0.0f ? x : 0.0f;
}

/// The hidden layers and the logits after the first layer's activated output `x`.
std::vector<float> rest(PolicyKind kind, const TensorMap& tensors, std::vector<float> x,
                        std::initializer_list<const char*> layers) {
    size_t left = layers.size();
    for (const char* name : layers) {
        x = dense(matrix_of(tensors, name), x);
        if (--left > 0) kind == PolicyKind::Pauli ? relu(x) : tanh_in_place(x);
    }
    return x;
}

/// acc_r = b'_r, then the columns of the ones added in ascending order.
std::vector<float> listed_columns(const Matrix& m, std::vector<float> acc, const std::vector<size_t>& ones) {
    for (size_t r = 0; r < m.out; ++r)
        for (size_t i : ones) acc[r] += m.at(r, i);
    return acc;
}

std::vector<float> reference_linear(const TensorMap& t, const std::vector<float>& x) {
    const Matrix first = matrix_of(t, "0");
    std::vector<float> y(first.out);
    for (size_t r = 0; r < first.out; ++r) {
        float s = 0.0f;
        for (size_t i = 0; i < first.in; ++i)
            if (x[i] != 0.0f) s += first.at(r, i) * x[i];
        y[r] = s + first.b[r];
    }
    tanh_in_place(y);
    return rest(PolicyKind::LinearFunction, t, y, {"2", "4"});
}

std::vector<float> reference_permutation(const TensorMap& t, const std::vector<uint64_t>& sigma) {
    const Matrix first = matrix_of(t, "0");
    std::vector<float> acc = first.b;
    for (size_t r = 0; r < first.out; ++r) {
        float row = 0.0f;
        for (size_t i = 0; i < first.in; ++i) row += first.at(r, i);
        acc[r] -= 0.5f * row;
    }
    std::vector<size_t> ones;
    for (size_t j = 0; j < sigma.size(); ++j) ones.push_back(j * sigma.size() + sigma[j]);
    acc = listed_columns(first, acc, ones);
    tanh_in_place(acc);
    return rest(PolicyKind::Permutation, t, acc, {"2", "4"});
}

std::vector<float> reference_pauli(const TensorMap& t, const std::vector<uint8_t>& bits) {
    const Matrix first = matrix_of(t, "0");
    std::vector<size_t> ones;
    for (size_t k = 0; k < bits.size(); ++k)
        if (bits[k] == 1) ones.push_back(k);
    std::vector<float> acc = listed_columns(first, first.b, ones);
    relu(acc);
    return rest(PolicyKind::Pauli, t, acc, {"2", "4"});
}

std::vector<float> reference_clifford(const TensorMap& t, const std::vector<uint64_t>& codes) {
    const Matrix stem = matrix_of(t, "0");  // [16, 4, 1, 1] read as 16 x 4
    const size_t n2 = codes.size();
    std::vector<float> x(16 * n2);
    for (size_t k = 0; k < 16; ++k) {
        float all = 0.0f;
        for (size_t c = 0; c < 4; ++c) all += stem.at(k, c);
        const float base = stem.b[k] - 0.5f * all;
        for (size_t cell = 0; cell < n2; ++cell) {
            float bits = 0.0f;
            for (size_t c = 0; c < 4; ++c)
                if (codes[cell] & (uint64_t{1} << c)) bits += stem.at(k, c);
            x[k * n2 + cell] = codes[cell] == 0 ? base : base + bits;
        }
    }
    relu(x);
    return rest(PolicyKind::Clifford, t, x, {"3", "5", "7"});
}

struct FamilyBlobs {
    std::string name;
    PolicyKind kind;
    std::function<std::span<const EmbeddedBlob>()> blobs;
};

void PrintTo(const FamilyBlobs& f, std::ostream* os) { *os << f.name; }

class EmbeddedModels : public ::testing::TestWithParam<FamilyBlobs> {};

TEST_P(EmbeddedModels, ForwardRoundsAsThePlainFormulas) {
    const FamilyBlobs& family = GetParam();
    std::mt19937_64 rng(7);
    ASSERT_FALSE(family.blobs().empty());
    for (const EmbeddedBlob& blob : family.blobs()) {
        const TensorMap tensors = load_weight_blob(blob.bytes).value();
        const bool clifford = family.kind == PolicyKind::Clifford;
        const size_t in = matrix_of(tensors, clifford ? "3" : "0").in;
        const size_t side = clifford ? static_cast<size_t>(std::lround(std::sqrt(in / 16.0))) : 0;
        const PolicyModel model = build_policy(family.kind, tensors, side).value();
        for (int draw = 0; draw < 4; ++draw) {
            std::vector<float> want, got;
            auto keep = [&got](std::span<const float> logits) { got.assign(logits.begin(), logits.end()); };
            if (family.kind == PolicyKind::LinearFunction) {
                std::vector<float> x(in);
                for (float& v : x) v = static_cast<float>(rng() % 2);
                want = reference_linear(tensors, x);
                keep(forward(model, std::span<const float>(x)));
            } else if (family.kind == PolicyKind::Permutation) {
                std::vector<uint64_t> sigma(static_cast<size_t>(std::lround(std::sqrt(in))));
                std::iota(sigma.begin(), sigma.end(), uint64_t{0});
                for (size_t j = sigma.size(); j > 1; --j) std::swap(sigma[j - 1], sigma[rng() % j]);
                want = reference_permutation(tensors, sigma);
                keep(forward(model, std::span<const uint64_t>(sigma)));
            } else if (family.kind == PolicyKind::Pauli) {
                // Sparse and dense observations, the first shorter than the layer.
                std::vector<uint8_t> bits(draw == 0 ? in - 3 : in);
                for (uint8_t& b : bits) b = rng() % (draw % 2 ? 2 : 5) == 0;
                want = reference_pauli(tensors, bits);
                keep(forward(model, std::span<const uint8_t>(bits)));
            } else {
                std::vector<uint64_t> codes(side * side);
                for (uint64_t& c : codes) c = draw == 0 ? 0 : rng() % 16;
                want = reference_clifford(tensors, codes);
                keep(forward(model, std::span<const uint64_t>(codes)));
            }
            ASSERT_EQ(got.size(), want.size()) << blob.key;
            for (size_t k = 0; k < want.size(); ++k)
                ASSERT_EQ(std::bit_cast<uint32_t>(got[k]), std::bit_cast<uint32_t>(want[k]))
                    << blob.key << " draw " << draw << " logit " << k << ": " << got[k] << " against " << want[k];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, EmbeddedModels,
                         ::testing::Values(FamilyBlobs{"linear_function", PolicyKind::LinearFunction,
                                                       embedded::linear_function_blobs},
                                           FamilyBlobs{"permutation", PolicyKind::Permutation, embedded::permutation_blobs},
                                           FamilyBlobs{"pauli", PolicyKind::Pauli, embedded::pauli_blobs},
                                           FamilyBlobs{"clifford", PolicyKind::Clifford, embedded::clifford_blobs}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kz
