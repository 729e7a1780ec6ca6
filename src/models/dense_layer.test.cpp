#include "models/dense_layer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "common/abort.hpp"
#include "models/policy_testing.hpp"

namespace kz {
namespace {

using testing::f32_tensor;
using testing::random_values;

struct Shape {
    size_t out, in;
};

/// Row-major reference in double.
std::vector<float> reference(const std::vector<float>& w, const std::vector<float>& b, const std::vector<float>& x) {
    std::vector<float> y(b.size());
    for (size_t r = 0; r < b.size(); ++r) {
        double acc = 0;
        for (size_t i = 0; i < x.size(); ++i) acc += double(w[r * x.size() + i]) * x[i];
        y[r] = float(acc + b[r]);
    }
    return y;
}

// Widths that fill whole tiles, leave partial tiles of 8, 16 or 24, or pad a few outputs.
const Shape shapes[] = {{1, 1}, {5, 9}, {8, 3}, {17, 256}, {32, 7}, {33, 2}, {70, 40}, {256, 512}};

TEST(DenseLayer, ProductsMatchTheRowMajorDefinition) {
    std::mt19937 rng(11);
    for (const Shape s : shapes) {
        const auto w = random_values(s.out * s.in, rng), b = random_values(s.out, rng);
        auto layer = build_dense_layer(f32_tensor({s.out, s.in}, w), f32_tensor({s.out}, b)).value();
        ASSERT_EQ(layer.out, s.out);
        ASSERT_EQ(layer.in, s.in);
        auto x = random_values(s.in, rng);
        for (size_t i = 0; i < s.in; i += 3) x[i] = 0.0f;  // some zeros for the skipping form
        const auto want = reference(w, b, x);
        std::vector<float> dense, skipping;
        apply_dense(layer, x, dense);
        apply_dense_skipping_zeros(layer, x, skipping);
        ASSERT_EQ(dense.size(), s.out);
        ASSERT_EQ(skipping.size(), s.out);
        for (size_t r = 0; r < s.out; ++r) {
            const float tolerance = 1e-5f * (1.0f + float(s.in));
            EXPECT_NEAR(dense[r], want[r], tolerance) << s.out << "x" << s.in << " row " << r;
            EXPECT_NEAR(skipping[r], want[r], tolerance) << s.out << "x" << s.in << " row " << r;
            for (size_t i = 0; i < s.in; ++i) ASSERT_EQ(layer.weight(r, i), w[r * s.in + i]);
        }
    }
}

TEST(DenseLayer, AddColumnAddsOneInputsWeightsToEveryOutputAndNoMore) {
    std::mt19937 rng(12);
    for (const Shape s : shapes) {
        const auto w = random_values(s.out * s.in, rng), b = random_values(s.out, rng);
        auto layer = build_dense_layer(f32_tensor({s.out, s.in}, w), f32_tensor({s.out}, b)).value();
        const size_t i = s.in - 1;
        std::vector<float> acc(s.out + 1, 1.0f);
        add_column(layer, i, std::span<float>(acc.data(), s.out));
        for (size_t r = 0; r < s.out; ++r) EXPECT_FLOAT_EQ(acc[r], 1.0f + w[r * s.in + i]);
        EXPECT_EQ(acc[s.out], 1.0f);
    }
}

TEST(DenseLayer, ShapeFaultsAbort) {
    auto layer = build_dense_layer(f32_tensor({2, 3}, std::vector<float>(6, 1.0f)), f32_tensor({2}, {0, 0})).value();
    std::vector<float> y;
    EXPECT_THROW(apply_dense(layer, std::vector<float>(4, 1.0f), y), Abort);
    EXPECT_THROW(apply_dense_skipping_zeros(layer, std::vector<float>(2, 1.0f), y), Abort);
    auto short_bias = build_dense_layer(f32_tensor({2, 3}, std::vector<float>(6, 1.0f)), f32_tensor({1}, {0})).value();
    EXPECT_THROW(apply_dense(short_bias, std::vector<float>(3, 1.0f), y), Abort);
}

}  // namespace
}  // namespace kz
