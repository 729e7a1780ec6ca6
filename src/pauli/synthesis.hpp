#pragma once
/// Pauli network synthesis.

#include "models/model_table.hpp"

namespace kz {

/// The Pauli models of a constructor's configuration (reports faulty entries on stdout).
ModelTable load_pauli_models(const ModelConfig& config);

}  // namespace kz
