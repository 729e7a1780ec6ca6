#pragma once
/// The random choices of one search step: which symmetry the policy looks
/// through and on which side the step works. The engines draw them from the
/// thread's generator; tests script them to drive a search along a chosen path.

#include <cstdint>

#include "models/thread_random.hpp"

namespace kz {

class StepDraws {
public:
    virtual ~StepDraws() = default;
    /// Uniform index in [0, count); aborts for count = 0.
    virtual uint64_t symmetry(uint64_t count) = 0;
    /// A fair coin (bit 31 of the next word): true to work on the inverse side.
    virtual bool inverse_side() = 0;
};

/// Draws from the calling thread's `ThreadRandom`.
class ThreadStepDraws final : public StepDraws {
public:
    uint64_t symmetry(uint64_t count) override { return thread_random().uniform_index(count); }
    bool inverse_side() override { return (thread_random().next_u32() >> 31) != 0; }
};

}  // namespace kz
