#include "linear_function/models.hpp"

#include "common/abort.hpp"

namespace kz {

std::vector<LinearModelEntry> load_linear_models() {
    std::vector<LinearModelEntry> entries;
    const size_t count = linear_function_blob_count();
    entries.reserve(count);
    for (size_t id = 0; id < count; ++id) {
        auto tensors = load_weight_blob(linear_function_blob(id));
        if (!tensors) abort_with("Error loading model " + std::to_string(id) + ": " + tensors.error());
        auto policy = build_policy(PolicyKind::LinearFunction, *tensors);
        if (!policy) abort_with("Error loading model " + std::to_string(id) + ": " + policy.error());
        entries.push_back({std::move(*policy)});
    }
    return entries;
}

}  // namespace kz
