/*
 * Checks the tiled layer against plain row-major loops over the same random weights. Each test
 * builds a layer from tensors, runs the products on it and compares every output with a sum
 * computed from the original array. Where the reference is in double a tolerance applies; where it
 * repeats the kernel's float additions in the same order, equality is exact. Fixed seeds make a
 * failure repeatable.
 */
#include "models/dense_layer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "common/abort.hpp"
#include "models/policy_testing.hpp"

namespace kz {
namespace {

using testing::f32_tensor;
using testing::random_values;

// Same order as the weight tensor's shape. {70, 40} is 70 outputs over 40 inputs, padded to 72 and
// stored in tiles of 32, 32 and 8.
struct Shape {
    size_t out, in;
};

/// Row-major reference in double.
std::vector<float> reference(const std::vector<float>& w, const std::vector<float>& b, const std::vector<float>& x) {
    std::vector<float> y(b.size());
    for (size_t r = 0; r < b.size(); ++r) {
        double acc = 0;
        // The row stride is x.size(), so x must have exactly one entry per weight column.
        for (size_t i = 0; i < x.size(); ++i) acc += double(w[r * x.size() + i]) * x[i];
        y[r] = float(acc + b[r]);
    }
    return y;
}

// Widths that fill whole tiles, leave partial tiles of 8, 16 or 24, or pad a few outputs.
const Shape shapes[] = {{1, 1}, {5, 9}, {8, 3}, {17, 256}, {32, 7}, {33, 2}, {70, 40}, {256, 512}};

// Even the largest shape, 256 x 512, takes 512 KiB as floats, so every layer here stays in
// `tiles`.
TEST(DenseLayer, ProductsMatchTheRowMajorDefinition) {
    std::mt19937 rng(11);
    for (const Shape s : shapes) {
        const auto w = random_values(s.out * s.in, rng), b = random_values(s.out, rng);
        auto layer = build_dense_layer(f32_tensor({s.out, s.in}, w), f32_tensor({s.out}, b)).value();
        ASSERT_EQ(layer.out, s.out);
        ASSERT_EQ(layer.in, s.in);
        auto x = random_values(s.in, rng);
        // For the 1 x 1 shape this clears the only input, so the skipping form runs with an empty
        // list and returns the bias alone.
        for (size_t i = 0; i < s.in; i += 3) x[i] = 0.0f;  // some zeros for the skipping form
        const auto want = reference(w, b, x);
        std::vector<float> dense, skipping;
        apply_dense(layer, x, dense);
        apply_dense_skipping_zeros(layer, x, skipping);
        ASSERT_EQ(dense.size(), s.out);
        ASSERT_EQ(skipping.size(), s.out);
        for (size_t r = 0; r < s.out; ++r) {
            // The kernels round to float at each of s.in additions while the reference rounds once
            // at the end, so the bound grows with the input count: 2e-5 for one input, about 5e-3
            // for 512.
            const float tolerance = 1e-5f * (1.0f + float(s.in));
            EXPECT_NEAR(dense[r], want[r], tolerance) << s.out << "x" << s.in << " row " << r;
            EXPECT_NEAR(skipping[r], want[r], tolerance) << s.out << "x" << s.in << " row " << r;
            // Lookup undoes the tiling without arithmetic on the value, hence exact. For 70 x 40,
            // row 65 and input 2 lie in the tile at 64 of width 8, at 64 * 40 + 2 * 8 + 1 = 2577.
            for (size_t i = 0; i < s.in; ++i) ASSERT_EQ(layer.weight(r, i), w[r * s.in + i]);
        }
    }
}

TEST(DenseLayer, AddColumnsSumsTheStartAndTheListedColumnsInListOrder) {
    std::mt19937 rng(12);
    for (const Shape s : shapes) {
        const auto w = random_values(s.out * s.in, rng), b = random_values(s.out, rng);
        auto layer = build_dense_layer(f32_tensor({s.out, s.in}, w), f32_tensor({s.out}, b)).value();
        const auto start = random_values(s.out, rng, 100.0f);
        // None, one, and many with repeats out of order: each output's sum in this order, rounded as it goes.
        std::vector<std::vector<uint32_t>> lists{{}, {static_cast<uint32_t>(s.in - 1)}, {}};
        // More draws than columns, so repeats are certain; a repeated column must be added once
        // per listing.
        for (size_t k = 0; k < 2 * s.in + 3; ++k) lists.back().push_back(static_cast<uint32_t>(rng() % s.in));
        for (const auto& inputs : lists) {
            // Wrong size and stale contents on purpose: a leftover 7 would show up in the sums.
            std::vector<float> acc(3, 7.0f);
            add_columns(layer, start, inputs, acc);
            ASSERT_EQ(acc.size(), s.out);
            for (size_t r = 0; r < s.out; ++r) {
                // Float, not double: exact equality needs the same rounding after every addition
                // as the kernel.
                float want = start[r];
                for (uint32_t i : inputs) want += w[r * s.in + i];
                EXPECT_EQ(acc[r], want) << s.out << "x" << s.in << " row " << r << " of " << inputs.size() << " inputs";
            }
        }
    }
}

TEST(DenseLayer, LargeLayersOfHalfPrecisionValuesAreHeldAsHalvesAndRoundAsFloats) {
    std::mt19937 rng(13);
    const Shape large{513, 512};  // just over the size from which halves pay
    auto w = random_values(large.out * large.in, rng);
    // Rounding each weight to half precision first lets the build convert all of them without
    // loss.
    for (float& v : w) v = static_cast<float>(static_cast<_Float16>(v));
    const auto b = random_values(large.out, rng);
    auto x = random_values(large.in, rng);
    for (size_t i = 0; i < large.in; i += 5) x[i] = 0.0f;
    // Out of order, with column 3 twice and the last valid column, 511.
    const std::vector<uint32_t> ones{3, 1, 511, 3};
    // The exact case must come first, because the second pass alters `w` for good. One inexact
    // weight is enough to keep the whole layer in floats.
    for (bool lossless : {true, false}) {
        if (!lossless) w[7] += 0x1p-20f;  // no longer a half-precision value: all floats
        auto layer = build_dense_layer(f32_tensor({large.out, large.in}, w), f32_tensor({large.out}, b)).value();
        EXPECT_EQ(layer.half_precision(), lossless);
        // 513 outputs pad to 520, and the padding counts: 1,064,960 bytes as floats, just above
        // the 1,048,576 limit that 512 outputs would only equal.
        EXPECT_EQ(layer.weight_bytes(), 520 * 512 * (lossless ? 2u : 4u));
        std::vector<float> dense, skipping, added;
        apply_dense(layer, x, dense);
        apply_dense_skipping_zeros(layer, x, skipping);
        add_columns(layer, b, ones, added);
        for (size_t r = 0; r < large.out; ++r) {
            // The bias goes in last for the two products but first for the listed columns, where
            // it is the start value; swapping the order could change the rounding.
            float sum = 0.0f, sum_nonzero = 0.0f, listed = b[r];
            for (size_t i = 0; i < large.in; ++i) {
                ASSERT_EQ(layer.weight(r, i), w[r * large.in + i]);
                sum += w[r * large.in + i] * x[i];
                if (x[i] != 0.0f) sum_nonzero += w[r * large.in + i] * x[i];
            }
            for (uint32_t i : ones) listed += w[r * large.in + i];
            ASSERT_EQ(dense[r], sum + b[r]) << r;
            ASSERT_EQ(skipping[r], sum_nonzero + b[r]) << r;
            ASSERT_EQ(added[r], listed) << r;
        }
    }
    // Small layers stay in floats, whatever their values.
    auto small = build_dense_layer(f32_tensor({2, 2}, {1, 2, 3, 4}), f32_tensor({2}, {0, 0})).value();
    // 1 to 4 are all exact halves, so size alone decides: 8 padded outputs by 2 inputs is 64
    // bytes.
    EXPECT_FALSE(small.half_precision());
}

TEST(DenseLayer, ShapeFaultsAbort) {
    auto layer = build_dense_layer(f32_tensor({2, 3}, std::vector<float>(6, 1.0f)), f32_tensor({2}, {0, 0})).value();
    std::vector<float> y;
    EXPECT_THROW(apply_dense(layer, std::vector<float>(4, 1.0f), y), Abort);
    EXPECT_THROW(apply_dense_skipping_zeros(layer, std::vector<float>(2, 1.0f), y), Abort);
    // Column 3 is the first index past the end of 3 inputs; the start values have the right
    // length, so the index check is what aborts.
    EXPECT_THROW(add_columns(layer, std::vector<float>(2, 0.0f), std::vector<uint32_t>{0, 3}, y), Abort);
    EXPECT_THROW(add_columns(layer, std::vector<float>(3, 0.0f), std::vector<uint32_t>{0}, y), Abort);
    // Building checks only the bias's rank, so one entry for two outputs is accepted here and
    // caught when the layer is applied.
    auto short_bias = build_dense_layer(f32_tensor({2, 3}, std::vector<float>(6, 1.0f)), f32_tensor({1}, {0})).value();
    EXPECT_THROW(apply_dense(short_bias, std::vector<float>(3, 1.0f), y), Abort);
}

}  // namespace
}  // namespace kz
