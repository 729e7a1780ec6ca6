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

inline void quarter_round(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    a += b; d ^= a; d = std::rotl(d, 16);
    c += d; b ^= c; b = std::rotl(b, 12);
    a += b; d ^= a; d = std::rotl(d, 8);
    c += d; b ^= c; b = std::rotl(b, 7);
}

void fill_from_os(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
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
    r.keyed_ = r.seeded_ = true;
    return r;
}

void ThreadRandom::reseed() {
    if (keyed_) {
        // The next key is the first half of the block that would come next.
        refill_block();
        std::copy_n(block_.begin(), key_.size(), key_.begin());
    } else {
        fill_from_os(key_.data(), sizeof(key_));
    }
    counter_ = 0;
    bytes_since_seed_ = 0;
    next_word_ = 16;
    seeded_ = true;
}

void ThreadRandom::refill() {
    if (!seeded_ || bytes_since_seed_ >= reseed_interval) reseed();
    refill_block();
}

void ThreadRandom::refill_block() {
    static constexpr uint32_t sigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    std::array<uint32_t, 16> input{};
    for (int i = 0; i < 4; ++i) input[i] = sigma[i];
    for (int i = 0; i < 8; ++i) input[4 + i] = key_[i];
    input[12] = static_cast<uint32_t>(counter_);
    input[13] = static_cast<uint32_t>(counter_ >> 32);
    std::array<uint32_t, 16> x = input;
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
    for (int i = 0; i < 16; ++i) block_[i] = x[i] + input[i];
    ++counter_;
    bytes_since_seed_ += 64;
    next_word_ = 0;
}

uint32_t ThreadRandom::next_u32() {
    if (next_word_ >= 16) refill();
    return block_[next_word_++];
}

uint64_t ThreadRandom::uniform_index(uint64_t k) {
    if (k == 0) abort_with("uniform index drawn from an empty range");
    if (k <= UINT32_MAX) {
        // Lemire's multiply-and-reject: unbiased, one word in the common case.
        const uint32_t bound = static_cast<uint32_t>(k);
        uint64_t m = uint64_t{next_u32()} * bound;
        if (static_cast<uint32_t>(m) < bound) {
            const uint32_t threshold = static_cast<uint32_t>(-bound) % bound;
            while (static_cast<uint32_t>(m) < threshold) m = uint64_t{next_u32()} * bound;
        }
        return m >> 32;
    }
    const uint64_t limit = UINT64_MAX - UINT64_MAX % k;
    for (;;) {
        uint64_t w = (uint64_t{next_u32()} << 32) | next_u32();
        if (w < limit) return w % k;
    }
}

float ThreadRandom::uniform_float() {
    const uint32_t bits = 0x3f800000u | (next_u32() >> 9);
    return std::bit_cast<float>(bits) - 1.0f;
}

ThreadRandom& thread_random() {
    thread_local ThreadRandom generator;
    return generator;
}

}  // namespace kz
