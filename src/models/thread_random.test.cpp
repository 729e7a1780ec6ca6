/*
 * Checks the generator's distribution, its ranges and its stream handling. Most tests draw from
 * thread_random(), whose seed differs per run, so their bounds are statistical; the skip test uses
 * from_key to compare two identical streams word for word.
 */
#include "models/thread_random.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "common/abort.hpp"

namespace kz {
namespace {

TEST(ThreadRandom, UniformIndexIsUniform) {
    const uint64_t k = 7;
    const int draws = 140000;
    std::vector<int> counts(k);
    for (int i = 0; i < draws; ++i) ++counts[thread_random().uniform_index(k)];
    // Here expected is 20000 and sd about 131, so a count may stray by roughly 786.
    const double expected = double(draws) / k, sd = std::sqrt(draws * (1.0 / k) * (1 - 1.0 / k));
    for (int c : counts) EXPECT_NEAR(c, expected, 6 * sd);  // six standard deviations: a miss in ~1e9
    EXPECT_EQ(thread_random().uniform_index(1), 0u);
    // A bound of 2^40 does not fit in 32 bits and so exercises wide_uniform_index.
    EXPECT_LT(thread_random().uniform_index(uint64_t{1} << 40), uint64_t{1} << 40);
    EXPECT_THROW(thread_random().uniform_index(0), Abort);
}

TEST(ThreadRandom, FloatsLieInTheHalfOpenUnitInterval) {
    double sum = 0;
    const int draws = 100000;
    for (int i = 0; i < draws; ++i) {
        const float u = thread_random().uniform_float();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        sum += u;
    }
    EXPECT_NEAR(sum / draws, 0.5, 0.01);
}

TEST(ThreadRandom, SkippingIndicesTakesTheDrawsOfAShuffle) {
    // Counts around the 128-word batches and past a 64 KiB reseed.
    for (uint64_t n : {0, 1, 2, 5, 127, 128, 129, 300, 20000}) {
        ThreadRandom drawn = ThreadRandom::from_key({9, 8, 7, 6, 5, 4, 3, 2});
        ThreadRandom skipped = ThreadRandom::from_key({9, 8, 7, 6, 5, 4, 3, 2});
        // Start off a batch boundary.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(drawn.next_u32(), skipped.next_u32());
        // A rejected word makes uniform_index draw again, so the streams stay aligned only if
        // skip_indices repeats the same rejections.
        for (uint64_t k = 1; k <= n; ++k) drawn.uniform_index(k);
        skipped.skip_indices(n);
        for (int i = 0; i < 200; ++i) ASSERT_EQ(drawn.next_u32(), skipped.next_u32()) << "n = " << n;
    }
}

TEST(ThreadRandom, KeepsProducingAcrossReseeds) {
    // 64 KiB of output is 16384 words; run well past several reseeds and check the stream stays varied.
    std::set<uint32_t> seen;
    for (int i = 0; i < 100000; ++i) seen.insert(thread_random().next_u32());
    // About one repeat is expected among 100000 random 32-bit words. A stream that restarted
    // identically at each reseed would show at most 16384 distinct values.
    EXPECT_GT(seen.size(), 99000u);
}

TEST(ThreadRandom, ThreadsDrawIndependentStreams) {
    std::vector<uint32_t> a(64), b(64);
    std::thread ta([&] { for (auto& w : a) w = thread_random().next_u32(); });
    std::thread tb([&] { for (auto& w : b) w = thread_random().next_u32(); });
    ta.join();
    tb.join();
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kz
