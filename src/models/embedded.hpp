#pragma once
/// The weight files compiled into the module (see cmake/embed_models.py).

#include <cstdint>
#include <span>
#include <string_view>

namespace kz {

struct EmbeddedBlob {
    std::string_view key;  ///< path key; for linear-function blobs the file stem
    std::span<const unsigned char> bytes;
};

namespace embedded {
std::span<const EmbeddedBlob> linear_function_blobs();  ///< in model_id order
std::span<const EmbeddedBlob> permutation_blobs();
std::span<const EmbeddedBlob> pauli_blobs();
std::span<const EmbeddedBlob> clifford_blobs();

/// The routing policy's raw arrays, row-major 32-bit floats.
struct RoutingArrays {
    std::span<const float> w_in;   ///< 128 x 256
    std::span<const float> b_in;   ///< 256
    std::span<const float> w_out;  ///< 256 x 16
    std::span<const float> b_out;  ///< 16
};
RoutingArrays routing_policy_arrays();
}  // namespace embedded

}  // namespace kz
