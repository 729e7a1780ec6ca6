#include "models/tanh.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace kz {
namespace {

/// Distance from the exact tanh (in double) in units of the float spacing there.
double ulp_error(float x, float got) {
    const double exact = std::tanh(double(x));
    const float rounded = float(std::fabs(exact));
    const double spacing = rounded == 1.0f ? 1.0 - double(std::nextafter(1.0f, 0.0f))
                                           : double(std::nextafter(rounded, 2.0f)) - rounded;
    return std::fabs(double(got) - exact) / spacing;
}

TEST(Tanh, StaysWithinTwoUlpAcrossTheFloats) {
    // A stride through every finite bit pattern, both signs, and a dense pass
    // across the polynomial / exponential boundary at 0.625.
    std::vector<float> xs;
    for (uint32_t bits = 0; bits < 0x7f800000u; bits += 1999) {
        xs.push_back(std::bit_cast<float>(bits));
        xs.push_back(-std::bit_cast<float>(bits));
    }
    for (float x = 0.6f; x < 0.65f; x = std::nextafter(x, 1.0f)) xs.push_back(x);
    std::vector<float> got = xs;
    tanh_in_place(got);
    double worst = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        const double e = ulp_error(xs[i], got[i]);
        ASSERT_LE(e, 2.0) << "tanh(" << xs[i] << ") = " << got[i];
        worst = std::max(worst, e);
    }
    EXPECT_GT(worst, 0.0);  // the sweep did compare something non-trivial
}

TEST(Tanh, SpecialValuesAndEveryLength) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {0.0f, -0.0f, inf, -inf, 1e-40f, -1e-40f, 30.0f, -30.0f, std::nanf("")};
    tanh_in_place(v);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_FALSE(std::signbit(v[0]));
    EXPECT_TRUE(std::signbit(v[1]));
    EXPECT_EQ(v[2], 1.0f);
    EXPECT_EQ(v[3], -1.0f);
    EXPECT_EQ(v[4], 1e-40f);
    EXPECT_EQ(v[5], -1e-40f);
    EXPECT_EQ(v[6], 1.0f);
    EXPECT_EQ(v[7], -1.0f);
    EXPECT_TRUE(std::isnan(v[8]));
    // Lengths that leave a partial group of eight: every entry is converted, nothing beyond.
    for (size_t n = 0; n <= 17; ++n) {
        std::vector<float> w(n + 1, 0.5f);
        w[n] = 7.0f;
        tanh_in_place(std::span<float>(w.data(), n));
        for (size_t i = 0; i < n; ++i) EXPECT_LE(ulp_error(0.5f, w[i]), 2.0) << n;
        EXPECT_EQ(w[n], 7.0f) << n;
    }
}

}  // namespace
}  // namespace kz
