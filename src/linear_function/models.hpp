#pragma once
/// The built-in linear-function models, indexed by model_id.

#include <vector>

#include "models/policy_model.hpp"

namespace kz {

struct LinearModelEntry {
    PolicyModel policy;  ///< linear-function kind: n*n -> 512 -> 256 -> 2n-1
};

/// Parses every embedded linear-function blob; aborts with a message that
/// begins with "Error loading model" when one cannot be loaded.
std::vector<LinearModelEntry> load_linear_models();

}  // namespace kz
