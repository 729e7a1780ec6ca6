#pragma once
/// The configured models of a synthesis object: one `ModelInfo` per usable
/// description, keyed by model name, built once in the constructor.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/action_gates.hpp"
#include "common/model_config.hpp"
#include "common/result.hpp"
#include "models/policy_model.hpp"

namespace kz {

using IndexLists = std::vector<std::vector<uint64_t>>;
using QubitPairs = std::vector<std::pair<uint64_t, uint64_t>>;

/// The constructor's arguments; a family leaves the dicts it does not take empty.
struct ModelConfig {
    std::vector<ConfigDict> model_info;
    PerModel<std::vector<ActionEntry>> act_gates;  ///< Clifford, Pauli
    PerModel<IndexLists> valid_perms;
    PerModel<IndexLists> act_perms;                ///< Clifford, Pauli
    PerModel<QubitPairs> cmap;                     ///< Permutation
    std::string models_path;
};

/// One loaded model. The family-specific fields are filled only for that family.
struct ModelInfo {
    uint64_t num_qubits = 0;
    uint64_t default_n_steps = 0;
    std::string topology;
    PolicyModel policy;

    /// Clifford and Pauli: the action list, and per symmetry the action index of each policy output.
    std::vector<ActionGate> act_gates;
    IndexLists act_perms;
    /// Symmetries the search looks through (cell indices for Clifford, qubit permutations otherwise).
    IndexLists valid_perms;
    /// Clifford: transpose_map[i * n + j] = j * n + i.
    std::vector<uint64_t> transpose_map;

    /// Permutation: coupling-map edges, the inverse of each symmetry, and the map's hash text.
    QubitPairs cmap;
    IndexLists valid_perms_inverse;
    std::string coupling_map_hash;

    /// Pauli: pending rotations shown to the policy.
    uint64_t horizon = 0;
};

/// Policy steps one product walk of a Clifford, permutation or Pauli model may take: the identity
/// test comes before the limit, which gives up only after more than "default_n_steps" steps, so
/// "default_n_steps" + 1 (a limit at the largest count never ends a walk).
inline uint64_t walk_step_limit(const ModelInfo& model) {
    return model.default_n_steps == UINT64_MAX ? UINT64_MAX : model.default_n_steps + 1;
}

using ModelTable = std::unordered_map<std::string, ModelInfo>;

/// Builds one family's entry from the dict of model `name`; the error is the
/// text reported for that entry.
using EntryBuilder = Result<ModelInfo> (*)(const ModelConfig& config, const ConfigDict& dict, const std::string& name);

/// Walks `config.model_info` in order. A dict without "model_name" is reported
/// as "Error getting model_name"; an entry that fails to build as
/// "Error loading model infor for <name>: <error>". Both go to standard output
/// and the entry is skipped. A later entry replaces an earlier one of the same name.
ModelTable load_model_table(const ModelConfig& config, EntryBuilder build_entry);

/// Clifford and Pauli entries: the model's action list, action permutations and
/// symmetries, looked up in that order. Errors: "Mising action gates",
/// "Mising action permutations", "Mising valid permutations".
Result<void> load_actions(const ModelConfig& config, const std::string& name, ModelInfo& model);

/// The models_path + "/" + name + ".safetensors" key of a model's embedded policy.
std::string policy_path(const ModelConfig& config, const std::string& name);

/// Error: "Model <model_id> not found".
Result<const ModelInfo*> get_model(const ModelTable& table, std::string_view model_id);

}  // namespace kz
