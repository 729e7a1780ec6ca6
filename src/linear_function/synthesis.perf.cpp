/*
 * Supplies the step benchmark with linear-function walks, one case for each distinct policy shape
 * among the built-in models. A case holds a random solvable matrix and a step count; restart sets
 * both up, walk_step advances them, and ended reports when a new start is due.
 */
#include "linear_function/synthesis.hpp"

#include "models/step_bench.perf.hpp"

namespace kz::perf {

namespace {

class LinearCase final : public StepCase {
public:
    explicit LinearCase(const LinearModelEntry& entry) : entry_(entry) {}

    bool ended() const override { return steps_ == linear_step_cap || is_identity(matrix_, entry_.n); }

    void restart(std::mt19937_64& rng) override {
        const uint64_t n = entry_.n;
        matrix_.resize(n * n);
        // Draws until the check returns false, meaning a walk is needed. A singular matrix gives
        // an error, which value_or turns into true, so it is redrawn just like the identity.
        do {
            for (float& x : matrix_) x = static_cast<float>(rng() & 1);
        } while (check_linear_input(entry_, matrix_).value_or(true));  // singular or already the identity
        steps_ = 0;
    }

    void observe(std::mt19937_64&) override {}  // the matrix is the observation

    // Evaluates and samples without applying the result, so the matrix stays the same between
    // calls.
    size_t policy_step() override { return gumbel_sample(forward(entry_.policy, std::span<const float>(matrix_))); }

    void walk_step() override {
        if (is_identity(matrix_, entry_.n)) return;
        linear_step(entry_, matrix_);
        ++steps_;
    }

    // Counts the nonzero inputs, the ones whose columns contribute to the first layer's product.
    uint64_t first_layer_columns() const override {
        uint64_t ones = 0;
        for (float x : matrix_) ones += x != 0.0f;
        return ones;
    }

private:
    const LinearModelEntry& entry_;
    // Empty until restart fills it, so restart has to run before the other methods read n * n
    // entries.
    std::vector<float> matrix_;
    uint64_t steps_ = 0;
};

}  // namespace

std::vector<std::unique_ptr<StepCase>> linear_function_cases() {
    // Cases refer to entries inside this object, so each one shares ownership through `owner`.
    auto synthesis = std::make_shared<const LinearFunctionSynthesis>(make_linear_function_synthesis());
    std::vector<std::unique_ptr<StepCase>> cases;
    std::vector<std::string> seen;
    for (size_t id = 0; id < synthesis->models.size(); ++id) {
        const LinearModelEntry& entry = synthesis->models[id];
        const std::string shape = shape_text(entry.policy);
        // Models of equal shape are represented by the one with the lowest id.
        if (std::find(seen.begin(), seen.end(), shape) != seen.end()) continue;
        seen.push_back(shape);
        auto c = std::make_unique<LinearCase>(entry);
        c->family = "linear_function";
        c->model = std::to_string(id);
        c->shape = shape;
        c->policy = &entry.policy;
        c->owner = synthesis;
        cases.push_back(std::move(c));
    }
    return cases;
}

}  // namespace kz::perf
