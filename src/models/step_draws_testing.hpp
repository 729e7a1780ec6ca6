#pragma once
/// Test helper: step draws read from a script, so a search follows a chosen path.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/abort.hpp"
#include "models/step_draws.hpp"

namespace kz::testing {

struct ScriptedStep {
    uint64_t symmetry = 0;
    bool inverse_side = false;
};

constexpr bool input_side = false, inverse_side = true;

/// Hands out the scripted steps in order; running past the script, or a
/// symmetry outside [0, count), aborts so the test sees it.
class ScriptedDraws final : public StepDraws {
public:
    explicit ScriptedDraws(std::vector<ScriptedStep> steps) : steps_(std::move(steps)) {}

    uint64_t symmetry(uint64_t count) override {
        if (next_ >= steps_.size()) abort_with("the draw script is exhausted");
        const uint64_t m = steps_[next_].symmetry;
        if (m >= count) abort_with("scripted symmetry " + std::to_string(m) + " >= " + std::to_string(count));
        return m;
    }
    bool inverse_side() override {
        if (next_ >= steps_.size()) abort_with("the draw script is exhausted");
        return steps_[next_++].inverse_side;
    }
    /// Steps drawn so far.
    size_t used() const { return next_; }

private:
    std::vector<ScriptedStep> steps_;
    size_t next_ = 0;
};

}  // namespace kz::testing
