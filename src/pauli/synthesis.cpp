#include "pauli/synthesis.hpp"

#include <optional>

#include "clifford/circuit.hpp"
#include "common/abort.hpp"
#include "common/interrupt.hpp"
#include "pauli/pauli_network.hpp"
#include "pauli/policy.hpp"

namespace kz {

namespace {

Result<ModelInfo> build_pauli_entry(const ModelConfig& config, const ConfigDict& dict, const std::string& name) {
    ModelInfo m;
    auto qubits = required_unsigned(dict, "qubits", "Mising num qubits");
    if (!qubits) return error(qubits.error());
    m.num_qubits = *qubits;
    auto policy = load_pauli_policy(policy_path(config, name));
    if (!policy) return error(policy.error());
    m.policy = std::move(*policy);
    if (auto actions = load_actions(config, name, m); !actions) return error(actions.error());
    m.topology = optional_text(dict, "topology");
    auto horizon = required_unsigned(dict, "horizon", "Missing horizon value in model config.");
    if (!horizon) return error(horizon.error());
    m.horizon = *horizon;
    auto steps = required_unsigned(dict, "default_n_steps", "Missing default_n_steps");
    if (!steps) return error(steps.error());
    m.default_n_steps = *steps;
    return m;
}

}  // namespace

ModelTable load_pauli_models(const ModelConfig& config) { return load_model_table(config, build_pauli_entry); }

GateList pauli_step(const ModelInfo& model, PauliNetwork& net, StepDraws& draws, std::vector<uint8_t>& input) {
    const uint64_t p = draws.symmetry(model.valid_perms.size());
    input = observe(net, checked_at(model.valid_perms, p, "symmetry"), model.horizon);
    const size_t a = argmax_first(forward(model.policy, std::span<const uint8_t>(input)));
    // An output past the action list means "apply nothing".
    if (a >= model.act_gates.size()) return {};
    const uint64_t action = checked_at(checked_at(model.act_perms, p, "action permutation"), a, "policy output");
    return apply_action(net, checked_at(model.act_gates, action, "action gate"));
}

PauliWalk pauli_walk(const ModelInfo& model, PauliNetwork& net, StepDraws& draws, uint64_t max_steps,
                     const PauliStepObserver& after_step) {
    PauliWalk walk;
    std::vector<uint8_t> input;
    for (uint64_t step = 0;; ++step) {
        if (is_solved(net)) {
            walk.solved = true;
            return walk;
        }
        if (step == max_steps) return walk;
        const GateList records = pauli_step(model, net, draws, input);
        walk.records.insert(walk.records.end(), records.begin(), records.end());
        if (after_step) after_step(input);
    }
}

Result<GateList> pauli_synthesize(const ModelInfo& model, std::span<const uint8_t> tableau,
                                  std::span<const std::string> labels, StepDraws& draws) {
    PauliNetwork net = build_pauli_network(tableau, labels);
    PauliWalk walk = pauli_walk(model, net, draws, walk_step_limit(model));
    if (!walk.solved) return error("Solution not found in pauli network synthesis");
    return std::move(walk.records);
}

Result<GateList> pauli_run(const ModelInfo& model, std::string_view model_id, uint64_t num_runs,
                           std::span<const uint8_t> tableau, std::span<const std::string> labels, StepDraws& draws) {
    CircuitMetrics best = initial_best_metrics;
    std::optional<GateList> kept;
    for (uint64_t i = 0; i < num_runs; ++i) {
        check_interrupt();
        auto result = pauli_synthesize(model, tableau, labels, draws);
        if (!result) continue;  // only the step limit fails as a value; faults throw
        const CircuitMetrics m = circuit_metrics(*result, model.num_qubits);
        if (metrics_less(m, best)) {
            best = m;
            kept = std::move(*result);
        }
    }
    if (!kept)
        return error("No solution found in " + std::to_string(num_runs) + " pauli network synthesis runs for model " +
                     std::string(model_id) + ".");
    return std::move(*kept);
}

}  // namespace kz
