/*
 * Measures the steps of a Clifford search on scrambled grids. A restart builds an unsolved grid,
 * after which observe and policy_step time the parts of a step, while walk_step runs a whole
 * clifford_step and changes the grid. policy_step reads what observe left in obs_, so observe has
 * to come first.
 */
#include "clifford/synthesis.hpp"

#include "clifford/clifford.hpp"
#include "models/step_bench.perf.hpp"

namespace kz::perf {

namespace {

class CliffordCase final : public StepCase {
public:
    explicit CliffordCase(const ModelInfo& model) : model_(model) {}

    bool ended() const override { return steps_ == walk_step_limit(model_) || is_identity(grid_); }

    void restart(std::mt19937_64& rng) override {
        const uint64_t n = model_.num_qubits;
        // The model's own gates, applied at random to the identity, reach every Clifford it can solve.
        do {
            std::vector<uint64_t> cells(n * n, 0);
            for (uint64_t i = 0; i < n; ++i) cells[i * n + i] = 9;
            grid_ = make_clifford(std::move(cells));
            // For two qubits this draws 16 gates. SX is skipped because the engine aborts on it.
            // If the product happens to cancel to the identity, the outer loop draws again, since
            // such a walk would be over before its first step.
            for (uint64_t k = 0; k < 4 * n * n; ++k) {
                const ActionGate& gate = model_.act_gates[rng() % model_.act_gates.size()];
                if (gate.kind != GateKind::SX) apply_input_side(grid_, gate);
            }
        } while (is_identity(grid_));
        input_side_.clear();
        output_side_.clear();
        steps_ = 0;
    }

    void observe(std::mt19937_64& rng) override {
        clifford_observation(model_, grid_.cells, rng() % model_.valid_perms.size(), rng() & 1, obs_);
    }

    size_t policy_step() override { return argmax_first(forward(model_.policy, std::span<const uint64_t>(obs_))); }

    void walk_step() override {
        if (is_identity(grid_)) return;
        // Uses step_obs_ as scratch, so the observation that policy_step reads from obs_ survives
        // a walk step.
        clifford_step(model_, grid_, draws_, step_obs_, input_side_, output_side_);
        ++steps_;
    }

    uint64_t first_layer_columns() const override { return model_.policy.input_count(); }

private:
    const ModelInfo& model_;
    Clifford grid_;
    ThreadStepDraws draws_;
    std::vector<uint64_t> obs_, step_obs_;
    GateList input_side_, output_side_;
    uint64_t steps_ = 0;
};

}  // namespace

std::vector<std::unique_ptr<StepCase>> clifford_cases(const ModelConfig& config) {
    return one_per_shape<CliffordCase>("clifford", config, std::make_shared<const ModelTable>(load_clifford_models(config)));
}

}  // namespace kz::perf
