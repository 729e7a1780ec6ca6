#include "common/mapped_allocator.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace kz {
namespace {

TEST(MappedAllocator, BuffersKeepTheirContentsAcrossTheMappedSize) {
    // Growing one element at a time crosses from operator new to mapped blocks
    // and back when shrunk; every step copies what was there.
    MappedVector<uint64_t> v;
    const size_t large = 3 * mapped_block_bytes / sizeof(uint64_t);
    for (uint64_t i = 0; i < large; ++i) v.push_back(i * 7);
    MappedVector<uint64_t> copy = v;
    v.resize(10);
    v.shrink_to_fit();
    ASSERT_EQ(v.size(), 10u);
    for (uint64_t i = 0; i < 10; ++i) EXPECT_EQ(v[i], i * 7);
    ASSERT_EQ(copy.size(), large);
    uint64_t sum = std::accumulate(copy.begin(), copy.end(), uint64_t{0});
    EXPECT_EQ(sum, 7 * (large - 1) * large / 2);
}

}  // namespace
}  // namespace kz
