#pragma once
/// Loading a Pauli-network policy from the embedded blobs.

#include <string_view>

#include "common/result.hpp"
#include "models/policy_model.hpp"

namespace kz {

/// The pauli-kind policy ("0", ReLU, "2", ReLU, "4") stored under `path_key`
/// in the pauli family. Errors: "Model not found: <key>" and the first error
/// met while parsing the blob or building its layers.
Result<PolicyModel> load_pauli_policy(std::string_view path_key);

}  // namespace kz
