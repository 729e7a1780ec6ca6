#pragma once
/// The per-thread random generator every engine draws from.
///
/// A ChaCha stream (12 rounds) seeded with 32 bytes from the operating
/// system's random source on first use in a thread, and reseeded after every
/// 64 KiB of output. Nothing seeds it from Python, so runs are not reproducible.

#include <algorithm>
#include <array>
#include <cstdint>

namespace kz {

class ThreadRandom {
public:
    ThreadRandom() = default;
    /// A stream fixed by `key` alone: it reseeds from its own output instead of
    /// the OS, so tests can replay exactly the same draws.
    static ThreadRandom from_key(const std::array<uint32_t, 8>& key);

    uint32_t next_u32() {
        if (next_word_ >= block_words) refill();
        return block_[next_word_++];
    }
    /// Unbiased uniform index in [0, k); aborts for k = 0.
    uint64_t uniform_index(uint64_t k) {
        // Lemire's multiply-and-reject: unbiased, one word in the common case.
        if (k - 1 < UINT32_MAX) {
            const uint32_t bound = static_cast<uint32_t>(k);
            uint64_t m = uint64_t{next_u32()} * bound;
            if (static_cast<uint32_t>(m) < bound) {
                const uint32_t threshold = static_cast<uint32_t>(-bound) % bound;
                while (static_cast<uint32_t>(m) < threshold) m = uint64_t{next_u32()} * bound;
            }
            return m >> 32;
        }
        return wide_uniform_index(k);
    }
    /// The draws of uniform_index(1), uniform_index(2), ..., uniform_index(n)
    /// (a shuffle of n items), results dropped.
    void skip_indices(uint64_t n) {
        if (n >= UINT32_MAX) {
            for (uint64_t k = 1; k <= n; ++k) uniform_index(k);
            return;
        }
        uint32_t k = 1;
        while (k <= n) {
            if (next_word_ >= block_words) refill();
            // A word is kept at once unless its low product falls below the
            // bound; only that rare word goes the full way.
            unsigned i = next_word_;
            const unsigned end = static_cast<unsigned>(std::min<uint64_t>(block_words, i + (n - k + 1)));
            while (i < end && static_cast<uint32_t>(uint64_t{block_[i]} * k) >= k) ++i, ++k;
            next_word_ = i;
            if (i < end) uniform_index(k++);
        }
    }
    /// Uniform float in [0, 1) from one word: the top 23 bits as the fraction of a float in [1, 2), minus 1.
    float uniform_float();

private:
    /// Sixteen ChaCha blocks, made together.
    static constexpr unsigned block_words = 16 * 16;

    void reseed();
    void refill();
    /// uniform_index for k = 0 (aborts) and k above 2^32 - 1.
    uint64_t wide_uniform_index(uint64_t k);

    std::array<uint32_t, 8> key_{};
    uint64_t counter_ = 0;
    std::array<uint32_t, block_words> block_{};
    unsigned next_word_ = block_words;
    uint64_t bytes_since_seed_ = 0;
    bool seeded_ = false;
    bool keyed_ = false;
};

/// The calling thread's generator.
ThreadRandom& thread_random();

}  // namespace kz
