#pragma once
/// The step benchmarks of kz_bench: one case per stock model shape, each a state of its engine's
/// walk that the harness steps while it times one policy step and one walk step at a time.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "models/model_table.hpp"
#include "models/policy_model.hpp"
#include "models/stock_configs_testing.hpp"

namespace kz::perf {

/// One stock model in the middle of a walk.
class StepCase {
public:
    virtual ~StepCase() = default;

    std::string family;
    std::string model;  ///< the model timed for its shape (the first of the shape in table order)
    std::string shape;  ///< layer widths, input first, e.g. "81-512-256-17"
    const PolicyModel* policy = nullptr;
    std::shared_ptr<const void> owner;  ///< keeps the models the case points into alive

    /// True when the walk has ended (solved or at its step limit) and needs a fresh input; only
    /// asked after a first restart.
    virtual bool ended() const = 0;
    /// Starts a walk on a fresh random input that is not already solved.
    virtual void restart(std::mt19937_64& rng) = 0;
    /// Untimed: prepares the observation the next policy_step evaluates, as the engine's own step
    /// would see the current state.
    virtual void observe(std::mt19937_64& rng) = 0;
    /// Timed: the network on the prepared observation and the engine's choice of an output.
    virtual size_t policy_step() = 0;
    /// Timed: one step of the engine's walk (its end test, its draws, observation, policy, action).
    virtual void walk_step() = 0;
    /// Listed inputs of the prepared observation that the first layer reads a column for
    /// (all of them for a dense first layer).
    virtual uint64_t first_layer_columns() const = 0;
};

/// Weight and bias bytes one evaluation of `policy` reads when its first layer takes `columns`
/// listed inputs (see first_layer_columns), padding included, as the kernels lay them out.
uint64_t policy_bytes_read(const PolicyModel& policy, uint64_t columns);

/// Bytes of every stored weight and bias of `policy`.
uint64_t policy_bytes_stored(const PolicyModel& policy);

/// "in-h1-h2-out": the widths of the dense layers (for Clifford, `in` is the stem's 16 * N * N outputs).
std::string shape_text(const PolicyModel& policy);

/// One `Case` (constructed from a `const ModelInfo&`) per distinct policy shape of `table`, for the
/// first model of each shape in the order `config` lists them.
template <class Case>
std::vector<std::unique_ptr<StepCase>> one_per_shape(const std::string& family, const ModelConfig& config,
                                                    std::shared_ptr<const ModelTable> table) {
    std::vector<std::unique_ptr<StepCase>> cases;
    std::vector<std::string> seen;
    for (const std::string& name : testing::model_names(config)) {
        auto found = table->find(name);
        if (found == table->end()) continue;
        const std::string shape = shape_text(found->second.policy);
        if (std::find(seen.begin(), seen.end(), shape) != seen.end()) continue;
        seen.push_back(shape);
        auto c = std::make_unique<Case>(found->second);
        c->family = family;
        c->model = name;
        c->shape = shape;
        c->policy = &found->second.policy;
        c->owner = table;
        cases.push_back(std::move(c));
    }
    return cases;
}

// One maker per family, defined beside the engine it times.
std::vector<std::unique_ptr<StepCase>> linear_function_cases();
std::vector<std::unique_ptr<StepCase>> clifford_cases(const ModelConfig& config);
std::vector<std::unique_ptr<StepCase>> permutation_cases(const ModelConfig& config);
std::vector<std::unique_ptr<StepCase>> pauli_cases(const ModelConfig& config);

}  // namespace kz::perf
