#include "pauli/synthesis.hpp"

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
    const auto* act_gates = find_entry(config.act_gates, name);
    if (act_gates == nullptr) return error("Mising action gates");
    m.act_gates = parse_action_gates(*act_gates);
    const auto* act_perms = find_entry(config.act_perms, name);
    if (act_perms == nullptr) return error("Mising action permutations");
    m.act_perms = *act_perms;
    const auto* valid_perms = find_entry(config.valid_perms, name);
    if (valid_perms == nullptr) return error("Mising valid permutations");
    m.valid_perms = *valid_perms;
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

}  // namespace kz
