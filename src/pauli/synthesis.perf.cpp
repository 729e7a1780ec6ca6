#include "pauli/synthesis.hpp"

#include <optional>

#include "models/step_bench.perf.hpp"
#include "pauli/pauli_network.hpp"

namespace kz::perf {

namespace {

/// Rotations of a benchmark input: two horizons' worth, so the policy always sees a full one.
constexpr size_t rotation_count = 12;

class PauliCase final : public StepCase {
public:
    explicit PauliCase(const ModelInfo& model) : model_(model) {}

    bool ended() const override { return steps_ == walk_step_limit(model_) || is_solved(*net_); }

    void restart(std::mt19937_64& rng) override {
        const size_t n = model_.num_qubits;
        std::vector<uint8_t> tableau(4 * n * n, 0);
        for (size_t k = 0; k < 2 * n; ++k) tableau[k * 2 * n + k] = 1;
        std::vector<std::string> labels(rotation_count);
        for (std::string& label : labels) {
            do {
                label.clear();
                for (size_t q = 0; q < n; ++q) label += "IXYZ"[rng() % 4];
            } while (label.find_first_not_of('I') == std::string::npos);
        }
        // Random gates of the model's own list turn the identity tableau into one it can solve.
        do {
            net_.emplace(build_pauli_network(tableau, labels));
            for (size_t k = 0; k < 3 * n; ++k) apply_action(*net_, model_.act_gates[rng() % model_.act_gates.size()]);
        } while (is_solved(*net_));
        records_.clear();
        steps_ = 0;
    }

    void observe(std::mt19937_64& rng) override {
        input_ = kz::observe(*net_, model_.valid_perms[rng() % model_.valid_perms.size()], model_.horizon);
    }

    size_t policy_step() override { return argmax_first(forward(model_.policy, std::span<const uint8_t>(input_))); }

    void walk_step() override {
        if (is_solved(*net_)) return;
        const GateList records = pauli_step(model_, *net_, draws_, step_input_);
        records_.insert(records_.end(), records.begin(), records.end());
        ++steps_;
    }

    uint64_t first_layer_columns() const override {
        uint64_t ones = 0;
        for (uint8_t bit : input_) ones += bit == 1;
        return ones;
    }

private:
    const ModelInfo& model_;
    std::optional<PauliNetwork> net_;
    ThreadStepDraws draws_;
    std::vector<uint8_t> input_, step_input_;
    GateList records_;
    uint64_t steps_ = 0;
};

}  // namespace

std::vector<std::unique_ptr<StepCase>> pauli_cases(const ModelConfig& config) {
    return one_per_shape<PauliCase>("pauli", config, std::make_shared<const ModelTable>(load_pauli_models(config)));
}

}  // namespace kz::perf
