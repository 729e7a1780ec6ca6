/*
 * Compares each policy kind with a plain layer-by-layer evaluation on small random networks, so
 * the shortcuts of the input stage must give the same logits as full matrix products. The networks
 * come from fixed seeds and repeat from run to run. Other tests feed wrong dimensions and faulty
 * tensors, and check both ways of picking an action; the sampling tests use statistical bounds,
 * because they do not seed the generator they draw from.
 */
#include "models/policy_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "common/abort.hpp"
#include "models/policy_testing.hpp"

namespace kz {
namespace {

using testing::f32_tensor;
using testing::put_layer;
using testing::random_mlp;
using testing::random_values;

/// Plain reference: y = W·x + b with W row-major [out, in].
std::vector<float> dense_ref(const Tensor& w, const Tensor& b, const std::vector<float>& x) {
    const size_t out = w.shape[0], in = w.shape[1];
    std::vector<float> y(out);
    for (size_t r = 0; r < out; ++r) {
        // Summing in double keeps the reference's own rounding well below the tolerance used in
        // the comparison.
        double acc = b.f32(r);
        for (size_t i = 0; i < in; ++i) acc += double(w.f32(r * in + i)) * x[i];
        y[r] = float(acc);
    }
    return y;
}

std::vector<float> reference(const TensorMap& m, std::vector<float> x, std::initializer_list<const char*> layers,
                             bool relu) {
    size_t l = 0;
    for (const char* name : layers) {
        x = dense_ref(m.at(std::string(name) + ".weight"), m.at(std::string(name) + ".bias"), x);
        // The counter moves before the test, so the last layer's output stays raw: of three
        // layers, the first two are activated.
        if (++l < layers.size())
            for (float& v : x) v = relu ? std::max(v, 0.0f) : std::tanh(v);
    }
    return x;
}

void expect_close(std::span<const float> got, const std::vector<float>& want) {
    // A size mismatch ends this helper before the loop could index past the shorter sequence.
    ASSERT_EQ(got.size(), want.size());
    // The tolerance grows with the wanted value but never drops below 1e-4, so logits near zero do
    // not need an exact match; a wanted 3 allows 4e-4.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4f * (1 + std::fabs(want[i]))) << i;
}

TEST(PolicyModel, LinearFunctionKindMatchesDenseEvaluation) {
    std::mt19937 rng(1);
    auto map = random_mlp(9, 16, 8, 5, rng);
    auto model = build_policy(PolicyKind::LinearFunction, map).value();
    std::vector<float> obs = {1, 0, 1, 0, 1, 1, 0, 0, 1};
    expect_close(forward(model, std::span<const float>(obs)), reference(map, obs, {"0", "2", "4"}, false));
}

TEST(PolicyModel, PermutationKindEqualsDenseOnShiftedOneHot) {
    std::mt19937 rng(2);
    const size_t m = 5;
    auto map = random_mlp(m * m, 16, 8, 6, rng);
    auto model = build_policy(PolicyKind::Permutation, map).value();
    std::vector<uint64_t> sigma = {3, 0, 4, 1, 2};
    // Spells out the input that the policy only implies: -0.5 everywhere and 0.5 at the ones. For
    // j = 2, sigma is 4, so index 2 * 5 + 4 = 14 is raised.
    std::vector<float> x(m * m, -0.5f);
    for (size_t j = 0; j < m; ++j) x[j * m + sigma[j]] = 0.5f;
    expect_close(forward(model, std::span<const uint64_t>(sigma)), reference(map, x, {"0", "2", "4"}, false));
}

TEST(PolicyModel, PauliKindSumsActiveColumnsAndTreatsMissingInputsAsZero) {
    std::mt19937 rng(3);
    auto map = random_mlp(12, 16, 8, 4, rng);
    auto model = build_policy(PolicyKind::Pauli, map).value();
    std::vector<uint8_t> obs = {1, 0, 0, 1, 1, 2, 0, 1};  // a 2 does not count; entries 8..11 are missing
    std::vector<float> x(12, 0.0f);
    for (size_t k : {0, 3, 4, 7}) x[k] = 1.0f;
    expect_close(forward(model, std::span<const uint8_t>(obs)), reference(map, x, {"0", "2", "4"}, true));
}

TEST(PolicyModel, CliffordStemEqualsConvolutionThenDense) {
    std::mt19937 rng(4);
    const size_t n = 3;
    TensorMap map;
    auto w = random_values(64, rng), beta = random_values(16, rng);
    map["0.weight"] = f32_tensor({16, 4, 1, 1}, w);
    map["0.bias"] = f32_tensor({16}, beta);
    // The first dense layer must take the whole stem output, 16 * 3 * 3 = 144 values for this
    // grid.
    put_layer(map, "3", 12, 16 * n * n, random_values(12 * 16 * n * n, rng), random_values(12, rng));
    put_layer(map, "5", 8, 12, random_values(96, rng), random_values(8, rng));
    put_layer(map, "7", 11, 8, random_values(88, rng), random_values(11, rng));
    auto model = build_policy(PolicyKind::Clifford, map, n).value();
    // The codes include 0 and 15, both ends of the table, and repeat 9 in three places, so equal
    // cells at different positions are covered too.
    std::vector<uint64_t> cells = {9, 0, 15, 6, 9, 11, 0, 14, 9};
    std::vector<float> stem(16 * n * n);
    for (size_t k = 0; k < 16; ++k)
        for (size_t cell = 0; cell < n * n; ++cell) {
            float pre = beta[k];
            // Bit c of the code selects the sign for weight c: code 9 has bits 0 and 3 set, so the
            // four weights are multiplied by 0.5, -0.5, -0.5 and 0.5.
            for (size_t c = 0; c < 4; ++c) pre += w[k * 4 + c] * (((cells[cell] >> c) & 1) - 0.5f);
            stem[k * n * n + cell] = std::max(pre, 0.0f);
        }
    expect_close(forward(model, std::span<const uint64_t>(cells)), reference(map, stem, {"3", "5", "7"}, false));

    // Code 0 gives beta - 0.5 * sum(w); code 15 gives beta + 0.5 * sum(w).
    for (size_t k = 0; k < 16; ++k) {
        const float sum = w[k * 4] + w[k * 4 + 1] + w[k * 4 + 2] + w[k * 4 + 3];
        EXPECT_NEAR(model.stem.base[k], beta[k] - 0.5f * sum, 1e-6f);
        EXPECT_NEAR(model.stem.base[k] + model.stem.table[15][k], beta[k] + 0.5f * sum, 1e-6f);
    }
    // A short grid keeps the base for missing cells; a non-zero cell past N*N aborts.
    std::vector<uint64_t> short_grid = {9, 0, 15};
    std::vector<uint64_t> padded = {9, 0, 15, 0, 0, 0, 0, 0, 0};
    auto short_logits = forward(model, std::span<const uint64_t>(short_grid));
    // The logits are copied because the next evaluation on this thread reuses the buffer behind
    // the span.
    std::vector<float> a(short_logits.begin(), short_logits.end());
    expect_close(forward(model, std::span<const uint64_t>(padded)), a);
    std::vector<uint64_t> long_grid(10, 0);
    long_grid[9] = 1;
    EXPECT_THROW(forward(model, std::span<const uint64_t>(long_grid)), Abort);
    // With the surplus cell back at zero, the next abort can only come from code 16, the first
    // value that does not fit in four bits.
    long_grid[9] = 0;
    long_grid[0] = 16;
    EXPECT_THROW(forward(model, std::span<const uint64_t>(long_grid)), Abort);
}

TEST(PolicyModel, DimensionFaultsAbort) {
    std::mt19937 rng(5);
    auto lf = build_policy(PolicyKind::LinearFunction, random_mlp(9, 4, 4, 5, rng)).value();
    // One value short of the nine inputs. This kind aborts on that, whereas the pauli kind reads
    // missing entries as zero.
    std::vector<float> eight(8, 0.0f);
    EXPECT_THROW(forward(lf, std::span<const float>(eight)), Abort);
    auto perm = build_policy(PolicyKind::Permutation, random_mlp(9, 4, 4, 3, rng)).value();
    std::vector<uint64_t> too_long = {0, 1, 2, 3};  // one-hot index 3*4+3 = 15 >= 9
    EXPECT_THROW(forward(perm, std::span<const uint64_t>(too_long)), Abort);
    auto pauli = build_policy(PolicyKind::Pauli, random_mlp(4, 4, 4, 3, rng)).value();
    std::vector<uint8_t> bits = {0, 0, 0, 0, 1};
    EXPECT_THROW(forward(pauli, std::span<const uint8_t>(bits)), Abort);
    bits[4] = 0;  // inactive inputs beyond the layer are ignored
    EXPECT_NO_THROW(forward(pauli, std::span<const uint8_t>(bits)));
}

TEST(PolicyModel, BuildReportsTensorFaults) {
    std::mt19937 rng(6);
    auto map = random_mlp(4, 4, 4, 3, rng);
    // Layers are looked up in order, so "0" and "2" build without trouble before the missing bias
    // is met.
    map.erase("4.bias");
    EXPECT_EQ(build_policy(PolicyKind::Pauli, map).error(), "Bias 4.bias not found");
    map = random_mlp(4, 4, 4, 3, rng);
    // Sixteen elements is the right number for a 4 by 4 weight, so the rank is the only thing
    // wrong.
    map["2.weight"] = f32_tensor({16}, std::vector<float>(16, 0.0f));
    EXPECT_NE(build_policy(PolicyKind::Pauli, map).error().find("rank 2"), std::string::npos);
    map = random_mlp(4, 4, 4, 3, rng);
    // Only the type label changes and the bytes keep their length, so the error must come from the
    // dtype check.
    map["0.bias"].dtype = "F16";
    EXPECT_NE(build_policy(PolicyKind::Pauli, map).error().find("F32"), std::string::npos);
}

TEST(ArgmaxFirst, PicksTheFirstMaximum) {
    EXPECT_EQ(argmax_first(std::vector<float>{1.0f, 3.0f, 3.0f}), 1u);
    EXPECT_EQ(argmax_first(std::vector<float>{2.0f}), 0u);
    // A leading NaN stays chosen because 5 does not compare greater than it; the next case shows a
    // NaN in the middle being skipped.
    EXPECT_EQ(argmax_first(std::vector<float>{NAN, 5.0f}), 0u);
    EXPECT_EQ(argmax_first(std::vector<float>{1.0f, NAN, 2.0f}), 2u);
    EXPECT_THROW(argmax_first(std::vector<float>{}), Abort);
}

TEST(GumbelSample, FrequenciesMatchSoftmax) {
    const std::vector<float> logits = {0.0f, 1.0f, -1.0f, 0.5f};
    double total = 0;
    std::vector<double> p;
    for (float l : logits) total += std::exp(l);
    for (float l : logits) p.push_back(std::exp(l) / total);
    const int draws = 200000;
    std::vector<int> counts(logits.size());
    for (int i = 0; i < draws; ++i) ++counts[gumbel_sample(logits)];
    for (size_t k = 0; k < logits.size(); ++k) {
        // The hits of one output follow a binomial distribution. Logit 1.0 has a probability of
        // about 0.474, so about 94800 hits are expected and the allowed distance is about 1340.
        const double sd = std::sqrt(draws * p[k] * (1 - p[k]));
        EXPECT_NEAR(counts[k], draws * p[k], 6 * sd) << k;  // six standard deviations: a miss in ~1e9
    }
}

TEST(GumbelSample, DominantLogitWinsPracticallyAlways) {
    // A uniform draw of exactly 0 (one chance in 2^23) gives its output a noise of minus
    // infinity, so even a logit 50 above the rest can lose once in millions of draws.
    const std::vector<float> logits = {0.0f, 50.0f, 0.0f};
    const int draws = 10000;
    int wins = 0;
    for (int i = 0; i < draws; ++i) wins += gumbel_sample(logits) == 1u;
    // Two losses are tolerated, so a rare zero draw does not fail the test.
    EXPECT_GE(wins, draws - 2);
}

}  // namespace
}  // namespace kz
