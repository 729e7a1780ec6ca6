#pragma once
/// The embedded weight blobs (safetensors) and their parser.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace kz {

enum class ModelFamily { LinearFunction, Permutation, Pauli, Clifford };

/// A safetensors byte string compiled into the module.
using WeightBlob = std::span<const unsigned char>;

/// One parsed tensor; owns a copy of its little-endian data.
struct Tensor {
    std::string dtype;
    std::vector<uint64_t> shape;
    std::vector<unsigned char> bytes;

    uint64_t element_count() const;
    /// Element i as a float; only meaningful for dtype "F32".
    float f32(size_t i) const;
};

using TensorMap = std::unordered_map<std::string, Tensor>;

/// The blob registered under `key` in `family`, compared byte for byte.
/// Error: "Model not found: " + key.
Result<WeightBlob> find_weight_blob(ModelFamily family, std::string_view key);

/// The linear-function blob of `model_id` (0..28); aborts when out of range.
WeightBlob linear_function_blob(size_t model_id);
size_t linear_function_blob_count();

/// Parses and validates a blob; the error carries the parser's text.
Result<TensorMap> load_weight_blob(WeightBlob blob);

/// The tensors "<layer>.weight" and "<layer>.bias" of `map`.
/// Errors: "Weights <layer>.weight not found", "Bias <layer>.bias not found".
Result<std::pair<const Tensor*, const Tensor*>> layer_tensors(const TensorMap& map, std::string_view layer);

}  // namespace kz
