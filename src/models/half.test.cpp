#include "models/half.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kz {
namespace {

/// The compiler's own conversion, the oracle.
float via_float16(uint16_t h) {
    _Float16 x;
    std::memcpy(&x, &h, sizeof h);
    return static_cast<float>(x);
}

TEST(HalfPrecision, EveryFiniteHalfConvertsExactlyAndBack) {
    for (uint32_t h = 0; h < 0x10000; ++h) {
        if (((h >> 10) & 0x1f) == 0x1f) continue;  // infinities and NaNs are never stored
        const float f = via_float16(static_cast<uint16_t>(h));
        ASSERT_EQ(std::bit_cast<uint32_t>(half_to_float(static_cast<uint16_t>(h))), std::bit_cast<uint32_t>(f)) << h;
        ASSERT_EQ(exact_half(f), std::optional<uint16_t>(static_cast<uint16_t>(h))) << h;
    }
}

TEST(HalfPrecision, FloatsThatAreNoFiniteHalfAreRefused) {
    const float refused[] = {
        1.0f + 0x1p-11f,                                // a fraction bit below half precision
        0x1p-25f,                                       // below the smallest subnormal half
        0x1p-24f * 3.5f,                                // between two subnormal halves
        65536.0f,                                       // beyond the largest half
        std::numeric_limits<float>::denorm_min(),       // a float subnormal
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(),
    };
    for (float f : refused) EXPECT_EQ(exact_half(f), std::nullopt) << f;
    EXPECT_EQ(exact_half(65504.0f), std::optional<uint16_t>(0x7bff));
    EXPECT_EQ(exact_half(-0x1p-24f), std::optional<uint16_t>(0x8001));
    EXPECT_EQ(exact_half(-0.0f), std::optional<uint16_t>(0x8000));
}

}  // namespace
}  // namespace kz
