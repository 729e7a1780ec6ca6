/*
 * Splits the permutation search into separately callable stages for a step benchmark. restart must
 * come first, because it creates the walk that the other stages read, and observe must fill the
 * observation before policy_step or first_layer_columns uses it. walk_step runs the real
 * permutation_step, with its own draws and its own observation inside the walk.
 */
#include "permutation/synthesis.hpp"

#include <numeric>
#include <optional>

#include "models/step_bench.perf.hpp"

namespace kz::perf {

namespace {

class PermutationCase final : public StepCase {
public:
    explicit PermutationCase(const ModelInfo& model) : model_(model) {}

    bool ended() const override {
        return steps_ == walk_step_limit(model_) || permutation_is_identity(walk_->perm, model_.num_qubits);
    }

    void restart(std::mt19937_64& rng) override {
        std::vector<uint64_t> perm(model_.num_qubits);
        // A shuffle can return the identity, which would leave no step to run, so it is repeated;
        // this relies on the model having at least two qubits.
        do {
            std::iota(perm.begin(), perm.end(), uint64_t{0});
            std::shuffle(perm.begin(), perm.end(), rng);
        } while (permutation_is_identity(perm, model_.num_qubits));
        walk_.emplace(std::move(perm));
        steps_ = 0;
    }

    void observe(std::mt19937_64& rng) override {
        // As permutation_step observes, through a drawn symmetry, on the side the walk is on.
        const size_t m = rng() % model_.valid_perms.size();
        const std::vector<uint64_t>& sigma = model_.valid_perms[m];
        const std::vector<uint64_t>& tau = model_.valid_perms_inverse[m];
        // The result goes to the case's own buffer, so the walk stays unchanged however often this
        // stage is repeated.
        obs_.assign(walk_->perm.size(), 0);
        for (size_t j = 0; j < tau.size(); ++j) obs_[j] = sigma[walk_->perm[tau[j]]];
    }

    size_t policy_step() override { return argmax_first(forward(model_.policy, std::span<const uint64_t>(obs_))); }

    void walk_step() override {
        // A solved walk is left alone and not counted, so steps_ holds only steps really made.
        if (permutation_is_identity(walk_->perm, model_.num_qubits)) return;
        permutation_step(model_, *walk_, draws_);
        ++steps_;
    }

    uint64_t first_layer_columns() const override { return obs_.size(); }

private:
    const ModelInfo& model_;
    std::optional<PermutationWalk> walk_;
    ThreadStepDraws draws_;
    std::vector<uint64_t> obs_;
    uint64_t steps_ = 0;
};

}  // namespace

// Each case refers to its model without copying it, so the table has to outlive the cases; it is
// passed on under shared ownership.
std::vector<std::unique_ptr<StepCase>> permutation_cases(const ModelConfig& config) {
    return one_per_shape<PermutationCase>("permutation", config, std::make_shared<const ModelTable>(load_permutation_models(config)));
}

}  // namespace kz::perf
