/*
 * Produces the random words behind ThreadRandom as ChaCha12 output, 256 words per batch. A draw
 * that finds the batch used up calls refill, which reseeds first when the generator is unseeded or
 * has spent its interval, then runs chacha_blocks on the key and counter. A keyed generator takes
 * its next key from its own stream, any other from the operating system.
 */
#include "models/thread_random.hpp"

#include <sys/random.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "common/abort.hpp"

namespace kz {

namespace {

constexpr uint64_t reseed_interval = 64 * 1024;

using Words16 = uint32_t __attribute__((vector_size(64)));

[[gnu::always_inline]] inline void quarter_round(Words16& a, Words16& b, Words16& c, Words16& d) {
    a += b; d ^= a; d = (d << 16) | (d >> 16);
    c += d; b ^= c; b = (b << 12) | (b >> 20);
    a += b; d ^= a; d = (d << 8) | (d >> 24);
    c += d; b ^= c; b = (b << 7) | (b >> 25);
}

/// ChaCha12 blocks counter .. counter + 15 at once, one block per vector lane
/// (one register each with AVX-512, two with AVX2); block b lands at out[16 * b ..].
__attribute__((target_clones("avx512f", "avx2", "default")))
void chacha_blocks(const std::array<uint32_t, 8>& key, uint64_t counter, uint32_t* out) {
    static constexpr uint32_t sigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    Words16 input[16];
    for (int i = 0; i < 4; ++i) input[i] = Words16{} + sigma[i];
    for (int i = 0; i < 8; ++i) input[4 + i] = Words16{} + key[i];
    for (int b = 0; b < 16; ++b) {
        // The 64-bit counter is split over words 12 and 13 after adding the lane number, so the
        // carry is right in each lane: from 0xfffffff8, lane 8 gets low word 0 and high word 1.
        input[12][b] = static_cast<uint32_t>(counter + b);
        input[13][b] = static_cast<uint32_t>((counter + b) >> 32);
    }
    input[14] = input[15] = Words16{};
    Words16 x[16];
    for (int i = 0; i < 16; ++i) x[i] = input[i];
    // Each pass is two rounds, first the columns and then the diagonals of the 4x4 state, so six
    // passes make twelve.
    for (int round = 0; round < 12; round += 2) {
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) {
        // Adding the input back keeps the rounds from being run backwards from the output to the
        // key.
        const Words16 word = x[i] + input[i];
        for (int b = 0; b < 16; ++b) out[16 * b + i] = word[b];
    }
}

void fill_from_os(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, hence the
        // loop.
        ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            abort_with(std::string("cannot read the system random source: ") + std::strerror(errno));
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
}

}  // namespace

ThreadRandom ThreadRandom::from_key(const std::array<uint32_t, 8>& key) {
    ThreadRandom r;
    r.key_ = key;
    // Marking it seeded stops the first refill from replacing the given key.
    r.keyed_ = r.seeded_ = true;
    return r;
}

void ThreadRandom::reseed() {
    // block_ serves as scratch here: its old words are already used up, and refill overwrites it
    // before another draw, so the words that become the key are never handed out.
    if (keyed_) {
        // The next key is the first half of the block that would come next.
        chacha_blocks(key_, counter_, block_.data());
        std::copy_n(block_.begin(), key_.size(), key_.begin());
    } else {
        fill_from_os(key_.data(), sizeof(key_));
    }
    counter_ = 0;
    bytes_since_seed_ = 0;
    next_word_ = block_words;
    seeded_ = true;
}

void ThreadRandom::refill() {
    // The interval is a whole number of batches, so reseeds fall where they did one block at a time.
    static_assert(reseed_interval % (block_words * 4) == 0);
    if (!seeded_ || bytes_since_seed_ >= reseed_interval) reseed();
    chacha_blocks(key_, counter_, block_.data());
    counter_ += block_words / 16;
    bytes_since_seed_ += block_words * 4;
    next_word_ = 0;
}

uint64_t ThreadRandom::wide_uniform_index(uint64_t k) {
    if (k == 0) abort_with("uniform index drawn from an empty range");
    // The largest multiple of k that fits; words at or above it are redrawn because they would
    // favour small remainders. For k = 2^40 the limit is 2^64 - 2^40, so about one draw in 2^24 is
    // repeated.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % k;
    for (;;) {
        uint64_t w = (uint64_t{next_u32()} << 32) | next_u32();
        if (w < limit) return w % k;
    }
}

float ThreadRandom::uniform_float() {
    // With all 23 fraction bits set the float is 2 - 2^-23, so the largest result is 1 - 2^-23 and
    // 1 is never returned.
    const uint32_t bits = 0x3f800000u | (next_u32() >> 9);
    return std::bit_cast<float>(bits) - 1.0f;
}

ThreadRandom& thread_random() {
    thread_local ThreadRandom generator;
    return generator;
}

}  // namespace kz
